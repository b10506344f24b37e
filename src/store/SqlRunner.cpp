#include "store/SqlRunner.h"
#include "store/BestEffort.h"
#include "store/DeferredWrites.h"
#include "store/RecordBatch.h"
#include "core/ZelLog.h"

#include "core/GlobalData.h"
#include "core/ZelSettings.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <atomic>
#include <optional>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Held from "begin transaction" to "commit transaction" and around every
// statement; recursive so that the transaction's own thread passes.
QRecursiveMutex& transactionLock()
{
    static QRecursiveMutex lock;
    return lock;
}

thread_local int t_dbDepth = 0; // nesting of SqlRunner::Lock in this thread
thread_local int t_txDepth = 0; // transactions begun and not committed
thread_local qint64 t_failedStatements = 0; // statements of this thread that failed
// Open transactions of this thread on named Qt SQL connections, by name.
thread_local QHash<QString, int> t_namedTx;

QByteArray utf8(const QString& s)
{
    return s.toUtf8();
}

// The write-ahead log is copied back into the file once it holds this many
// pages (SQLite's own mark), by the thread whose commit filled it, after it
// let go of the process-wide lock: the copy and its sync to the disk then
// never hold up another thread's statements.
constexpr int kCheckpointPages = 1000;
thread_local sqlite3* t_checkpointDue = nullptr;

int noteFullLog(void*, sqlite3* db, const char*, int pages)
{
    if (pages >= kCheckpointPages)
        t_checkpointDue = db;
    return SQLITE_OK;
}

// Called at the end of every statement and commit. The mark never outlives
// the call that made it (the connection could be closed later): when the
// thread still holds a lock it is dropped, and the next commit that finds
// the log full sets it again.
void checkpointIfDue()
{
    sqlite3* db = t_checkpointDue;
    t_checkpointDue = nullptr;
    if (!db || t_txDepth > 0 || t_dbDepth > 0)
        return;
    // Passive: it copies what no reader still needs and waits for no one. A
    // connection inside another thread's transaction refuses it; a later
    // commit asks again.
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

std::atomic<int> g_failCountdown{ -1 };
std::atomic<qint64> g_statements{ 0 };
// Given once at start by whoever runs the process; the setting's default
// until then.
std::atomic<int> g_busyTimeoutMs{ ZelKeys::DbBusyTimeoutMs.defaultValue };

// True when the injected failure is due now.
bool injectedFailure()
{
    int c = g_failCountdown.load();
    while (c >= 0) {
        if (g_failCountdown.compare_exchange_weak(c, c - 1))
            return c == 0;
    }
    return false;
}

} // namespace

namespace {

// Prepared statements of the keyed connections, kept for the next run of
// the same text: a statement is taken out while it runs (so a statement
// started inside another's run gets one of its own) and put back reset,
// with its values cleared. A connection's statements are finalized before
// it is closed.
class StatementCache
{
public:
    sqlite3_stmt* take(sqlite3* db, const QString& sql)
    {
        QMutexLocker locker(&m_mutex);
        auto conn = m_cache.find(db);
        if (conn == m_cache.end())
            return nullptr;
        return conn->take(sql);
    }

    // Keeps a reset statement; false when it was not kept (the caller
    // finalizes it).
    bool put(sqlite3* db, const QString& sql, sqlite3_stmt* stmt)
    {
        QMutexLocker locker(&m_mutex);
        QHash<QString, sqlite3_stmt*>& conn = m_cache[db];
        if (conn.contains(sql))
            return false;
        if (conn.size() >= kMaxPerConnection) {
            for (sqlite3_stmt* old : qAsConst(conn))
                sqlite3_finalize(old);
            conn.clear();
        }
        conn.insert(sql, stmt);
        return true;
    }

