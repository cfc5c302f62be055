#pragma once

#include <QString>
#include <array>

// Every statement of the history of changes, defined once. The history lives in a table of
// Kelo's own in the task database, kelo_history, so that each entry commits with the change
// it tells of. Parameters are named and always bound as values.

// The table and its indexes, harmless when they exist. entry: grows with every change and is
// never given again (AUTOINCREMENT), so that a number once shown always means the same
// change; taskid; at: when, in UTC ("yyyy-mm-ddThh:mm:ssZ"); by: who ("window", "shell",
// "import", "sync"); server: the server of a sync; pass: the sync pass or import the change
// belongs to (NULL for none); change: add, edit, tick, tag, rule, delete or restore;
// summary: the task's summary after the change (before it for a delete), to list and find
// entries without reading their versions; size: the bytes the entry takes, for the bound on
// the history's size; before, after: the task as JSON, NULL where it was not there.
inline const std::array<QString, 3> SqlHistorySchema = {
    QStringLiteral("CREATE TABLE IF NOT EXISTS kelo_history( entry INTEGER PRIMARY KEY "
                   "AUTOINCREMENT, taskid TEXT NOT NULL, at TEXT NOT NULL, by TEXT NOT NULL, "
                   "server TEXT, pass TEXT, change TEXT NOT NULL, summary TEXT, size INTEGER NOT "
                   "NULL, before TEXT, after TEXT)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS i_kelo_history_task ON kelo_history(taskid)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS i_kelo_history_pass ON kelo_history(pass) WHERE "
                   "pass NOT NULL"),
};

// Parameters: taskid, at, by, server, pass, change, summary (text or NULL), size (integer),
// before, after (JSON text or NULL).
inline const QString SqlHistoryInsert = QStringLiteral(
    "insert into kelo_history (taskid, at, by, server, pass, change, summary, size, before, "
    "after) values (:taskid, :at, :by, :server, :pass, :change, :summary, :size, :before, "
    ":after)");

// The columns every read of entries gives, in this order; the versions only where asked.
#define KELO_HISTORY_COLUMNS "entry, taskid, at, by, server, pass, change, summary"
// Every entry, newest first, without its versions.
inline const QString SqlHistoryList =
    QStringLiteral("select " KELO_HISTORY_COLUMNS " from kelo_history order by entry desc");
// Every entry, newest first, with its versions.
inline const QString SqlHistoryListFull = QStringLiteral(
    "select " KELO_HISTORY_COLUMNS ", before, after from kelo_history order by entry desc");
// The entries of one task, newest first, with their versions. Parameter: taskid.
inline const QString SqlHistoryOfTask =
    QStringLiteral("select " KELO_HISTORY_COLUMNS ", before, after from kelo_history where "
                   "taskid=:taskid order by entry desc");
// One entry with its versions. Parameter: entry (integer).
inline const QString SqlHistoryEntry = QStringLiteral(
    "select " KELO_HISTORY_COLUMNS ", before, after from kelo_history where entry=:entry");
// The entries of one pass in the order they were made, with their versions. Parameter: pass.
inline const QString SqlHistoryOfPass = QStringLiteral(
    "select " KELO_HISTORY_COLUMNS ", before, after from kelo_history where pass=:pass order by "
    "entry");
#undef KELO_HISTORY_COLUMNS
// The pass of the last sync that changed tasks here. Column: pass.
inline const QString SqlHistoryLastSyncPass = QStringLiteral(
    "select pass from kelo_history where by='sync' and pass notnull order by entry desc limit 1");
// Whether a pass left any entry. Parameter: pass. A row when it did.
inline const QString SqlHistoryPassExists =
    QStringLiteral("select 1 from kelo_history where pass=:pass limit 1");

