// The listings of a full update; see FullSyncListing.h.

#include "sync/personal/FullSyncListing.h"

#include "sync/personal/FullSyncPass.h"
#include "sync/personal/MySyncThread.h"
#include "sync/common/SyncReplyStatus.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace {
// Requests the root of the cloud disk and of the backup disk, polls each disk's content listing
// until it parses, and hands over to the comparison once the folder tree is built. Requests leave
// through SendFullSyncRequest and come back in HandleFullSyncReply, which picks the next step from
// the request type; the waits between steps are single-shot timers. Both disks proceed side by
// side but share one epoch, one attempt count and one running flag, so a failure of either ends
// both. The space must be set on the pass before a start, because later steps take user and group
// from there.
const char* const kRootCloud = "/api/v2/folder/content_new/0?group_number=&disk_type=cloud&category=all&is_zel=true";
const char* const kRootBackup = "/api/v2/folder/content_new/0?group_number=&disk_type=backup&category=all&is_zel=true";
const char* const kContentGet = "/api/v2/folder/content_file/get?search_file_number=";
const char* const kContentDelete = "/api/v2/folder/content_file/delete?search_file_number=";
} // namespace

FullSyncListing::FullSyncListing(const EngineContext& context, const PersonalSyncShared& shared,
                                 MySyncThread& engine, FullSyncPass& pass)
    : m_context(context), m_shared(shared), m_engine(engine), m_pass(pass)
{
}

// Stores the space first, since the polls, a restart and the comparison read it from the pass and
// not from these arguments. A missing root folder is only logged. Resetting the attempt count
// gives each new command its full budget, while a restart goes straight to StartFullUpdateListing
// and keeps counting.
void FullSyncListing::FullUpdateListing(const QString& userNum, int groupNum, const QString& cloudDir,
                                        const QString& recycleDir)
{
    SyncSpace space;
    space.user = userNum;
    space.group = groupNum;
    space.root = cloudDir;
    space.recycleDir = recycleDir;
    m_pass.SetUpdateSpace(space);
    if (!QFileInfo(cloudDir).isDir())
        qCDebug(lcPersonalSync) << "2.18 全量同步根文件夹不存在,待处理";
    // The download queue stays as it is until both listings were read: a
    // listing that fails must not leave the user without the queue.
    m_nFullUpdateAttempt = 0;
    StartFullUpdateListing(userNum, groupNum);
}

void FullSyncListing::StartFullUpdateListing(const QString& userNum, int groupNum)
{
    Q_UNUSED(groupNum);
    ++m_nFullUpdateEpoch;
    ++m_nFullUpdateAttempt;
    m_pass.SetFullSyncRunning(true);
    m_bAllUpdateCloudRead = false;
    m_bAllUpdateBackupRead = false;
    m_nContentNotReady[0] = m_nContentNotReady[1] = 0;
    // Items collected by an earlier listing that never completed must not
    // enter this tree.
    m_shared.listing->ResetFolderListing();
    // IsCurrentUser may clear the running flag inside this call; the check after it then keeps the
    // backup request from being sent.
    HttpGetRootCloud(userNum);
    if (m_pass.IsFullSyncRunning())
        HttpGetRootBackup(userNum);
}

bool FullSyncListing::IsCurrentUser(const QString& userNum)
{
    const QString signedIn = m_context.session ? m_context.session->userNum() : QString();
    // An empty number never matches, so a start without a user fails even when nobody is signed
    // in.
    if (!userNum.isEmpty() && userNum == signedIn)
        return true;
    // Another user (or none) is signed in: the rest of the listing ends.
    qCDebug(lcPersonalSync) << "full update listing ends: the signed-in user changed";
    m_pass.SetFullSyncRunning(false);
    return false;
}

void FullSyncListing::SendFullSyncRequest(HttpType type, const QString& path)
{
    Sync_HttpInfo info = m_engine.Parts().Channel().NewHttpInfo(type, path);
    // The epoch travels with the request, so the reply can be compared with the epoch current at
    // its arrival.
    info.m_mapExtra1.insert(QStringLiteral("full_update_epoch"), QString::number(m_nFullUpdateEpoch));
    m_engine.Parts().Channel().SendHttp(info, [this](const Sync_HttpInfo& sent, const QString& reply, QString& errorText) {
        // A listing's reply is read only while the full sync runs; the
        // release of a listing always.
        if (sent.m_nHttpType != HT_FullSync_Tree_Release && !m_pass.IsFullSyncRunning())
            return int(Reply_OtherFailure);
        return HandleFullSyncReply(sent, reply, errorText);
    });
}

