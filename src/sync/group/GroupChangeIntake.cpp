/*
 * Turns the local changes reported for one group folder into rows of the group's sync store.
 * Incoming changes wait in a queue that a timer empties in short slices; each one then goes
 * through Record, which opens a transaction, lets Dispatch pick the handler for its kind, and
 * commits or rolls back. The handler's outcome decides what follows: Done ends the change, Park
 * keeps an addition whose parent folder has no id yet, and Retry keeps a change that could not be
 * written. DrainQueuedChanges tries the kept ones again, in an order that lets folders exist
 * before what lies in them. The group's change numbers are shared by all handlers and are put back
 * whenever a write is undone.
 */
#include "sync/group/GroupChangeIntake.h"

#include "core/RandInt.h"
#include "core/SyncFile_Info.h"
#include "core/SyncFolder_Info.h"
#include "core/ZelLog.h"
#include "store/CheckedByTransaction.h"
#include "store/SqlTransaction.h"
#include "store/SyncStoreRules.h"
#include "sync/group/GroupFolderRecovery.h"
#include "sync/group/GroupLocalPaths.h"
#include "sync/group/GroupSyncStore.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <optional>

namespace {

// noquote keeps Qt from putting the line in quotation marks and escaping characters in it.
void intakeLog(const QString& line)
{
    qCDebug(lcSyncGroup).noquote() << line;
}

void logLines(const QStringList& lines)
{
    for (const QString& line : lines)
        intakeLog(line);
}

// Folder states as the handlers use them: 0 means there is no sync information for the folder, 1
// means it is not synced, and 2 is what a folder made here is given.
bool isSelected(unsigned state)
{
    return SyncFolderStates::IsSelectedState(state);
}

// Whole seconds since 1970, counted in UTC, so the stored value does not depend on the machine's
// time zone. Fractions are dropped: 12.9 seconds is stored as 12.
int modifiedSecs(const QFileInfo& info)
{
    return int(info.lastModified().toUTC().toSecsSinceEpoch());
}

// A plain file or folder at the path (a link is neither).
bool isFileAt(const QString& path)
{
    // Made new on each call, so the answer comes from the disk as it is now and not from an
    // earlier cached look.
    const QFileInfo fi(path);
    // isFile follows a link and answers for its target, so a link to a file would pass without the
    // second test.
    return fi.isFile() && !fi.isSymLink();
}

bool isDirAt(const QString& path)
{
    const QFileInfo fi(path);
    // As with files, isDir answers for a link's target; the link itself has to be ruled out
    // separately.
    return fi.isDir() && !fi.isSymLink();
}

} // namespace

GroupChangeIntake::GroupChangeIntake(GroupSyncStore& store, const SyncSpace& space, GroupLocalPaths& paths,
                                     GroupFolderRecovery& recovery)
    : m_store(store), m_space(space), m_paths(paths), m_recovery(recovery)
{
}

// Defined here, where QTimer is a complete type: the unique_ptr that holds the timer needs that to
// delete it.
GroupChangeIntake::~GroupChangeIntake() = default;

// ---- the queue ------------------------------------------------------------------------

void GroupChangeIntake::slot_From_myWindow_FileChange__S2(const FileChangeMes& change)
{
    m_list_ChangeQueue.append(change);
    // The timer is made with the first change and belongs to the thread of that call, whose event
    // loop must run for it to fire. It is also the context of its own connection, so the lambda
    // that uses this cannot be called once the timer is gone.
    if (!m_pChangeTimer) {
        m_pChangeTimer = std::make_unique<QTimer>();
        QObject::connect(m_pChangeTimer.get(), &QTimer::timeout, m_pChangeTimer.get(),
                         [this] { Handle_Sig_fileWatcher_Group_FileChange(); });
    }
    // A running timer is left alone. Starting it again would begin its interval anew, and a steady
    // stream of changes could then put off the next tick again and again.
    if (!m_pChangeTimer->isActive())
        m_pChangeTimer->start(m_nTickMs);
}

void GroupChangeIntake::Handle_Sig_fileWatcher_Group_FileChange()
{
    QElapsedTimer spent;
    spent.start();
    // At least one change is handled per tick, whatever the budget, so the queue always gets
    // shorter. The time is looked at only between changes: with a budget of 20 ms and changes of
    // 15 ms each, the second still starts at 15 ms and the tick ends at about 30 ms.
    do {
        if (m_list_ChangeQueue.isEmpty())
            break;
        // The change leaves the queue before it is recorded. From here on RecordLocalChange has to
        // keep it in one of its own lists if it cannot be finished.
        RecordLocalChange(m_list_ChangeQueue.takeFirst());
    } while (spent.elapsed() < m_nTickBudgetMs);
    // An idle intake has no running timer; the next change that arrives starts it again.
    if (m_list_ChangeQueue.isEmpty() && m_pChangeTimer)
        m_pChangeTimer->stop();
}

bool GroupChangeIntake::ChangeTimerRunning() const
{
    return m_pChangeTimer && m_pChangeTimer->isActive();
}

// ---- recording ------------------------------------------------------------------------

