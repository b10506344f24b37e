/*
 * Owns one SQLite connection, keyed or through Qt SQL, and points its runner at it. The backend
 * chosen by the factory decides how open() and close() work: the keyed one holds a raw handle, the
 * Qt one finds its connection by name in Qt's process-wide registry. Statements run between open()
 * and close(), and a closed store can be opened again.
 */
#include "store/SqlStore.h"
#include "core/ZelLog.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlError>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::shared_ptr<SqlStore> SqlStore::keyed(const QString& file, const QByteArray& key)
{
    return std::shared_ptr<SqlStore>(new SqlStore(Backend::Keyed, file, key, QString()));
}

std::shared_ptr<SqlStore> SqlStore::qtSqlite(const QString& file, const QString& connectionName)
{
    return std::shared_ptr<SqlStore>(new SqlStore(Backend::QtSqlite, file, QByteArray(), connectionName));
}

SqlStore::SqlStore(Backend backend, const QString& file, const QByteArray& key, const QString& connection)
    : m_backend(backend), m_strFile(file), m_key(key), m_strConnection(connection)
{
    // The Qt runner works by name and can be bound before the connection exists; the keyed runner
    // gets its handle in open().
    if (m_backend == Backend::QtSqlite)
        m_runner = SqlRunner::named(m_strConnection);
}

SqlStore::~SqlStore()
{
    close();
}

bool SqlStore::open(QString* error)
{
    if (isOpen())
        return true;
    if (m_backend == Backend::Keyed) {
        const bool ok = SqlRunner::OpenKeyed(m_strFile, m_key, &m_db, error);
        m_runner.setConnection(m_db);
        return ok;
    }
    // A new file is created 0600, as the keyed file is.
    const QByteArray path = QFile::encodeName(m_strFile);
    if (!QFileInfo::exists(m_strFile)) {
        // O_EXCL keeps this from touching a file that appeared since the check. A failure here is
        // not reported, since db.open() below decides the result.
        int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    // A failed open leaves the name registered, so a retry takes that connection up again; false
    // keeps Qt from opening it before the name and options are set.
    QSqlDatabase db = QSqlDatabase::contains(m_strConnection)
                          ? QSqlDatabase::database(m_strConnection, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_strConnection);
    db.setDatabaseName(m_strFile);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(SqlRunner::busyTimeoutMs()));
    if (!db.open()) {
        if (error)
            *error = db.lastError().text();
        qCWarning(lcStore) << "打开表失败:" << m_strFile;
        return false;
    }
    // The same journal as the keyed files: readers never wait for the
    // writer, a commit appends to the log, the log is synced at checkpoints.
    for (const char* pragma : { "PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL" }) {
        QSqlQuery query(db);
        if (!query.exec(QLatin1String(pragma))) {
            if (error)
                *error = query.lastError().text();
            qCWarning(lcStore) << "打开表失败:" << m_strFile << query.lastError().text();
            // An unfinished statement can keep SQLite from closing the connection.
            query.finish();
            db.close();
            return false;
        }
    }
    return true;
}

void SqlStore::close()
{
    if (m_backend == Backend::Keyed) {
        SqlRunner::Close(m_db);
        m_db = nullptr;
        m_runner.setConnection(nullptr);
        return;
    }
    if (!QSqlDatabase::contains(m_strConnection))
        return;
    // Statements kept for this name go first, while their connection still exists.
    SqlRunner::ForgetNamedStatements(m_strConnection);
    {
        // The inner block ends the life of this copy before removeDatabase(), which expects no
        // QSqlDatabase object to be using the connection.
        QSqlDatabase db = QSqlDatabase::database(m_strConnection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_strConnection);
}

bool SqlStore::isOpen() const
{
    return m_runner.isOpen();
}
