#pragma once
// Local change intake of the personal engine. Every change the folder
// watcher (or the offline check) reports is written at once to the sync
// records, with a temporary id for a new item and the next client change
// number on every changed row, so that the next cycle's client-to-server pass
// finds it. Owns what waits: additions whose parent folder has no stored path
// yet, changes refused for want of a change number, the temporary ids it
// handed out, the record batch of a burst of reports, and the offline
// checker's result being fed in one entry per tick (with its timer).
//
// Reports that show only the engine's own work are recognised by OwnWrites
// and not recorded. The engine's slots hand the reports in; the part calls
// back into the engine only to ask for an offline check (sig_CheckFile), and
// runs its queued batch commit and its check timer in the engine's thread.

#include "core/CheckFile_Result.h"
#include "core/FileChangeMes.h"
#include "store/EngineContext.h"
#include "store/RecordBatch.h"
#include "sync/common/SyncSpace.h"
#include "sync/personal/PersonalSyncStore.h"

#include <QMap>
#include <QString>
#include <QVector>

#include <memory>
#include <optional>

class LocalPaths;
class MySyncThread;
class OwnWrites;
class QTimer;

class ChangeIntake
{
public:
    // `spaceNow`: the space as the engine's last command set it (an offline
    // check's result must belong to it).
    ChangeIntake(PersonalSyncStore& store, const EngineContext& context, const SyncSpace& spaceNow,
                 LocalPaths& paths, OwnWrites& writes, MySyncThread& engine);
    // Commits what the record batch holds.
    ~ChangeIntake();
    ChangeIntake(const ChangeIntake&) = delete;
    ChangeIntake& operator=(const ChangeIntake&) = delete;

    // Made in the engine's thread by its first command: the timer of the
    // offline check feed (its ticks go to the engine's slot_CheckDirFile).
    void SetUp();

    // ---- reports ------------------------------------------------------------------
    // One change of the watcher, for the store's user, group and sync root.
    void TakeIn(FileChangeMes change);
    // The cycle start: the refused changes in their order, then the waiting
    // folders, then the waiting files (so a file whose folder was just
    // recorded follows it).
    void DrainQueuedChanges();
    // One waiting addition: true when it is done or no longer applies.
    bool ApplyLocalChange(FileChangeMes change, const QString& user, int group, const QString& root);
    int WaitingFolderAdds() const { return m_vec_WaitParent_AddDir.size(); }
    int WaitingFileAdds() const { return m_vec_WaitParent_AddFile.size(); }
    int ChangesWaitingForSerial() const { return m_vec_NoSerial_Changes.size(); }

    // ---- recording of deletions ----------------------------------------------------
    // The recording of a folder deletion (answer: the folder's state) and
    // of the deletion of each file inside it.
    void DeleteDirRecursive(const QString& folderId, unsigned answer, const QString& user, int group);
    void DeleteFileRecord(const QString& fileId, const QString& folderId, unsigned answer, const QString& user,
                          int group);
    // Removes the file row of the local file at the path (any status).
    void DeleteFileRecordByPath(const QString& path, const QString& name, const QString& root, const QString& user,
                                int group);

