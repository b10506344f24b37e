#pragma once
// Statement runners on one SQLite connection: either a keyed sqlite3mc
// handle (the main database file "Storage.db") or a named Qt SQL connection
// with the driver "QSQLITE" (a group engine's "<group number>.db"). Both
// backends run the same statements with the same binding rules, checked
// results and fault hook, so no statement is written twice.
//
// Every statement is a text template; values are passed separately and bound
// as parameters (QString as text, an empty/null QString as "" and never NULL;
// integers and bools as 64-bit integers; QByteArray as blob; an invalid
// QVariant as NULL). Nothing that was bound ever reaches the debug stream:
// a failure logs the database's message and the template only.
//
// Locking. All connections to the main file share one process-wide lock:
//  * a recursive transaction lock, held by a thread from BeginTransaction()
//    to CommitTransaction(); every runner takes it too, so a statement of
//    another thread (on any connection) waits until the transaction has
//    ended instead of falling into it;
//  * behind it GlobalData's m_mutex_Db, taken once per thread (re-entry by
//    the same thread is counted, so an operation may hold SqlRunner::Lock
//    for its whole run and still call the runners).
// A named Qt SQL connection belongs to the thread that opened it and takes
// none of these locks (each group file has its own connection).
// Lock order: SqlRunner::Lock may be taken while holding MyDatabase's map
// mutexes only if no other thread takes that map mutex while in a
// transaction; MyDatabase itself never runs a statement while holding one.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QList>

#include <functional>

struct sqlite3;

class SqlRunner
{
public:
    explicit SqlRunner(sqlite3* db = nullptr) : m_db(db) {}
    // A runner on the named Qt SQL connection (it must be open, and be used
    // from the thread that opened it).
    static SqlRunner named(const QString& connectionName);

    void setConnection(sqlite3* db) { m_db = db; m_strConnection.clear(); }
    sqlite3* connection() const { return m_db; }
    QString connectionName() const { return m_strConnection; }
    bool isNamed() const { return !m_strConnection.isEmpty(); }
    bool isOpen() const;

    // RAII hold of the process-wide database lock (see above).
    class Lock
    {
    public:
        Lock();
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
    };

    // Runs one statement that returns no rows.
    [[nodiscard]] bool ExecSql(const QString& sql, const QVariantList& binds = QVariantList()) const;

    // Runs a query; for each row adds one to rows and sets value from column 0,
    // so value ends with the last row's first column. rows is not reset.
    [[nodiscard]] bool QuerySqlInt(const QString& sql, int& value, int& rows,
                     const QVariantList& binds = QVariantList()) const;
    [[nodiscard]] bool QuerySqlInt64(const QString& sql, qint64& value, int& rows,
                       const QVariantList& binds = QVariantList()) const;
    // Text variant: value is the last row's first column as text.
    [[nodiscard]] bool QuerySqlText(const QString& sql, QString& value, int& rows,
                      const QVariantList& binds = QVariantList()) const;

    // Appends column 0 of every row, as text, to out.
    [[nodiscard]] bool QueryTextColumn(const QString& sql, QStringList& out,
                         const QVariantList& binds = QVariantList()) const;

    // Appends every row with all its columns: INTEGER as qint64, REAL as
    // double, TEXT as QString, BLOB as QByteArray, NULL as an invalid QVariant.
    [[nodiscard]] bool QueryRows(const QString& sql, QList<QVariantList>& rows,
                   const QVariantList& binds = QVariantList()) const;
    // As QueryRows, but hands each row to onRow as it is read instead of
    // keeping them all: a large table is never held whole.
    [[nodiscard]] bool QueryEachRow(const QString& sql, const std::function<void(const QVariantList&)>& onRow,
                      const QVariantList& binds = QVariantList()) const;

    bool IsTableExist(const QString& name) const;
    // Creates the table with the statement when it does not exist yet.
    [[nodiscard]] bool CreateTable(const QString& name, const QString& sql) const;