void GroupChangeIntake::RecordLocalChange(FileChangeMes change)
{
    // Without a valid group number there are no rows the change could belong to, so it is dropped
    // here and not kept for a later try.
    if (m_space.group <= 0) {
        intakeLog(QStringLiteral("10.21 文件变化出错"));
        return;
    }
    // User, group and root are set from this intake's own space, whatever the report carried. The
    // later steps use these three as the key of the rows and as the base of relative paths.
    change.m_strUserNum = m_space.user;
    change.m_nGroupNum = m_space.group;
    change.m_strRootPath = m_space.root;
    // A change that could not be written waits, and the later ones wait
    // behind it: a rename must not be recorded before the add it renames.
    if (!m_vec_Retry.isEmpty()) {
        m_vec_Retry.append(change);
        return;
    }
    switch (Record(change, false)) {
    case Outcome::Park:
        // Only AddFolder and AddFile return Park, so both lists hold nothing but additions, which
        // is what ApplyLocalChange demands. They are kept apart so that folders can be tried
        // before files.
        if (change.m_FileType == FileObject_Dir)
            m_vec_PendingNewDirs.append(change);
        else
            m_vec_PendingNewFiles.append(change);
        break;
    case Outcome::Retry:
        m_vec_Retry.append(change);
        break;
    case Outcome::Done:
        break;
    }
}

void GroupChangeIntake::DrainQueuedChanges()
{
    // Retries go first and in their old order, then parked folders, then parked files. Recording a
    // folder gives it an id, which a file waiting below it needs: with folder a and file a/f.txt
    // both parked, the folder pass records a, and the file pass can then find its parent.
    QElapsedTimer clock;
    clock.start();
    while (!m_vec_Retry.isEmpty()) {
        const FileChangeMes change = m_vec_Retry.first();
        const Outcome r = Record(change, false);
        if (r == Outcome::Retry)
            break; // still not writable: the rest keeps its order
        // Removed only after Record has settled it, so a change that still cannot be written stays
        // at the head and holds back those behind it. A change that is now waiting for its parent
        // moves to the parked lists and no longer blocks the rest.
        m_vec_Retry.removeFirst();
        if (r == Outcome::Park) {
            if (change.m_FileType == FileObject_Dir)
                m_vec_PendingNewDirs.append(change);
            else
                m_vec_PendingNewFiles.append(change);
        }
    }
    for (QVector<FileChangeMes>* list : { &m_vec_PendingNewDirs, &m_vec_PendingNewFiles }) {
        // The index moves on only when the entry stays. After a removal the next entry has slid
        // into the same place: with three entries, taking out number 0 puts the old number 1
        // there. Each entry is tried once per call, and one that is kept waits for the next call.
        for (int i = 0; i < list->size();) {
            const FileChangeMes change = list->at(i);
            if (ApplyLocalChange(change, change.m_strUserNum, change.m_nGroupNum, change.m_strRootPath))
                list->removeAt(i);
            else
                ++i;
        }
    }
    intakeLog(QStringLiteral("消耗时间: ") + QString::number(clock.elapsed()));
}

bool GroupChangeIntake::ApplyLocalChange(const FileChangeMes& change, const QString& user, int group,
                                         const QString& root)
{
    // Parked changes can only be additions of a file or a folder. Anything else is refused before
    // a transaction is opened, and the false answer leaves it with the caller.
    if (change.m_FileChangeType != FileChange_Add
        || (change.m_FileType != FileObject_Dir && change.m_FileType != FileObject_File)) {
        intakeLog(QStringLiteral("10.12 这种情况是不可能的  35634"));
        return false;
    }
    FileChangeMes parked = change;
    parked.m_strUserNum = user;
    parked.m_nGroupNum = group;
    parked.m_strRootPath = root;
    // True means the caller may forget the change. Park and Retry both give false and keep it,
    // while Done also covers an addition that was dropped, for example because the file has
    // vanished in the meantime.
    return Record(parked, true) == Outcome::Done;
}

GroupChangeIntake::Outcome GroupChangeIntake::Record(const FileChangeMes& change, bool parked)
{
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    // Change numbers come from the group's serial row: without it nothing
    // is written and the change waits.
    if (!m_store.serials().HasSn(user, group) && !m_store.serials().Load_SyncGroupsSN(user, group)) {
        intakeLog(QStringLiteral("11.19 重大错误 SyncGroupsSN 无法载入, 变化保留到下次: ") + NewPathOf(change));
        return Outcome::Retry;
    }
    qCDebug(lcSyncGroup) << "local change:" << int(change.m_FileType) << int(change.m_FileChangeType)
                         << change.m_strOldDirPath << change.m_strOldName << "->" << change.m_strDirPath
                         << change.m_strName;
    // The group's number row as it was before this change. The handlers draw numbers from the
    // loaded row, and a database rollback does not touch that copy, so it has to be put back by
    // hand further down.
    const std::optional<SyncSn_Info> before = m_store.serials().Sn(user, group);
    SqlTransaction tx(m_store.Runner());
    if (!tx.isActive()) {
        intakeLog(QStringLiteral("本地变化写入未能开始, 保留到下次: ") + NewPathOf(change));
        return Outcome::Retry;
    }
    Outcome r = Dispatch(change, parked);
    if (r == Outcome::Retry) {
        // A handler asks for Retry when a lookup failed or no number was to be had; what it wrote
        // before that must not stay. Park and Done both go on to the commit, which for Park has no
        // writes to keep.
        tx.rollback();
    } else if (!tx.commitIfAllSucceeded()) {
        // The handlers do not look at the results of most of their writes and return Done all the
        // same. This is where a failed write turns that Done into a Retry, so the change is not
        // lost.
        intakeLog(QStringLiteral("本地变化写入失败, 已回滚, 下次同步重做: ") + NewPathOf(change));
        r = Outcome::Retry;
    }
    // Covers both ways into Retry, the handler's own and the failed commit. If the change had
    // drawn number 42 after 41, the row is back at 41 and the next attempt draws 42 again, leaving
    // no gap for a change that was never stored.
    if (r == Outcome::Retry)
        m_store.serials().RestoreSn(user, group, before);
    return r;
}

