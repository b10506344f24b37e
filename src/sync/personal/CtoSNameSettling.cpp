#include "sync/personal/CtoSNameSettling.h"

#include "store/CheckedByTransaction.h"
#include "store/SqlTransaction.h"
#include "sync/common/SyncSpace.h"
#include "sync/personal/MySyncThread.h"
#include "sync/personal/OwnWrites.h"
#include "sync/personal/PersonalSyncStore.h"

#include <QDebug>

#include <optional>

CtoSNameSettling::CtoSNameSettling(PersonalSyncStore& store, const SyncSpace& space, MySyncThread& engine)
    : m_store(store), m_space(space), m_engine(engine)
{
}

int CtoSNameSettling::TakeCtoSSerial()
{
    return m_store.serials().NextClientSn();
}

bool CtoSNameSettling::LocalNameTaken(bool folder, const QString& parentId, const QString& name, const QString& itemId)
{
    if (m_store.upload().PresentNameTakenByOther(folder, parentId, name, itemId, m_store.OwnUser(), m_store.OwnGroup()))
        return true;
    return folder ? m_engine.Parts().Paths().LocalDirExists(parentId, name) : m_engine.Parts().Paths().LocalFileExists(parentId, name);
}

bool CtoSNameSettling::ServiceKeptName(const QString& sent, const QString& served)
{
    return served == sent || (sent.endsWith(QLatin1Char('.')) && sent.chopped(1) == served);
}

bool CtoSNameSettling::TakeUsersNameBack(bool folder, const QString& number, HttpType type, const QString& served)
{
    if (type != HT_Rename)
        return true;
    // A rename that the service answers with the same other name as before
    // meets a name that is really taken there: the item then takes it.
    const QString user = m_store.OwnUser();
    const int group = m_store.OwnGroup();
    if (folder) {
        SyncFolder_Info row;
        return !m_store.folders().Select_TSyncFolders_Row(row, number, user, group) || row.s_name != served;
    }
    SyncFile_Info row;
    bool found = false;
    return !m_store.files().Select_TSyncFiles_Row(row, found, number, user, group) || !found || row.s_name != served;
}

void CtoSNameSettling::KeepUsersName(const CtoSNameCase& c, HttpType type)
{
    const QString user = m_store.OwnUser();
    const int group = m_store.OwnGroup();
    // The service's item holds the other name until the rename that asks
    // for the user's name again; a name still held there by an item
    // deleted here is free once that deletion went out.
    if (c.folder) {
        if (type == HT_Rename)
            checkedByTransaction(m_store.folders().Update_TSyncFolders_s_name(c.served, c.number, user, group));
        else
            checkedByTransaction(m_store.folders().Update_TSyncFolders_s_name_s_pid(c.served, c.parent, c.number, user, group));
    } else if (type == HT_Rename) {
        checkedByTransaction(m_store.files().Update_TSyncFiles_s_name(c.served, c.number, user, group));
    } else {
        checkedByTransaction(m_store.files().Update_TSyncFiles_s_name_s_pid(c.served, c.parent, c.number, user, group));
    }
    const int sn = TakeCtoSSerial();
    if (sn != PersonalSyncStore::NoClientSn) {
        if (c.folder)
            checkedByTransaction(m_store.folders().Update_TSyncFolders_c_name_c_sn(c.sent, sn, c.number, user, group));
        else
            checkedByTransaction(m_store.files().Update_TSyncFiles_c_name_c_sn(c.sent, sn, c.number, user, group));
    }
    m_set_NameTakenBack.insert(c.number);
    qCDebug(lcPersonalSync) << "the service named the item otherwise, the user's name is asked for again:" << c.sent
                            << "->" << c.served;
}

