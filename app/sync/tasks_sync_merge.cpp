/*
 * Merges two versions of a task against a common base and maps UIDs to task ids, without touching
 * storage. Single values share one three-way choice that notes conflicts, while tags are decided
 * by set membership.
 */
#include "tasks_sync_merge.h"

#include <QCryptographicHash>
#include <QSet>

namespace TasksSyncMerge {

TResult Merge(const TtasksSyncFields *aBase, const TtasksSyncFields &aLocal,
              const TtasksSyncFields &aRemote) {
    TResult result;
    const TtasksSyncFields empty;
    const TtasksSyncFields &b = aBase ? *aBase : empty;
    // Equality is tested first, so the same change on both sides is no conflict. Base "a", local
    // "b", remote "c" gives "c" and a conflict holding "b". Without a base, any difference is a
    // conflict.
    auto pick = [&](const char *aName, const QString &aB, const QString &aL,
                    const QString &aR) -> QString {
        if (aL == aR)
            return aL;
        if (aBase && aL == aB)
            return aR;
        if (aBase && aR == aB)
            return aL;
        result.Conflicts.append({QLatin1String(aName), aL});
        return aR;
    };
    result.Fields.Summary = pick("summary", b.Summary, aLocal.Summary, aRemote.Summary);
    result.Fields.Note = pick("note", b.Note, aLocal.Note, aRemote.Note);
    result.Fields.Due = pick("due", b.Due, aLocal.Due, aRemote.Due);
    result.Fields.Finished = pick("finished", b.Finished, aLocal.Finished, aRemote.Finished);
    // A rule, its zone, its other lines and its start are one value.
    const QChar unit(0x1f);
    // Without a rule the text is empty, so leftover zone or start values make no difference. The
    // order of the parts must match the section indexes below.
    const auto repeatOf = [unit](const TtasksSyncFields &aFields) {
        return !aFields.Repeats()
                   ? QString()
                   : QStringList{aFields.Repeat, aFields.RepeatZone, aFields.RepeatExtra,
                                 aFields.RepeatStart}
                         .join(unit);
    };
    const QString repeat = pick("repeat", repeatOf(b), repeatOf(aLocal), repeatOf(aRemote));
    result.Fields.Repeat = repeat.section(unit, 0, 0);
    result.Fields.RepeatZone = repeat.section(unit, 1, 1);
    result.Fields.RepeatExtra = repeat.section(unit, 2, 2);
    result.Fields.RepeatStart = repeat.section(unit, 3, 3);

    const QSet<QString> base(b.Tags.cbegin(), b.Tags.cend());
    const QSet<QString> local(aLocal.Tags.cbegin(), aLocal.Tags.cend());
    const QSet<QString> remote(aRemote.Tags.cbegin(), aRemote.Tags.cend());
    QSet<QString> all = local;
    all.unite(remote);
    for (const QString &title : std::as_const(all)) {
        const bool inBoth = local.contains(title) && remote.contains(title);
        // Base {a, b}, local {a, c} and remote {b} leave only c: a and b were each removed on one
        // side.
        if (inBoth || !base.contains(title))
            result.Fields.Tags.append(title);
    }
    // A QSet has no fixed order, so the tags are normalized once the list is complete.
    result.Fields.NormalizeTags();
    return result;
}

bool IsTaskId(const QString &aText) {
    if (aText.size() != 16)
        return false;
    for (const QChar c : aText)
        if (!((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('z'))))
            return false;
    return true;
}

QString TaskIdForUid(const QString &aUid) {
    if (IsTaskId(aUid))
        return aUid;
    const QByteArray hash = QCryptographicHash::hash(aUid.toUtf8(), QCryptographicHash::Sha256);
    QString id(16, QLatin1Char('A'));
    for (int i = 0; i < 16; ++i) {
        // The cast keeps bytes above 127 from giving a negative remainder. Byte 200 gives 44, the
        // letter "s". Changing this mapping would lose the link to tasks already stored under
        // derived ids.
        const int value = static_cast<unsigned char>(hash.at(i)) % 52;
        id[i] = QChar(value < 26 ? 'A' + value : 'a' + value - 26);
    }
    return id;
}

} // namespace TasksSyncMerge
