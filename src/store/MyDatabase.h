#pragma once
// The client's local store: the encrypted "Storage.db" under
// Documents/ZelCloud, its schema, the accounts (AccountStore), the signed-in user's session
// and the small pieces of state the threads leave for one another.
//
// Locks (never wait for one of them while holding another, except in the
// order given here):
//  * SqlRunner::Lock (transaction lock + GlobalData::m_mutex_Db) around every
//    statement; no map mutex below is ever held while a statement runs.
//  * the session (ZelSession) locks its own members; m_lock_Space (read-write)
//    guards the space figures.
//  * the folder selection (FolderSelection) locks its own maps.
//  * the download queue (DownloadQueue) locks its queues and counter, and
//    its retry requests, apart.
//  * the network state (NetStateFlag) locks itself.
//  * the cross-thread blackboard (SharedBoard) locks its own maps and sets.
//  * the listings and folder trees (CloudListing) lock themselves.
// Notices the user must see leave by the signal notice (queued, on the
// store's thread); whoever composes the process connects it to the windows.

#include "core/AccountInfo.h"
#include "store/AccountStore.h"
#include "core/CheckFileBoard.h"
#include "core/NetStateFlag.h"
#include "core/NoticeSink.h"
#include "store/SharedBoard.h"
#include "store/CloudListing.h"
#include "store/DownloadQueue.h"
#include "store/FolderSelection.h"
#include "core/CloudFileInfo.h"
#include "core/DownloadFileInfo.h"
#include "core/PathDepthKey.h"
#include "core/ZelGroupsInfo.h"
#include "core/ZelFileUtil.h"
#include "core/ZelSession.h"
#include "store/SqlRunner.h"
#include "core/HttpInfo.h"
#include "store/ClientVersion_Info.h"
#include "store/FileHistorySink.h"
#include "store/FileIconSource.h"
#include "store/GroupList_Info.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QPair>
#include <QReadWriteLock>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <atomic>
#include <memory>

struct sqlite3;

// Storage-space figures as the web login's poll reports them.
struct SpaceUsage
{
    qint64 m_nTotal = 0;
    qint64 m_nUsed = 0;
    QString m_strText;
    qint64 m_nPercent = 0;
};


// One item of a confirmed choice of personal sync folders: the folder it
// belongs to, that folder's path in the cloud space ("/" the root), the scope
// (1 folder, 2 its loose files, 3 the root's loose files) and the tick state
// (0 unticked, 1 partly ticked, 2 ticked).
struct SyncChoiceItem
{
    QString m_strFolderId;
    QString m_strPath;
    int m_nScope = 0;
    int m_nState = 0;
};

class MyDatabase : public QObject
{
    Q_OBJECT
public:
    static constexpr int DbVersion = 1125;
    // 0 the visible-state table, 1 the sync-state table.
    enum FolderStateMode { ModeVisible = 0, ModeSync = 1 };

    // The one instance of the process (thread-safe first call); later
    // arguments are ignored. Lives until process exit.
    static MyDatabase* instance(QObject* parent = nullptr);
    // Closes and forgets the instance; the next instance() opens again.
    // For tests and the very end of the process only.
    static void destroyInstance();
    ~MyDatabase() override;

    // ---- connection and runners ------------------------------------------
    QString GetDbDir() const { return m_str_DbDir; }
    QString GetDbFile() const { return m_str_DbFile; }
    // False when the file could not be opened or read with the key; every
    // statement then fails and the file is left untouched.
    bool IsDbUsable() const { return m_db != nullptr; }
    const SqlRunner& Runner() const { return m_runner; }
    // A further connection to the same file with the same key and busy
    // timeout (the personal sync engine's own); null when the file cannot be
    // opened or read. Use it through a SqlRunner; close it with SqlRunner::Close.
    sqlite3* OpenExtraConnection() const;
    bool IsTableExist(const QString& name);
    void BeginTransaction();
    // True when the commit succeeded (else the transaction was rolled back).
    [[nodiscard]] bool CommitTransaction();
    // Refreshes the local folder and file sets from the disk (no symlinks followed).
    void ScanPersonalFolder(const QString& folder);
    // The same in two halves, so that the walk can run off the window's
    // thread: the paths below folder relative to cloudFolder (touches no
    // member; any thread), then the sets cleared beforehand and filled.
    struct LocalPicture
    {
        QStringList folders;
        QStringList files;
    };
    static LocalPicture WalkPersonalFolder(const QString& folder, const QString& cloudFolder);
    void AddLocalPicture(const LocalPicture& picture);