GroupChangeIntake::Outcome GroupChangeIntake::Dispatch(const FileChangeMes& change, bool parked)
{
    // Kinds and types that have no handler end as Done: they write nothing and must not block the
    // lists. The same holds for an edit of a folder, since only files have content to record.
    const bool folder = change.m_FileType == FileObject_Dir;
    if (!folder && change.m_FileType != FileObject_File)
        return Outcome::Done;
    switch (change.m_FileChangeType) {
    case FileChange_Add:
        return folder ? AddFolder(change, parked) : AddFile(change, parked);
    case FileChange_Delete:
        return folder ? DeleteFolder(change) : DeleteFile(change);
    case FileChange_Move:
        return folder ? MoveFolder(change) : MoveFile(change);
    case FileChange_Rename:
        return folder ? RenameFolder(change) : RenameFile(change);
    case FileChange_Edit:
        return folder ? Outcome::Done : EditFile(change);
    default:
        return Outcome::Done;
    }
}

// ---- helpers ----------------------------------------------------------------------------

QString GroupChangeIntake::NewPathOf(const FileChangeMes& change)
{
    return change.m_strDirPath + QLatin1Char('/') + change.m_strName;
}

QString GroupChangeIntake::Relative(const QString& path, const FileChangeMes& change)
{
    // Only the group folder's own items: the folder itself, or anything
    // outside it, converts to nothing.
    const QString rel = GroupLocalPaths::ToRelativePath(path, change.m_strRootPath);
    // The root converts to a single slash, which is turned into the empty text here so that
    // callers have one test for both cases they must ignore.
    return rel == QLatin1String("/") ? QString() : rel;
}

bool GroupChangeIntake::ParentIdOf(QString& parentId, const QString& path, const FileChangeMes& change)
{
    // Takes the path of the item itself, not that of its folder. False means the parent has no id:
    // additions then wait, because the parent may still be recorded, while the other kinds of
    // change are dropped.
    return m_paths.Select_ParentFolderId_By_LocalPath(parentId, path, change.m_strUserNum, change.m_nGroupNum,
                                                      change.m_strRootPath);
}

unsigned GroupChangeIntake::FolderState(const QString& folderId, int scope, const FileChangeMes& change)
{
    // The scope picks one of two states kept per folder: the handlers ask with 1 for changes of
    // folders and with 2 for changes of files. A folder made here gets a row for each.
    return m_store.states().Select_TPersonalSyncFolderState_visible(folderId, scope, change.m_strUserNum,
                                                                   change.m_nGroupNum);
}

int GroupChangeIntake::TakeSerial(const QString& user, int group)
{
    // The handlers call this after all checks that can drop a change, so a dropped change uses up
    // no number. On NoClientSn they return Retry before any row is written.
    const int sn = m_store.serials().NextClientSnOf(user, group);
    if (sn == SyncSerials::NoClientSn)
        intakeLog(QStringLiteral("11.19 重大错误 没有变化编号, 不写入"));
    return sn;
}

QString GroupChangeIntake::NewTempId(bool folder, const QString& user, int group)
{
    const QString prefix = folder ? QStringLiteral("client_temp_DirId_") : QStringLiteral("client_temp_FileId_");
    for (;;) {
        int n = 0;
        // When set, m_draw replaces the random numbers. It has to give a new number sooner or
        // later, because the loop runs until an id is free.
        if (m_draw) {
            n = m_draw();
        } else {
            const int a = RandInt(100, 999);
            const int b = RandInt(100, 999);
            const int c = RandInt(0, 999);
            // Puts the three parts side by side as nine digits: 123, 456 and 7 give 123456007. The
            // first part is at least 100, so the length never changes, and the largest value,
            // 999999999, fits an int.
            n = a * 1000000 + b * 1000 + c;
        }
        const QString id = prefix + QString::number(n);
        if (m_map_TempIds.contains(id))
            continue;
        // Noted before the rows are searched, so an id that turns out to be taken is not looked up
        // a second time. Ids given to a change that is rolled back stay noted as well; its next
        // attempt draws another.
        m_map_TempIds.insert(id, 1);
        // An id of an earlier run may still key a row; taking it again would
        // overwrite that row.
        QString unused;
        const bool inRows = folder
            ? m_store.folders().Select_TSyncFolders_c_pid_By_folder_id(unused, id, user, group)
            : m_store.files().Select_TSyncFiles_c_pid_By_file_id(unused, id, user, group);
        if (!inRows)
            return id;
    }
}

bool GroupChangeIntake::TakeOwnWriteMark(const QString& fileId, int mark, const FileChangeMes& change,
                                         const char* line)
{
    // The mark tells that the sync engine itself wrote the file, so the report about it is no
    // change by the user. It is good for one report: it is cleared below, and the next report of
    // the same file is recorded normally. True tells the caller to stop.
    if (mark != OwnWriteMark)
        return false;
    intakeLog(QString::fromUtf8(line));
    if (!m_store.files().Update_TSyncFiles_c_edit_down(NoOwnWriteMark, fileId, change.m_strUserNum,
                                                      change.m_nGroupNum))
        intakeLog(QStringLiteral("11.19 update TSyncFiles c_edit_down  失败 比较严重  fileID: ") + fileId);
    return true;
}

