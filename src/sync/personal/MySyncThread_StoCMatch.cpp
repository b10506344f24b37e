// A file new to this client's records that already stands at its place
// with the service's content: a download whose file was put in place by a
// run that ended before recording it (killed, power lost), or the same file
// added on both sides. It is recorded as downloaded instead of being fetched
// again beside itself under a temporary name, and a local record of it that
// was never sent (a temporary id) gives way to the service's, so it is not
// uploaded back as a second copy.

#include "sync/personal/MySyncThread.h"

#include "core/ZelFileUtil.h"
#include "store/SqlTransaction.h"
#include "store/SyncStoreRules.h"
#include "sync/personal/MySyncThread_StoCRules.h"

#include <QDebug>
#include <QFileInfo>

bool MySyncThread::AdoptIdenticalLocalFile(const StoC_NewFileRow& r, const QString& rel, const QString& holder)
{
    // A record the service already numbered is another file of its own.
    if (!holder.isEmpty() && !holder.contains(QLatin1String("client_temp_FileId")))
        return false;
    if (r.hash.isEmpty())
        return false;
    const QString folder = StoCRules::JoinPath(m_space.root, rel);
    const QString full = StoCRules::JoinPath(folder, r.name);
    QFileInfo fi;
    QString digest;
    if (!ServiceContentMatch::LocalFileDigest(full, r.file_size, digest, fi) || digest != r.hash)
        return false;

    const QString user = StoCUser();
    const int group = StoCGroup();
    SyncFile_Info row;
    row.file_id = r.f_id;
    row.c_name = row.s_name = r.name;
    row.c_pid = row.s_pid = r.pid;
    row.c_status = row.s_status = 1;
    row.c_version = row.s_version = r.version;
    row.c_edit = 2;
    row.c_file_size = row.s_file_size = r.file_size;
    row.c_md5 = row.s_md5 = r.hash;
    row.c_sn = -1;
    row.c_level = Path_Level(rel) + 1;
    row.c_edit_down = 10;
    row.c_last_modify_time = int(fi.lastModified().toSecsSinceEpoch());
    // The service's record replaces the unsent one in one step: never both,
    // never neither.
    SqlTransaction tx(m_store.Runner());
    bool ok = tx.isActive();
    if (ok && !holder.isEmpty())
        ok = m_store.Delete_TSyncFiles_By_file_id(holder, user, group)
             && m_store.Delete_TSync_file_tempForClient_CtoS_By_file_id(holder, user, group);
    ok = ok && m_store.Replace_TSyncFiles(row, user, group)
         && m_store.Delete_TSyncfile_tempStoC_By_f_id(r.f_id, user, group) && tx.commit();
    if (!ok) {
        qCWarning(lcPersonalSync) << "identical local file not recorded, tried again next cycle:" << r.f_id;
        return true; // the staging row stays; nothing is fetched beside the file
    }
    qCDebug(lcPersonalSync) << "new server file already in place with its content, recorded:" << full
                            << (holder.isEmpty() ? QString() : QStringLiteral("replacing ") + holder);
    m_pDownloads->QueueStoCDownloadRow(r.name, folder, r.f_id);
    return true;
}