    // ---- schema -------------------------------------------------------------
    // The 23 tables in creation order.
    static QStringList TableNames();
    // Start-up: version step, then every creator in order. True when all
    // tables exist afterwards.
    [[nodiscard]] bool InitSchema();
    [[nodiscard]] bool CreateVersionTable();
    [[nodiscard]] bool WriteDbVersion();
    [[nodiscard]] bool CheckDbVersion();
    [[nodiscard]] bool Create_TZelAccounts();
    [[nodiscard]] bool Create_FolderStateTables();
    [[nodiscard]] bool Create_TSyncFiles();
    [[nodiscard]] bool Create_TSyncFolders();
    [[nodiscard]] bool Create_SyncGroupsSN();
    [[nodiscard]] bool Create_TtransferRate();
    [[nodiscard]] bool Create_StoC_TempTables();
    [[nodiscard]] bool Create_TSync_folder_del_temp_StoC();
    [[nodiscard]] bool Create_CtoS_TempTables();
    [[nodiscard]] bool Create_TSync_Folder_IdPath_Map();
    [[nodiscard]] bool Create_TSync_folder_del_tempforclient_CtoS();
    [[nodiscard]] bool Create_TSync_Temp_FolderName_StoC();
    [[nodiscard]] bool Create_TSync_Temp_FileName_StoC();
    [[nodiscard]] bool Create_TDefaultAccount();
    [[nodiscard]] bool Create_TDownFiles();
    [[nodiscard]] bool Create_TZelSyncGroups();
    [[nodiscard]] bool Create_TSyncUpFileFailRecord();
    [[nodiscard]] bool Create_TSync_Personal_RecentUpdate();
    [[nodiscard]] bool Create_TZelInit();
    // ---- lookup indexes of the sync tables (bench) ----
    // One index per sync table on the number its rows are looked up by,
    // made when missing; the tables keep their columns and row order.
    [[nodiscard]] bool Create_SyncLookupIndexes();
    static QList<QPair<QString, QString>> SyncLookupIndexes(); // table, column
    // ---- end of lookup indexes ----
    void DropAllTables();
    // Deletes one user's rows from every table; the version row stays.
    void DeleteUserRows(const QString& userNum);

