// Local change intake: every change the folder watcher (or the offline
// check) reports is written at once to the sync records, with a temporary id
// for a new item and the next client change number on every changed row, so
// that the next cycle's client-to-server pass finds it. Reports of the
// engine's own work (its renames and moves, files it replaced, content left
// as recorded) are recognised by OwnWrites and not recorded.

#include "sync/personal/ChangeIntake.h"

#include "core/RandInt.h"
#include "core/ZelLog.h"
#include "store/CheckedByTransaction.h"
#include "store/SyncStoreRules.h"
#include "sync/common/LocalPaths.h"
#include "sync/personal/MySyncThread.h"
#include "sync/personal/OwnWrites.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimer>

namespace {

// IntakeAddFile's new rows carry an id that starts with this text, and the deletion code looks for
// it to recognise a file the service has not been told about. NewClientTempId spells the prefix
// out again with a trailing underscore, so the two must be changed together.
const QString kTempFileId = QStringLiteral("client_temp_FileId");
// The folder counterpart, which DeleteDirRecursive tests for. It differs from the file text, so a
// folder id can't be taken for a file id or the other way round.
const QString kTempDirId = QStringLiteral("client_temp_DirId");

bool isSelected(unsigned state)
{
    return SyncFolderStates::IsSelectedState(state);
}

// Whole seconds since the epoch, in UTC, so that a change of the machine's time zone doesn't alter
// the value kept in the file row.
int modifiedSecs(const QFileInfo& info)
{
    return int(info.lastModified().toUTC().toSecsSinceEpoch());
}

} // namespace

// ---- entry points --------------------------------------------------------------------

ChangeIntake::ChangeIntake(PersonalSyncStore& store, const EngineContext& context, const SyncSpace& spaceNow,
                           LocalPaths& paths, OwnWrites& writes, MySyncThread& engine)
    : m_store(store), m_context(context), m_spaceNow(spaceNow), m_paths(paths), m_writes(writes), m_engine(engine)
{
}

// Defaulted here because QTimer is a complete type in this file, which destroying the owned timer
// requires.
ChangeIntake::~ChangeIntake() = default;

// Must run on the engine's thread, since a QTimer belongs to the thread that creates it. The timer
// is created and connected here but not started.
void ChangeIntake::SetUp()
{
    m_pCheckTimer = std::make_unique<QTimer>();
    QObject::connect(m_pCheckTimer.get(), &QTimer::timeout, &m_engine, &MySyncThread::slot_CheckDirFile);
}

int ChangeIntake::Setting(const SettingKey<int>& key) const
{
    return m_context.settings.value(key);
}

void ChangeIntake::IntakeLog(const QString& line)
{
    qCDebug(lcSyncPersonal).noquote() << line;
}

// Takes in one report: refuses what can't become a record, stamps the owner on it, joins the
// intake batch and hands the change to RecordChange. A change that can't be recorded yet goes to
// the end of m_vec_NoSerial_Changes. An addition whose parent is unknown is put on its own waiting
// list by RecordChange, so that result needs no handling here.
void ChangeIntake::TakeIn(FileChangeMes change)
{
    // Without an own group there is no owner to write the records under, so the report is logged
    // and dropped instead of queued.
    if (m_store.OwnGroup() < 1) {
        IntakeLog(QStringLiteral("10.21 文件变化出错"));
        return;
    }
    const bool fileKind = change.m_FileType == FileObject_File;
    if (!fileKind && change.m_FileType != FileObject_Dir)
        return;
    // The range test relies on Add being the lowest and Edit the highest value of the enum. A new
    // kind of change has to lie between them, or this test must be changed with it.
    if (change.m_FileChangeType < FileChange_Add || change.m_FileChangeType > FileChange_Edit)
        return;
    // A folder has no content of its own to edit. What changed inside it is recorded through the
    // reports of the items concerned.
    if (!fileKind && change.m_FileChangeType == FileChange_Edit)
        return;
    // User, group and root are overwritten with the store's current ones, whatever the report
    // carried. The intake steps below read them from the change, so each step sees the same owner
    // and root.
    change.m_strUserNum = m_store.OwnUser();
    change.m_nGroupNum = m_store.OwnGroup();
    change.m_strRootPath = m_store.SyncRoot();
    // The unit has to exist before the change is added to the arrivals, because opening a batch
    // empties that list. Added earlier, the first change of a batch would be missing after a
    // rollback.
    RecordBatch::Unit unit(IntakeBatch());
    if (unit.owned())
        m_vec_BatchArrivals.append(change);
    // Changes refused for want of a change number (or kept from a batch
    // that could not be written) wait in order; a later change never
    // overtakes them.
    if (!unit.active() || !m_vec_NoSerial_Changes.isEmpty()) {
        m_vec_NoSerial_Changes.append(change);
        return;
    }
    // NoSerial means that nothing was written for this change, so keeping it for a later try can't
    // record it twice.
    if (RecordChange(change, false) == IntakeResult::NoSerial)
        m_vec_NoSerial_Changes.append(change);
}

// Built at the first change and then kept, so the IntakeBatchMs setting is read once and a later
// change of it doesn't reach the existing batch. The three hooks keep memory in step with the
// database: opening takes a snapshot, a rollback restores it, and a commit lets go of the own
// writes that were recognised meanwhile.
RecordBatch& ChangeIntake::IntakeBatch()
{
    if (!m_pIntakeBatch) {
        m_pIntakeBatch = std::make_unique<RecordBatch>(m_store.Runner(), Setting(ZelKeys::IntakeBatchMs));
        m_pIntakeBatch->setOnOpen([this] { IntakeBatchOpened(); });
        m_pIntakeBatch->setOnRollback([this] { IntakeBatchRolledBack(); });
        m_pIntakeBatch->setOnCommit([this] { m_writes.DropTaken(); });
    }
    return *m_pIntakeBatch;
}