void FullSyncListing::HttpGetRootCloud(const QString& userNum)
{
    if (IsCurrentUser(userNum))
        SendFullSyncRequest(HT_FullSync_CloudTree_Search, QString::fromLatin1(kRootCloud));
}

void FullSyncListing::HttpGetRootBackup(const QString& userNum)
{
    if (IsCurrentUser(userNum))
        SendFullSyncRequest(HT_FullSync_BackupTree_Search, QString::fromLatin1(kRootBackup));
}

// The search file number comes from the shared listing state, so this may run only after the root
// reply of the same disk was parsed there.
void FullSyncListing::HttpGetContentCloud(const QString& userNum)
{
    if (IsCurrentUser(userNum))
        SendFullSyncRequest(HT_FullSync_CloudTree_Next,
                            QString::fromLatin1(kContentGet) + m_shared.listing->SearchFileNumber(false));
}

void FullSyncListing::HttpGetContentBackup(const QString& userNum)
{
    if (IsCurrentUser(userNum))
        SendFullSyncRequest(HT_FullSync_BackupTree_Next,
                            QString::fromLatin1(kContentGet) + m_shared.listing->SearchFileNumber(true));
}

// Releases whatever numbers the listing state holds at the moment of the call, skipping a disk
// whose number is empty. It must therefore run before the next start resets that state.
void FullSyncListing::HttpDeleteContent()
{
    for (bool backup : {false, true}) {
        const QString number = m_shared.listing->SearchFileNumber(backup);
        if (!number.isEmpty())
            SendFullSyncRequest(HT_FullSync_Tree_Release, QString::fromLatin1(kContentDelete) + number);
    }
}

int FullSyncListing::HandleFullSyncReply(const Sync_HttpInfo& info, const QString& body, QString& errorText)
{
    const HttpType type = info.m_nHttpType;
    // Releases are answered before the epoch check: one sent by a failing listing is often
    // answered after the restart has raised the epoch.
    if (type == HT_FullSync_Tree_Release)
        return ReadSyncReplyResult(body, errorText);
    // A reply of a listing that has been started again since is void.
    if (info.m_mapExtra1.value(QStringLiteral("full_update_epoch")) != QString::number(m_nFullUpdateEpoch))
        return Reply_Success;

    int result = Reply_OtherFailure;
    switch (type) {
    case HT_FullSync_CloudTree_Search:
    case HT_FullSync_BackupTree_Search: {
        result = m_shared.listing->ParseSearchFileNumber(body, errorText, type);
        if (result != Reply_Success)
            break;
        RequestContentLater(type == HT_FullSync_BackupTree_Search, 50);
        return result;
    }
    case HT_FullSync_CloudTree_Next:
    case HT_FullSync_BackupTree_Next: {
        const bool backup = type == HT_FullSync_BackupTree_Next;
        result = m_shared.listing->ParseFolderListing(body, errorText, backup ? 1 : 0);
        if (result == Reply_Success) {
            ContentListingRead(backup);
            return result;
        }
        if (result == Reply_Listing203 || result == Reply_Listing4017) {
            // The count is raised before the comparison: with a maximum of 5, five not-ready
            // answers are each followed by another poll and the sixth fails the listing. Each disk
            // has its own count, and only a new start sets it back to zero.
            if (++m_nContentNotReady[backup ? 1 : 0] > Setting(ZelKeys::SyncContentNotReadyMax)) {
                FullUpdateListingFailed("the listing was not ready within its budget");
                return Reply_Success;
            }
            qCDebug(lcPersonalSync) << "content listing not ready yet:" << result;
            RequestContentLater(backup, Setting(ZelKeys::SyncContentRepollMs));
            // The request has been answered; the next poll is a new one.
            return Reply_Success;
        }
        break;
    }
    default:
        return Reply_OtherFailure;
    }
    // An expired token is sent again after the refresh; any other failure
    // ends this listing and starts it again (or ends the full update).
    if (result != Reply_TokenExpired)
        FullUpdateListingFailed(body.isEmpty() ? "no answer" : "a listing reply was refused");
    return result;
}