    // ---- accounts and default account (AccountStore) -------------------------
    // The account rows live in their own store on this object's connection.
    bool IsAccountExist(const QString& userNum) { return m_accounts.IsAccountExist(userNum); }
    bool IsCloudFolderOfAnyAccount(const QString& path) { return m_accounts.IsCloudFolderOfAnyAccount(path); }
    bool IsFolderOfAnyAccount(const QString& path) { return m_accounts.IsFolderOfAnyAccount(path); }
    // Also takes the stored "sync the personal space" flag into the session.
    [[nodiscard]] bool ReadAccount(const QString& userNum, QString& avatarPath, QString& folder, bool& autoStart,
                     bool& syncAll, int& userType);
    [[nodiscard]] bool ReadDefaultAccount(AccountInfo& account, QString& folder, bool& autoStart, bool& syncAll) { return m_accounts.ReadDefaultAccount(account, folder, autoStart, syncAll); }
    [[nodiscard]] bool SaveAccount(const AccountInfo& account, const QString& folder, bool autoStart, bool syncAll) { return m_accounts.SaveAccount(account, folder, autoStart, syncAll); }
    [[nodiscard]] bool SetAccountFolder(const QString& userNum, const QString& folder) { return m_accounts.SetAccountFolder(userNum, folder); }
    [[nodiscard]] bool UpdateAccountFolder(const QString& folder, const QString& userNum) { return m_accounts.UpdateAccountFolder(folder, userNum); }
    [[nodiscard]] bool UpdateDefaultAccountFolder(const QString& folder, const QString& userNum) { return m_accounts.UpdateDefaultAccountFolder(folder, userNum); }
    [[nodiscard]] bool UpdateAccountAutoStart(const QString& userNum, bool autoStart) { return m_accounts.UpdateAccountAutoStart(userNum, autoStart); }
    [[nodiscard]] bool UpdateAccountSyncAll(const QString& userNum, bool syncAll) { return m_accounts.UpdateAccountSyncAll(userNum, syncAll); }
    [[nodiscard]] bool UpdateAccountSyncPersonal(bool syncPersonal, const QString& userNum) { return m_accounts.UpdateAccountSyncPersonal(syncPersonal, userNum); }
    [[nodiscard]] bool UpdateDefaultAccountSyncPersonal(bool syncPersonal, const QString& userNum) { return m_accounts.UpdateDefaultAccountSyncPersonal(syncPersonal, userNum); }
    // Replaces (clearOnly: removes) the default account; a failed insert keeps the earlier one.
    [[nodiscard]] bool SaveDefaultAccount(const AccountInfo& account, const QString& folder, bool autoStart,
                            bool syncAll, bool clearOnly) { return m_accounts.SaveDefaultAccount(account, folder, autoStart, syncAll, clearOnly); }
    // The signed-in user's new tokens into both account tables.
    [[nodiscard]] bool SaveTokens(const QString& accessToken, const QString& refreshToken);

    // ---- signed-in user's session (held by the ZelSession below) ---------------
    // The session object itself, for the contexts of engines and workers.
    ZelSession* Session() { return &m_session; }
    AccountInfo GetCurrentAccount() const;
    void SetCurrentAccount(const AccountInfo& account);
    void SetSignedInUser(const QString& userNum, const QString& userName, const QString& name,
                         const QString& avatar, const QString& email, const QString& xToken,
                         const QString& refreshToken, int userGroupId, int userType);
    QString GetXToken() const;
    QString GetRefreshToken() const;
    void SetTokens(const QString& xToken, const QString& refreshToken);
    QString GetName() const;
    // Derives the cloud, conflict, recycle, temp and personal folders from the
    // root and the display name. An empty root (sign-out) clears them.
    void SetUserFolders(const QString& root);
    QString GetRootFolder() const;
    QString GetCloudFolder() const;
    void SetCloudFolder(const QString& path);
    QString GetConflictFolder() const;
    QString GetRecycleFolder() const;
    QString GetTempFolder() const;
    QString GetPersonalFolder() const;
    bool GetSyncAll() const;
    void SetSyncAll(bool value);
    bool GetAutoStart() const;
    void SetAutoStart(bool value);
    // Single members of the session.
    QString GetUserNum() const;
    QString GetUserName() const;
    QString GetEmail() const;
    QString GetAvatar() const;
    int GetUserGroupId() const;
    QString GetUserKey() const;
    bool GetSyncPersonal() const;
    void SetSyncPersonal(bool value);
    bool GetMovingFolder() const;
    void SetMovingFolder(bool value);
    QString GetAvatarPath() const;
    void SetAvatarPath(const QString& path);
    int GetUserType() const;
    void SetUserType(int type);