// Remembers the state in memory that a database rollback can't undo: the waiting lists and the
// client change number. Any further member that recording a change alters needs a place in this
// snapshot as well.
void ChangeIntake::IntakeBatchOpened()
{
    const QString user = m_store.OwnUser();
    const int group = m_store.OwnGroup();
    m_IntakeBatchStart.noSerial = m_vec_NoSerial_Changes;
    m_IntakeBatchStart.waitDir = m_vec_WaitParent_AddDir;
    m_IntakeBatchStart.waitFile = m_vec_WaitParent_AddFile;
    // Left empty when the group's sequence is not loaded yet, so that a rollback can tell "not
    // loaded" from a number and put back exactly that.
    m_IntakeBatchStart.sn.reset();
    if (m_store.serials().HasSn(user, group))
        m_IntakeBatchStart.sn = m_store.serials().Sn(user, group);
    m_vec_BatchArrivals.clear();
    m_bIntakeRolledBack = false;
    // From here on the own writes that get recognised are held back. DropTaken discards them at
    // the commit and GiveBackTaken returns them after a rollback.
    m_writes.KeepTaken();
    // Committed once the changes already queued behind this one are in.
    QMetaObject::invokeMethod(
        &m_engine,
        [this] {
            // This runs later from the event loop, so the batch is tested again. The engine is the
            // context object of the call: it runs on the engine's thread and is dropped if the
            // engine is destroyed first.
            if (m_pIntakeBatch)
                m_pIntakeBatch->commit();
        },
        Qt::QueuedConnection);
}

// Puts the snapshot back and queues the batch's changes again. With A waiting at the start and B
// and C arriving since, the queue becomes A, B, C. It is built from the snapshot, not from the
// current list, because a change refused during the batch stands in both the current list and the
// arrivals and would otherwise come in twice.
void ChangeIntake::IntakeBatchRolledBack()
{
    // The lists as they were when the batch began, then every change that
    // came in since, in order: the next cycle takes them in again.
    m_vec_NoSerial_Changes = m_IntakeBatchStart.noSerial + m_vec_BatchArrivals;
    // Additions that began to wait during this batch are among the arrivals too, so the waiting
    // lists go back to their old content instead of keeping a second copy.
    m_vec_WaitParent_AddDir = m_IntakeBatchStart.waitDir;
    m_vec_WaitParent_AddFile = m_IntakeBatchStart.waitFile;
    // The rows that carried the numbers taken in this batch are gone, so the counter in memory
    // goes back with them.
    m_store.serials().RestoreSn(m_store.OwnUser(), m_store.OwnGroup(), m_IntakeBatchStart.sn);
    // The engine's own renames the batch recognised are recognised again
    // when their reports come back in.
    m_writes.GiveBackTaken();
    IntakeLog(QStringLiteral("本地变化写入失败, 已回滚, 下次同步重做: ") + QString::number(m_vec_BatchArrivals.size()));
    m_vec_BatchArrivals.clear();
    // IntakeBatchOpened clears this again when the next batch opens.
    m_bIntakeRolledBack = true;
}

// Sorts one change to the step for its kind. Done means the change needs no further try, whether
// it was recorded, ignored or refused; NoSerial and WaitParent ask for another one. With retry
// set, a still waiting addition is not appended to a list again, a failed lookup of a file row
// gives Failed, and some log lines differ.
ChangeIntake::IntakeResult ChangeIntake::RecordChange(const FileChangeMes& change, bool retry)
{
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    const QString& root = change.m_strRootPath;
    // Nothing outside the cloud folder, and not the cloud folder itself,
    // ever becomes a record.
    const QString newRel = LocalPaths::ToRelativePath(NewPathOf(change), root);
    const bool movedOrRenamed =
        change.m_FileChangeType == FileChange_Move || change.m_FileChangeType == FileChange_Rename;
    // Additions, deletions and edits have no old path. The dash is a filler that gets them past
    // the test for an empty or root path below.
    const QString oldRel = movedOrRenamed ? LocalPaths::ToRelativePath(OldPathOf(change), root) : QStringLiteral("-");
    // Both ends of a move must lie inside the cloud folder. A move from or to a place outside it
    // is not recorded as a move.
    if (newRel.isEmpty() || newRel == QLatin1String("/") || oldRel.isEmpty() || oldRel == QLatin1String("/")) {
        IntakeLog(QStringLiteral("10.21 变化路径不在同步目录内, 不记录: ") + NewPathOf(change));
        return IntakeResult::Done;
    }
    // The engine's own rename or move, reported back by the folder watcher:
    // the records already follow it.
    const OwnWrites::Report relocation{ change.m_FileChangeType, OldPathOf(change), NewPathOf(change), QString(), 10,
                                        user, group };
    // Tested before the change numbers are looked at, so that an echo of the engine's own work is
    // finished here even when no number can be had, instead of waiting in the queue.
    if (movedOrRenamed && m_writes.IsOwnWrite(relocation) == OwnWrites::Own::Renamed) {
        IntakeLog(QStringLiteral("引擎自身的重命名/移动, 不记录: ") + OldPathOf(change) + QStringLiteral(" -> ")
                  + NewPathOf(change));
        return IntakeResult::Done;
    }
    // Every change below may take change numbers: the group's sequence row
    // is read (or created) first, or the change waits for the next try.
    if (!SerialsReady(user, group)) {
        IntakeLog(QStringLiteral("11.19 重大错误 SyncGroupsSN 无法载入, 变化保留到下次: ") + NewPathOf(change));
        return IntakeResult::NoSerial;
    }
    const bool folder = change.m_FileType == FileObject_Dir;
    switch (change.m_FileChangeType) {
    case FileChange_Add: {
        const IntakeResult r = folder ? IntakeAddFolder(change, retry) : IntakeAddFile(change, retry);
        // A first try is put on the list of its kind here. A retried addition reports WaitParent
        // through the result alone, which keeps it from standing in the list twice.
        if (r == IntakeResult::WaitParent && !retry) {
            if (folder)
                m_vec_WaitParent_AddDir.append(change);
            else
                m_vec_WaitParent_AddFile.append(change);
        }
        return r;
    }
    case FileChange_Delete:
        return folder ? IntakeDeleteFolder(change) : IntakeDeleteFile(change);
    case FileChange_Move:
        return folder ? IntakeMoveFolder(change) : IntakeMoveFile(change);
    case FileChange_Rename:
        return folder ? IntakeRenameFolder(change) : IntakeRenameFile(change);
    case FileChange_Edit:
        return folder ? IntakeResult::Done : IntakeEditFile(change);
    default:
        return IntakeResult::Done;
    }
}