CtoSNameSettling::NameOutcome CtoSNameSettling::SettleFileNameIn(const CtoSNameCase& c, HttpType type, QString& localName)
{
    const QString user = m_store.OwnUser();
    const int group = m_store.OwnGroup();
    localName = c.sent;
    if (ServiceKeptName(c.sent, c.served)) {
        // The records hold the name as sent, which is the service's.
        if (type == HT_Rename)
            checkedByTransaction(m_store.files().Update_TSyncFiles_s_name(c.sent, c.number, user, group));
        else if (type == HT_MoveRename)
            checkedByTransaction(m_store.files().Update_TSyncFiles_s_name_s_pid(c.sent, c.parent, c.number, user, group));
        else
            checkedByTransaction(m_store.files().Update_TSyncFiles_s_pid(c.parent, c.number, user, group));
        m_set_NameTakenBack.remove(c.number);
        return NameOutcome::Equal;
    }
    if (TakeUsersNameBack(false, c.number, type, c.served)) {
        KeepUsersName(c, type);
        return NameOutcome::Kept;
    }
    m_set_NameTakenBack.remove(c.number);
    const QString reason = QStringLiteral("云端已有同名的项目");
    if (LocalNameTaken(false, c.parent, c.served, c.number)) {
        QString temp;
        m_engine.Parts().Paths().FreeTempFileName(c.parent, c.served, temp);
        if (!m_engine.Parts().Paths().Rename_Local_File(c.parent, c.sent, temp))
            return NameOutcome::Failed;
        localName = temp;
        m_engine.QueueOwnRenameRow(c.parent, c.sent, temp, c.number, reason);
        const int sn = TakeCtoSSerial();
        if (sn == PersonalSyncStore::NoClientSn) {
            // No change number: the names still follow the disk.
            if (type == HT_Rename)
                checkedByTransaction(m_store.files().Update_TSyncFiles_c_name_s_name(temp, c.served, c.number, user, group));
            else
                checkedByTransaction(m_store.files().Update_TSyncFiles_c_name_s_name_s_pid(temp, c.served, c.parent, c.number, user, group));
        } else if (type == HT_Rename) {
            checkedByTransaction(m_store.files().Update_TSyncFiles_c_name_s_name_c_sn(temp, c.served, sn, c.number, user, group));
        } else {
            checkedByTransaction(m_store.files().Update_TSyncFiles_c_name_s_name_s_pid_c_sn(temp, c.served, c.parent, sn, c.number, user, group));
        }
        return NameOutcome::Temporary;
    }
    if (!m_engine.Parts().Paths().Rename_Local_File(c.parent, c.sent, c.served))
        return NameOutcome::Failed;
    localName = c.served;
    m_engine.QueueOwnRenameRow(c.parent, c.sent, c.served, c.number, reason);
    if (type == HT_Rename)
        checkedByTransaction(m_store.files().Update_TSyncFiles_c_name_s_name(c.served, c.served, c.number, user, group));
    else
        checkedByTransaction(m_store.files().Update_TSyncFiles_c_name_s_name_s_pid(c.served, c.served, c.parent, c.number, user, group));
    return NameOutcome::Served;
}

CtoSNameSettling::NameOutcome CtoSNameSettling::SettleFolderNameIn(const CtoSNameCase& c, HttpType type)
{
    const QString user = m_store.OwnUser();
    const int group = m_store.OwnGroup();
    if (c.served == c.sent) {
        if (type == HT_Rename)
            checkedByTransaction(m_store.folders().Update_TSyncFolders_s_name(c.served, c.number, user, group));
        else if (type == HT_MoveRename)
            checkedByTransaction(m_store.folders().Update_TSyncFolders_s_name_s_pid(c.served, c.parent, c.number, user, group));
        else
            checkedByTransaction(m_store.folders().Update_TSyncFolders_s_pid(c.parent, c.number, user, group));
        m_set_NameTakenBack.remove(c.number);
        return NameOutcome::Equal;
    }
    if (TakeUsersNameBack(true, c.number, type, c.served)) {
        KeepUsersName(c, type);
        return NameOutcome::Kept;
    }
    m_set_NameTakenBack.remove(c.number);
    // The folder's own row does not make the name taken.
    const bool taken = LocalNameTaken(true, c.parent, c.served, c.number);
    QString name = c.served;
    if (taken)
        m_engine.Parts().Paths().FreeTempDirName(c.parent, c.served, name);
    if (!m_engine.Parts().Paths().Rename_Local_Folder(c.parent, c.sent, name)) {
        qCDebug(lcPersonalSync) << "8.20 未能更新文件夹成功";
        return NameOutcome::Failed;
    }
    // A folder has no versions: its row offers no history.
    m_engine.QueueOwnRenameRow(c.parent, c.sent, name, QStringLiteral("-1"),
                               QStringLiteral("云端已有同名的项目"));
    // A rename to the service's name also takes a new change number; a
    // temporary name needs one so that the next cycle sends it.
    const bool withSn = taken || type == HT_Rename;
    const int sn = withSn ? TakeCtoSSerial() : PersonalSyncStore::NoClientSn;
    if (sn != PersonalSyncStore::NoClientSn)
        checkedByTransaction(m_store.folders().Update_TSyncFolders_c_name_s_name_s_pid_c_sn(name, c.served, c.parent, sn, c.number, user, group));
    else
        checkedByTransaction(m_store.folders().Update_TSyncFolders_c_name_s_name_s_pid(name, c.served, c.parent, c.number, user, group));
    // The stored paths of the folder and everything below it follow (a
    // failed statement there rolls the transaction back as well).
    m_store.folderMap().Update_TSync_Folder_IdPath_Map_MovedFolder(c.number, c.parent, name, user, group);
    return taken ? NameOutcome::Temporary : NameOutcome::Served;
}