    // ---- settings and progress tables ---------------------------------------
    [[nodiscard]] bool SaveTransferRate(const QString& userNum, int upLimit, int downLimit);
    [[nodiscard]] bool ReadTransferRate(const QString& userNum, int& upLimit, int& downLimit);
    void SetUpSpeedLimit(int limit) { m_session.setUpSpeedLimit(limit); }
    void SetDownSpeedLimit(int limit) { m_session.setDownSpeedLimit(limit); }
    int GetUpSpeedLimit() const { return m_session.upSpeedLimit(); }
    int GetDownSpeedLimit() const { return m_session.downSpeedLimit(); }
    [[nodiscard]] bool ReadInitState(int& code, const QString& userNum, int groupNum);
    [[nodiscard]] bool SaveInitState(int code, const QString& userNum, int groupNum);
    bool HasSyncGroupsSN(const QString& userNum);
    [[nodiscard]] bool Update_SyncGroupsSN_s_sn(qint64 serverSn, const QString& userNum, int groupNum);
    [[nodiscard]] bool ReadRecentUpdateDay(qint64& minutes, const QString& userNum, int groupNum);
    void SetPersonalSpace(qint64 total, qint64 used, const QString& text, qint64 percent);
    void SetGroupSpace(qint64 total, qint64 used, const QString& text, qint64 percent);
    void GetPersonalSpace(qint64& total, qint64& used, QString& text, qint64& percent) const;
    void GetGroupSpace(qint64& total, qint64& used, QString& text, qint64& percent) const;

    // ---- folder selection state ---------------------------------------------
    [[nodiscard]] bool SaveFolderState(const QString& userNum, int groupNum, const FolderStateKey& key, int state,
                         int mode);
    [[nodiscard]] bool DeleteFolderState(const QString& userNum, int groupNum, int mode);
    [[nodiscard]] bool LoadFolderState(const QString& userNum, int groupNum, int mode);
    // Reads the states of a group space from that group's own database file
    // "<baseName>.db" in the data folder (baseName must be the group number:
    // the rows of that user and that group number are read).
    [[nodiscard]] bool LoadFolderStateByQtSql(const QString& userNum, const QString& spaceKey, int mode,
                                const QString& baseName);
    [[nodiscard]] bool SaveFolderIdPath(const QString& folderId, const QString& path, const QString& userNum,
                          int groupNum);
    // The tick states in memory (FolderSelection locks itself).
    void SetFolderState(const FolderStateKey& key, int state, int mode, const QString& spaceKey) { m_selection.SetFolderState(key, state, mode, spaceKey); }
    int GetFolderStateByType(const QString& folderId, int scope, int mode, const QString& spaceKey) { return m_selection.GetFolderStateByType(folderId, scope, mode, spaceKey); }
    int GetSyncFolderState(const QString& folderId, const QString& spaceKey) { return m_selection.GetSyncFolderState(folderId, spaceKey); }
    int GetSyncFolderStateByScope(const QString& folderId, bool rootFiles, const QString& spaceKey) { return m_selection.GetSyncFolderStateByScope(folderId, rootFiles, spaceKey); }
    [[nodiscard]] bool GetSyncFolderMap(const QString& spaceKey, QMap<FolderStateKey, int>& out) { return m_selection.GetSyncFolderMap(spaceKey, out); }
    void ClearVisibleFolderMap() { m_selection.ClearVisibleFolderMap(); }
    void ClearSyncFolderMap(const QString& spaceKey) { m_selection.ClearSyncFolderMap(spaceKey); }
    bool IsFolderStateLoaded(int mode) const { return m_selection.IsFolderStateLoaded(mode); }

    // Top-level folders selected at the last confirm, and whether the pop-up
    // panel shows that count (1) or not (0).
    std::atomic<int> m_n_SyncFolderCount{0};
    std::atomic<int> m_b_ShowFolderCount{0};