// ---- helpers -------------------------------------------------------------------------------

QString ChangeIntake::NewPathOf(const FileChangeMes& change)
{
    // The path as it is after the change: with the folder "/r/a" and the name "b.txt" this is
    // "/r/a/b.txt".
    return change.m_strDirPath + QLatin1Char('/') + change.m_strName;
}

// The path before the change, meaningful for moves and renames. Renaming "x" to "y" in "/r/a"
// gives "/r/a/x" from m_strDirPath, while a move takes the folder from m_strOldDirPath.
QString ChangeIntake::OldPathOf(const FileChangeMes& change)
{
    // A rename keeps the folder.
    const QString& dir = change.m_FileChangeType == FileChange_Rename ? change.m_strDirPath : change.m_strOldDirPath;
    return dir + QLatin1Char('/') + change.m_strOldName;
}

// The sequence already in memory is enough; the load is tried when there is none, and its result
// decides.
bool ChangeIntake::SerialsReady(const QString& user, int group)
{
    return m_store.serials().HasSn(user, group) || m_store.serials().Load_SyncGroupsSN(user, group);
}

// Hands out the next client change number. Callers take it after the checks that can refuse a
// change, so refused changes use up no numbers, and they compare it with NoClientSn before they
// write the row.
int ChangeIntake::TakeSerial(const QString& user, int group)
{
    const int sn = m_store.serials().NextClientSnOf(user, group);
    if (sn == PersonalSyncStore::NoClientSn)
        IntakeLog(QStringLiteral("11.19 重大错误 没有变化编号, 不写入"));
    return sn;
}

// Draws random ids until one is found that was not handed out before and stands in no row of this
// user and group. Files and folders can share the map of used ids because their prefixes differ.
QString ChangeIntake::NewClientTempId(bool folder, const QString& user, int group)
{
    const QString prefix = folder ? QStringLiteral("client_temp_DirId_") : QStringLiteral("client_temp_FileId_");
    for (;;) {
        // Three groups of digits make one nine-digit number: 123, 456 and 7 give 123456007. The
        // largest, 999999999, still fits in an int.
        const int n = RandInt(100, 999) * 1000000 + RandInt(100, 999) * 1000 + RandInt(0, 999);
        const QString id = prefix + QString::number(n);
        if (m_map_ClientTempId.contains(id))
            continue;
        // An id from an earlier run may still stand in a row; reusing it
        // would overwrite that row.
        QString unused;
        const bool inRows = folder ? m_store.folders().Select_TSyncFolders_c_pid_By_folder_id(unused, id, user, group)
                                   : m_store.files().Select_TSyncFiles_c_pid_By_file_id(unused, id, user, group);
        // Entered before the result of the row lookup is looked at, so an id found in a row is
        // skipped by the map if it is drawn again, without another query.
        m_map_ClientTempId.insert(id, 1);
        if (inRows)
            continue;
        return id;
    }
}

// Finds the recorded folder that contains the path. The map is keyed by the relative path with a
// colon in front, the form in which IntakeAddFolder writes it. False means no id was found for the
// parent: an addition then waits for it, while the other kinds of change give up. parentRel is
// filled in either case.
bool ChangeIntake::ParentIdOf(QString& parentId, QString& parentRel, const QString& path, const FileChangeMes& change)
{
    parentRel = LocalPaths::GetParentPath(LocalPaths::ToRelativePath(path, change.m_strRootPath));
    return m_store.folderMap().Select_TSync_Folder_IdPath_Map_folder_id_By_path(parentId, QLatin1Char(':') + parentRel,
                                                                    change.m_strUserNum, change.m_nGroupNum);
}

// Finds the present row (c_status 1) for the change's name under the parent and asks OwnWrites
// whether the report is an echo. False covers both "no such row" and "own work or unchanged
// content", so callers can simply finish; on true, fileId names the row to change.
bool ChangeIntake::PresentFileUnlessOwn(QString& fileId, const QString& parentId, const FileChangeMes& change,
                                        FileChangeType as, const QString& echoLine)
{
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    int mark = 0;
    if (!m_store.files().Select_TSyncFiles_file_id_c_edit_down_By_c_name_c_pid_c_status(fileId, mark, parentId,
                                                                              change.m_strName, 1, user, group))
        return false;
    // The kind is passed in because it can differ from the change's own: IntakeDeleteFile hands a
    // deletion on to IntakeEditFile when a file stands at the path, and that report has to be
    // judged as an edit.
    const OwnWrites::Own own = m_writes.IsOwnWrite(
        { as, QString(), NewPathOf(change), fileId, mark, user, group });
    switch (own) {
    case OwnWrites::Own::No:
        return true;
    case OwnWrites::Own::FileWrite:
        IntakeLog(echoLine);
        break;
    case OwnWrites::Own::SameContent:
        IntakeLog(QStringLiteral("9.17 文件内容与记录相同, 不是编辑: ") + NewPathOf(change));
        break;
    case OwnWrites::Own::Renamed:
        break;
    }
    return false;
}