    void drop(sqlite3* db)
    {
        QMutexLocker locker(&m_mutex);
        const QHash<QString, sqlite3_stmt*> conn = m_cache.take(db);
        for (sqlite3_stmt* stmt : conn)
            sqlite3_finalize(stmt);
    }

private:
    static constexpr int kMaxPerConnection = 256;
    QMutex m_mutex;
    QHash<sqlite3*, QHash<QString, sqlite3_stmt*>> m_cache;
};

StatementCache& statementCache()
{
    // Never destroyed: connections are still closed by objects destroyed
    // at exit.
    static StatementCache* cache = new StatementCache;
    return *cache;
}

QString columnText(sqlite3_stmt* stmt, int col)
{
    const unsigned char* t = sqlite3_column_text(stmt, col);
    return QString::fromUtf8(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt, col));
}

QVariant columnValue(sqlite3_stmt* stmt, int col)
{
    switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qint64>(sqlite3_column_int64(stmt, col)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, col));
    case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(stmt, col);
        const int n = sqlite3_column_bytes(stmt, col);
        return QVariant(QByteArray(static_cast<const char*>(data), n));
    }
    case SQLITE_NULL:
        return QVariant();
    default:
        return QVariant(columnText(stmt, col));
    }
}

} // namespace

// A result row of either backend, read the same way: integers as qint64,
// text as QString, blobs as QByteArray, NULL as an invalid QVariant.
class SqlRunner::Row
{
public:
    explicit Row(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    explicit Row(const QSqlQuery* query) : m_query(query) {}

    int columnCount() const
    {
        return m_stmt ? sqlite3_column_count(m_stmt) : m_query->record().count();
    }
    QVariant value(int c) const
    {
        if (m_stmt)
            return columnValue(m_stmt, c);
        const QVariant v = m_query->value(c);
        if (v.isNull() && v.type() != QVariant::ByteArray)
            return QVariant();
        if (v.type() == QVariant::Int || v.type() == QVariant::LongLong)
            return QVariant(v.toLongLong());
        return v;
    }
    int toInt(int c) const { return m_stmt ? sqlite3_column_int(m_stmt, c) : m_query->value(c).toInt(); }
    qint64 toInt64(int c) const
    {
        return m_stmt ? static_cast<qint64>(sqlite3_column_int64(m_stmt, c)) : m_query->value(c).toLongLong();
    }
    QString text(int c) const { return m_stmt ? columnText(m_stmt, c) : m_query->value(c).toString(); }

private:
    sqlite3_stmt* m_stmt = nullptr;
    const QSqlQuery* m_query = nullptr;
};

SqlRunner SqlRunner::named(const QString& connectionName)
{
    SqlRunner r;
    r.m_strConnection = connectionName;
    return r;
}

bool SqlRunner::isOpen() const
{
    if (isNamed())
        return QSqlDatabase::database(m_strConnection, false).isOpen();
    return m_db != nullptr;
}

namespace {
std::atomic<int> g_lockWaiters{ 0 }; // threads waiting for the transaction lock now
}

int SqlRunner::lockWaiters()
{
    return g_lockWaiters.load();
}

SqlRunner::Lock::Lock()
{
    if (!transactionLock().tryLock()) {
        ++g_lockWaiters;
        transactionLock().lock();
        --g_lockWaiters;
    }
    if (t_dbDepth++ == 0)
        GlobalData::instance()->m_mutex_Db.lock();
}

SqlRunner::Lock::~Lock()
{
    if (--t_dbDepth == 0)
        GlobalData::instance()->m_mutex_Db.unlock();
    transactionLock().unlock();
}

void SqlRunner::failStatementAfter(int n)
{
    g_failCountdown = n < 0 ? -1 : n;
}

qint64 SqlRunner::statementCount()
{
    return g_statements.load();
}

qint64 SqlRunner::failedStatementsOnThisThread()
{
    return t_failedStatements;
}

int SqlRunner::transactionDepth()
{
    return t_txDepth;
}

bool SqlRunner::inTransaction() const
{
    if (isNamed())
        return t_namedTx.value(m_strConnection) > 0;
    return t_txDepth > 0;
}

int SqlRunner::busyTimeoutMs()
{
    return g_busyTimeoutMs.load();
}

void SqlRunner::setBusyTimeoutMs(int ms)
{
    g_busyTimeoutMs = ms;
}

QString SqlRunner::quoteIdentifier(const QString& name)
{
    QString q = name;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

QString SqlRunner::errorText() const
{
    if (isNamed())
        return QSqlDatabase::database(m_strConnection, false).lastError().text();
    if (!m_db)
        return QStringLiteral("database not open");
    return QString::fromUtf8(sqlite3_errmsg(m_db));
}

bool SqlRunner::prepare(const QString& sql, const QVariantList& binds, void** out) const
{
    *out = nullptr;
    if (!m_db) {
        qCWarning(lcStore) << "执行sql错误: database not open sql:" << sql;
        return false;
    }
    ++g_statements;
    if (injectedFailure()) {
        qCWarning(lcStore) << "执行sql错误: injected failure sql:" << sql;
        return false;
    }
    sqlite3_stmt* stmt = statementCache().take(m_db, sql);
    int rc = SQLITE_OK;
    if (!stmt) {
        const QByteArray text = utf8(sql);
        rc = sqlite3_prepare_v3(m_db, text.constData(), text.size(), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK) {
            qCWarning(lcStore) << "执行sql错误:" << errorText() << " sql:" << sql;
            sqlite3_finalize(stmt);
            return false;
        }
    }
    if (binds.size() != sqlite3_bind_parameter_count(stmt)) {
        qCWarning(lcStore) << "执行sql错误: parameter count" << binds.size() << "!="
                   << sqlite3_bind_parameter_count(stmt) << " sql:" << sql;
        sqlite3_finalize(stmt);
        return false;
    }
    for (int i = 0; i < binds.size(); ++i) {
        const QVariant& v = binds.at(i);
        const int idx = i + 1;
        switch (static_cast<int>(v.type())) {
        case QMetaType::UnknownType:
            rc = sqlite3_bind_null(stmt, idx);
            break;
        case QMetaType::Bool:
            rc = sqlite3_bind_int64(stmt, idx, v.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::Char:
            rc = sqlite3_bind_int64(stmt, idx, v.toLongLong());
            break;
        case QMetaType::ULongLong:
        case QMetaType::ULong:
            rc = sqlite3_bind_int64(stmt, idx, static_cast<sqlite3_int64>(v.toULongLong()));
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(stmt, idx, v.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            rc = sqlite3_bind_blob64(stmt, idx, b.constData(), static_cast<sqlite3_uint64>(b.size()),
                                     SQLITE_TRANSIENT);
            break;
        }
        default: {
            // Text; an empty or null text is bound as "", never as NULL.
            const QByteArray b = utf8(v.toString());
            rc = sqlite3_bind_text64(stmt, idx, b.isNull() ? "" : b.constData(),
                                     static_cast<sqlite3_uint64>(b.size()), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
            break;
        }
        }
        if (rc != SQLITE_OK) {
            qCWarning(lcStore) << "执行sql错误: bind" << idx << errorText() << " sql:" << sql;
            sqlite3_finalize(stmt);
            return false;
        }
    }
    *out = stmt;
    return true;
}

// Prepares the statement under the database lock and steps through it,
// calling onRow for each result row; failText starts the warning logged
// when a step or the finalize fails.
template <typename F>
bool SqlRunner::eachRow(const QString& sql, const QVariantList& binds, const char* failText, F onRow) const
{
    Lock lock;
    void* p = nullptr;
    if (!prepare(sql, binds, &p))
        return false;
    sqlite3_stmt* stmt = static_cast<sqlite3_stmt*>(p);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        onRow(Row(stmt));
    bool ok = (rc == SQLITE_DONE);
    if (!ok)
        qCWarning(lcStore) << failText << errorText() << " sql:" << sql;
    // A statement that ran to its end is kept for the next run of the same
    // text; one that failed is finalized (and prepared again next time).
    if (ok && sqlite3_reset(stmt) == SQLITE_OK && sqlite3_clear_bindings(stmt) == SQLITE_OK
        && statementCache().put(m_db, sql, stmt))
        return true;
    if (sqlite3_finalize(stmt) != SQLITE_OK && ok) {
        qCWarning(lcStore) << failText << errorText() << " sql:" << sql;
        ok = false;
    }
    return ok;
}

// The same on a named Qt SQL connection: no lock (the connection belongs to
// one thread and one file), the same fault hook and binding rules.
template <typename F>
bool SqlRunner::eachNamedRow(const QString& sql, const QVariantList& binds, const char* failText, F onRow) const
{
    QSqlDatabase db = QSqlDatabase::database(m_strConnection, false);
    if (!db.isOpen()) {
        qCWarning(lcStore) << failText << "database not open sql:" << sql;
        return false;
    }
    ++g_statements;
    if (injectedFailure()) {
        qCWarning(lcStore) << failText << "injected failure sql:" << sql;
        return false;
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        qCWarning(lcStore) << failText << query.lastError().text() << " sql:" << sql;
        return false;
    }
    for (const QVariant& v : binds) {
        // Text is never bound as NULL: an empty or null text becomes "".
        if (v.type() == QVariant::String && v.toString().isNull())
            query.addBindValue(QStringLiteral(""));
        else
            query.addBindValue(v);
    }
    if (!query.exec()) {
        qCWarning(lcStore) << failText << query.lastError().text() << " sql:" << sql;
        return false;
    }
    while (query.next())
        onRow(Row(&query));
    if (query.lastError().isValid()) {
        qCWarning(lcStore) << failText << query.lastError().text() << " sql:" << sql;
        return false;
    }
    return true;
}

template <typename F>
bool SqlRunner::run(const QString& sql, const QVariantList& binds, const char* failText, F onRow) const
{
    // Work of this thread outside a record batch's units never joins it.
    RecordBatch::beforeStatement();
    // Records this thread holds back are written before anything else it
    // runs outside a transaction (Begin() writes them before one starts).
    if (t_txDepth == 0 && !inTransaction())
        DeferredWrites::writeHeld();
    const bool ok = isNamed() ? eachNamedRow(sql, binds, failText, onRow) : eachRow(sql, binds, failText, onRow);
    if (!ok)
        ++t_failedStatements;
    // A "commit" inside Commit() leaves the mark to Commit() itself, which
    // checks it once the transaction hold is released.
    if (t_txDepth == 0)
        checkpointIfDue();
    return ok;
}

bool SqlRunner::ExecSql(const QString& sql, const QVariantList& binds) const
{
    return run(sql, binds, "执行sql错误:", [](const Row&) {});
}

bool SqlRunner::QuerySqlInt(const QString& sql, int& value, int& rows, const QVariantList& binds) const
{
    return run(sql, binds, "查询sql错误:", [&](const Row& r) {
        ++rows;
        value = r.toInt(0);
    });
}

bool SqlRunner::QuerySqlInt64(const QString& sql, qint64& value, int& rows, const QVariantList& binds) const
{
    return run(sql, binds, "查询sql错误:", [&](const Row& r) {
        ++rows;
        value = r.toInt64(0);
    });
}

bool SqlRunner::QuerySqlText(const QString& sql, QString& value, int& rows, const QVariantList& binds) const
{
    return run(sql, binds, "查询sql错误:", [&](const Row& r) {
        ++rows;
        value = r.text(0);
    });
}

bool SqlRunner::QueryTextColumn(const QString& sql, QStringList& out, const QVariantList& binds) const
{
    return run(sql, binds, "查询sql错误:", [&](const Row& r) {
        out.append(r.text(0));
    });
}

bool SqlRunner::QueryRows(const QString& sql, QList<QVariantList>& rows, const QVariantList& binds) const
{
    return run(sql, binds, "查询sql错误:", [&](const Row& r) {
        const int n = r.columnCount();
        QVariantList row;
        row.reserve(n);
        for (int c = 0; c < n; ++c)
            row.append(r.value(c));
        rows.append(row);
    });
}

bool SqlRunner::QueryEachRow(const QString& sql, const std::function<void(const QVariantList&)>& onRow,
                             const QVariantList& binds) const
{
    QVariantList row;
    return run(sql, binds, "查询sql错误:", [&](const Row& r) {
        const int n = r.columnCount();
        row.clear();
        row.reserve(n);
        for (int c = 0; c < n; ++c)
            row.append(r.value(c));
        onRow(row);
    });
}

bool SqlRunner::IsTableExist(const QString& name) const
{
    int count = 0;
    int rows = 0;
    if (!QuerySqlInt(QStringLiteral("select count(*) from sqlite_master where type='table' and name=?"),
                     count, rows, { name }))
        return false;
    if (count < 0) {
        qCWarning(lcStore) << "4.19 查找表出现不可能talbeNum:" << count;
        return false;
    }
    return count > 0;
}

bool SqlRunner::CreateTable(const QString& name, const QString& sql) const
{
    std::optional<Lock> lock;
    if (!isNamed())
        lock.emplace();
    if (IsTableExist(name))
        return true;
    if (ExecSql(sql)) {
        qCDebug(lcStore) << "创建表成功:" << name;
        return true;
    }
    qCWarning(lcStore) << "创建表错误:" << sql;
    return false;
}

bool SqlRunner::Begin() const
{
    // Held records go in their own transaction, never in this one.
    if (t_txDepth == 0 && !inTransaction())
        DeferredWrites::writeHeld();
    if (isNamed()) {
        const bool ok = ExecSql(QStringLiteral("begin transaction"));
        if (ok)
            ++t_namedTx[m_strConnection];
        else
            qCWarning(lcStore) << "开始事务记录失败";
        return ok;
    }
    transactionLock().lock();
    ++t_txDepth;
    if (ExecSql(QStringLiteral("begin transaction"))) {
        qCDebug(lcStore) << "开始事务成功";
        return true;
    }
    qCWarning(lcStore) << "开始事务记录失败:" << errorText();
    // Nothing was begun: let the other threads in again.
    --t_txDepth;
    transactionLock().unlock();
    return false;
}

// Ends the keyed connection's transaction hold of this thread.
static void releaseTransactionHold()
{
    if (t_txDepth > 0) {
        --t_txDepth;
        transactionLock().unlock();
    } else {
        qCWarning(lcStore) << "提交事务: no transaction was begun by this thread";
    }
}

bool SqlRunner::Commit() const
{
    bool ok;
    {
        std::optional<Lock> lock;
        if (!isNamed())
            lock.emplace();
        ok = ExecSql(QStringLiteral("commit transaction"));
        if (ok) {
            qCDebug(lcStore) << "提交事务记录成功";
        } else {
            qCWarning(lcStore) << "提交事务记录失败:" << errorText();
            if (ExecSql(QStringLiteral("rollback transaction")))
                qCDebug(lcStore) << "回滚事务记录成功";
            else
                qCWarning(lcStore) << "回滚事务记录失败:" << errorText();
        }
    }
    if (!isNamed()) {
        releaseTransactionHold();
        checkpointIfDue();
    } else {
        t_namedTx.remove(m_strConnection);
    }
    return ok;
}

bool SqlRunner::Rollback() const
{
    bool ok;
    {
        std::optional<Lock> lock;
        if (!isNamed())
            lock.emplace();
        ok = ExecSql(QStringLiteral("rollback transaction"));
        if (ok)
            qCDebug(lcStore) << "回滚事务记录成功";
        else
            qCWarning(lcStore) << "回滚事务记录失败:" << errorText();
    }
    if (!isNamed())
        releaseTransactionHold();
    else
        t_namedTx.remove(m_strConnection);
    return ok;
}

void SqlRunner::BeginTransaction() const
{
    bestEffort(Begin()); // a failed begin makes the matching CommitTransaction() fail
}

bool SqlRunner::CommitTransaction() const
{
    return Commit();
}

bool SqlRunner::ExecOnNamedConnection(const QString& connection, const QString& sql, const QVariantList& binds,
                                      QList<QVariantList>* rows)
{
    const SqlRunner runner = named(connection);
    if (rows)
        return runner.QueryRows(sql, *rows, binds);
    return runner.ExecSql(sql, binds);
}

namespace {

bool applyJournalSettings(sqlite3* db, QString* error)
{
    char* msg = nullptr;
    int rc = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, &msg);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, &msg);
    if (rc == SQLITE_OK)
        return true;
    if (error)
        *error = QString::fromUtf8(msg ? msg : sqlite3_errmsg(db));
    sqlite3_free(msg);
    return false;
}

} // namespace

bool SqlRunner::OpenKeyed(const QString& file, const QByteArray& key, sqlite3** out, QString* error,
                          bool* unreadable, bool checkWholeFile)
{
    *out = nullptr;
    if (unreadable)
        *unreadable = false;
    const QByteArray path = QFile::encodeName(file);

    // Create a missing file ourselves so that it never exists with wider rights.
    const bool existed = QFileInfo::exists(file);
    if (!existed) {
        int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    ::chmod(path.constData(), 0600);

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.toUtf8().constData(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, busyTimeoutMs());
    rc = sqlite3_key(db, key.constData(), key.size());
    if (rc != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return false;
    }
    // The key is only checked when a page is read: read the schema now.
    char* msg = nullptr;
    rc = sqlite3_exec(db, "select count(*) from sqlite_master", nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(msg ? msg : sqlite3_errmsg(db));
        sqlite3_free(msg);
        if (unreadable)
            *unreadable = (rc != SQLITE_BUSY && rc != SQLITE_LOCKED && rc != SQLITE_NOMEM);
        sqlite3_close(db);
        return false;
    }
    // A sync client writes many small transactions while the window reads:
    // with the write-ahead log readers never wait for a writer, and a commit
    // is one append to the log instead of rewriting the pages in place. The
    // log is synced at checkpoints (synchronous NORMAL): a killed process
    // loses nothing committed, a power cut at most the last commits, never
    // the file's integrity.
    if (!applyJournalSettings(db, error)) {
        sqlite3_close(db);
        return false;
    }
    // In place of the checkpoint inside the commit (see kCheckpointPages).
    sqlite3_wal_hook(db, &noteFullLog, nullptr);
    if (checkWholeFile) {
        // Every page, data pages included: the answer is the single row "ok"
        // or one row per problem found.
        QStringList problems;
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                const QString row = QString::fromUtf8(text ? text : "");
                if (row != QLatin1String("ok"))
                    problems << row;
            }
            sqlite3_finalize(stmt);
        }
        if (rc != SQLITE_DONE || !problems.isEmpty()) {
            if (error)
                *error = problems.isEmpty() ? QString::fromUtf8(sqlite3_errmsg(db)) : problems.join(QLatin1String("; "));
            if (unreadable)
                *unreadable = (rc != SQLITE_BUSY && rc != SQLITE_LOCKED && rc != SQLITE_NOMEM);
            sqlite3_close(db);
            return false;
        }
    }
    *out = db;
    return true;
}

void SqlRunner::Close(sqlite3* db)
{
    if (!db)
        return;
    // Kept statements would keep the connection open.
    statementCache().drop(db);
    sqlite3_close(db);
}