    // ---- download queue, retries and group tables ----------------------------
    void InitDownTaskCounter();
    [[nodiscard]] bool SaveDownFile(const CloudFileInfo& info);
    void SaveDownFileMap();
    void SaveDownFileMap_AllUpdate(const QMap<QString, QPair<QString, QString>>& digests);
    [[nodiscard]] bool ReadDownFiles();
    [[nodiscard]] bool DeleteDownFiles(const QString& userNum, int groupNum);
    [[nodiscard]] bool DeleteSyncFiles(const QString& userNum, int groupNum);
    [[nodiscard]] bool DeleteSyncFolders(const QString& userNum, int groupNum);
    [[nodiscard]] bool SaveSyncGroup(const ZelGroupsInfo& group);
    [[nodiscard]] bool IsSyncGroupExist(bool& found, const QString& userNum, const QString& groupNum);
    // The group spaces the user chose to sync (number, name, db_name), in
    // the order they were chosen; a group chosen twice is listed once.
    QList<ZelGroupsInfo> LoadSyncGroups(const QString& userNum);
    // Retries and the queue in memory (DownloadQueue locks itself).
    void AddFailDownFile(const QString& userNum, int groupNum, const QString& fileId) { m_downQueue.AddFailDownFile(userNum, groupNum, fileId); }
    [[nodiscard]] bool DeleteFailDownFile(const QString& userNum, int groupNum, const QString& fileId) { return m_downQueue.DeleteFailDownFile(userNum, groupNum, fileId); }
    QMap<QString, FailDownFileRecord> GetFailDownFiles(bool& nonEmpty, const QString& userNum, int groupNum) { return m_downQueue.GetFailDownFiles(nonEmpty, userNum, groupNum); }
    [[nodiscard]] bool SetFailDownFileState(const QString& userNum, int groupNum, const QString& fileId, int state) { return m_downQueue.SetFailDownFileState(userNum, groupNum, fileId, state); }
    // Copies and replacements of the personal queue.
    DownFileMap GetDownFileMap() { return m_downQueue.GetDownFileMap(); }
    void SetDownFileMap(const DownFileMap& map) { m_downQueue.SetDownFileMap(map); }
    int CountDownFiles() { return m_downQueue.CountDownFiles(); }
    // A group's queue of a new folder choice, by group key; taken once.
    void SetGroupDownFileMap(const QString& groupKey, const DownFileMap& map) { m_downQueue.SetGroupDownFileMap(groupKey, map); }
    DownFileMap TakeGroupDownFileMap(const QString& groupKey) { return m_downQueue.TakeGroupDownFileMap(groupKey); }
    int GetDownTaskCounter() { return m_downQueue.GetDownTaskCounter(); }

