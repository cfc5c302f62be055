#pragma once

#include <QString>
#include <QStringList>

// Finding tasks by what they say: the main window's search box and `kelo list --search`
// match alike. Text is compared case-insensitively and without accents ("cafe" finds
// "Café"), and a task matches when its summary or note holds every word of the search,
// in any order.
class TtasksSearch {
public:
    // The search for the words of aText; blank text searches for nothing (all match).
    explicit TtasksSearch(const QString &aText = QString());

    // aText as the search compares it: decomposed, without its combining marks,
    // case-folded.
    static QString Folded(const QString &aText);
    // What a task is found by, folded once so that each key stroke only compares.
    static QString TaskText(const QString &aSummary, const QString &aNote);

    bool IsEmpty() const { return FWords.isEmpty(); }
    const QStringList &Words() const { return FWords; }
    // Whether aTaskText (from TaskText) holds every word.
    bool Matches(const QString &aTaskText) const;
    bool Matches(const QString &aSummary, const QString &aNote) const {
        return IsEmpty() || Matches(TaskText(aSummary, aNote));
    }

    bool operator==(const TtasksSearch &aOther) const { return FWords == aOther.FWords; }
    bool operator!=(const TtasksSearch &aOther) const { return !(*this == aOther); }

private:
    QStringList FWords; // folded
};