// The stored versions of tasks, each as one JSON object: every field (its stored text, null
// for NULL), "tags" (each link's "id", the tag's "title" and when it was "linked", in the
// order they were stored) and "repeat" ("rule", "zone", "extra", "start"; null for none).
// Parameter: ids (a JSON array of task ids). Columns: taskid, version (JSON text).
// The links of a task are found through the key of tags_tasks, which starts with the tag: one
// look-up for each tag id the table holds (walked from one to the next on the key), so that
// no change reads the whole table and no index of ours changes what others read from it.
// %1 and %2 are the tag's title and its join: SqlHistoryVersions and, where the tags cannot
// be read, SqlHistoryVersionsUntitled.
inline const QString SqlHistoryVersionsOf = QStringLiteral(
    "select t.taskid, json_object('id', t.taskid, 'summary', t.summary, 'note', t.note, "
    "'created', t.createddt, 'due', t.duedt, 'finished', t.finisheddt, 'tags', json((select "
    "json_group_array(json_object('id', l.tagid, 'title', %1, 'linked', l.created)) from "
    "(select tagid, createddt as created, rowid as place from tags_tasks where tagid in (with "
    "recursive linked(tagid) as (select min(tagid) from tags_tasks union all select (select "
    "min(tagid) from tags_tasks where tagid > linked.tagid) from linked where linked.tagid "
    "notnull) select tagid from linked where tagid notnull) and taskid=t.taskid union all select "
    "tagid, createddt, rowid from tags_tasks where tagid isnull and taskid=t.taskid order by "
    "place) l %2)), 'repeat', json((select json_object('rule', r.rule, 'zone', coalesce(r.zone, "
    "''), 'extra', coalesce(r.extra, ''), 'start', coalesce(r.start, '')) from kelo_repeats r "
    "where r.taskid=t.taskid))) as version from tasks t where t.taskid in (select value from "
    "json_each(:ids))");
inline const QString SqlHistoryVersions =
    SqlHistoryVersionsOf.arg(QStringLiteral("g.title"),
                             QStringLiteral("left join tags g on g.tagid=l.tagid"));
inline const QString SqlHistoryVersionsUntitled =
    SqlHistoryVersionsOf.arg(QStringLiteral("null"), QString());

// The oldest tag of a title. Parameter: title. Column: tagid.
inline const QString SqlHistoryTagOfTitle = QStringLiteral(
    "select tagid from tags where trim(title)=trim(:title) order by createddt, rowid limit 1");
// Whether a tag is stored. Parameter: tagid. A row when it is.
inline const QString SqlHistoryTagExists =
    QStringLiteral("select 1 from tags where tagid=:tagid");
// The place of a stored task among equals. Parameter: taskid. Column: rid.
inline const QString SqlHistoryTaskRowId =
    QStringLiteral("select rowid as rid from tasks where taskid=:taskid");
// The ids of the stored tasks. Column: taskid.
inline const QString SqlHistoryStoredTasks = QStringLiteral("select taskid from tasks");
// The ids of the tasks linked to a tag. Parameter: tagid. Column: taskid.
inline const QString SqlHistoryTasksOfTag =
    QStringLiteral("select distinct taskid from tags_tasks where tagid=:tagid and taskid notnull");

// Pruning, on a connection of its own away from the window (positional parameters).
// Removes up to 1,000 of the entries older than a moment (parameter 1: "at" text) at a time,
// oldest first. Entries come in the order of time, so the old ones lie at the start; no index
// on the time, which every change would have to keep.
inline const QString SqlHistoryPruneOlder = QStringLiteral(
    "delete from kelo_history where entry in (select entry from kelo_history where at < ?1 order "
    "by entry limit 1000)");
// The bytes the history takes. Column 0.
inline const QString SqlHistorySize =
    QStringLiteral("select coalesce(sum(size), 0) from kelo_history");
// The bytes the tasks themselves take: their texts, their links and their rules. Column 0.
inline const QString SqlHistoryTasksSize = QStringLiteral(
    "select (select coalesce(sum(length(taskid) + coalesce(length(summary), 0) + "
    "coalesce(length(note), 0) + coalesce(length(createddt), 0) + coalesce(length(duedt), 0) + "
    "coalesce(length(finisheddt), 0)), 0) from tasks) + (select count(*) * 48 from tags_tasks) + "
    "(select coalesce(sum(length(taskid) + length(rule) + coalesce(length(zone), 0) + "
    "coalesce(length(extra), 0) + coalesce(length(start), 0)), 0) from kelo_repeats)");
// The newest entry that lies beyond the newest ones that fit into a number of bytes
// (parameter 1): it and all older ones go. No row when all fit.
inline const QString SqlHistoryOverBound = QStringLiteral(
    "select entry from (select entry, sum(size) over (order by entry desc) as kept from "
    "kelo_history) where kept > ?1 order by entry desc limit 1");
// Removes up to 1,000 of the entries up to one (parameter 1), oldest first.
inline const QString SqlHistoryPruneUpTo = QStringLiteral(
    "delete from kelo_history where entry in (select entry from kelo_history where entry <= ?1 "
    "order by entry limit 1000)");