// ---- additions ----------------------------------------------------------------------------

GroupChangeIntake::Outcome GroupChangeIntake::AddFolder(const FileChangeMes& change, bool)
{
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    const QString path = NewPathOf(change);
    const QString rel = Relative(path, change);
    if (rel.isEmpty())
        return Outcome::Done;
    // A folder that is gone again by the time its addition is handled gets no row.
    if (!isDirAt(path)) {
        intakeLog(QStringLiteral("11.12  新增文件夹不存在 : ") + path);
        return Outcome::Done;
    }
    // The path already has a selected state, so the folder was set up by the sync itself and its
    // rows exist. A second row under a temporary id would make the same folder look new.
    if (isSelected(m_store.states().Select_TPersonalSyncFolderState_visible_By_Path(rel, 1, user, group))) {
        intakeLog(QStringLiteral("新增文件夹在 同步 中 , 认为这个 刚设置同步 文件夹 , 刚创建"));
        return Outcome::Done;
    }
    QString parentId;
    // The parent has no id yet, and c_pid cannot be filled without one. The addition waits until
    // the parent's own row is written.
    if (!ParentIdOf(parentId, path, change))
        return Outcome::Park;
    const unsigned parentState = FolderState(parentId, 1, change);
    if (parentState == 1) {
        intakeLog(QStringLiteral("10.13 出现不可能1  -1 父文件夹 不同步 "));
        return Outcome::Done;
    }
    if (parentState == 0) {
        intakeLog(QStringLiteral("10.13 出现不可能1  -2 父文件夹id 存在 ，没有同步信息 "));
        return Outcome::Done;
    }
    bool exists = false;
    // The return value tells whether the query worked, and exists carries the answer. Taking a
    // failed query for "no such row" would add a second row for a folder that is already known.
    if (!m_store.folders().Select_TSyncFolders_id_By_c_name_c_pid(exists, change.m_strName, parentId, user, group))
        return Outcome::Retry;
    if (exists) {
        // Made again where a deleted folder of the name still has its row.
        const QString deleted = m_store.folders().Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(
            parentId, change.m_strName, 2);
        const QString present = m_store.folders().Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(
            parentId, change.m_strName, 1);
        // Only a deleted row with an id that is not a temporary one is brought back, and only if
        // no present row has the name. In the other cases the existing row stands and nothing is
        // written.
        if (present.isEmpty() && !deleted.isEmpty() && !GroupFolderRecovery::IsTempFolderId(deleted))
            return ReviveFolder(deleted, rel, change);
        return Outcome::Done;
    }
    const QString id = NewTempId(true, user, group);
    const int sn = TakeSerial(user, group);
    if (sn == SyncSerials::NoClientSn)
        return Outcome::Retry;
    SyncFolder_Info row;
    row.folder_id = id;
    row.c_name = change.m_strName;
    row.c_pid = parentId;
    row.c_status = 1;
    row.s_status = -1;
    row.c_sn = sn;
    row.s_level = Path_Level(GroupLocalPaths::GetParentPath(rel));
    checkedByTransaction(m_store.folders().Replace_TSyncFolders(row, user, group));
    (void)m_store.states().Replace_TPersonalSyncFolderState(id, 1, 2, user, group);
    (void)m_store.states().Replace_TPersonalSyncFolderState(id, 2, 2, user, group);
    // Map keys are a colon followed by the relative path, and every lookup builds them the same
    // way. Without this entry a later delete, move or rename of the folder could not find its id.
    checkedByTransaction(m_store.folderMap().Replace_TSync_Folder_IdPath_Map(id, QLatin1Char(':') + rel, user, group));
    return Outcome::Done;
}

GroupChangeIntake::Outcome GroupChangeIntake::ReviveFolder(const QString& folderId, const QString& relative,
                                                           const FileChangeMes& change)
{
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    intakeLog(QStringLiteral("删除的文件夹又被创建, 恢复记录: ") + folderId);
    // The folder keeps its old id, so rows that name it as parent stay valid. Status, both states,
    // path entry and the staged deletion change in the one transaction of Record: either the
    // folder is back as a whole or the deletion still stands.
    const int sn = TakeSerial(user, group);
    if (sn == SyncSerials::NoClientSn)
        return Outcome::Retry;
    (void)m_store.folders().Update_TSyncFolders_c_status_c_sn(1, sn, folderId, user, group);
    (void)m_store.states().Replace_TPersonalSyncFolderState(folderId, 1, 2, user, group);
    (void)m_store.states().Replace_TPersonalSyncFolderState(folderId, 2, 2, user, group);
    checkedByTransaction(m_store.folderMap().Replace_TSync_Folder_IdPath_Map(folderId, QLatin1Char(':') + relative, user, group));
    // The deletion is not sent any more.
    (void)m_store.staging().Delete_TSync_folder_tempForClient_CtoS_By_folder_id(folderId, user, group);
    (void)m_store.staging().Delete_TSync_folder_del_tempforclient_CtoS_By_folder_id(folderId, user, group);
    return Outcome::Done;
}