void CtoSNameSettling::KeepOwnFolderName(const QString& number, const QString& sentName)
{
    // Part of the caller's transaction when one is open (the record of the
    // new folder), else one of its own.
    std::optional<SqlTransaction> tx;
    if (!m_store.Runner().inTransaction())
        tx.emplace(m_store.Runner());
    if (tx && !tx->isActive()) {
        qCWarning(lcPersonalSync) << "a new folder's own name not kept, taken again next cycle:" << number;
        return;
    }
    // The service still holds an item of this name (often one deleted here
    // whose deletion goes later in the pass): the folder is not renamed
    // here on that guess. It keeps the user's name, and a new change number
    // sends that name as a rename next cycle; only a rename answered with
    // the same other name again renames the folder here.
    const int sn = m_store.serials().NextClientSn();
    if (sn != PersonalSyncStore::NoClientSn)
        checkedByTransaction(
            m_store.folders().Update_TSyncFolders_c_name_c_sn(sentName, sn, number, m_space.user, m_space.group));
    if (tx && !tx->commitIfAllSucceeded()) {
        qCWarning(lcPersonalSync) << "a new folder's own name not kept, taken again next cycle:" << number;
        return;
    }
    m_set_NameTakenBack.insert(number);
}

CtoSNameSettling::NameOutcome CtoSNameSettling::SettleFileName(const CtoSNameCase& c, HttpType type,
                                                               QString& localName)
{
    return Settle(c, [&] { return SettleFileNameIn(c, type, localName); });
}

CtoSNameSettling::NameOutcome CtoSNameSettling::SettleFolderName(const CtoSNameCase& c, HttpType type)
{
    return Settle(c, [&] { return SettleFolderNameIn(c, type); });
}

CtoSNameSettling::NameOutcome CtoSNameSettling::Settle(const CtoSNameCase& c,
                                                       const std::function<NameOutcome()>& settle)
{
    SqlTransaction tx(m_store.Runner());
    if (!tx.isActive()) {
        qCWarning(lcPersonalSync) << "the service's name not recorded, taken again next cycle:" << c.number;
        return NameOutcome::Failed;
    }
    OwnWrites& writes = m_engine.Parts().Writes();
    const OwnWrites::Mark mark = writes.NoteMark();
    const bool askedBack = m_set_NameTakenBack.contains(c.number);
    const NameOutcome outcome = settle();
    if (outcome == NameOutcome::Failed || tx.commitIfAllSucceeded())
        return outcome;
    // The records keep the names they had, and so does the disk: a rename
    // made meanwhile is undone (see OwnWrites::UndoRenamesSince).
    writes.UndoRenamesSince(mark);
    if (askedBack)
        m_set_NameTakenBack.insert(c.number);
    else
        m_set_NameTakenBack.remove(c.number);
    qCWarning(lcPersonalSync) << "the service's name not recorded, taken again next cycle:" << c.number;
    return NameOutcome::Failed;
}