    // ---- shared run-time state ----------------------------------------------
    int GetNetState();
    void SetNetState(int state);
    // The flag itself, for the network probe and the engines.
    NetStateFlag* NetState() { return &m_netState; }
    void AddLocalFolderPath(const QString& relPath) { m_board.AddLocalFolderPath(relPath); }
    void AddLocalFilePath(const QString& relPath) { m_board.AddLocalFilePath(relPath); }
    bool HasLocalFolderPath(const QString& relPath) { return m_board.HasLocalFolderPath(relPath); }
    bool HasLocalFilePath(const QString& relPath) { return m_board.HasLocalFilePath(relPath); }
    void ClearLocalPathSets() { m_board.ClearLocalPathSets(); }
    void AddOtherPath(const QString& path) { m_board.AddOtherPath(path); }
    bool HasOtherPath(const QString& path) { return m_board.HasOtherPath(path); }
    void ClearOtherPaths() { m_board.ClearOtherPaths(); }
    // Records a deleted folder unless a recorded folder lies at or below it.
    void AddDeletedDir(const QString& path) { m_board.AddDeletedDir(path); }
    QMap<PathDepthKey, int> GetDeletedDirs() { return m_board.GetDeletedDirs(); }
    void ClearDeletedDirs() { m_board.ClearDeletedDirs(); }
    void SetGroupFolderPath(const QString& spaceKey, const QString& folder) { m_board.SetGroupFolderPath(spaceKey, folder); }
    [[nodiscard]] bool GetGroupFolderPath(const QString& spaceKey, QString& folder) { return m_board.GetGroupFolderPath(spaceKey, folder); }
    // "A download of the selection is running" per space key ("0" personal).
    void SetFileInDownLoad(const QString& spaceKey, bool value) { m_board.SetFileInDownLoad(spaceKey, value); }
    bool IsFileInDownLoad(const QString& spaceKey) { return m_board.IsFileInDownLoad(spaceKey); }
    bool IsAnyFileInDownLoad() { return m_board.IsAnyFileInDownLoad(); }
    // Request and result of the offline-change check, held whole by key
    // (user number followed by the decimal group number) on the check board
    // the window hands over (until then a board of this object's own).
    void SetCheckFileBoard(std::shared_ptr<CheckFileBoard> board);
    std::shared_ptr<CheckFileBoard> CheckFiles() const { return m_pCheckFileBoard; }
    void SetCheckFileInfo(const QString& key, const QVariant& info);
    [[nodiscard]] bool GetCheckFileInfo(const QString& key, QVariant& info);
    void SetCheckFileResult(const QString& key, const QVariant& result);
    [[nodiscard]] bool GetCheckFileResult(const QString& key, QVariant& result);
    [[nodiscard]] bool TakeCheckFileResult(const QString& key, QVariant& result);
    // Confirmed group choice, per space key.
    void SetGroupFolderStates(const QString& spaceKey, const QList<FolderStateEntry>& list) { m_board.SetGroupFolderStates(spaceKey, list); }
    QList<FolderStateEntry> GetGroupFolderStates(const QString& spaceKey) { return m_board.GetGroupFolderStates(spaceKey); }
    // Group download tasks, per space key and task number.
    void AddGroupDownTask(const QString& spaceKey, const DownloadFileInfo& task) { m_board.AddGroupDownTask(spaceKey, task); }
    [[nodiscard]] bool GetGroupDownTask(const QString& spaceKey, int taskNum, DownloadFileInfo& task) { return m_board.GetGroupDownTask(spaceKey, taskNum, task); }
    [[nodiscard]] bool RemoveGroupDownTask(const QString& spaceKey, int taskNum) { return m_board.RemoveGroupDownTask(spaceKey, taskNum); }
    DeleteJobState GetDeleteJobState() { return m_board.GetDeleteJobState(); }
    void SetDeleteJobState(const DeleteJobState& state) { m_board.SetDeleteJobState(state); }

    // Placeholders of the background file jobs: log a line, return false.
    bool FileChange_Stub(const QString& userNum, const QString& path);
    bool FolderRename_Stub(const QString& userNum, const QString& oldPath, const QString& newPath);
    bool GroupFolderRename_Stub(const QString& userNum, const QString& groupNum,
                                const QString& oldPath, const QString& newPath);
    bool TreeFile_Stub(const QString& userNum, const QString& path, qint64 seconds,
                       const QString& md5);

    std::atomic<bool> m_b_SelectionUpdating{false};
    std::atomic<bool> m_b_FolderMovedByJob{false};

    // ---- choice of personal sync folders (MyDatabase_SyncChoice.cpp) ---- begin
    // Replaces the user's stored sync-folder states and folder id-path rows
    // with those of the items, in one transaction; the in-memory states of
    // space "0" follow only after the commit. False (the earlier rows kept)
    // when a statement or the commit failed.
    [[nodiscard]] bool SaveSyncFolderChoice(const QString& userNum, int groupNum, const QList<SyncChoiceItem>& items);
    // Replaces the user's download queue (memory and TDownFiles) with
    // `queue`, each record with the next task number, in one transaction.
    // False (the earlier rows kept) when a statement or the commit failed.
    [[nodiscard]] bool ReplaceDownFileQueue(const QString& userNum, int groupNum, const DownFileMap& queue);
    // ---- choice of personal sync folders ---- end

