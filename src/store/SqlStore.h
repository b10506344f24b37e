#pragma once
// One database connection of one engine, with its runner: either the keyed
// sqlite3mc connection to the main database file (the personal engine's own
// connection to "Storage.db") or a named Qt SQL connection with the driver
// "QSQLITE" (a group engine's "<group number>.db"). The composition root
// builds one per engine; two engines never share one. The owner opens it
// from the thread that will use it (a Qt SQL connection belongs to the
// thread that opened it) and closes it there; the destructor closes what
// is still open.
//
// Statements go through runner() (bound values, checked results, the fault
// hook of SqlRunner) and transactions through SqlTransaction, whatever the
// backend.

#include "store/SqlRunner.h"

#include <QByteArray>
#include <QString>

#include <memory>

struct sqlite3;

class SqlStore
{
public:
    enum class Backend { Keyed, QtSqlite };

    // The keyed main-file connection (file created 0600, key checked).
    static std::shared_ptr<SqlStore> keyed(const QString& file, const QByteArray& key);
    // A named Qt SQL connection ("QSQLITE") to file; the name must be unique
    // in the process (a group engine uses its space key).
    static std::shared_ptr<SqlStore> qtSqlite(const QString& file, const QString& connectionName);

    ~SqlStore();
    SqlStore(const SqlStore&) = delete;
    SqlStore& operator=(const SqlStore&) = delete;

    // Opens the connection (again after a close); true when usable. On
    // failure *error has the reason and every statement fails; a keyed file
    // that cannot be read with the key is left untouched.
    [[nodiscard]] bool open(QString* error = nullptr);
    void close();
    bool isOpen() const;

    Backend backend() const { return m_backend; }
    QString file() const { return m_strFile; }
    // The Qt SQL connection name (empty for the keyed backend).
    QString connectionName() const { return m_strConnection; }
    // The keyed handle, for code that still takes one (null otherwise).
    sqlite3* handle() const { return m_db; }
    const SqlRunner& runner() const { return m_runner; }

    // Tables created by this store's schema, and a table's existence.
    bool IsTableExist(const QString& name) const { return m_runner.IsTableExist(name); }
    [[nodiscard]] bool CreateTable(const QString& name, const QString& sql) const { return m_runner.CreateTable(name, sql); }

private:
    SqlStore(Backend backend, const QString& file, const QByteArray& key, const QString& connection);

    Backend m_backend;
    QString m_strFile;
    QByteArray m_key;
    QString m_strConnection;
    sqlite3* m_db = nullptr;
    SqlRunner m_runner;
};
