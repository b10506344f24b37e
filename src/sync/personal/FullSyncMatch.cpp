// Local copies met before the downloads of a full sync; see FullSyncMatch.h.

#include "sync/personal/FullSyncMatch.h"

#include "sync/personal/MySyncThread.h"

#include "core/ZelFileUtil.h"
#include "store/SyncStoreRules.h"
#include "sync/common/ConflictFolder.h"
#include "sync/common/StoCRules.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>

namespace {
// Goes through the pending downloads folder by folder, completes each entry's local fields and
// compares it with the file already at its path, by size first and then by digest. A matching file
// is recorded and its entry dropped; a differing one is moved aside and its entry kept, or, if the
// move fails, reported and its entry dropped. After a changed folder selection a differing file
// stays in place and its entry stays queued. The map is edited in place, so what remains in it is
// what the caller still has to download.
constexpr qint64 kBigFile = 1073741824; // 1 GiB: above it the digest is sampled
} // namespace

FullSyncMatch::FullSyncMatch(const EngineContext& context, MySyncThread& engine) : m_context(context), m_engine(engine)
{
}

// `error` must not be null, as the failure path logs its text. Without a session the conflict
// folder is passed on as an empty string.
bool FullSyncMatch::MoveDifferingLocalCopy(const CloudFileInfo& file, const QString& localPath, QString* error)
{
    const QString conflict = m_context.session ? m_context.session->conflictFolder() : QString();
    QString target;
    if (ConflictFolder::MoveAside(conflict, localPath, file.m_strLocalName, &target, error)) {
        qCDebug(lcPersonalSync) << "11.19 fileNewPath :" << target;
        return true;
    }
    qCWarning(lcPersonalSync) << "full sync: a differing local copy could not be moved aside:" << localPath
                              << *error;
    return false;
}

void FullSyncMatch::KeepDifferingLocalCopy(const CloudFileInfo& file, const QString& localPath, const QString& why)
{
    emit m_engine.sig_Log_From_mySync(
        QStringLiteral("Error 本地文件与云端不同, 无法移到冲突文件夹, 本地文件保留在原处, 云端版本未下载: %1 (%2)")
            .arg(localPath, why));
    DownloadFileInfo row = m_engine.Parts().Downloads().QueueTaskOf(file);
    row.m_nDownState = Down_FileExists;
    emit m_engine.sig_ListWidge_AddDownLoadFile(row);
}

void FullSyncMatch::MatchLocalBigFiles(PendingDownMap& files, const QString& userNum, int groupNum,
                                       const QString& cloudDir)
{
    // Returns before any entry is completed, so local name, user, group and root stay unset in
    // this case.
    if (cloudDir.isEmpty())
        return;
    // After a change of the selection the download keeps a differing local
    // copy in place; otherwise the copy is moved aside before the download.
    const QString key = userNum + QString::number(groupNum);
    const int type = m_context.session ? m_context.session->syncTypeOf(key) : 0;
    const bool keepDiffering = type == SyncType_ChoiceChanged || type == SyncType_ChoiceChangedResumed;

    for (auto it = files.begin(); it != files.end(); ++it) {
        QVector<CloudFileInfo>& list = it.value();
        // The index advances only past entries that stay. Removing index 0 of [a, b, c] moves b to
        // index 0, and a step forward would skip it. A folder whose list becomes empty keeps its
        // key in the map.
        for (int i = 0; i < list.size();) {
            CloudFileInfo& r = list[i];
            r.m_strLocalName = r.m_strFileExt.isEmpty() ? r.m_strName : r.m_strName + QLatin1Char('.') + r.m_strFileExt;
            r.m_strUserNum = userNum;
            r.m_nGroupNum = groupNum;
            r.m_strLocalRoot = cloudDir;
            // Checked before the join, so a name or parent path that fails never becomes a local
            // path here.
            if (!StoCRules::IsSafeName(r.m_strLocalName) || !IsSafeRelativePath(r.m_strParentPathNumber)) {
                qCWarning(lcPersonalSync) << "full sync: a file whose path is not a plain path is not downloaded:"
                                          << r.m_strNumber;
                list.remove(i);
                continue;
            }
            const QString local =
                StoCRules::JoinPath(cloudDir, r.m_strParentPathNumber + QLatin1Char('/') + r.m_strLocalName);
            const QFileInfo fi(local);
            // Nothing to compare with: the entry stays queued as an ordinary download.
            if (!fi.exists() || !fi.isFile()) {
                ++i;
                continue;
            }
            bool same = false;
            // A size mismatch settles the question without reading the file, and `same` then stays
            // false.
            bool differs = fi.size() != r.m_nBytes;
            if (!differs) {
                QString digest;
                const bool ok = Get_File_Md5(local, r.m_nBytes, digest) == FileMd5_Ok;
                // A file of exactly 1073741824 bytes still takes the plain digest comparison
                // below.
                if (r.m_nBytes > kBigFile) {
                    // A sampled digest is trusted only together with the
                    // values recorded at the last sync on both sides.
                    if (ok && !r.m_strAllUpdateCMd5.isEmpty() && digest == r.m_strAllUpdateCMd5
                        && r.m_strHash == r.m_strAllUpdateSMd5) {
                        qCDebug(lcPersonalSync) << "3.1 认定大文件相同";
                        r.m_strCMd5 = digest;
                        r.m_strSMd5 = r.m_strHash;
                        same = true;
                    } else {
                        // Example: local digest A, recorded pair A and B, service hash B counts as
                        // the same; with service hash C it differs. If the digest equals the
                        // service hash but the recorded pair does not fit, both flags stay false:
                        // the entry stays queued and the local file is not moved.
                        differs = !ok || digest != r.m_strHash;
                    }
                } else if (ok && digest == r.m_strHash) {
                    r.m_strCMd5 = r.m_strHash;
                    r.m_strSMd5 = r.m_strHash;
                    same = true;
                } else {
                    differs = true;
                }
            }
            if (same) {
                // `r` refers into the list, so it must be used before the removal, which
                // invalidates it.
                m_engine.Parts().Downloads().RecordMatchedDownFile(r, int(fi.lastModified().toUTC().toSecsSinceEpoch()));
                list.remove(i);
                continue;
            }
            if (differs && !keepDiffering) {
                QString error;
                if (!MoveDifferingLocalCopy(r, local, &error)) {
                    // Never downloaded over: the user's content would exist
                    // nowhere else.
                    KeepDifferingLocalCopy(r, local, error);
                    list.remove(i);
                    continue;
                }
            }
            ++i;
        }
    }
}