    // ---- offline changes ----------------------------------------------------------------
    // Leaves the records on the check board and asks the offline checker
    // (through the engine's sig_CheckFile) for a comparison a little later.
    void Prepare_CheckFile(const QString& userNum, int groupNum, const QString& syncRoot);
    // The checker's result of the key; the feed starts when it belongs to
    // the engine's space. Entries of an earlier result not fed yet go.
    void TakeCheckResult(const QString& key);
    // Feeds the result's next entry into the intake: folders added, files
    // added, files edited, folders deleted, files deleted, each list parents
    // first. False (and the feed stops) when nothing was fed.
    bool FeedCheckEntry();
    // Whether the feed timer runs, and the entries not fed yet.
    bool IsCheckFeedRunning() const;
    int CheckEntriesLeft() const;
    // True when the result in hand belongs to the engine's user, group and
    // sync root (each mismatch logs one line).
    bool CheckFileResult_Matches();

private:
    enum class IntakeResult { Done, WaitParent, NoSerial, Failed };
    // Records one change with the user, group and root it carries.
    IntakeResult RecordChange(const FileChangeMes& change, bool retry);
    IntakeResult IntakeAddFolder(const FileChangeMes& change, bool retry);
    IntakeResult IntakeAddFile(const FileChangeMes& change, bool retry);
    IntakeResult IntakeDeleteFolder(const FileChangeMes& change);
    IntakeResult IntakeDeleteFile(const FileChangeMes& change);
    IntakeResult IntakeMoveFolder(const FileChangeMes& change);
    IntakeResult IntakeMoveFile(const FileChangeMes& change);
    IntakeResult IntakeRenameFolder(const FileChangeMes& change);
    IntakeResult IntakeRenameFile(const FileChangeMes& change);
    IntakeResult IntakeEditFile(const FileChangeMes& change);
    static QString NewPathOf(const FileChangeMes& change);
    static QString OldPathOf(const FileChangeMes& change);
    bool SerialsReady(const QString& user, int group);
    int TakeSerial(const QString& user, int group);
    QString NewClientTempId(bool folder, const QString& user, int group);
    bool ParentIdOf(QString& parentId, QString& parentRel, const QString& path, const FileChangeMes& change);
    // The present file of the change's name in parentId: true with its id.
    // False when there is none, or when the report about it, taken as a
    // change of kind `as`, is the engine's own write (for a replaced file
    // echoLine is logged).
    bool PresentFileUnlessOwn(QString& fileId, const QString& parentId, const FileChangeMes& change,
                              FileChangeType as, const QString& echoLine);
    static void IntakeLog(const QString& line);
    static void LogRefusedMove(unsigned s1, unsigned s2, const QStringList& lines);
    // Whether a folder's selection state lets a local change through: not
    // without a selection entry (0, noEntryLine logged) nor when the folder
    // is not synced (1, notSyncedLine logged).
    static bool SelectionLetsThrough(unsigned state, const QString& noEntryLine, const QString& notSyncedLine);
    int Setting(const SettingKey<int>& key) const;

    // The intake's record batch: the changes of a burst (the watcher
    // reports one at a time) are written in one transaction, committed when
    // the engine has taken the burst in, after intake_batch_ms, or before any
    // other work of the engine touches the database. A failed statement
    // rolls the batch back and its changes wait for the next cycle.
    RecordBatch& IntakeBatch();
    void IntakeBatchOpened();
    void IntakeBatchRolledBack();

    PersonalSyncStore& m_store;
    const EngineContext& m_context;
    const SyncSpace& m_spaceNow;
    LocalPaths& m_paths;
    OwnWrites& m_writes;
    MySyncThread& m_engine;

    // Every temporary id this part handed out (value 1).
    QMap<QString, int> m_map_ClientTempId;
    QVector<FileChangeMes> m_vec_WaitParent_AddDir;
    QVector<FileChangeMes> m_vec_WaitParent_AddFile;
    // Changes refused because no change number could be handed out, in
    // their order; later changes queue behind them.
    QVector<FileChangeMes> m_vec_NoSerial_Changes;
    std::unique_ptr<RecordBatch> m_pIntakeBatch;
    struct IntakeBatchStart
    {
        QVector<FileChangeMes> noSerial, waitDir, waitFile;
        std::optional<SyncSn_Info> sn;
    } m_IntakeBatchStart;
    QVector<FileChangeMes> m_vec_BatchArrivals; // changes that came in while the batch is open
    bool m_bIntakeRolledBack = false;
    // The checker's result being fed to the intake, one entry per tick.
    CheckFile_Result m_CheckFileResult;
    std::unique_ptr<QTimer> m_pCheckTimer;
};
