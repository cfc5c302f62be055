#pragma once

#include "nuv_datetime.h"

#include <QHash>
#include <QRecursiveMutex>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class QSqlQuery;

// One named parameter of a query. Its value is always bound as a value: it never alters
// the statement.
class TtasksParam {
public:
    explicit TtasksParam(const QString &aName);

    const QString &Name() const { return FName; }

    void SetAsString(const QString &aValue);
    void SetAsInteger(qint64 aValue);
    // Written as "yyyy-mm-dd hh:mm:ss" (fractions of a second dropped); 0, the empty
    // date-time, is written as NULL.
    void SetAsDateTime(TDateTime aValue);
    void Clear(); // NULL
    bool IsNull() const;

    // What is bound: a text, an integer or a null value.
    const QVariant &Value() const { return FValue; }

private:
    QString FName;
    QVariant FValue;
};

// The parameters of a query, found by name without regard to letter case. A parameter
// that the statement does not name is ignored; a name of the statement that has no
// parameter here is bound as NULL.
class TtasksParams {
public:
    void Clear();
    // Adds a parameter (NULL) or returns the one of that name.
    TtasksParam &CreateParam(const QString &aName);
    // The parameter of that name, or nullptr.
    TtasksParam *FindParam(const QString &aName);
    const TtasksParam *FindParam(const QString &aName) const;
    // The parameter of that name, created (NULL) when missing.
    TtasksParam &ParamByName(const QString &aName);
    int Count() const { return int(FItems.size()); }
    const TtasksParam &operator[](int aIndex) const { return *FItems[size_t(aIndex)]; }

private:
    std::vector<std::unique_ptr<TtasksParam>> FItems;
};

// One column of the current row. NULL reads as empty text, 0 and the empty date-time.
class TtasksField {
public:
    TtasksField(const QString &aName, const QVariant &aValue);

    const QString &FieldName() const { return FName; }
    bool IsNull() const;
    QString AsString() const;
    qint64 AsInteger() const;
    // Parses "yyyy-mm-dd hh:mm:ss"; text that is not a date-time reads as 0.
    TDateTime AsDateTime() const;
    const QVariant &Value() const { return FValue; }

private:
    QString FName;
    QVariant FValue;
};

// One row of a statement read row by row (TtasksDB::ExecQueryEach), valid during the call
// that hands it over. Columns, by their place in the statement, are read straight from the
// engine, without a copy of the row.
class TtasksRow {
public:
    bool IsNull(int aColumn) const;
    // A NULL or missing column reads as a null QString.
    QString Text(int aColumn) const;

private:
    friend class TtasksDB;
    explicit TtasksRow(sqlite3_stmt *aStatement)
        : FStatement(aStatement) {}
    sqlite3_stmt *FStatement;
};

// A statement with its parameters and, after a statement that returns rows, its rows.
// Obtained from TtasksDB::NewQuery; the caller owns it. A query may be run again and
// again (TtasksDB::ExecQuery): the parameters keep their values between runs, and a
// statement run again is not prepared again.
class TtasksQuery {
public:
    ~TtasksQuery();
    TtasksQuery(const TtasksQuery &) = delete;
    TtasksQuery &operator=(const TtasksQuery &) = delete;

    TtasksParams &Params() { return FParams; }
    TtasksParam &ParamByName(const QString &aName) { return FParams.ParamByName(aName); }

    // The statement of the last ExecQuery.
    const QString &SQL() const { return FSQL; }
    // Whether the query holds a row set: after a statement that returns rows and ran
    // without failure.
    bool Active() const { return FActive; }
    void Close();

    // Row access. Right after the statement ran the query stands on the first row. Each
    // fails with EDatabaseError "Cannot perform this operation on a closed dataset" when
    // the query holds no row set (its statement failed or returned no rows).
    void First();
    void Next();
    bool Eof() const;
    int RecordCount() const;
    // Fails with EDatabaseError "Field 'name' not found" for a column the rows lack. At
    // the end of the rows (no row at all) every column reads as NULL.
    TtasksField FieldByName(const QString &aName) const;

private:
    friend class TtasksDB;
    TtasksQuery() = default;

    void CheckActive() const;

    QString FSQL;
    TtasksParams FParams;
    bool FActive = false;
    QHash<QString, int> FFieldIndex; // lower-case column name -> column
    QStringList FFieldNames;
    std::vector<QVariantList> FRows;
    int FRecNo = 0;

    // The prepared statement, kept while the same text runs again on the same connection.
    std::unique_ptr<QSqlQuery> FStatement;
    QString FPreparedSQL;
    quint64 FPreparedOn = 0;
};

// One connection to a task database file: the one it was made on, or the settings variable
// db_file with its path macros expanded (read at each connection). A statement that fails in
// ExecQuery is written to the application log and raised with the engine's message (ESQLiteError);
// a failure to open the file is raised too (and the next operation tries again). A file that is not
// ours (no SQLite file, or another program's database) is refused and left untouched.
class TtasksDB {
public:
    // aFileName is used as it is; empty: db_file. Creation opens nothing.
    explicit TtasksDB(const QString &aFileName = QString());
    ~TtasksDB();
    TtasksDB(const TtasksDB &) = delete;
    TtasksDB &operator=(const TtasksDB &) = delete;

