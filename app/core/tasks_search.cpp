/*
 * Finds tasks by words, ignoring case and accents. The search text and the task text go through
 * the same folding, so that a plain substring test can compare them; matching against text that
 * was not folded would miss.
 */
#include "tasks_search.h"

namespace {

bool IsMark(char32_t aCode) {
    switch (QChar::category(aCode)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

} // namespace

// Blank text leaves no words, and Matches then accepts every task.
TtasksSearch::TtasksSearch(const QString &aText)
    : FWords(Folded(aText).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {}

QString TtasksSearch::Folded(const QString &aText) {
    // Plain ASCII, the usual case, has nothing to decompose.
    bool ascii = true;
    for (const QChar c : aText)
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii)
        return aText.toCaseFolded();
    // Decomposition splits "é" into "e" and a combining mark; dropping the mark lets "Café" fold
    // to "cafe".
    const QString decomposed = aText.normalized(QString::NormalizationForm_D);
    QString bare;
    bare.reserve(decomposed.size());
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        char32_t code = decomposed.at(i).unicode();
        qsizetype length = 1;
        // A character beyond 16 bits takes two units, which must be classified and copied
        // together.
        if (QChar::isHighSurrogate(code) && i + 1 < decomposed.size() &&
            decomposed.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(decomposed.at(i), decomposed.at(i + 1));
            length = 2;
        }
        if (!IsMark(code))
            bare.append(QStringView(decomposed).mid(i, length));
        i += length - 1;
    }
    return bare.toCaseFolded();
}

QString TtasksSearch::TaskText(const QString &aSummary, const QString &aNote) {
    // A line end between them: no word of a search holds one, so none matches across.
    return Folded(aNote.isEmpty() ? aSummary : aSummary + QLatin1Char('\n') + aNote);
}

// Words may stand in any order and inside longer words, but all must occur.
bool TtasksSearch::Matches(const QString &aTaskText) const {
    for (const QString &word : FWords)
        if (!aTaskText.contains(word))
            return false;
    return true;
}
