/*
 * Marks folder creations as sent and later takes over listed service folders that match one left
 * unanswered. NoteSent writes the mark, NoteRefused withdraws it, and AdoptListed fetches the
 * matches from the staging store and hands them to Adopt one by one. The marks live in the store
 * and not in this object, so NoteSent has to run before the request leaves.
 */
#include "sync/common/FolderCreationAdoption.h"

#include "store/CheckedByTransaction.h"
#include "store/SqlTransaction.h"
#include "sync/common/SyncFolderRecords.h"

#include <QSet>

Q_LOGGING_CATEGORY(lcFolderAdoption, "zel.sync.adoption", QtInfoMsg)

FolderCreationAdoption::FolderCreationAdoption(const SqlRunner& runner, SyncStaging& staging,
                                               SyncFolderRecords& folders, Rekey rekey)
    : m_runner(runner), m_staging(staging), m_folders(folders), m_rekey(std::move(rekey))
{
}

bool FolderCreationAdoption::NoteSent(const QString& tempId, const QString& name, const QString& parentId,
                                      const QString& user, int group)
{
    return m_staging.Mark_CtoS_FolderCreationSent(tempId, name, parentId, true, user, group);
}

void FolderCreationAdoption::NoteRefused(const QString& tempId, const QString& name, const QString& parentId,
                                         const QString& user, int group)
{
    if (!m_staging.Mark_CtoS_FolderCreationSent(tempId, name, parentId, false, user, group))
        qCWarning(lcFolderAdoption) << "refused creation still marked as sent:" << tempId;
}

int FolderCreationAdoption::AdoptListed(const QString& user, int group)
{
    QList<SyncStaging::ListedCreation> listed;
    // A failed read also returns 0, so the caller cannot tell it from having nothing to adopt.
    if (!m_staging.Select_ListedUnansweredCreations(listed, user, group))
        return 0;
    int adopted = 0;
    // Holds temporary ids and service numbers together. With the pairs (T1, 50), (T1, 51), (T2,
    // 50), the first is tried and the other two are skipped.
    QSet<QString> taken;
    for (const SyncStaging::ListedCreation& c : qAsConst(listed)) {
        // One service folder per new folder, and the other way round.
        if (taken.contains(c.tempId) || taken.contains(c.number))
            continue;
        // Both are marked before the attempt, so a pair that fails still blocks its ids for the
        // rest of this call.
        taken << c.tempId << c.number;
        if (Adopt(c, user, group))
            ++adopted;
    }
    return adopted;
}

bool FolderCreationAdoption::Adopt(const SyncStaging::ListedCreation& c, const QString& user, int group)
{
    // Everything the folder's answer would have recorded, in one
    // transaction: the number in every record and staged row, the service's
    // side of the record, and the end of its staged creation.
    SqlTransaction tx(m_runner);
    // m_rekey runs only inside an open transaction; if it fails, the steps below are skipped and
    // nothing is committed.
    bool recorded = tx.isActive() && m_rekey(c.number, c.tempId, user, group);
    if (recorded) {
        // Staged children may still name the temporary id as their parent, so they are pointed at
        // the number too. The results of these three steps are not tested one by one:
        // commitIfAllSucceeded() gives the verdict.
        checkedByTransaction(m_staging.Update_CtoS_Staging_c_pid(c.number, c.tempId, user, group));
        checkedByTransaction(m_folders.Update_TSyncFolders_s_name_s_pid_s_status(c.name, c.parentId, 1, c.number));
        checkedByTransaction(m_staging.Delete_TSync_folder_tempForClient_CtoS_By_folder_id(c.tempId, user, group));
        recorded = tx.commitIfAllSucceeded();
    }
    if (!recorded) {
        qCWarning(lcFolderAdoption) << "listed folder not taken over, tried again later:" << c.number << c.tempId;
        return false;
    }
    qCInfo(lcFolderAdoption) << "folder whose creation went unanswered found on the service, taken over:"
                             << c.tempId << "->" << c.number;
    return true;
}