GroupChangeIntake::Outcome GroupChangeIntake::AddFile(const FileChangeMes& change, bool parked)
{
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    const QString path = NewPathOf(change);
    const QString rel = Relative(path, change);
    if (rel.isEmpty())
        return Outcome::Done;
    const QFileInfo info(path);
    if (!isFileAt(path)) {
        intakeLog((parked ? QStringLiteral("11.12  新增文件不存在 2 : ") : QStringLiteral("11.12  新增文件不存在  1 :"))
                  + path);
        return Outcome::Done;
    }
    QString parentId;
    if (!ParentIdOf(parentId, path, change))
        return Outcome::Park;
    const unsigned parentState = FolderState(parentId, 2, change);
    if (parentState == 1 || parentState == 0) {
        // A parked file is taken on all the same: its folder was made here
        // after it.
        if (parked) {
            intakeLog(parentState == 1 ? QStringLiteral("11.12  10.13 出现不可能  增加文件 在不同步中  ")
                                       : QStringLiteral("11.12   10.13 现不可能  增加文件  路径没有同步信息 "));
        } else {
            intakeLog(parentState == 1 ? QStringLiteral("10.13 出现不可能  增加文件 在不同步中  ")
                                       : QStringLiteral("10.13 现不可能  增加文件  路径没有同步信息 "));
            return Outcome::Done;
        }
    }
    bool found = false;
    QString anyId;
    int anyMark = 0;
    // First a search by name and parent, whatever the row's status. As with folders, false means
    // the query failed and the change is tried again; found tells whether there is a row.
    if (!m_store.files().Select_TSyncFiles_id_file_id_c_edit_down_By_c_name_c_pid(found, anyId, anyMark,
                                                                                change.m_strName, parentId, user,
                                                                                group)) {
        intakeLog(QStringLiteral("9.16 重大sql错误"));
        return Outcome::Retry;
    }
    if (found) {
        // The name's present row, else its deleted one (a lookup that finds
        // none answers false).
        QString liveId;
        int liveMark = NoOwnWriteMark;
        QString deletedId;
        int deletedMark = NoOwnWriteMark;
        if (!m_store.files().Select_TSyncFiles_file_id_c_edit_down_By_c_name_c_pid_c_status(
                liveId, liveMark, parentId, change.m_strName, 1, user, group))
            liveId.clear();
        if (liveId.isEmpty()
            && !m_store.files().Select_TSyncFiles_file_id_c_edit_down_By_c_name_c_pid_c_status(
                deletedId, deletedMark, parentId, change.m_strName, 2, user, group))
            deletedId.clear();
        // Three cases meet here. With a present row the file is already known. With neither a
        // present nor a deleted row, the one found has some other status and is left as it is.
        // Only a deleted row without a present one goes on to be revived.
        if (!liveId.isEmpty() || deletedId.isEmpty()) {
            intakeLog(QStringLiteral("11.19 新增文件  sql 中存在 ，不处理"));
            const QString id = liveId.isEmpty() ? anyId : liveId;
            // The answer does not matter, since the change ends here either way; the call is made
            // to use up the mark. Left in place, it would swallow the user's next real edit of the
            // file.
            TakeOwnWriteMark(id, liveId.isEmpty() ? anyMark : liveMark, change,
                             parked ? "11.19 c_edit_down 11   Three  Add" : "11.19 c_edit_down 11   Three  Add 2");
            return Outcome::Done;
        }
        // Deleted here and made again under the same name before (or after)
        // the deletion went up: the same file, with new content.
        if (TakeOwnWriteMark(deletedId, deletedMark, change, "11.19 c_edit_down 11   Three  Add 2"))
            return Outcome::Done;
        return ReviveFile(deletedId, path, change);
    }
    intakeLog(parked ? QStringLiteral("9.16 文件新增  111") : QStringLiteral("9.16 文件新增  222"));
    const QString id = NewTempId(false, user, group);
    intakeLog(QStringLiteral("Client_New_AddID:  ") + id);
    const int sn = TakeSerial(user, group);
    if (sn == SyncSerials::NoClientSn)
        return Outcome::Retry;
    SyncFile_Info row;
    row.file_id = id;
    row.c_name = change.m_strName;
    row.c_pid = parentId;
    row.c_status = 1;
    row.c_version = 0;
    row.s_status = -1;
    row.s_version = -1;
    row.c_edit = 2;
    row.s_file_size = info.size();
    row.c_file_size = info.size();
    // One more than the level of the parent path. A folder's row stores the level of its parent
    // path without the addition.
    row.c_level = Path_Level(GroupLocalPaths::GetParentPath(rel)) + 1;
    row.c_sn = sn;
    row.c_last_modify_time = modifiedSecs(info);
    row.c_edit_down = NoOwnWriteMark;
    (void)m_store.files().Replace_TSyncFiles(row, user, group);
    return Outcome::Done;
}

GroupChangeIntake::Outcome GroupChangeIntake::ReviveFile(const QString& fileId, const QString& path,
                                                         const FileChangeMes& change)
{
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    const QFileInfo info(path);
    intakeLog(QStringLiteral("删除的文件又被创建, 恢复记录: ") + fileId);
    // One number serves both updates below, the return to present and the new content, because
    // together they are a single change of the file.
    const int sn = TakeSerial(user, group);
    if (sn == SyncSerials::NoClientSn)
        return Outcome::Retry;
    (void)m_store.files().Update_TSyncFiles_c_status_c_sn(1, sn, fileId, user, group);
    // The service has the file (a deleted row of a temporary id is gone):
    // its content goes up as an edit of it.
    (void)m_store.files().Update_TSyncFiles_LocalEdit(1, info.size(), sn, modifiedSecs(info), fileId, user, group);
    // The staged deletion is not sent any more.
    (void)m_store.staging().Delete_TSync_file_tempForClient_CtoS_By_file_id(fileId, user, group);
    return Outcome::Done;
}

