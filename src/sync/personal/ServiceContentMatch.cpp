// An edit that left a file with the content the service already holds: no
// conflict copy is made of it; the file is recorded as in step with the
// service's version.

#include "sync/personal/ServiceContentMatch.h"

#include "core/ZelFileUtil.h"
#include "store/SqlTransaction.h"
#include "sync/personal/MySyncThread.h"
#include "sync/personal/PersonalSyncStore.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonObject>

#include <optional>

ServiceContentMatch::ServiceContentMatch(PersonalSyncStore& store) : m_store(store) {}

bool ServiceContentMatch::LocalFileDigest(const QString& path, qint64 size, QString& digest, QFileInfo& info)
{
    return LocalContentMatch::LocalFileDigest(path, size, digest, info);
}

SameContent ServiceContentMatch::SettleSameContent(const QString& fileId, const QString& path,
                                                   const QList<ServiceContent>& known, const QString& user, int group)
{
    ServiceContent c;
    QString digest;
    QFileInfo info;
    if (LocalContentMatch::Find(path, known, c, digest, info)) {
        SyncFile_Info row;
        bool found = false;
        if (!m_store.files().Select_TSyncFiles_Row(row, found, fileId, user, group) || !found) {
            qCWarning(lcPersonalSync) << "same content as the service, but the record is unreadable; kept:" << fileId;
            return SameContent::NotRecorded;
        }
        row.c_version = row.s_version = c.version;
        row.c_md5 = row.s_md5 = digest;
        row.c_file_size = row.s_file_size = info.size();
        row.c_last_modify_time = int(info.lastModified().toSecsSinceEpoch());
        row.c_edit_down = 10;
        // Written with no edit pending (c_edit 2). With no rename or move
        // pending either, nothing of the file is left to send: it leaves
        // the client's changes and any staging of them.
        const bool settled = row.c_status == 1 && row.c_name == row.s_name && row.c_pid == row.s_pid;
        if (settled)
            row.c_sn = -1;
        // Inside a pass step's own transaction (the server-to-client file
        // pass) the two writes join it and its owner commits; otherwise
        // they are one transaction of their own.
        std::optional<SqlTransaction> tx;
        if (!m_store.Runner().inTransaction())
            tx.emplace(m_store.Runner());
        const bool ok
            = (!tx || tx->isActive()) && m_store.files().Replace_TSyncFiles(row, user, group)
              && (!settled || m_store.staging().Delete_TSync_file_tempForClient_CtoS_Present_By_file_id(fileId, user, group))
              && (!tx || tx->commit());
        if (!ok) {
            qCWarning(lcPersonalSync) << "same content as the service, not recorded; kept:" << fileId;
            return SameContent::NotRecorded;
        }
        qCDebug(lcPersonalSync) << "本地文件与云端内容相同, 不做冲突副本, 记为已同步:" << path << "version"
                                << c.version;
        return SameContent::Recorded;
    }
    return SameContent::Differs;
}

SameContent ServiceContentMatch::SettleRefusedEdit(const Sync_UpFileInfo& info, const QString& path,
                                                   const QJsonObject& entity)
{
    const QString& user = info.m_strUserNum;
    const int group = info.m_nGroupNum;
    // What the engine knows of the service's content, newest first: the
    // refusal's own account of the current version, the last listing's
    // staged row, the record of the last sync.
    QList<ServiceContent> known;
    const QString replyHash = entity.value(QStringLiteral("hash")).toString();
    const int replyVersion = entity.value(QStringLiteral("version")).toInt(-1);
    const QString replyNumber = entity.value(QStringLiteral("file_number")).toVariant().toString();
    if (!replyHash.isEmpty() && replyVersion > 0 && (replyNumber.isEmpty() || replyNumber == info.m_strFileId))
        known.append({ replyVersion, replyHash });
    ServiceContent staged;
    if (m_store.staging().Select_TSyncfile_tempStoC_version_hash_By_f_id(staged.version, staged.digest, info.m_strFileId, user,
                                                              group))
        known.append(staged);
    SyncFile_Info row;
    bool found = false;
    if (m_store.files().Select_TSyncFiles_Row(row, found, info.m_strFileId, user, group) && found)
        known.append({ row.s_version, row.s_md5 });
    return SettleSameContent(info.m_strFileId, path, known, user, group);
}
