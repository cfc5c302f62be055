#pragma once

#include <QString>
#include <array>
#include <utility>

// Every statement the sync state runs, defined once: on its tables (kelo_sync_...) in the
// task database itself, or in a file of its own for a test. Parameters are positional
// ("?") and always bound as values, in the order each statement lists them.

// The settings of a connection of the state's own, run first on every open.
inline const std::array<QString, 3> SqlSyncPragmas = {
    QStringLiteral("PRAGMA journal_mode=WAL"),
    QStringLiteral("PRAGMA synchronous=NORMAL"),
    QStringLiteral("PRAGMA busy_timeout=5000"),
};

// The schema, run in this order after the settings; each statement is harmless when its
// object exists already. items: what was last agreed with the server for each task (its
// address, version, the object sent or read, and the fields the merge compares against);
// meta: the collection's markers (ctag, token) and the server the state belongs to;
// skipped: the server's items that could not be read, until their version changes;
// refused: the tasks whose upload the server refused, with its reason and a digest of the
// fields sent, set aside until they change (made on open in a file from before); pending:
// a digest of the fields of each upload queued, until the next pass has read them (a run
// ended after the server took one and before items recorded it left the server holding
// this device's own version, which is no change made elsewhere).
inline const std::array<QString, 6> SqlSyncSchema = {
    QStringLiteral("CREATE TABLE IF NOT EXISTS kelo_sync_items( taskid TEXT PRIMARY KEY, uid TEXT NOT NULL, "
                   "href TEXT, etag BLOB, object BLOB, summary TEXT, note TEXT, due TEXT, "
                   "finished TEXT, tags TEXT)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS i_kelo_sync_items_uid ON kelo_sync_items(uid)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS kelo_sync_meta( key TEXT PRIMARY KEY, value TEXT)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS kelo_sync_skipped( href TEXT PRIMARY KEY, etag BLOB, "
                   "reason TEXT)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS kelo_sync_refused( taskid TEXT PRIMARY KEY, digest BLOB, "
                   "summary TEXT, reason TEXT)"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS kelo_sync_pending( taskid TEXT PRIMARY KEY, digest BLOB)"),
};

// Columns added to items after its first release, each with the statement that adds it to
// a file made before (run when the column is missing): a task's repeat rule, its zone, its
// other recurrence lines and its start.
inline const std::array<std::pair<QString, QString>, 4> SqlSyncItemColumns = {{
    {QStringLiteral("rule"), QStringLiteral("ALTER TABLE kelo_sync_items ADD COLUMN rule TEXT")},
    {QStringLiteral("zone"), QStringLiteral("ALTER TABLE kelo_sync_items ADD COLUMN zone TEXT")},
    {QStringLiteral("rule_extra"), QStringLiteral("ALTER TABLE kelo_sync_items ADD COLUMN rule_extra TEXT")},
    {QStringLiteral("rule_start"), QStringLiteral("ALTER TABLE kelo_sync_items ADD COLUMN rule_start TEXT")},
}};
// The columns of items. Column 1: the name.
inline const QString SqlSyncItemColumnList = QStringLiteral("PRAGMA table_info(kelo_sync_items)");

// Items.

// Every item. Columns in this order: taskid, uid, href, etag, object, summary, note, due,
// finished, tags (tag titles joined by line feeds), rule, zone, rule_extra, rule_start.
inline const QString SqlSyncItemList =
    QStringLiteral("select taskid, uid, href, etag, object, summary, note, due, finished, tags, "
                   "rule, zone, rule_extra, rule_start from kelo_sync_items");
// Stores one item whole, replacing the task's earlier one. Parameters in the column order
// of SqlSyncItemList.
inline const QString SqlSyncItemPut = QStringLiteral(
    "insert or replace into kelo_sync_items (taskid, uid, href, etag, object, summary, note, due, "
    "finished, tags, rule, zone, rule_extra, rule_start) values (?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
// Parameter: taskid.
inline const QString SqlSyncItemDelete = QStringLiteral("delete from kelo_sync_items where taskid=?");
// Forgets every item's place on the server, keeping what the merge compares against.
inline const QString SqlSyncItemsForgetServer =
    QStringLiteral("update kelo_sync_items set href=NULL, etag=NULL");

// Meta.

// Parameter: key. Column: value.
inline const QString SqlSyncMetaGet = QStringLiteral("select value from kelo_sync_meta where key=?");
// Parameters: key, value.
inline const QString SqlSyncMetaPut =
    QStringLiteral("insert or replace into kelo_sync_meta (key, value) values (?, ?)");
// Drops the collection's markers, so that the next run lists the collection whole.
inline const QString SqlSyncMetaForgetServer =
    QStringLiteral("delete from kelo_sync_meta where key in ('ctag', 'token')");

// Skipped items.

// Columns: href, etag.
inline const QString SqlSyncSkippedList = QStringLiteral("select href, etag from kelo_sync_skipped");
// Parameters: href, etag, reason.
inline const QString SqlSyncSkippedPut =
    QStringLiteral("insert or replace into kelo_sync_skipped (href, etag, reason) values (?,?,?)");
// Parameter: href.
inline const QString SqlSyncSkippedDelete = QStringLiteral("delete from kelo_sync_skipped where href=?");
inline const QString SqlSyncSkippedClear = QStringLiteral("delete from kelo_sync_skipped");
// Gives an item another href, replacing one that has it. Parameters: the new href, the old.
inline const QString SqlSyncSkippedRename =
    QStringLiteral("update or replace kelo_sync_skipped set href=? where href=?");
// The items skipped because they could not be read (a reason given). Column: the count.
inline const QString SqlSyncUnreadableCount =
    QStringLiteral("select count(*) from kelo_sync_skipped where reason<>''");

// Refused uploads.

// Columns: taskid, digest, summary, reason.
inline const QString SqlSyncRefusedList =
    QStringLiteral("select taskid, digest, summary, reason from kelo_sync_refused order by summary, taskid");
// Parameters: taskid, digest, summary, reason.
inline const QString SqlSyncRefusedPut =
    QStringLiteral("insert or replace into kelo_sync_refused (taskid, digest, summary, reason) "
                   "values (?,?,?,?)");
// Parameter: taskid.
inline const QString SqlSyncRefusedDelete = QStringLiteral("delete from kelo_sync_refused where taskid=?");
inline const QString SqlSyncRefusedClear = QStringLiteral("delete from kelo_sync_refused");

// Uploads queued and not yet read back.

// Columns: taskid, digest.
inline const QString SqlSyncPendingList =
    QStringLiteral("select taskid, digest from kelo_sync_pending");
// Parameters: taskid, digest.
inline const QString SqlSyncPendingPut =
    QStringLiteral("insert or replace into kelo_sync_pending (taskid, digest) values (?,?)");
inline const QString SqlSyncPendingClear = QStringLiteral("delete from kelo_sync_pending");

// The sync state of an earlier release, sync.db beside the task database: moved into the
// tables above once, in one transaction, and the file renamed after it.
inline const QString SqlFormerSyncFile = QStringLiteral("sync.db");
// The marker (in kelo_meta) that says its state is in the task database.
inline const QString SqlFormerSyncMoved = QStringLiteral("moved sync.db");
// The columns of one of its tables (%1, the file attached as %2; column 1: the name); none
// when it has no such table.
inline const QString SqlFormerSyncColumns = QStringLiteral("PRAGMA %2.table_info(%1)");
// Each former table and the table of this file it goes into, with the columns this one has.
struct TSqlFormerSyncTable {
    const char *Former;
    const char *Table;
    std::array<const char *, 14> Columns; // the first ones; the rest null
};
inline const std::array<TSqlFormerSyncTable, 4> SqlFormerSyncTables = {{
    {"items", "kelo_sync_items",
     {"taskid", "uid", "href", "etag", "object", "summary", "note", "due", "finished", "tags",
      "rule", "zone", "rule_extra", "rule_start"}},
    {"meta", "kelo_sync_meta", {"key", "value"}},
    {"skipped", "kelo_sync_skipped", {"href", "etag", "reason"}},
    {"refused", "kelo_sync_refused", {"taskid", "digest", "summary", "reason"}},
}};
// Copies a former table: %1 the table here, %2 its columns, %3 the former's values for them
// (a column it lacks is NULL), %4 the former table, %5 the name its file is attached under,
// %6 its key (the first column). A row without a key, or without a value a column here
// requires, stays behind; of two rows for one key the first is taken.
inline const QString SqlFormerSyncCopy =
    QStringLiteral("insert or ignore into %1 (%2) select %3 from %5.%4 where %6 is not null");