// State 0 means there is no selection entry and 1 that the folder is not synced. Both stop the
// change, each with its own log line; any other value lets it through.
bool ChangeIntake::SelectionLetsThrough(unsigned state, const QString& noEntryLine, const QString& notSyncedLine)
{
    if (state == 0) {
        IntakeLog(noEntryLine);
        return false;
    }
    if (state == 1) {
        IntakeLog(notSyncedLine);
        return false;
    }
    return true;
}

// ---- additions -----------------------------------------------------------------------------

ChangeIntake::IntakeResult ChangeIntake::IntakeAddFolder(const FileChangeMes& change, bool retry)
{
    // The checks run from disk to records: the folder still exists, its path is not already a
    // synced one, its parent is known and synced, and no row has its name. Only then are an id and
    // a number taken.
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    const QString path = NewPathOf(change);
    if (!QFileInfo(path).isDir()) {
        IntakeLog(QStringLiteral("11.12  新增文件夹不存在 : ") + path);
        return IntakeResult::Done;
    }
    const QString rel = LocalPaths::ToRelativePath(path, change.m_strRootPath);
    // A path that already has a selected state belongs to a folder that is on record, so another
    // row would duplicate it.
    if (isSelected(m_store.states().Select_TPersonalSyncFolderState_visible_By_Path(rel, 1, user, group))) {
        IntakeLog(retry ? QStringLiteral("新增文件夹在 同步 中 , 认为这个 刚设置同步 文件夹 , 刚创建 111")
                        : QStringLiteral("新增文件夹在 同步 中 , 认为这个 刚设置同步 文件夹 , 刚创建 222"));
        return IntakeResult::Done;
    }
    QString parentId;
    QString parentRel;
    if (!ParentIdOf(parentId, parentRel, path, change))
        return IntakeResult::WaitParent;
    // The second argument picks one of two states kept for a folder: changes of folders ask for 1,
    // changes of files ask for 2.
    const unsigned parentState = m_store.states().Select_TPersonalSyncFolderState_visible(parentId, 1, user, group, false);
    if (!SelectionLetsThrough(parentState, QStringLiteral("10.13 出现不可能1  -2 父文件夹id 存在 ，没有同步信息 "),
                              QStringLiteral("10.13 出现不可能1  -1 父文件夹 不同步 ")))
        return IntakeResult::Done;
    bool exists = false;
    checkedByTransaction(m_store.folders().Select_TSyncFolders_id_By_c_name_c_pid(exists, change.m_strName, parentId, user, group));
    if (exists)
        return IntakeResult::Done;

    // The id and the number are both in hand before the first write, so a return with NoSerial
    // leaves no half-recorded folder behind.
    const QString id = NewClientTempId(true, user, group);
    const int sn = TakeSerial(user, group);
    if (sn == PersonalSyncStore::NoClientSn)
        return IntakeResult::NoSerial;
    // The row describes a folder that is present locally and has no state on the service yet:
    // c_status is 1 and s_status is -1.
    SyncFolderRow_Info row;
    row.folder_id = id;
    row.c_name = change.m_strName;
    row.c_pid = parentId;
    row.c_status = 1;
    row.s_status = -1;
    row.c_sn = sn;
    row.s_level = Path_Level(parentRel);
    // The row, the two states and the path key belong together. Without the states, later changes
    // inside the folder would be refused by SelectionLetsThrough; without the key, ParentIdOf
    // would not find the folder.
    checkedByTransaction(m_store.folders().Replace_TSyncFolders(row, user, group));
    // One entry for each of the two states that lookups ask for, both set to 2, which
    // SelectionLetsThrough accepts.
    checkedByTransaction(m_store.states().Replace_TPersonalSyncFolderState(id, 1, 2, user, group));
    checkedByTransaction(m_store.states().Replace_TPersonalSyncFolderState(id, 2, 2, user, group));
    // With this key in place, additions that wait for this folder as their parent can be recorded
    // at their next try.
    checkedByTransaction(m_store.folderMap().Replace_TSync_Folder_IdPath_Map(id, QLatin1Char(':') + rel, user, group));
    return IntakeResult::Done;
}