    // ---- reply readers (MyDatabase_Readers.cpp) ---- begin
    // Every reader takes the reply's text and the caller's error text, which
    // is set only when the reply's status is refused (never logged with a
    // secret in it), and returns a ReplyResultCode unless it says otherwise.
public:
    // Status 200 -> result 2, true. Otherwise error text "status_code: %1,errorStr: %2",
    // result 3 (401, 4011, 4018), 4 (410) or 0, false.
    [[nodiscard]] static bool CheckReplyStatus(int status, int& result, const QJsonObject& reply, QString& errorText);

    [[nodiscard]] int ParseStatusReply(const QString& body, QString& errorText);
    // Returns the service's status (200 also when it is absent) or 1 (not JSON).
    [[nodiscard]] int ParseClientVersionReply(const QString& body, QString& errorText, ClientVersion_Info& info);
    [[nodiscard]] int ParseBackVersionDownloadUrl(const QString& body, QString& errorText, QString& url);
    [[nodiscard]] int ParseTempTokenReply(const QString& body, QString& errorText, QString& webUrl, QString& tempToken);
    [[nodiscard]] int ParseSearchFileNumber(const QString& body, QString& errorText, HttpType type);
    [[nodiscard]] int ParseDeleteContentFileReply(const QString& body, QString& errorText);

    // Folder listings (mode 0 cloud disk, 1 backup disk) and the folder trees.
    [[nodiscard]] int ParseFolderListing(const QString& body, QString& errorText, int mode);
    void BuildFolderTree(const QString& spaceKey);
    [[nodiscard]] bool BuildFolderTreeIfComplete(const QString& spaceKey);
    [[nodiscard]] bool BuildFolderTreeIf(const QString& spaceKey, bool cloudRead, bool backupRead);
    bool BuildGroupFolderTree(const QString& spaceKey);
    QPair<int, QString> FindFileEntry(const QString& path, bool& found) const;
    // Prepares a new fetch of the personal tree: empties the collected
    // items and clears both read flags.
    void ResetFolderListing();
    // Records that listing `mode` has been read for the personal tree.
    void SetListingRead(int mode, bool read = true);
    // Copies of one space's maps (CloudListing).
    QMap<QString, CloudFileInfo> CloudFolders(const QString& spaceKey);
    QMap<QString, CloudFileInfo> CloudFiles(const QString& spaceKey);
    QMap<QString, QList<CloudFileInfo>> CloudTree(const QString& spaceKey);
    bool HasCloudTree(const QString& spaceKey);

    // File history: hands the list to the registered sink (GUI thread).
    [[nodiscard]] int ParseFileVersionList(const QString& body, QString& errorText, const HttpInfo& context);
    void SetFileHistorySink(FileHistorySink* sink);

    // Group spaces (GUI thread only). Groups whose number is not all digits
    // or whose name is not a plain folder name are left out.
    [[nodiscard]] int ParseGroupList(const QString& body, QString& errorText);
    [[nodiscard]] int ParseGroupSearchFileNumber(const QString& body, QString& errorText, HttpType type, const QString& groupKey);

    // Token refresh. A reply without two usable tokens keeps the stored ones
    // and returns 0.
    [[nodiscard]] int ParseRefreshTokenReply(const QString& body, QString& errorText);
    static QMap<QString, QString> ReadJsonValues(const QString& text, const QStringList& keys);

    // Updater package: true when the listed updater differs from the local
    // one; the out values are the listed entry's (the path is the service's
    // text, for information only: the updater always lives at
    // UpdaterProgramPath()). An entry without a digest is not offered. The
    // launch must check a downloaded updater with CheckUpdaterFile() before
    // it moves it into place or runs it.
    [[nodiscard]] bool ParseUpdatePackage(const QString& package, QString& path, QString& md5, QString& downloadUrl, qint64& size);
    static QString UpdaterProgramPath();
    [[nodiscard]] static bool CheckUpdaterFile(const QString& filePath, const QString& md5, qint64 size);