    // Opens the connection when needed and returns a new query bound to it.
    std::unique_ptr<TtasksQuery> NewQuery();
    // Runs aSQL on aQuery with the parameters set on it, in a transaction of its own when
    // none is open. Blank text or no query does nothing.
    void ExecQuery(const QString &aSQL, TtasksQuery *aQuery);
    // Runs a statement that returns rows like ExecQuery, but hands each row to aEachRow as
    // it is read instead of keeping the rows on the query: for large results that are read
    // once, such as the task list. What aEachRow raises ends the read and is raised after
    // the statement is closed.
    using TEachRow = std::function<void(const TtasksRow &aRow)>;
    void ExecQueryEach(const QString &aSQL, TtasksQuery *aQuery, const TEachRow &aEachRow);
    // Runs a parameterless statement directly on the connection; up to three attempts.
    void Execute(const QString &aSQL);

    void Connect();
    bool IsConnected() const;
    void CreateSchema();
    void StartTransaction();
    void Commit();
    void Rollback();
    void Disconnect();
    bool InTransaction() const;

    // Whether aSQL returns rows: it begins with "select" and nowhere contains "outfile", or
    // it begins with "show", "describe" or "explain" (letter case ignored).
    static bool ReturnsRows(const QString &aSQL);

    // How many statements of ExecQuery have failed in this process. A caller that runs
    // several statements in one transaction compares it before and after to know whether
    // to commit or roll back.
    quint64 FailureCount() const { return FFailureCount; }

    // Gives back the memory the engine keeps to read faster (its page cache), and the heap
    // left free by a large read, once the list is built: a program that sits in the tray
    // most of the day should not hold on to it. The file cache of the system keeps the
    // next read fast.
    void ReleaseMemory();

    // The path of the open file (empty until the first connection).
    QString DatabasePath() const;
    // Kelo's markers in the file (kelo_meta): whether one is set; setting one, inside the
    // caller's transaction.
    bool HasMarker(const QString &aKey);
    void SetMarker(const QString &aKey);
    // The files of an earlier release beside the task database whose contents move into
    // its tables at the first open: every such file in one transaction with its marker,
    // each file renamed after that commit. A part of Kelo that kept a file of its own
    // registers it (before the first open) with what copies it: aCopy runs inside the
    // transaction, on the connection, with the file attached under the name aAlias, and
    // raises on failure. aSchema makes the tables it copies into, harmless when they exist.
    using TFormerCopy = std::function<void(QSqlDatabase &aConnection, const QString &aAlias)>;
    static bool RegisterFormerFile(const QString &aFileName, const QString &aMarker,
                                   TFormerCopy aSchema, TFormerCopy aCopy);
    // An earlier release's file beside the task database whose contents were moved in:
    // renamed to the first free name of NAME.moved, NAME.moved.2, ... (its -wal and -shm
    // along when they hold something; empty ones go), so that no later run reads it again
    // and no file of those names is replaced. A file that cannot be renamed is logged; the
    // marker of the move keeps it from being read again.
    static void RetireFormerFile(const QString &aPath);
    // How many NAME.moved.N names are tried.
    static constexpr int MaxMovedNames = 1000;

    // The connection itself, opened when needed: for the parts of Kelo that keep tables of
    // their own in the file (the sync state), so that their statements join this object's
    // transactions. Used under Lock().
    QSqlDatabase Connection();
    // The file the next connection opens.
    QString FileName() const;

    // The re-entrant lock held around every operation of this object; a transaction of
    // several statements holds it from start to end.
    QRecursiveMutex &Lock() { return FLock; }

    // How long a statement waits for another program's write to end before it fails.
    static constexpr int BusyTimeoutMSecs = 5000;
    // Tests that lock the file on purpose wait less; a negative value restores the
    // program's own. Taken by the next connection.
    static void SetBusyTimeout(int aMSecs);

private:
    // False when there is no database yet (no file, or an empty one).
    bool CheckDatabaseFile(const QString &aPath);
    static void CheckTables(sqlite3 *aHandle, const QString &aPath);
    void ConfigureConnection();
    // Runs a statement directly on the connection; raises its failure.
    void Run(const QString &aSQL);
    // Moves the registered files of an earlier release in, once.
    void MoveInFormerFiles();
    void RunOnQuery(TtasksQuery &aQuery, bool aReturnsRows);
    void RunEachRow(TtasksQuery &aQuery, const TEachRow &aEachRow);

    QRecursiveMutex FLock;
    QString FFileName;
    QSqlDatabase FConnection;
    QString FConnectionName;
    quint64 FConnectionSerial = 0;
    bool FSchemaReady = false;
    quint64 FFailureCount = 0;
};