ChangeIntake::IntakeResult ChangeIntake::IntakeAddFile(const FileChangeMes& change, bool retry)
{
    // Works like IntakeAddFolder, but an existing row of the same name ends the step, because the
    // addition then concerns a file already on record.
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    const QString path = NewPathOf(change);
    const QFileInfo info(path);
    if (!info.exists()) {
        IntakeLog((retry ? QStringLiteral("11.12  新增文件不存在 2 : ") : QStringLiteral("11.12  新增文件不存在  1 :"))
                  + path);
        return IntakeResult::Done;
    }
    QString parentId;
    QString parentRel;
    // The files of a folder copied in as a whole can be reported before the folder itself is
    // recorded. They wait instead of being dropped.
    if (!ParentIdOf(parentId, parentRel, path, change))
        return IntakeResult::WaitParent;
    // A waiting addition obeys the same selection rule as a live one.
    const unsigned parentState = m_store.states().Select_TPersonalSyncFolderState_visible(parentId, 2, user, group, false);
    if (!SelectionLetsThrough(parentState,
                              retry ? QStringLiteral("11.12   10.13 现不可能  增加文件  路径没有同步信息 ")
                                    : QStringLiteral("10.13 现不可能  增加文件  路径没有同步信息 "),
                              retry ? QStringLiteral("11.12  10.13 出现不可能  增加文件 在不同步中  ")
                                    : QStringLiteral("10.13 出现不可能  增加文件 在不同步中  ")))
        return IntakeResult::Done;
    bool found = false;
    QString fileId;
    int editDown = 0;
    // The return value tells whether the query worked, and found tells whether there is a row.
    // Reading a failed query as "no row" would create a second record for the same file.
    if (!m_store.files().Select_TSyncFiles_id_file_id_c_edit_down_By_c_name_c_pid(found, fileId, editDown, change.m_strName,
                                                                          parentId, user, group)) {
        IntakeLog(QStringLiteral("9.16 重大sql错误"));
        return retry ? IntakeResult::Failed : IntakeResult::Done;
    }
    if (found) {
        IntakeLog(retry ? QStringLiteral("11.19 新增文件  sql 中存在 ，不处理    111")
                        : QStringLiteral("11.19 新增文件  sql 中存在 ，不处理  222"));
        // No row is written in either case here; the answer just decides whether the echo gets a
        // log line.
        if (m_writes.IsOwnWrite({ FileChange_Add, QString(), path, fileId, editDown, user, group })
            == OwnWrites::Own::FileWrite)
            IntakeLog(retry ? QStringLiteral("11.19 c_edit_down 11   Three  Add")
                            : QStringLiteral("11.19 c_edit_down 11   Three  Add 2"));
        return IntakeResult::Done;
    }
    IntakeLog(retry ? QStringLiteral("9.16 文件新增  111") : QStringLiteral("9.16 文件新增  222"));
    const QString id = NewClientTempId(false, user, group);
    IntakeLog(QStringLiteral("Client_New_AddID:  ") + id);
    const int sn = TakeSerial(user, group);
    if (sn == PersonalSyncStore::NoClientSn)
        return IntakeResult::NoSerial;
    // A new file starts with c_version 0 locally and -1 for both the status and the version on the
    // service side. Size and time are read from the disk as the report is taken in, not from the
    // report.
    SyncFile_Info row;
    row.file_id = id;
    row.c_name = change.m_strName;
    row.c_pid = parentId;
    row.c_status = 1;
    row.c_version = 0;
    row.s_status = -1;
    row.s_version = -1;
    row.c_edit = 2;
    row.c_file_size = info.size();
    row.s_file_size = info.size();
    row.c_sn = sn;
    row.c_level = Path_Level(parentRel) + 1;
    row.c_last_modify_time = modifiedSecs(info);
    // This is the mark that PresentFileUnlessOwn reads back from the row and passes to OwnWrites
    // with later reports.
    row.c_edit_down = 10;
    checkedByTransaction(m_store.files().Replace_TSyncFiles(row, user, group));
    return IntakeResult::Done;
}

// ---- deletions -------------------------------------------------------------------------------

// The watcher compares two pictures of the tree; one taken between two
// steps of the engine's own renames (a swap of two names goes through a
// temporary name) shows a name that is free for a moment as deleted. A
// deletion is recorded only when nothing of its kind stands at the path as
// the report is taken in.
ChangeIntake::IntakeResult ChangeIntake::IntakeDeleteFolder(const FileChangeMes& change)
{
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    const QFileInfo now(NewPathOf(change));
    // For a link, isDir answers for its target, so links are excluded: a link that now stands at
    // the path doesn't count as the folder still being there.
    if (now.isDir() && !now.isSymLink()) {
        IntakeLog(QStringLiteral("删除的文件夹仍在原处, 不是删除: ") + NewPathOf(change));
        return IntakeResult::Done;
    }
    QString folderId;
    const QString key = QLatin1Char(':') + LocalPaths::ToRelativePath(NewPathOf(change), change.m_strRootPath);
    // A folder without a path key has no record that could be found by this path, so there is
    // nothing to delete.
    if (!m_store.folderMap().Select_TSync_Folder_IdPath_Map_folder_id_By_path(folderId, key, user, group))
        return IntakeResult::Done;
    const unsigned state = m_store.states().Select_TPersonalSyncFolderState_visible(folderId, 1, user, group, false);
    // Logged, but the walk still goes ahead, because rows with a temporary id are removed whatever
    // the state is.
    if (state == 0)
        IntakeLog(QStringLiteral("10.13 出现不可能1  删除的文件夹 没有同步信息 "));
    DeleteDirRecursive(folderId, state, user, group);
    return IntakeResult::Done;
}

ChangeIntake::IntakeResult ChangeIntake::IntakeDeleteFile(const FileChangeMes& change)
{
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    // A file stands at the path again: whatever it holds is judged as an
    // edit of the row of that name.
    const QFileInfo now(NewPathOf(change));
    // As with folders, a link doesn't count as the file, since isFile would answer for its target.
    if (now.isFile() && !now.isSymLink()) {
        IntakeLog(QStringLiteral("删除的文件仍在原处, 按编辑处理: ") + NewPathOf(change));
        return IntakeEditFile(change);
    }
    QString parentId;
    QString parentRel;
    if (!ParentIdOf(parentId, parentRel, NewPathOf(change), change)) {
        IntakeLog(QStringLiteral("10.13 删除文件出错 ， 文件找不到  父目录ID"));
        return IntakeResult::Done;
    }
    // A deletion the engine caused itself (it replaced or moved the file
    // away) is only an echo.
    QString fileId;
    if (!PresentFileUnlessOwn(fileId, parentId, change, FileChange_Delete,
                              QStringLiteral("11.19 c_edit_down 11   one delete")))
        return IntakeResult::Done;
    // The service doesn't know a temporary id, so there is no deletion to pass on. The row is
    // removed at once and no change number is used.
    if (fileId.contains(kTempFileId)) {
        checkedByTransaction(m_store.files().Delete_TSyncFiles_By_file_id(fileId, user, group));
        return IntakeResult::Done;
    }
    const unsigned state = m_store.states().Select_TPersonalSyncFolderState_visible(parentId, 2, user, group, false);
    // In a synced folder the row stays, marked 2 with a new number, for the client-to-server pass
    // to find. In a folder that is not synced the row is just removed, so no deletion is recorded
    // for the service.
    if (isSelected(state)) {
        const int sn = TakeSerial(user, group);
        if (sn != PersonalSyncStore::NoClientSn)
            checkedByTransaction(m_store.files().Update_TSyncFiles_c_status_c_sn(2, sn, fileId, user, group));
    } else if (state == 1) {
        checkedByTransaction(m_store.files().Delete_TSyncFiles_By_file_id(fileId, user, group));
    } else {
        IntakeLog(QStringLiteral("10.13 出现错误  删除文件  路径没有同步信息 "));
    }
    return IntakeResult::Done;
}

