#pragma once
// What every part of a sync store works on: the engine's own connection to
// its database file, the engine's identity (user number and group number of
// its rows), the local folder the space is mirrored to, the logging category
// of the store the parts belong to, and whether the process-wide database
// lock is taken around the statements that hold it across several steps.
//
// The lock exists for the main database file only (every keyed connection to
// "Storage.db" shares it); a group engine's file is its own database on its
// own connection, so its store never waits behind a personal transaction.
//
// Every statement binds all of its values. A failed statement is logged with
// the operation's own line and reported as false (or as "nothing found" by a
// read); nothing retries or throws.

#include "store/SqlRunner.h"
#include "store/SqlStatements.h"
#include "store/SqlStore.h"
#include "store/SqlTransaction.h"

#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <optional>

class SyncStoreCore : public SqlReadKinds
{
public:
    using Category = const QLoggingCategory& (*)();

    // The engine's connection (kept alive by the core; without one every
    // statement fails) and the category the store logs under.
    SyncStoreCore(std::shared_ptr<SqlStore> store, Category category);
    SyncStoreCore(const SyncStoreCore&) = delete;
    SyncStoreCore& operator=(const SyncStoreCore&) = delete;

    void SetOwnIdentity(const QString& userNumber, int groupNumber);
    void SetSyncRoot(const QString& root);
    QString OwnUser() const { return m_strUser; }
    int OwnGroup() const { return m_nGroup; }
    QString SyncRoot() const { return m_strSyncRoot; }

    const std::shared_ptr<SqlStore>& Store() const { return m_store; }
    const SqlRunner& Runner() const { return m_runner; }
    // The store's category: qCWarning(m_core.Log) << ...
    const QLoggingCategory& Log() const { return m_category(); }
    // True on a keyed connection to the main database file.
    bool TakesDatabaseLock() const { return m_takesLock; }

    // Holds the process-wide database lock for its scope when the core's
    // connection shares it; on any other connection it holds nothing.
    class DatabaseHold
    {
    public:
        explicit DatabaseHold(const SyncStoreCore& core);
        DatabaseHold(const DatabaseHold&) = delete;
        DatabaseHold& operator=(const DatabaseHold&) = delete;

    private:
        std::optional<SqlRunner::Lock> m_lock;
    };

    // Runs one write; on failure logs failLine and answers false.
    [[nodiscard]] bool Write(const char* failLine, const QString& sql, const QVariantList& binds) const;
    // Runs one query into rows.
    ReadResult Read(const QString& sql, const QVariantList& binds, QList<QVariantList>& rows) const;
    // Runs a query and keeps its last row in `last`; true when there was a
    // row. Logs manyLine for several rows, failLine for a failed query and
    // noneLine for no row (each when given); *failed tells a failed query
    // from an empty answer.
    [[nodiscard]] bool ReadLast(const QString& sql, const QVariantList& binds, QVariantList& last,
                                const char* manyLine, const char* failLine = nullptr, const char* noneLine = nullptr,
                                bool* failed = nullptr) const;
    // UPDATE <table> SET <columns> WHERE user, group and <keyColumn> match.
    [[nodiscard]] bool UpdateRow(const char* failLine, const char* table, const char* keyColumn,
                                 const QStringList& columns, QVariantList values, const QString& key,
                                 const QString& user, int group) const;
    // DELETE FROM <table> WHERE user, group and <keyColumn> match.
    [[nodiscard]] bool DeleteRows(const char* failLine, const char* table, const char* keyColumn, const QString& key,
                                  const QString& user, int group) const;
    // Begins a transaction in tx unless this thread is inside one already
    // (the statements then join it). False when "begin" failed.
    [[nodiscard]] bool BeginUnlessInTransaction(std::optional<SqlTransaction>& tx) const;
    // False, with a log line, for a c_sn that is no change number (-1 marks
    // rows recorded from the service).
    bool ValidSn(int c_sn) const;
    // The sync root + "/" + relative, with doubled separators made single.
    QString AbsoluteLocal(const QString& relative) const;

private:
    std::shared_ptr<SqlStore> m_store;
    const SqlRunner& m_runner;
    Category m_category;
    bool m_takesLock = false;
    QString m_strUser;
    int m_nGroup = 0;
    QString m_strSyncRoot;
};
