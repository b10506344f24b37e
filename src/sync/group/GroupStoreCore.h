#pragma once
// What every part of a group space's store works on: the engine's own
// connection to the group database file, the engine's identity (user number
// and group number of its rows), the local group folder, the statement
// helpers, and the sync-table statements that the personal store runs alike
// on the same table layout (shared, not written twice).
//
// Every statement binds all of its values. A failed statement is logged with
// the operation's own line and reported as false (or as "nothing found" by a
// read); nothing retries or throws. The store belongs to its engine's thread
// and takes no lock of the main database file.

#include "store/SqlRunner.h"
#include "store/SqlStatements.h"
#include "store/SqlStore.h"
#include "sync/personal/PersonalSyncStore.h"

#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcGroupStore)

class GroupStoreCore : public SqlReadKinds
{
public:
    explicit GroupStoreCore(std::shared_ptr<SqlStore> store);
    GroupStoreCore(const GroupStoreCore&) = delete;
    GroupStoreCore& operator=(const GroupStoreCore&) = delete;

    void SetOwnIdentity(const QString& userNumber, int groupNumber);
    void SetSyncRoot(const QString& root);
    QString OwnUser() const { return m_strUser; }
    int OwnGroup() const { return m_nGroup; }
    QString SyncRoot() const { return m_strSyncRoot; }

    const std::shared_ptr<SqlStore>& Store() const { return m_store; }
    const SqlRunner& Runner() const { return m_runner; }
    // The statements both sync stores run alike (same tables, same columns).
    PersonalSyncStore& Shared() { return m_shared; }
    const PersonalSyncStore& Shared() const { return m_shared; }


    // Runs one write; on failure logs failLine and answers false.
    [[nodiscard]] bool Write(const char* failLine, const QString& sql, const QVariantList& binds) const;
    // Runs one query into rows.
    ReadResult Read(const QString& sql, const QVariantList& binds, QList<QVariantList>& rows) const;
    // UPDATE <table> SET <columns> WHERE user, group and <keyColumn> match.
    [[nodiscard]] bool UpdateRow(const char* failLine, const char* table, const char* keyColumn, const QStringList& columns,
                   QVariantList values, const QString& key, const QString& user, int group) const;
    // False, with a log line, for a c_sn that is no change number (-1 marks
    // rows recorded from the service).
    static bool ValidSn(int c_sn);

private:
    std::shared_ptr<SqlStore> m_store;
    const SqlRunner& m_runner;
    PersonalSyncStore m_shared;
    QString m_strUser;
    int m_nGroup = 0;
    QString m_strSyncRoot;
};
