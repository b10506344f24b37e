#pragma once
// The accounts of the main database file: one row per user that has signed
// in (TZelAccounts) and the account signed in automatically at start-up
// (TDefaultAccount, at most one row). Tokens are stored encrypted; flags use
// the account tables' codes (10 true, 11 false).
//
// Statements run on the runner handed in (MyDatabase's keyed connection);
// every value is bound, every result checked, and a write of several
// statements runs in one transaction (SqlTransaction) so that a failure keeps
// the rows as they were. MyDatabase fronts it under the same method names.

#include "core/AccountInfo.h"
#include "core/NoticeSink.h"

#include <QString>
#include <QVariantList>

#include <functional>
#include <utility>

class SqlRunner;

class AccountStore
{
public:
    // Where a failure the user must hear of goes (title, text, kind).
    using Notify = std::function<void(const QString&, const QString&, NoticeSink::Kind)>;

    // The runner must outlive the store (its connection may change); notify
    // may be empty (nothing is shown then).
    AccountStore(const SqlRunner& runner, Notify notify) : m_runner(runner), m_notify(std::move(notify)) {}

    bool IsAccountExist(const QString& userNum) const;
    // True when "<folder>/<name>的Zel云盘" of some account is `path`.
    bool IsCloudFolderOfAnyAccount(const QString& path) const;
    bool IsFolderOfAnyAccount(const QString& path) const;

    // The stored settings of one account; false when there is no row (or the
    // read failed). syncPersonal is the stored "sync the personal space" flag
    // (1 or 0), left alone when no row holds a valid one.
    [[nodiscard]] bool ReadAccount(const QString& userNum, QString& avatarPath, QString& folder, bool& autoStart, bool& syncAll,
                     int& userType, int& syncPersonal) const;
    // The account signed in at start-up, tokens decrypted; false without one.
    [[nodiscard]] bool ReadDefaultAccount(AccountInfo& account, QString& folder, bool& autoStart, bool& syncAll) const;

    // Inserts or replaces the user's row (its id is kept).
    [[nodiscard]] bool SaveAccount(const AccountInfo& account, const QString& folder, bool autoStart, bool syncAll) const;
    [[nodiscard]] bool SetAccountFolder(const QString& userNum, const QString& folder) const;
    [[nodiscard]] bool UpdateAccountFolder(const QString& folder, const QString& userNum) const;
    [[nodiscard]] bool UpdateDefaultAccountFolder(const QString& folder, const QString& userNum) const;
    [[nodiscard]] bool UpdateAccountAutoStart(const QString& userNum, bool autoStart) const;
    [[nodiscard]] bool UpdateAccountSyncAll(const QString& userNum, bool syncAll) const;
    [[nodiscard]] bool UpdateAccountSyncPersonal(bool syncPersonal, const QString& userNum) const;
    [[nodiscard]] bool UpdateDefaultAccountSyncPersonal(bool syncPersonal, const QString& userNum) const;
    // Replaces the default account with `account` (clearOnly: removes it), in
    // one transaction. A failed delete is reported (false) but the insert
    // still runs; a failed insert or commit keeps the earlier rows.
    [[nodiscard]] bool SaveDefaultAccount(const AccountInfo& account, const QString& folder, bool autoStart, bool syncAll,
                            bool clearOnly) const;
    // Stores the user's new tokens in both tables (each update runs whatever
    // the other gave); true when both succeeded.
    [[nodiscard]] bool SaveTokens(const QString& userNum, const QString& accessToken, const QString& refreshToken) const;

private:
    void warnUser(const QString& message, NoticeSink::Kind kind = NoticeSink::Information) const;
    // One write; on failure logs failLog and, when given, shows failNotice.
    [[nodiscard]] bool write(const char* failLog, const QString& sql, const QVariantList& binds,
               const QString& failNotice = QString()) const;

    const SqlRunner& m_runner;
    Notify m_notify;
};