// Deletes the records of a folder and everything below it: first the folder's own row, then its
// subfolders, then its files, and last its state and path key. The answer is the folder's state
// for folder changes. A selected folder is marked as deleted, one that is not synced loses its
// row, and one with a temporary id loses its row in any state.
void ChangeIntake::DeleteDirRecursive(const QString& folderId, unsigned answer, const QString& user, int group)
{
    const bool temporary = folderId.contains(kTempDirId);
    if (!temporary) {
        if (isSelected(answer)) {
            const int sn = TakeSerial(user, group);
            if (sn != PersonalSyncStore::NoClientSn)
                checkedByTransaction(m_store.folders().Update_TSyncFolders_c_status_c_sn(2, sn, folderId, user, group));
        } else if (answer == 1) {
            checkedByTransaction(m_store.folders().Delete_TSyncFolders_By_folder_id(folderId, user, group));
        }
    } else {
        checkedByTransaction(m_store.folders().Delete_TSyncFolders_By_folder_id(folderId, user, group));
    }
    // Children are found by their c_pid, which still works after the folder's own row was marked
    // or removed above.
    const QStringList subfolders = m_store.folders().Select_TSyncFolders_folder_id_By_c_pid(folderId, user, group);
    for (const QString& sub : subfolders) {
        // A row that names itself as its parent would otherwise make the recursion endless.
        if (sub == folderId)
            continue;
        if (temporary)
            IntakeLog(QStringLiteral("10.15  进入这种情况 ，待测试"));
        // Not synced is handed down without asking: below a folder with answer 1, each subfolder
        // is treated as 1 too. For any other answer the subfolder's own state is looked up.
        const unsigned subAnswer =
            answer == 1 ? 1u : m_store.states().Select_TPersonalSyncFolderState_visible(sub, 1, user, group, false);
        DeleteDirRecursive(sub, subAnswer, user, group);
    }
    const QStringList files = m_store.files().Select_TSyncFiles_file_id_By_c_pid(folderId, user, group);
    for (const QString& file : files)
        DeleteFileRecord(file, folderId, answer, user, group);
    // This has to come after the files, because DeleteFileRecord still reads this folder's state.
    // Removed earlier, the lookup would find no entry and files with a real id would stay
    // unmarked.
    if (temporary) {
        checkedByTransaction(m_store.states().Delete_TPersonalSyncFolderState_By_folder_Id(folderId, user, group));
        checkedByTransaction(m_store.folderMap().Delete_TSync_Folder_IdPath_Map_By_folder_id(folderId, user, group));
    } else if (isSelected(answer)) {
        // The path key stays until the service has confirmed the deletion.
        checkedByTransaction(m_store.states().Delete_TPersonalSyncFolderState_By_folder_Id(folderId, user, group));
    }
}

// Deletes one file record during the walk. A temporary id or a folder that is not synced means the
// row is simply removed; otherwise the folder's state for files decides.
void ChangeIntake::DeleteFileRecord(const QString& fileId, const QString& folderId, unsigned answer,
                                    const QString& user, int group)
{
    if (fileId.contains(kTempFileId) || answer == 1) {
        checkedByTransaction(m_store.files().Delete_TSyncFiles_By_file_id(fileId, user, group));
        return;
    }
    // The answer passed in is the state for folder changes, so the one for files is asked for
    // separately. If that one is 1, the file row is removed without a change number even though
    // the folder itself was marked as deleted.
    const unsigned state = m_store.states().Select_TPersonalSyncFolderState_visible(folderId, 2, user, group, false);
    if (state == 1) {
        checkedByTransaction(m_store.files().Delete_TSyncFiles_By_file_id(fileId, user, group));
    } else if (isSelected(state)) {
        const int sn = TakeSerial(user, group);
        if (sn != PersonalSyncStore::NoClientSn)
            checkedByTransaction(m_store.files().Update_TSyncFiles_c_status_c_sn(2, sn, fileId, user, group));
    } else {
        IntakeLog(QStringLiteral("10.15 出现错误  删除文件  同步信息查不到 需要处理: ") + QString::number(state));
    }
}

// ---- moves and renames ---------------------------------------------------------------------

void ChangeIntake::LogRefusedMove(unsigned s1, unsigned s2, const QStringList& lines)
{
    // The callers' lists have a fixed order: an opening line, source not synced, source without
    // entry, target not synced, target without entry, and a closing line. Keep that order when a
    // text is changed.
    for (const QString& line : SyncFolderStates::RefusedMoveLines(s1, s2, lines))
        IntakeLog(line);
}