// ---- deletions -----------------------------------------------------------------------------

GroupChangeIntake::Outcome GroupChangeIntake::DeleteFolder(const FileChangeMes& change)
{
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    const QString rel = Relative(NewPathOf(change), change);
    if (rel.isEmpty())
        return Outcome::Done;
    // A folder stands at the name again: the report is older than the disk.
    if (isDirAt(NewPathOf(change))) {
        intakeLog(QStringLiteral("删除的文件夹仍在原处, 不记为删除: ") + NewPathOf(change));
        return Outcome::Done;
    }
    // No entry for the path means the folder was never recorded or its entry is already gone, so
    // there is nothing to delete.
    QString folderId;
    if (!m_store.folderMap().Select_TSync_Folder_IdPath_Map_folder_id_By_path(folderId, QLatin1Char(':') + rel, user,
                                                                             group))
        return Outcome::Done;
    const unsigned state = FolderState(folderId, 1, change);
    if (state == 0)
        intakeLog(QStringLiteral("10.13 出现不可能1  删除的文件夹 没有同步信息 "));
    // The state goes along even when it is 0, which is only logged above. The handler reports Done
    // without a result of its own; a failed write shows when Record commits.
    m_recovery.DeleteDirRecursive(folderId, int(state), user, group);
    return Outcome::Done;
}

GroupChangeIntake::Outcome GroupChangeIntake::DeleteFile(const FileChangeMes& change)
{
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    const QString path = NewPathOf(change);
    if (Relative(path, change).isEmpty())
        return Outcome::Done;
    // A file stands at the name again (the engine's swap of two names
    // through a temporary one, or a file put back): the report is older
    // than the disk, and the file at the name is not deleted.
    if (isFileAt(path)) {
        intakeLog(QStringLiteral("删除的文件仍在原处, 不记为删除: ") + path);
        return Outcome::Done;
    }
    QString parentId;
    if (!ParentIdOf(parentId, path, change)) {
        intakeLog(QStringLiteral("10.13 删除文件出错 ， 文件找不到  父目录ID"));
        return Outcome::Done;
    }
    QString fileId;
    int mark = NoOwnWriteMark;
    // Only a present row counts. A row already marked deleted keeps its number and is not deleted
    // a second time.
    if (!m_store.files().Select_TSyncFiles_file_id_c_edit_down_By_c_name_c_pid_c_status(fileId, mark, parentId,
                                                                                      change.m_strName, 1, user, group)
        || fileId.isEmpty())
        return Outcome::Done;
    if (TakeOwnWriteMark(fileId, mark, change, "11.19 c_edit_down 11   one delete"))
        return Outcome::Done;
    // A temporary id was made on this machine and is not yet the service's, so there is no
    // deletion to pass on. The row is simply removed, and no change number is taken.
    if (GroupFolderRecovery::IsTempFileId(fileId)) {
        checkedByTransaction(m_store.files().Delete_TSyncFiles_By_file_id(fileId, user, group));
        return Outcome::Done;
    }
    const unsigned state = FolderState(parentId, 2, change);
    if (isSelected(state)) {
        const int sn = TakeSerial(user, group);
        if (sn == SyncSerials::NoClientSn)
            return Outcome::Retry;
        // The row stays, marked 2 for deleted and with a new number, so that the deletion can
        // still be sent. It is also the row AddFile finds if a file of that name appears again.
        checkedByTransaction(m_store.files().Update_TSyncFiles_c_status_c_sn(2, sn, fileId, user, group));
    } else if (state == 1) {
        // In a folder that is not synced the deletion concerns nobody else, so the row goes
        // without a trace.
        checkedByTransaction(m_store.files().Delete_TSyncFiles_By_file_id(fileId, user, group));
    } else if (state == 0) {
        intakeLog(QStringLiteral("10.13 出现错误  删除文件  路径没有同步信息 "));
    }
    return Outcome::Done;
}

// ---- moves and renames ---------------------------------------------------------------------

