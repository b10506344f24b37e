/*
 * Gives folders and files that sit on disk under a temporary name the name their staged row asks
 * for. SyncStepOne_4 reads the staged rows and passes them one by one to FinishParkedRow, which
 * wraps the disk renames and record updates of FinishParkedItem in a transaction. The planner
 * decides from facts about names, parent and disk whether a row is dropped, kept, or renamed, with
 * a holder of the wanted name moved aside first if need be. Own renames are noted as they happen,
 * so a failed transaction can take them back.
 */
#include "sync/personal/StoCParkedNames.h"

#include "platform/FileMover.h"
#include "store/CheckedByTransaction.h"
#include "store/SqlRunner.h"
#include "store/SqlTransaction.h"
#include "store/SyncStoreRules.h"
#include "sync/common/StoCPlanner.h"
#include "sync/personal/MySyncThread.h"
#include "sync/common/StoCRules.h"
#include "sync/personal/OwnWrites.h"
#include "sync/personal/PersonalSyncStore.h"
#include "sync/personal/StoCPlaces.h"

#include <QDebug>

using StoCRules::JoinPath;
using namespace StoCPlanner;

StoCParkedNames::StoCParkedNames(PersonalSyncStore& store, StoCPlaces& places, OwnWrites& writes,
                                 MySyncThread& engine)
    : m_store(store), m_places(places), m_writes(writes), m_engine(engine)
{
}

QString StoCParkedNames::StoCUser() const
{
    return m_places.StoCUser();
}

int StoCParkedNames::StoCGroup() const
{
    return m_places.StoCGroup();
}

void StoCParkedNames::SyncStepOne_4()
{
    m_places.StoCBeginPass(" 同步  StepOne_4  ");
    // Both lists are read before a row is handled, so a failed query ends the pass with disk and
    // records untouched.
    QList<QVariantList> fileRows;
    QList<QVariantList> folderRows;
    {
        SqlRunner::Lock lock;
        if (!m_store.Runner().QueryRows(
                QStringLiteral("SELECT file_id, temp_name, c_name, pid FROM TSync_Temp_FileName_StoC WHERE "
                               "user_number = ? AND group_number = ? ORDER BY id"),
                fileRows, { StoCUser(), StoCGroup() })
            || !m_store.Runner().QueryRows(
                QStringLiteral("SELECT folder_id, temp_name, c_name, pid FROM TSync_Temp_FolderName_StoC WHERE "
                               "user_number = ? AND group_number = ? ORDER BY id"),
                folderRows, { StoCUser(), StoCGroup() })) {
            qCDebug(lcPersonalSync) << "StepOne_4 读取临时名称表出错";
            return;
        }
    }
    // Relies on the column order shared by both SELECTs: id, temporary name, wanted name, parent
    // id.
    auto toRow = [](const QVariantList& v) {
        StoC_TempNameRow r;
        r.id = v.value(0).toString();
        r.temp_name = v.value(1).toString();
        r.c_name = v.value(2).toString();
        r.pid = v.value(3).toString();
        return r;
    };
    // Folders go first, so a file parked inside a parked folder is looked up after that folder has
    // had its turn.
    for (const QVariantList& v : qAsConst(folderRows))
        FinishParkedRow(toRow(v), false);
    for (const QVariantList& v : qAsConst(fileRows))
        FinishParkedRow(toRow(v), true);
}

void StoCParkedNames::FinishParkedRow(const StoC_TempNameRow& r, bool isFile)
{
    // The records follow the item's disk renames (and those of a holder set
    // aside), and the parked row ends, in one transaction. When a statement
    // fails the records keep the names they had and the parked row stays;
    // the renames made on disk are undone, so that disk and records agree
    // (see OwnWrites::UndoRenamesSince).
    SqlTransaction tx(m_store.Runner());
    if (!tx.isActive())
        return;
    // Taken before the first rename, so that undoing covers the holder's move aside as well as the
    // item's own rename.
    const OwnWrites::Mark mark = m_writes.NoteMark();
    // False keeps the parked row but does not cancel the transaction: if the holder was already
    // moved aside and the item's rename then failed, the holder's new name must still be committed
    // to match the disk.
    if (FinishParkedItem(r, isFile)) {
        if (isFile)
            checkedByTransaction(m_store.staging().Delete_TSync_Temp_FileName_StoC_By_file_id(r.id, StoCUser(), StoCGroup()));
        else
            checkedByTransaction(
                m_store.staging().Delete_TSync_Temp_FolderName_StoC_By_folder_id(StoCUser(), StoCGroup(), r.id));
    }
    if (tx.commitIfAllSucceeded())
        return;
    m_writes.UndoRenamesSince(mark);
    qCWarning(lcPersonalSync) << "a parked name's records not written, taken again next cycle:" << r.id;
}

// Counts up from 1 until a candidate is free on disk, among recorded folders and among recorded
// files with status 1. If 1 and 2 are taken in any of these, the name numbered 3 is returned. The
// records are asked too because a recorded name can be absent from disk.
QString StoCParkedNames::FreeNumberedName(const QString& parentId, const QString& parentRel, const QString& name)
{
    for (int k = 1;; ++k) {
        const QString candidate = StoCRules::NumberedName(name, k);
        if (!StoCRules::ExistsAt(m_places.StoCFull(JoinPath(parentRel, candidate)))
            && m_places.StoCFolderHolder(parentId, candidate).isEmpty()
            && m_store.files().Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(parentId, candidate, 1, StoCUser(),
                                                                          StoCGroup())
                   .isEmpty())
            return candidate;
    }
}