ChangeIntake::IntakeResult ChangeIntake::IntakeMoveFolder(const FileChangeMes& change)
{
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    const QString oldRel = LocalPaths::ToRelativePath(OldPathOf(change), change.m_strRootPath);
    const QString newRel = LocalPaths::ToRelativePath(NewPathOf(change), change.m_strRootPath);
    QString folderId;
    QString parentId;
    QString parentRel;
    // Both lookups use the records as they stood before the move: the folder itself is found by
    // its old path, and the new parent by the folder that holds the new path.
    const bool found1 =
        m_store.folderMap().Select_TSync_Folder_IdPath_Map_folder_id_By_path(folderId, QLatin1Char(':') + oldRel, user, group);
    const bool found2 = ParentIdOf(parentId, parentRel, NewPathOf(change), change);
    if (!found1 || !found2) {
        IntakeLog(QStringLiteral("10.13 出现 移动 原文件夹  和 目标文件夹未找到  3694 需要处理"));
        return IntakeResult::Done;
    }
    const unsigned s1 = m_store.states().Select_TPersonalSyncFolderState_visible(folderId, 1, user, group, false);
    const unsigned s2 = m_store.states().Select_TPersonalSyncFolderState_visible(parentId, 1, user, group, false);
    // A move is recorded when source and target are both synced. In all other cases no row changes
    // and the reason is logged.
    if (isSelected(s1) && isSelected(s2)) {
        const int sn = TakeSerial(user, group);
        if (sn == PersonalSyncStore::NoClientSn)
            return IntakeResult::NoSerial;
        // One row is enough for the whole subtree, because the items below refer to the folder by
        // its id, and that doesn't change.
        checkedByTransaction(m_store.folders().Update_TSyncFolders_c_pid_c_sn(parentId, sn, folderId, user, group));
        // The map holds full paths, so the entries below have to follow as well: after a move from
        // "/a/b" to "/x/b", the key for "/a/b/c" must name "/x/b/c". Otherwise ParentIdOf would no
        // longer find those folders.
        checkedByTransaction(m_store.folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(oldRel, newRel, user, group));
        return IntakeResult::Done;
    }
    LogRefusedMove(s1, s2,
                   { QStringLiteral("10.13  出现不可能的情况, 文件夹移动   369841"),
                     QStringLiteral("源文件夹ID能找到，但不同步"), QStringLiteral("源文件夹ID能找到，但同步信息找不到"),
                     QStringLiteral("移动目标文件夹 ID能找到，但不同步"),
                     QStringLiteral("移动目标文件夹 ID能找到，但同步信息找不到"),
                     QStringLiteral("10.13  出现不可能的情况, 文件夹移动   369841") });
    return IntakeResult::Done;
}

ChangeIntake::IntakeResult ChangeIntake::IntakeMoveFile(const FileChangeMes& change)
{
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    QString oldParent;
    QString newParent;
    QString rel;
    // Both parents are looked up before either result is tested, so that the log can name both
    // when both are missing.
    const bool oldFound = ParentIdOf(oldParent, rel, OldPathOf(change), change);
    const bool newFound = ParentIdOf(newParent, rel, NewPathOf(change), change);
    if (!oldFound) {
        IntakeLog(QStringLiteral("10.13 文件 移动 找不到  原 父ID"));
        if (!newFound)
            IntakeLog(QStringLiteral("10.13  文件移动，找不到 目标 父ID "));
        return IntakeResult::Done;
    }
    if (!newFound) {
        IntakeLog(QStringLiteral("10.13  文件移动，找不到 目标 父ID "));
        return IntakeResult::Done;
    }
    // A move keeps the name, so the row is looked for under the old parent with the current name.
    // Only a row that is present (c_status 1) can be moved; the lookup for status 2 merely
    // explains in the log why none was found.
    const QString live =
        m_store.files().Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(oldParent, change.m_strName, 1, user, group);
    const QString deleted =
        m_store.files().Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(oldParent, change.m_strName, 2, user, group);
    if (live.isEmpty()) {
        if (!deleted.isEmpty())
            IntakeLog(QStringLiteral(" 移动的文件已标记删除 "));
        return IntakeResult::Done;
    }
    const unsigned s1 = m_store.states().Select_TPersonalSyncFolderState_visible(oldParent, 2, user, group, false);
    const unsigned s2 = m_store.states().Select_TPersonalSyncFolderState_visible(newParent, 2, user, group, true);
    if (isSelected(s1) && isSelected(s2)) {
        const int sn = TakeSerial(user, group);
        if (sn == PersonalSyncStore::NoClientSn)
            return IntakeResult::NoSerial;
        // Parent and change number are all that is written. A file has no entry in the path map,
        // so nothing else has to follow.
        checkedByTransaction(m_store.files().Update_TSyncFiles_c_pid_c_sn(newParent, sn, live, user, group));
        return IntakeResult::Done;
    }
    LogRefusedMove(s1, s2,
                   { QStringLiteral("10.13  出现不可能的情况, 文件移动   3569767"),
                     QStringLiteral(" 文件移动 文件PID能找到， 但不同步"),
                     QStringLiteral(" 文件移动 文件PID能找到， 但同步信息找不到"),
                     QStringLiteral(" 文件移动  目标文件夹 ID能找到，但不同步"),
                     QStringLiteral(" 文件移动  目标文件夹 ID能找到，但同步信息找不到"),
                     QStringLiteral("10.13  出现不可能的情况, 文件移动   356641") });
    return IntakeResult::Done;
}