GroupChangeIntake::Outcome GroupChangeIntake::MoveFolder(const FileChangeMes& change)
{
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    // A move keeps the name and changes the folder, so the old path is the old folder with the
    // current name. The rename handlers do the reverse: same folder, old name.
    const QString oldPath = change.m_strOldDirPath + QLatin1Char('/') + change.m_strName;
    const QString newPath = NewPathOf(change);
    const QString oldRel = Relative(oldPath, change);
    const QString newRel = Relative(newPath, change);
    if (oldRel.isEmpty() || newRel.isEmpty())
        return Outcome::Done;
    QString folderId;
    QString parentId;
    const bool found1 = m_store.folderMap().Select_TSync_Folder_IdPath_Map_folder_id_By_path(
        folderId, QLatin1Char(':') + oldRel, user, group);
    const bool found2 = ParentIdOf(parentId, newPath, change);
    if (!found1 || !found2) {
        intakeLog(QStringLiteral("10.13 出现 移动 原文件夹  和 目标文件夹未找到  3694 需要处理"));
        return Outcome::Done;
    }
    const unsigned s1 = FolderState(folderId, 1, change);
    const unsigned s2 = FolderState(parentId, 1, change);
    // Both ends must be synced, the moved folder itself and the folder it goes into. Otherwise the
    // rows stay as they are and only the log tells which end was at fault.
    if (!isSelected(s1) || !isSelected(s2)) {
        const QString head = QStringLiteral("10.13  出现不可能的情况, 文件夹移动   369841");
        logLines(SyncFolderStates::RefusedMoveLines(
            s1, s2,
            { head, QStringLiteral("源文件夹ID能找到，但不同步"), QStringLiteral("源文件夹ID能找到，但同步信息找不到"),
              QStringLiteral("移动目标文件夹 ID能找到，但不同步"),
              QStringLiteral("移动目标文件夹 ID能找到，但同步信息找不到"), head }));
        return Outcome::Done;
    }
    const int sn = TakeSerial(user, group);
    if (sn == SyncSerials::NoClientSn)
        return Outcome::Retry;
    (void)m_store.folders().Update_TSyncFolders_c_pid_c_sn(parentId, sn, folderId, user, group);
    // Changes the entries of everything below the folder too: a move from /a/x to /b/x turns
    // :/a/x/y into :/b/x/y. The rows of the items inside need no update, because they name their
    // parent by id and that id stays.
    checkedByTransaction(m_store.folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(QLatin1Char(':') + oldRel,
                                                                  QLatin1Char(':') + newRel, user, group));
    return Outcome::Done;
}

GroupChangeIntake::Outcome GroupChangeIntake::MoveFile(const FileChangeMes& change)
{
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    const QString oldPath = change.m_strOldDirPath + QLatin1Char('/') + change.m_strName;
    const QString newPath = NewPathOf(change);
    if (Relative(oldPath, change).isEmpty() || Relative(newPath, change).isEmpty())
        return Outcome::Done;
    QString oldParent;
    QString newParent;
    // Both parents are looked up before either result is judged, so that the log names each one
    // that is missing.
    const bool oldFound = ParentIdOf(oldParent, oldPath, change);
    const bool newFound = ParentIdOf(newParent, newPath, change);
    if (!oldFound)
        intakeLog(QStringLiteral("10.13 文件 移动 找不到  原 父ID"));
    if (!newFound)
        intakeLog(QStringLiteral("10.13  文件移动，找不到 目标 父ID "));
    if (!oldFound || !newFound)
        return Outcome::Done;
    const QString live =
        m_store.files().Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(oldParent, change.m_strName, 1, user, group);
    // Without a present row under the old parent there is nothing to move. The second lookup only
    // serves the log, to tell a file already marked deleted from one that is not known.
    if (live.isEmpty()) {
        if (!m_store.files()
                 .Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(oldParent, change.m_strName, 2, user, group)
                 .isEmpty())
            intakeLog(QStringLiteral(" 移动的文件已标记删除 "));
        return Outcome::Done;
    }
    const unsigned s1 = FolderState(oldParent, 2, change);
    const unsigned s2 = FolderState(newParent, 2, change);
    if (!isSelected(s1) || !isSelected(s2)) {
        const QString head = QStringLiteral("10.13  出现不可能的情况, 文件移动   356641");
        logLines(SyncFolderStates::RefusedMoveLines(
            s1, s2,
            { head, QStringLiteral(" 文件移动 文件PID能找到， 但不同步"),
              QStringLiteral(" 文件移动 文件PID能找到， 但同步信息找不到"),
              QStringLiteral(" 文件移动  目标文件夹 ID能找到，但不同步"),
              QStringLiteral(" 文件移动  目标文件夹 ID能找到，但同步信息找不到"), head }));
        return Outcome::Done;
    }
    // Only the parent id and the number change. The path map is left alone, since entries are
    // written there for folders only.
    const int sn = TakeSerial(user, group);
    if (sn == SyncSerials::NoClientSn)
        return Outcome::Retry;
    (void)m_store.files().Update_TSyncFiles_c_pid_c_sn(newParent, sn, live, user, group);
    return Outcome::Done;
}