    // Transactions. Prefer the guard SqlTransaction (store/SqlTransaction.h).
    // Begin(): "begin transaction"; on the keyed connection it takes the
    // transaction lock until Commit() or Rollback(). When "begin" fails the
    // lock is released again and false is returned.
    [[nodiscard]] bool Begin() const;
    // "commit transaction", with "rollback transaction" when the commit
    // fails; releases the transaction lock. True when the commit succeeded.
    [[nodiscard]] bool Commit() const;
    // "rollback transaction"; releases the transaction lock.
    [[nodiscard]] bool Rollback() const;

    // "begin transaction": takes the transaction lock until the matching
    // CommitTransaction() of the same thread.
    void BeginTransaction() const;
    // "commit transaction", with "rollback transaction" when the commit fails;
    // releases the transaction lock. Returns whether the commit succeeded.
    [[nodiscard]] bool CommitTransaction() const;

    // Threads waiting for the keyed connections' lock at this moment (a
    // writer that is about to take it again lets them in first).
    static int lockWaiters();

    // Number of transactions the calling thread has begun and not yet committed.
    static int transactionDepth();
    // True while the calling thread has a transaction open on this runner's
    // connection (keyed: any keyed transaction of the thread; named: one
    // begun through a runner of the same connection name).
    bool inTransaction() const;

    // Runs one statement on a named Qt SQL connection (a worker given a
    // connection name instead of a handle), binding the values in order, and
    // appends every result row to rows when given. False when the connection
    // is not open or the statement fails (logged with the template only).
    // The same as named(connection).QueryRows / ExecSql.
    [[nodiscard]] static bool ExecOnNamedConnection(const QString& connection, const QString& sql, const QVariantList& binds,
                                      QList<QVariantList>* rows = nullptr);
    // The statements of a named connection are kept prepared for their next
    // run, per thread; this lets go of the calling thread's before the
    // connection is closed.
    static void ForgetNamedStatements(const QString& connection);

    // Opens (creating when missing, mode 0600) a database file, applies the
    // key and a busy timeout, and checks that the file can be read with the
    // key. On failure *db is null, *error has the reason and *unreadable is
    // true when the file exists but cannot be read (wrong key or damage):
    // such a file is left exactly as it was. With checkWholeFile every page
    // is read ("PRAGMA quick_check"), so damage inside a data page counts as
    // unreadable too; otherwise only the schema is read.
    [[nodiscard]] static bool OpenKeyed(const QString& file, const QByteArray& key, sqlite3** db,
                          QString* error = nullptr, bool* unreadable = nullptr, bool checkWholeFile = false);
    static void Close(sqlite3* db);

    // Busy timeout set on every connection opened from now on: the default
    // of the setting "db_busy_timeout_ms" until the process start (or a
    // test) gives the configured one.
    static int busyTimeoutMs();
    static void setBusyTimeoutMs(int ms);

    // A table or column name quoted for SQL ("a""b").
    static QString quoteIdentifier(const QString& name);

    // Fault injection for tests: the n-th statement from now (0 = the next
    // one, on any connection) fails as a database error would; -1 turns it
    // off; it counts statements of both backends. The process start arms it
    // the same way from the setting "db_fail_statement".
    static void failStatementAfter(int n);
    // Statements prepared by this process so far.
    static qint64 statementCount();
    // Statements of the calling thread that failed so far (any connection).
    static qint64 failedStatementsOnThisThread();

    // One result row as the runners hand it to their readers.
    class Row;

private:
    [[nodiscard]] bool prepare(const QString& sql, const QVariantList& binds, void** stmt) const;
    template <typename F>
    [[nodiscard]] bool eachRow(const QString& sql, const QVariantList& binds, const char* failText, F onRow) const;
    template <typename F>
    [[nodiscard]] bool eachNamedRow(const QString& sql, const QVariantList& binds, const char* failText, F onRow) const;
    template <typename F>
    [[nodiscard]] bool run(const QString& sql, const QVariantList& binds, const char* failText, F onRow) const;
    QString errorText() const;

    sqlite3* m_db = nullptr;
    QString m_strConnection;
};