ChangeIntake::IntakeResult ChangeIntake::IntakeRenameFolder(const FileChangeMes& change)
{
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    const QString oldRel = LocalPaths::ToRelativePath(OldPathOf(change), change.m_strRootPath);
    const QString newRel = LocalPaths::ToRelativePath(NewPathOf(change), change.m_strRootPath);
    const QString oldKey = QLatin1Char(':') + oldRel;
    QString folderId;
    // Without a key for the old path there is no record to rename. The log line names a change
    // coming from the service as a possible cause, in which case the map may already hold the new
    // name.
    if (!m_store.folderMap().Select_TSync_Folder_IdPath_Map_folder_id_By_path(folderId, oldKey, user, group)) {
        IntakeLog(QStringLiteral("找不到文件夹Id   可能 是 云盘到客户端更新 ") + QStringLiteral("query_OldPath: ") + oldKey
                  + QStringLiteral("  m_spaceNow.user: ") + user + QStringLiteral("m_spaceNow.group:  ")
                  + QString::number(group));
        return IntakeResult::Done;
    }
    const unsigned state = m_store.states().Select_TPersonalSyncFolderState_visible(folderId, 1, user, group, false);
    if (!SelectionLetsThrough(state, QStringLiteral("10.13 文件夹 重命名 出现错误  文件夹同步信息查不到"),
                              QStringLiteral("10.13 文件夹 重命名 出现错误  文件夹不同步")))
        return IntakeResult::Done;
    const int sn = TakeSerial(user, group);
    if (sn == PersonalSyncStore::NoClientSn)
        return IntakeResult::NoSerial;
    // The row gets the new name, and the path keys of the folder and of everything below it follow
    // in the next step. Both belong to the same change, because later lookups go by path while the
    // row is what gets sent.
    checkedByTransaction(m_store.folders().Update_TSyncFolders_c_name_c_sn(change.m_strName, sn, folderId, user, group));
    checkedByTransaction(m_store.folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(oldRel, newRel, user, group));
    return IntakeResult::Done;
}

ChangeIntake::IntakeResult ChangeIntake::IntakeRenameFile(const FileChangeMes& change)
{
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    QString parentId;
    QString parentRel;
    // A rename stays in its folder, so the parent found through the old path is also the parent of
    // the new name.
    if (!ParentIdOf(parentId, parentRel, OldPathOf(change), change)) {
        IntakeLog(QStringLiteral("10.13    文件重命名出错  找不到父id "));
        return IntakeResult::Done;
    }
    const unsigned state = m_store.states().Select_TPersonalSyncFolderState_visible(parentId, 2, user, group, false);
    if (!SelectionLetsThrough(state, QStringLiteral("10.13 现不可能  重命名文件  路径没有同步信息 "),
                              QStringLiteral("10.13 出现不可能  重命名文件 在不同步中  ")))
        return IntakeResult::Done;
    // Looked up by the old name, since the record has not followed the rename yet. If no present
    // row has that name, there is nothing to rename and no number is taken.
    const QString fileId =
        m_store.files().Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(parentId, change.m_strOldName, 1, user, group);
    if (fileId.isEmpty())
        return IntakeResult::Done;
    const int sn = TakeSerial(user, group);
    if (sn == PersonalSyncStore::NoClientSn)
        return IntakeResult::NoSerial;
    checkedByTransaction(m_store.files().Update_TSyncFiles_c_name_c_sn(change.m_strName, sn, fileId, user, group));
    return IntakeResult::Done;
}

// ---- edits ----------------------------------------------------------------------------------

ChangeIntake::IntakeResult ChangeIntake::IntakeEditFile(const FileChangeMes& change)
{
    // Reached for reported edits and also from IntakeDeleteFile, when a file stands at a path that
    // was reported as deleted. The row must already exist: an edit of a file without a present row
    // is not turned into an addition.
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    const QString path = NewPathOf(change);
    const QFileInfo info(path);
    if (!info.exists()) {
        IntakeLog(QStringLiteral("9.17 文件不存在"));
        return IntakeResult::Done;
    }
    QString parentId;
    QString parentRel;
    if (!ParentIdOf(parentId, parentRel, path, change)) {
        IntakeLog(QStringLiteral("10.13 出错 文件编辑   父目录ID 查找不到 "));
        return IntakeResult::Done;
    }
    const unsigned state = m_store.states().Select_TPersonalSyncFolderState_visible(parentId, 2, user, group, false);
    if (!SelectionLetsThrough(state, QStringLiteral("10.13 现不可能  编辑文件  路径没有同步信息 "),
                              QStringLiteral("10.13 出现不可能  编辑文件 在不同步中  ")))
        return IntakeResult::Done;
    QString fileId;
    // Comes before the number is taken, so a file the engine replaced itself, or one whose content
    // matches the record, neither uses a number nor gets marked as edited.
    if (!PresentFileUnlessOwn(fileId, parentId, change, FileChange_Edit,
                              QStringLiteral("11.19 c_edit_down 11   two  Changecontent")))
        return IntakeResult::Done;
    IntakeLog(QStringLiteral("9.17 文件发生编辑 正确处理"));
    const int sn = TakeSerial(user, group);
    if (sn == PersonalSyncStore::NoClientSn)
        return IntakeResult::NoSerial;
    // Size and time come from the file as it is now, so several quick edits end with the row
    // describing the latest content seen. Each one that is recorded puts a newer change number on
    // the same row.
    checkedByTransaction(m_store.files().Update_TSyncFiles_LocalEdit(1, info.size(), info.size(), sn, modifiedSecs(info), fileId, user, group));
    return IntakeResult::Done;
}

// Removes a file's row directly, without a change number or a deletion mark, so no deletion is
// recorded for the service. User, group and root come from the caller and not from the store's
// current owner, and failures are logged but not reported back.
void ChangeIntake::DeleteFileRecordByPath(const QString& path, const QString& name, const QString& root,
                                          const QString& user, int group)
{
    QString parentId;
    if (!m_paths.Select_ParentFolderId_By_LocalPath(parentId, path, user, group, root)) {
        qCDebug(lcSyncPersonal).noquote() << QStringLiteral("10.13 删除文件出错 ， 文件找不到  父目录ID");
        return;
    }
    QString fileId;
    // The row is looked up by name and parent without asking for a particular c_status, unlike the
    // lookups for moves and renames. Finding none ends the call quietly.
    if (!m_store.files().Select_TSyncFiles_file_id_By_c_name_c_pid(fileId, parentId, name, user, group))
        return;
    if (!m_store.files().Delete_TSyncFiles_By_file_id(fileId, user, group))
        qCDebug(lcSyncPersonal).noquote() << QStringLiteral("在sql中删除文件不成功:") + fileId;
}