    // File-type icons by suffix, handed to the table the window registers
    // (ui/common SuffixIconTable; null pixmaps while none is registered).
    // GUI thread; AddSuffixIcon may be called from any thread.
    void SetFileIconSource(FileIconSource* source);
    // Forgets the registered table when it is `source`.
    void DropFileIconSource(FileIconSource* source);
    void InitSuffixIcons();
    QPixmap GetSuffixIcon(const QString& fileName, bool& found);
    QPixmap GetFileIcon(const QString& fileName);
    void AddSuffixIcon(const QString& path, bool force);

    // The listings' state, folder trees and group spaces (locks itself;
    // items of unknown type in a build are reported by the signal notice).
    CloudListing* Listing() { return &m_listing; }

    // ---- reply readers ---- end

signals:
    // A notice for the user: a failed write or table, an unreadable file,
    // an unusable name, an item of unknown type. Raised from any thread,
    // always emitted later on the store's thread; never holds a token or key.
    void notice(const QString& title, const QString& text, NoticeSink::Kind kind);

private:
    explicit MyDatabase(QObject* parent = nullptr);
    void postNotice(const QString& title, const QString& message,
                    NoticeSink::Kind kind = NoticeSink::Information) const;
    // A failure the user must see as one (a critical box).
    void postCritical(const QString& title, const QString& message) const;
    void openDatabase();
    [[nodiscard]] bool createTable(const QString& name, const QString& columns);
    void creatorNotice(const QString& text) const;
    [[nodiscard]] bool runTableOp(const char* failLog, const QString& sql, const QVariantList& binds);
    // As above; a failure also posts failNotice as a warning to the user.
    [[nodiscard]] bool runTableOp(const char* failLog, const QString& sql, const QVariantList& binds, const QString& failNotice);
    // Creates a table listed in the schema; on failure posts boxText (when
    // given) and logs logText.
    [[nodiscard]] bool createListed(const char* table, const char* boxText, const char* logText);
    static QString FolderStateTable(int mode);
    static QString FolderStateColumn(int mode);
    QList<QVariantList> selectFolderStates(const QString& userNum, qint64 groupNum, int mode, bool* ok);
    static QMap<FolderStateKey, int> folderStatesOf(const QList<QVariantList>& rows);
    void saveQueue(const QMap<QString, QPair<QString, QString>>* digests);
    static void scanFolder(const QString& folder, const QString& cloudFolder, LocalPicture& picture);

    // Connection.
    sqlite3* m_db = nullptr;
    SqlRunner m_runner;
    // The account rows, on m_runner.
    AccountStore m_accounts{ m_runner, [this](const QString& title, const QString& text, NoticeSink::Kind kind) {
                                 postNotice(title, text, kind);
                             } };
    QString m_str_DbDir;
    QString m_str_DbFile;

    // The signed-in user's session (account, tokens, folders, limits and the
    // token-refresh gate), shared with the engines through their contexts.
    ZelSession m_session;
    // Space figures (m_lock_Space).
    mutable QReadWriteLock m_lock_Space;
    SpaceUsage m_space_Personal;
    SpaceUsage m_space_Group;

    // Folder selection in memory (locks itself).
    FolderSelection m_selection;
    // Download queues, task counter and retries (locks itself).
    DownloadQueue m_downQueue;

    // Shared run-time state.
    NetStateFlag m_netState;
    std::shared_ptr<CheckFileBoard> m_pCheckFileBoard = std::make_shared<CheckFileBoard>();
    // The cross-thread blackboard (locks itself).
    SharedBoard m_board;

    // ---- reply readers (MyDatabase_Readers.cpp) ---- begin
    // The root folder record of a tree of the signed-in user.
    CloudFileInfo TreeRootRecord() const;
    void EmitTypeNotices(int count);
    CloudListing m_listing;
    // The file entries FindFileEntry reads (nothing adds to them).
    QMap<QString, QPair<int, QString>> m_map_FileEntry;
    FileHistorySink* m_pFileHistorySink = nullptr;
    std::atomic<FileIconSource*> m_pIconSource{nullptr};
    // ---- reply readers (MyDatabase_Readers.cpp) ---- end
};