GroupChangeIntake::Outcome GroupChangeIntake::RenameFolder(const FileChangeMes& change)
{
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    const QString oldPath = change.m_strDirPath + QLatin1Char('/') + change.m_strOldName;
    const QString oldRel = Relative(oldPath, change);
    const QString newRel = Relative(NewPathOf(change), change);
    if (oldRel.isEmpty() || newRel.isEmpty())
        return Outcome::Done;
    // The new name is gone and a folder stands at the old one again (the
    // engine's swap of two names through a temporary one): the report is
    // older than the disk, and the folder now at the old name is another.
    if (!isDirAt(NewPathOf(change)) && isDirAt(oldPath)) {
        intakeLog(QStringLiteral("重命名的文件夹已不在新名称处, 原名称处另有文件夹, 不记为重命名: ") + oldPath);
        return Outcome::Done;
    }
    const QString oldKey = QLatin1Char(':') + oldRel;
    QString folderId;
    // No entry under the old path may mean that the sync renamed the folder itself and has already
    // stored the new path. The report then has nothing left to do.
    if (!m_store.folderMap().Select_TSync_Folder_IdPath_Map_folder_id_By_path(folderId, oldKey, user, group)) {
        intakeLog(QStringLiteral("找不到文件夹Id   可能 是 云盘到客户端更新 query_OldPath: ") + oldKey
                  + QStringLiteral("  m_str_UserNumber_s2: ") + user + QStringLiteral("m_n_GroupNum_s2:  ")
                  + QString::number(group));
        return Outcome::Done;
    }
    const unsigned state = FolderState(folderId, 1, change);
    if (state == 1) {
        intakeLog(QStringLiteral("10.13 文件夹 重命名 出现错误  文件夹不同步"));
        return Outcome::Done;
    }
    if (state == 0) {
        intakeLog(QStringLiteral("10.13 文件夹 重命名 出现错误  文件夹同步信息查不到"));
        return Outcome::Done;
    }
    const int sn = TakeSerial(user, group);
    if (sn == SyncSerials::NoClientSn)
        return Outcome::Retry;
    // The name in the folder's row and the path entries must change together. If only the row
    // changed, later reports with the new path would find no id.
    checkedByTransaction(m_store.folders().Update_TSyncFolders_c_name_c_sn(change.m_strName, sn, folderId, user, group));
    checkedByTransaction(m_store.folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(oldKey, QLatin1Char(':') + newRel, user, group));
    return Outcome::Done;
}

GroupChangeIntake::Outcome GroupChangeIntake::RenameFile(const FileChangeMes& change)
{
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    const QString oldPath = change.m_strDirPath + QLatin1Char('/') + change.m_strOldName;
    if (Relative(oldPath, change).isEmpty() || Relative(NewPathOf(change), change).isEmpty())
        return Outcome::Done;
    QString parentId;
    // The old path serves for the lookup, but both names lie in the same folder, so the parent is
    // the same for either.
    if (!ParentIdOf(parentId, oldPath, change)) {
        intakeLog(QStringLiteral("10.13    文件重命名出错  找不到父id "));
        return Outcome::Done;
    }
    const unsigned state = FolderState(parentId, 2, change);
    if (state == 1) {
        intakeLog(QStringLiteral("10.13 出现不可能  重命名文件 在不同步中  "));
        return Outcome::Done;
    }
    if (state == 0) {
        intakeLog(QStringLiteral("10.13 现不可能  重命名文件  路径没有同步信息 "));
        return Outcome::Done;
    }
    // The row is sought under the old name. If none is present there, the file was never recorded
    // or its row already has the new name, and the report is dropped.
    const QString fileId = m_store.files().Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(
        parentId, change.m_strOldName, 1, user, group);
    if (fileId.isEmpty())
        return Outcome::Done;
    const int sn = TakeSerial(user, group);
    if (sn == SyncSerials::NoClientSn)
        return Outcome::Retry;
    // A rename touches the name and the number only; size, time and edit fields stay, so it does
    // not count as new content.
    checkedByTransaction(m_store.files().Update_TSyncFiles_c_name_c_sn(change.m_strName, sn, fileId, user, group));
    return Outcome::Done;
}

// ---- edits ----------------------------------------------------------------------------------

GroupChangeIntake::Outcome GroupChangeIntake::EditFile(const FileChangeMes& change)
{
    const QString& user = change.m_strUserNum;
    const int group = change.m_nGroupNum;
    const QString path = NewPathOf(change);
    if (Relative(path, change).isEmpty())
        return Outcome::Done;
    const QFileInfo info(path);
    // The file can vanish between the edit and its handling. Nothing is recorded then, as there is
    // no size or time to store.
    if (!isFileAt(path)) {
        intakeLog(QStringLiteral("9.17 文件不存在"));
        return Outcome::Done;
    }
    QString parentId;
    if (!ParentIdOf(parentId, path, change)) {
        intakeLog(QStringLiteral("10.13 出错 文件编辑   父目录ID 查找不到 "));
        return Outcome::Done;
    }
    const unsigned state = FolderState(parentId, 2, change);
    if (state == 1) {
        intakeLog(QStringLiteral("10.13 出现不可能  编辑文件 在不同步中  "));
        return Outcome::Done;
    }
    if (state == 0) {
        intakeLog(QStringLiteral("10.13 现不可能  编辑文件  路径没有同步信息 "));
        return Outcome::Done;
    }
    QString fileId;
    int mark = NoOwnWriteMark;
    if (!m_store.files().Select_TSyncFiles_file_id_c_edit_down_By_c_name_c_pid_c_status(fileId, mark, parentId,
                                                                                      change.m_strName, 1, user, group)
        || fileId.isEmpty())
        return Outcome::Done;
    // An edit report caused by the engine's own write ends here. Recorded as a local edit, the
    // content that just came down would be sent up again.
    if (TakeOwnWriteMark(fileId, mark, change, "11.19 c_edit_down 11   two  Changecontent"))
        return Outcome::Done;
    intakeLog(QStringLiteral("9.17 文件发生编辑 正确处理"));
    // The content itself is not read or compared: each report that gets this far counts as an
    // edit, and the row takes the size and time the file has now. Two quick saves therefore take
    // two numbers, and the later values stand.
    const int sn = TakeSerial(user, group);
    if (sn == SyncSerials::NoClientSn)
        return Outcome::Retry;
    (void)m_store.files().Update_TSyncFiles_LocalEdit(1, info.size(), sn, modifiedSecs(info), fileId, user, group);
    return Outcome::Done;
}