// Returns true when the parked row may be deleted, either because the item got its name or because
// the row is to be dropped.
bool StoCParkedNames::FinishParkedItem(const StoC_TempNameRow& r, bool isFile)
{
    ParkedFacts f;
    f.namesSafe = StoCRules::IsSafeName(r.c_name) && StoCRules::IsSafeName(r.temp_name);
    QString parentRel;
    if (f.namesSafe)
        f.parentPathKnown = m_places.StoCRelPath(r.pid, parentRel);
    const QString source = m_places.StoCFull(JoinPath(parentRel, r.temp_name));
    const QString target = m_places.StoCFull(JoinPath(parentRel, r.c_name));
    // Without usable names and a known parent the two paths have no meaning, so the disk is not
    // probed and the paths serve just for logging.
    if (f.namesSafe && f.parentPathKnown) {
        f.parkedExists = StoCRules::ExistsAt(source);
        f.targetExists = StoCRules::ExistsAt(target);
    }
    const ParkedAction action = PlanParked(f);
    switch (action) {
    case ParkedAction::DropRow:
        qCDebug(lcPersonalSync) << "临时名称记录不能使用或项目已不存在, 丢弃:" << r.id << source;
        return true;
    case ParkedAction::Keep:
        qCDebug(lcPersonalSync) << "10.12 临时名称 找不到父目录, 下次再试:" << r.id << r.pid;
        return false;
    case ParkedAction::AsideThenRename:
    case ParkedAction::Rename:
        break;
    }
    if (action == ParkedAction::AsideThenRename) {
        // Whatever holds the name is renamed aside to a numbered name; a
        // recorded holder gets that rename as a client change.
        const QString aside = FreeNumberedName(r.pid, parentRel, r.c_name);
        const QString asideRel = JoinPath(parentRel, aside);
        QString error;
        if (!FileMover::movePath(target, m_places.StoCFull(asideRel), &error)) {
            qCDebug(lcPersonalSync) << "重命名 错误  9.27  7686" << target << error;
            emit m_engine.sig_Log_From_mySync(QStringLiteral("Error 重命名失败, 下次再试: ") + target);
            return false;
        }
        // Noted after the move succeeded, so an undo does not try to reverse a rename that did not
        // happen.
        m_writes.NoteOwnRename(target, m_places.StoCFull(asideRel));
        // The disk has changed but the records have not, so the holder is still found under the
        // wanted name.
        const QString folderHolder = m_places.StoCFolderHolder(r.pid, r.c_name);
        if (HolderGoesAside(folderHolder, false, r.id, isFile)) {
            checkedByTransaction(m_store.folders().Update_TSyncFolders_c_name_c_sn(aside, m_store.serials().NextClientSn(), folderHolder, StoCUser(),
                                                    StoCGroup()));
            // Must come before the parked folder's own paths are moved to this prefix below;
            // otherwise entries of both folders would share it and could not be told apart.
            checkedByTransaction(m_store.folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(StoredFolderPath(JoinPath(parentRel, r.c_name)),
                                                              StoredFolderPath(asideRel), StoCUser(), StoCGroup()));
        }
        const QString fileHolder = m_store.files().Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(
            r.pid, r.c_name, 1, StoCUser(), StoCGroup());
        if (HolderGoesAside(fileHolder, true, r.id, isFile))
            checkedByTransaction(m_store.files().Update_TSyncFiles_c_name_c_sn(aside, m_store.serials().NextClientSn(), fileHolder, StoCUser(), StoCGroup()));
    }
    QString error;
    // On failure a holder already moved aside stays there.
    if (!FileMover::movePath(source, target, &error)) {
        qCDebug(lcPersonalSync) << "重命名 错误  9.27" << source << error;
        emit m_engine.sig_Log_From_mySync(QStringLiteral("Error 重命名失败, 下次再试: ") + source);
        return false;
    }
    m_writes.NoteOwnRename(source, target);
    if (isFile) {
        // Unlike the holder's rename, no new client serial is drawn here: the item just takes the
        // name its staged row carries.
        checkedByTransaction(m_store.files().Update_TSyncFiles_c_name(r.c_name, r.id, StoCUser(), StoCGroup()));
    } else {
        checkedByTransaction(m_store.folders().Update_TSyncFolders_c_name(r.c_name, r.id));
        const QString rel = JoinPath(parentRel, r.c_name);
        // Carries the entries below the folder along: with parent A, temporary name T and wanted
        // name N, a path under A/T becomes one under A/N.
        checkedByTransaction(m_store.folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(StoredFolderPath(JoinPath(parentRel, r.temp_name)),
                                                          StoredFolderPath(rel), StoCUser(), StoCGroup()));
        checkedByTransaction(m_store.folderMap().Replace_TSync_Folder_IdPath_Map(r.id, StoredFolderPath(rel), StoCUser(), StoCGroup()));
    }
    return true;
}
