#pragma once
// Intake of the local changes of a group space. The group folder's watcher
// reports every change as one FileChangeMes; the reports wait in a queue and
// are recorded at the 20 ms ticks, in arrival order, into the group's sync
// records (a tick records reports until the queue is empty or the tick's
// share of time, kTickBudgetMs, is spent, so that thousands of new files are
// taken in within seconds and the engine's other events still get their
// turn between ticks): a new folder or file gets a row under a temporary id, a changed
// item gets its client-side columns, and every recorded change takes the
// group's next client change number (c_sn), by which the next cycle's
// client-to-server pass stages it. Nothing is sent from here.
//
// Owns the report queue and its timer, the new items parked while their
// parent folder has no folder id yet (tried again at every cycle), the
// changes that could not be written (no change number, or a failed
// statement; tried again at every cycle, before anything else and in their
// order) and the temporary ids it handed out.
//
// Reports of the engine's own work are not recorded: a file row marked
// c_edit_down 11 (the engine just wrote, replaced or moved the file away)
// answers its next add, edit or delete report by dropping the mark to 10;
// a rename, move or delete whose old item has no row any more, and a new
// item whose name already has a present row, find nothing to record.

#include "core/FileChangeMes.h"
#include "sync/common/SyncSpace.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class GroupFolderRecovery;
class GroupLocalPaths;
class GroupSyncStore;
class QTimer;

class GroupChangeIntake
{
public:
    // space: the engine's current identity and group folder (the one its
    // last command set), which every report is recorded under.
    GroupChangeIntake(GroupSyncStore& store, const SyncSpace& space, GroupLocalPaths& paths,
                      GroupFolderRecovery& recovery);
    ~GroupChangeIntake();
    GroupChangeIntake(const GroupChangeIntake&) = delete;
    GroupChangeIntake& operator=(const GroupChangeIntake&) = delete;

    // ---- the queue (engine's thread) ----
    // A report of the watcher: queued, and the tick timer started (made on
    // the first report, in the calling thread).
    void slot_From_myWindow_FileChange__S2(const FileChangeMes& change);
    // One tick: the oldest reports are recorded, in their order, for at most
    // kTickBudgetMs (at least one); the timer stops once the queue is empty.
    void Handle_Sig_fileWatcher_Group_FileChange();
    static constexpr int kTickBudgetMs = 10;
    void SetTickBudgetMs(int ms) { m_nTickBudgetMs = ms; }
    int QueuedChanges() const { return m_list_ChangeQueue.size(); }
    bool ChangeTimerRunning() const;
    // The tick interval (20 ms).
    void SetTickMs(int ms) { m_nTickMs = ms; }

    // ---- recording ----
    // Records one report under the engine's identity and group folder.
    void RecordLocalChange(FileChangeMes change);
    // At every cycle: the changes that could not be written, then the
    // parked new folders, then the parked new files (so a file whose folder
    // was just registered follows it).
    void DrainQueuedChanges();
    // One parked new item with the identity it was parked under: true when
    // it is settled (recorded, or no longer applies) and leaves its list.
    bool ApplyLocalChange(const FileChangeMes& change, const QString& user, int group, const QString& root);

    int PendingNewDirs() const { return m_vec_PendingNewDirs.size(); }
    int PendingNewFiles() const { return m_vec_PendingNewFiles.size(); }
    int ChangesToRetry() const { return m_vec_Retry.size(); }
    // The nine-digit number of a temporary id (a draw of RandInt by
    // default; tests give their own sequence).
    using NumberDraw = std::function<int()>;
    void SetNumberDraw(NumberDraw draw) { m_draw = std::move(draw); }
    // Whether this intake handed the temporary id out.
    bool HandedOut(const QString& tempId) const { return m_map_TempIds.contains(tempId); }

    static constexpr int OwnWriteMark = 11;
    static constexpr int NoOwnWriteMark = 10;

private:
    enum class Outcome {
        Done,  // recorded, or nothing to record
        Park,  // a new item whose parent folder has no id yet
        Retry, // nothing written (no change number, failed statement): try again later
    };
    // One report under the identity it carries; the writes of a report are
    // one transaction.
    Outcome Record(const FileChangeMes& change, bool parked);
    Outcome Dispatch(const FileChangeMes& change, bool parked);

    Outcome AddFolder(const FileChangeMes& change, bool parked);
    Outcome AddFile(const FileChangeMes& change, bool parked);
    Outcome DeleteFolder(const FileChangeMes& change);
    Outcome DeleteFile(const FileChangeMes& change);
    Outcome MoveFolder(const FileChangeMes& change);
    Outcome MoveFile(const FileChangeMes& change);
    Outcome RenameFolder(const FileChangeMes& change);
    Outcome RenameFile(const FileChangeMes& change);
    Outcome EditFile(const FileChangeMes& change);
    // A deleted row of the name in the folder comes back to life for the
    // item made again there: present, with a new change number, and for a
    // file its content to upload. Its staged rows go (the row is staged
    // again whole by its new number).
    Outcome ReviveFolder(const QString& folderId, const QString& relative, const FileChangeMes& change);
    Outcome ReviveFile(const QString& fileId, const QString& path, const FileChangeMes& change);

    // The row's own-write mark drops to 10; true when the mark was 11 (the
    // report is the engine's own and records nothing more).
    bool TakeOwnWriteMark(const QString& fileId, int mark, const FileChangeMes& change, const char* line);
    // The next client change number, or SyncSerials::NoClientSn (logged).
    int TakeSerial(const QString& user, int group);
    // A temporary id never handed out in this run and in no row.
    QString NewTempId(bool folder, const QString& user, int group);
    bool ParentIdOf(QString& parentId, const QString& path, const FileChangeMes& change);
    unsigned FolderState(const QString& folderId, int scope, const FileChangeMes& change);

    static QString NewPathOf(const FileChangeMes& change);
    static QString Relative(const QString& path, const FileChangeMes& change);

    GroupSyncStore& m_store;
    const SyncSpace& m_space;
    GroupLocalPaths& m_paths;
    GroupFolderRecovery& m_recovery;

    QList<FileChangeMes> m_list_ChangeQueue;
    std::unique_ptr<QTimer> m_pChangeTimer;
    int m_nTickMs = 20;
    int m_nTickBudgetMs = kTickBudgetMs;
    NumberDraw m_draw;
    // Every temporary id handed out in this run (value 1).
    QMap<QString, int> m_map_TempIds;
    QVector<FileChangeMes> m_vec_PendingNewDirs;
    QVector<FileChangeMes> m_vec_PendingNewFiles;
    QVector<FileChangeMes> m_vec_Retry;
};
