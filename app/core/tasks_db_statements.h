#pragma once

#include <QString>
#include <array>

// Every statement the program runs on the task database, defined once. Parameters are
// named (":taskid") and always bound as values. Date-time parameters are text
// "yyyy-mm-dd hh:mm:ss" in local time; the engine writes creation times itself, in UTC.

// The schema, run in this order on the first connection of every run; each statement is
// harmless when its object exists already.
inline const std::array<QString, 5> SqlSchema = {
    QStringLiteral("CREATE TABLE IF NOT EXISTS tasks( taskid VARCHAR(16), summary VARCHAR(1024) "
                   "DEFAULT NULL, note TEXT DEFAULT NULL, createddt DATETIME DEFAULT NULL, duedt "
                   "DATETIME DEFAULT NULL, finisheddt DATETIME DEFAULT NULL, PRIMARY KEY(taskid "
                   "ASC));"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS i_tasks_duedt ON tasks( duedt );"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS i_tasks_id ON tasks( taskid );"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS tags( tagid VARCHAR(16), title VARCHAR(1024) "
                   "DEFAULT NULL, color INT(11) DEFAULT NULL, image INT(2) DEFAULT NULL, "
                   "createddt DATETIME DEFAULT NULL, PRIMARY KEY(tagid ASC));"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS tags_tasks( tagid VARCHAR(16) DEFAULT NULL, "
                   "taskid VARCHAR(16) DEFAULT NULL, createddt DATETIME DEFAULT NULL, PRIMARY "
                   "KEY(tagid, taskid ASC));"),
};

// The SQL function that answers the program clock's local date as "yyyy-mm-dd". It exists
// on the program's own connection only.
inline const QString SqlLocalDateFunction = QStringLiteral("kelo_local_date");

// Tags.

// All tags by title (byte order: upper case before lower case), equal titles oldest first.
// Columns: tagid, title (text), color, image (integer), createddt (date-time).
inline const QString SqlTagList =
    QStringLiteral("select * from tags order by title, createddt asc");
// Parameters: tagid, title (text), color (integer).
inline const QString SqlTagInsert =
    QStringLiteral("insert into tags (tagid, title, color, createddt) values (:tagid, :title, "
                   ":color, datetime('now'))");
// Parameters: tagid, title (text), color (integer).
inline const QString SqlTagUpdate =
    QStringLiteral("update tags set title=:title, color=:color where tagid=:tagid");
// Parameter: tagid. Run the tag link purge right after it.
inline const QString SqlTagDelete = QStringLiteral("delete from tags where tagid=:tagid");
// Parameter: tagid. Removes the tag from every task.
inline const QString SqlTagLinkPurge = QStringLiteral("delete from tags_tasks where tagid=:tagid");

// Tasks.

// The tasks of the day: every unfinished task and every task finished today (local date
// of the program clock). tagsids is the comma-separated list of the task's tag ids, NULL
// without tags. Order: unfinished first, then by finishing time; within that unplanned
// before planned, by due date-time; then newest creation first; tasks created in the same
// second (a batch) in the order they were stored.
// Columns: taskid, summary, note, tagsids (text), duedt (date-time), finisheddt (NULL test).
inline const QString SqlTaskList = QStringLiteral(
    "select ts.*, group_concat(tt.tagid) as tagsids from tasks ts left join tags_tasks tt on "
    "ts.taskid=tt.taskid where ts.finisheddt isnull or date(ts.finisheddt)=kelo_local_date() "
    "group by ts.taskid order by ts.finisheddt, ts.duedt,ts.createddt desc, ts.rowid");
// The task list in two quicker reads that give the rows of SqlTaskList: the tasks of the day
// in list order, and every tag link ordered by task and tag id (the order of the ids that
// SqlTaskList joins). Columns: taskid, summary, duedt, finisheddt; taskid, tagid.
inline const QString SqlTaskListTasks = QStringLiteral(
    "select taskid, summary, duedt, finisheddt from tasks where finisheddt isnull or "
    "date(finisheddt)=kelo_local_date() order by finisheddt, duedt, createddt desc, rowid");
inline const QString SqlTaskListTagLinks = QStringLiteral(
    "select taskid, tagid from tags_tasks where taskid notnull and tagid notnull order by taskid, "
    "tagid");
// The first rows of the two reads above, for a list that shows its first screen before the
// rest: the first :count tasks in list order (parameter count, integer), and the tag links
// of the tasks named in :ids (parameter ids, a JSON array of task ids). Columns as above.
inline const QString SqlTaskListTasksHead = SqlTaskListTasks + QStringLiteral(" limit :count");
inline const QString SqlTaskListTagLinksOf = QStringLiteral(
    "select taskid, tagid from tags_tasks where taskid in (select value from json_each(:ids)) "
    "and tagid notnull order by taskid, tagid");
// The notes of the tasks of the day that have one, for finding tasks by their notes.
// Columns: taskid, note (text).
inline const QString SqlTaskListNotes =
    QStringLiteral("select taskid, note from tasks where (finisheddt isnull or "
                   "date(finisheddt)=kelo_local_date()) and note notnull and note<>''");
// Parameter: taskid. Columns: summary, note (text), duedt (date-time, NULL test). No match
// gives no row: the columns then read as empty text and the empty date-time.
inline const QString SqlTaskFetch = QStringLiteral("select * from tasks where taskid=:taskid");
// Parameters: taskid, summary, note (text or NULL), duedt (date-time or NULL).
inline const QString SqlTaskInsert =
    QStringLiteral("insert into tasks (taskid, summary, note, createddt, duedt) values (:taskid, "
                   ":summary, :note, datetime('now'), :duedt)");
// Parameters: taskid, summary, note (text), duedt (date-time or NULL).
inline const QString SqlTaskUpdate =
    QStringLiteral("update tasks set summary=:summary, note=:note, duedt=:duedt where "
                   "taskid=:taskid");
// Parameter: taskid. Removes all tags of the task; the task link inserts follow.
inline const QString SqlTaskLinkPurge =
    QStringLiteral("delete from tags_tasks where taskid=:taskid");
// Parameters: taskid, tagid. A pair that exists already fails on the primary key.
inline const QString SqlTaskLinkInsert =
    QStringLiteral("insert into tags_tasks (taskid, tagid) values (:taskid, :tagid)");
// Parameters: taskid, tagid. Adds the link unless the task has it already.
inline const QString SqlTaskLinkAdd =
    QStringLiteral("insert or ignore into tags_tasks (taskid, tagid) values (:taskid, :tagid)");
// Parameters: taskid, tagid. Removes that one tag from the task.
inline const QString SqlTaskLinkRemove =
    QStringLiteral("delete from tags_tasks where taskid=:taskid and tagid=:tagid");
// Parameters: taskid (text), duedt (date-time, NULL for unplanned).
inline const QString SqlDueDateMove =
    QStringLiteral("update tasks set duedt=:duedt where taskid=:taskid");
// Parameters: taskid (text), finisheddt (the local current date-time, or NULL to reopen).
inline const QString SqlFinishToggle =
    QStringLiteral("update tasks set finisheddt=:finisheddt where taskid=:taskid");
// Parameter: taskid. The task's rows in tags_tasks stay.
inline const QString SqlTaskDelete = QStringLiteral("delete from tasks where taskid=:taskid");

// Import and sync.

// Every task, finished ones included. Columns: taskid, summary, note (text), createddt
// (UTC text), duedt, finisheddt (date-time).
inline const QString SqlTaskListAll = QStringLiteral(
    "select taskid, summary, note, createddt, duedt, finisheddt from tasks order by taskid");
// The titles of one task's tags. Parameter: taskid. Column: title (text).
inline const QString SqlTaskTagTitles =
    QStringLiteral("select tg.title from tags_tasks tt join tags tg on tg.tagid=tt.tagid where "
                   "tt.taskid=:taskid");
// Every tag link. Columns: taskid, tagid (text).
inline const QString SqlTaskLinkListAll = QStringLiteral("select taskid, tagid from tags_tasks");
// A task with all its values, as another device or a file has it. Parameters: taskid,
// summary, note (text or NULL), createddt (UTC text, NULL for now), duedt, finisheddt
// (date-time or NULL).
inline const QString SqlTaskInsertFull = QStringLiteral(
    "insert into tasks (taskid, summary, note, createddt, duedt, finisheddt) values (:taskid, "
    ":summary, :note, coalesce(:createddt, datetime('now')), :duedt, :finisheddt)");
// Parameters: taskid, summary, note (text), duedt, finisheddt (date-time or NULL).
inline const QString SqlTaskUpdateFull =
    QStringLiteral("update tasks set summary=:summary, note=:note, duedt=:duedt, "
                   "finisheddt=:finisheddt where taskid=:taskid");

// Undo: tasks exactly as stored.

// One task with every stored value and its place among equals. Parameter: taskid. Columns:
// rid (integer), taskid, summary, note, createddt, duedt, finisheddt (stored text or NULL).
inline const QString SqlTaskSnapshot =
    QStringLiteral("select rowid as rid, taskid, summary, note, createddt, duedt, finisheddt from "
                   "tasks where taskid=:taskid");
// The task's links to tags in the order they were stored. Parameter: taskid. Columns: tagid,
// taskid, createddt (stored text or NULL).
inline const QString SqlTaskLinkSnapshot = QStringLiteral(
    "select tagid, taskid, createddt from tags_tasks where taskid=:taskid order by rowid");
// A task put back as a snapshot holds it (run SqlTaskDelete and SqlTaskLinkPurge first).
// Parameters: rid (integer), taskid, summary, note, createddt, duedt, finisheddt (text or
// NULL).
inline const QString SqlTaskRestore =
    QStringLiteral("insert into tasks (rowid, taskid, summary, note, createddt, duedt, "
                   "finisheddt) values (:rid, :taskid, :summary, :note, :createddt, :duedt, "
                   ":finisheddt)");
// Parameters: tagid, taskid, createddt (text or NULL).
inline const QString SqlTaskLinkRestore = QStringLiteral(
    "insert into tags_tasks (tagid, taskid, createddt) values (:tagid, :taskid, :createddt)");

// What Kelo keeps beyond the tasks, tags and links, in tables of its own named kelo_...,
// beside them in the same file: a task and all that belongs to it change in one transaction.
// The tables above stay exactly as they are for any other program that reads them.

// The tables, harmless when they exist. kelo_repeats: each repeating task's rule as
// written, the zone its times are counted in (empty: local time), its other recurrence
// lines as written, and the series' start (local database text, empty for none).
// kelo_meta: Kelo's own markers.
inline const std::array<QString, 2> SqlKeloSchema = {
    QStringLiteral("CREATE TABLE IF NOT EXISTS kelo_repeats( taskid TEXT PRIMARY KEY, rule TEXT "
                   "NOT NULL, zone TEXT, extra TEXT, start TEXT)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS kelo_meta( key TEXT PRIMARY KEY, value TEXT)"),
};

// Kelo's markers. Parameter: key. Column: value.
inline const QString SqlKeloMetaGet = QStringLiteral("select value from kelo_meta where key=:key");
// Parameters: key, value.
inline const QString SqlKeloMetaPut =
    QStringLiteral("insert or replace into kelo_meta (key, value) values (:key, :value)");

// The repeat rules of an earlier release, in a file of their own beside the task database:
// moved into kelo_repeats once, in one transaction, and the file renamed after it.
inline const QString SqlFormerRepeatsFile = QStringLiteral("repeats.db");
// The marker that says the rules of that file are in kelo_repeats.
inline const QString SqlFormerRepeatsMoved = QStringLiteral("moved repeats.db");
// Attaches one such file under its own name (%1). Parameter: file (text).
inline const QString SqlFormerAttach = QStringLiteral("attach database :file as %1");
inline const QString SqlFormerDetach = QStringLiteral("detach database %1");
// The columns of the former table (column 1: the name); none when it has no table.
// %1: the name it is attached under.
inline const QString SqlFormerRepeatsColumns = QStringLiteral("PRAGMA %1.table_info(rules)");
// Copies its rules; %1 and %2 are "extra" and "start", or NULL for a file older still; %3
// the name it is attached under. A row without a task or a rule is no rule and stays
// behind; of two rows for one task the first is taken.
inline const QString SqlFormerRepeatsCopy =
    QStringLiteral("insert or ignore into kelo_repeats (taskid, rule, zone, extra, start) "
                   "select taskid, rule, zone, %1, %2 from %3.rules "
                   "where taskid is not null and rule is not null");

// Every rule. Columns: taskid, rule, zone, extra, start.
inline const QString SqlRepeatList =
    QStringLiteral("select taskid, rule, zone, extra, start from kelo_repeats");
// The rule of one task. Parameter: taskid. Columns: rule, zone, extra, start.
inline const QString SqlRepeatGet =
    QStringLiteral("select rule, zone, extra, start from kelo_repeats where taskid=:taskid");
// Parameters: taskid, rule, zone, extra, start (text).
inline const QString SqlRepeatPut =
    QStringLiteral("insert or replace into kelo_repeats (taskid, rule, zone, extra, start) "
                   "values (:taskid, :rule, :zone, :extra, :start)");
// Parameter: taskid.
inline const QString SqlRepeatDelete =
    QStringLiteral("delete from kelo_repeats where taskid=:taskid");

// Undo: a tag exactly as stored.

// Parameter: tagid. Columns: tagid, title, color, image, createddt (stored value or NULL).
inline const QString SqlTagSnapshot =
    QStringLiteral("select tagid, title, color, image, createddt from tags where tagid=:tagid");
// Every link to the tag in the order they were stored, each with whether its task is stored.
// Parameter: tagid. Columns: tagid, taskid, createddt (stored text or NULL), stored (0 or 1).
inline const QString SqlTagLinkSnapshot = QStringLiteral(
    "select tt.tagid, tt.taskid, tt.createddt, exists(select 1 from tasks ts where "
    "ts.taskid=tt.taskid) as stored from tags_tasks tt where tt.tagid=:tagid order by tt.rowid");
// A tag put back as a snapshot holds it (run SqlTagDelete and SqlTagLinkPurge first).
// Parameters: tagid, title, color, image, createddt (stored value or NULL).
inline const QString SqlTagRestore =
    QStringLiteral("insert into tags (tagid, title, color, image, createddt) values (:tagid, "
                   ":title, :color, :image, :createddt)");