// Captures epoch and user when the wait begins and compares the epoch when it ends, so a poll left
// over from an earlier start sends nothing. With the engine as context, Qt drops the timer if the
// engine is destroyed first.
void FullSyncListing::RequestContentLater(bool backup, int delayMs)
{
    const int epoch = m_nFullUpdateEpoch;
    const QString user = m_pass.UpdateSpace().user;
    QTimer::singleShot(delayMs, &m_engine, [this, epoch, user, backup] {
        if (epoch != m_nFullUpdateEpoch || !m_pass.IsFullSyncRunning())
            return;
        if (backup)
            HttpGetContentBackup(user);
        else
            HttpGetContentCloud(user);
    });
}

void FullSyncListing::ContentListingRead(bool backup)
{
    bool& read = backup ? m_bAllUpdateBackupRead : m_bAllUpdateCloudRead;
    if (read)
        qCDebug(lcPersonalSync) << (backup ? "2.17 严重错误，出现重复读 备份信息"
                                           : "2.17 严重错误，Sync出现重复读 云盘信息  222");
    // The reference writes to the member, so the mark must be set before both marks are passed on
    // below. The disks may finish in either order; the later one gets the tree built.
    read = true;
    if (m_shared.listing->BuildFolderTreeIf(QString::number(m_pass.UpdateSpace().group), m_bAllUpdateCloudRead,
                                    m_bAllUpdateBackupRead))
        AfterContentListingRead();
}

void FullSyncListing::AfterContentListingRead()
{
    qCDebug(lcPersonalSync) << "2.21 :" << "Read end";
    const int epoch = m_nFullUpdateEpoch;
    // HttpDeleteContent reads the numbers when the timer fires, so without the epoch check it
    // could release the listings of a newer start. The running flag is not asked, as a release is
    // due even if the full sync has ended by then.
    QTimer::singleShot(200, &m_engine, [this, epoch] {
        if (epoch == m_nFullUpdateEpoch)
            HttpDeleteContent();
    });
    QTimer::singleShot(Setting(ZelKeys::SyncFullSyncStartMs), &m_engine, [this, epoch] {
        if (epoch == m_nFullUpdateEpoch && m_pass.IsFullSyncRunning())
            m_pass.FullSync();
    });
}

void FullSyncListing::FullUpdateListingFailed(const char* why, bool retry)
{
    // Raising the count to the limit makes the restart test below fail, which leads straight to
    // the unchanged end.
    if (!retry)
        m_nFullUpdateAttempt = Setting(ZelKeys::SyncFullUpdateAttempts);
    qCWarning(lcPersonalSync) << "full update listing failed:" << why << "attempt" << m_nFullUpdateAttempt;
    m_pass.SetFullSyncRunning(false);
    // Voids what the other disk still has under way. If the cloud listing fails at epoch 4, a
    // backup poll waiting with 4 finds 5 and does nothing, so one start causes at most one
    // restart.
    ++m_nFullUpdateEpoch;
    HttpDeleteContent();
    // The count includes the start that just failed: with a limit of 3, failures of starts 1 and 2
    // restart and the third ends the update. A new command during the wait raises the epoch and
    // cancels this restart.
    if (m_nFullUpdateAttempt < Setting(ZelKeys::SyncFullUpdateAttempts)) {
        const int epoch = m_nFullUpdateEpoch;
        QTimer::singleShot(Setting(ZelKeys::SyncContentRepollMs), &m_engine, [this, epoch] {
            if (epoch == m_nFullUpdateEpoch)
                StartFullUpdateListing(m_pass.UpdateSpace().user, m_pass.UpdateSpace().group);
        });
        return;
    }
    // Nothing was changed: the records, the queue and the files stay. The
    // user learns of it, and watching and the cycles resume.
    m_pass.EndFullSyncUnchanged(QStringLiteral("全量更新获取目录失败, 稍后再试"));
}
