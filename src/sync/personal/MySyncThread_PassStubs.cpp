// Passes of the engine that are not built yet. Each one logs and returns in
// a way that lets the cycle go on to its end; whoever builds a pass moves it
// into its own file and deletes it here.

#include "sync/personal/MySyncThread.h"
#include "sync/personal/SyncReplyStatus.h"

#include <QDebug>
#include <QTimer>

namespace {
void NotBuilt(const char* what)
{
    qCDebug(lcPersonalSync) << "pass not built yet:" << what;
}
} // namespace

// ---- client-to-server passes: changed files and new files -----------------------
// Until they are built each one hands over at once, so the chain goes on to
// the deleted folders and the end of the cycle; their staged rows wait.
void MySyncThread::Sync3CtoS_2_one(const QString&, int)
{
    m_strSyncStatus = QStringLiteral("同步 Step3    3CtoS_2_one  ");
    Sync3CtoS_2_one_Next();
}
void MySyncThread::Sync3CtoS_2_one_Next()
{
    NotBuilt("Sync3CtoS_2_one_Next");
    Sync3CtoS_2_two(CtoSUser(), CtoSGroup());
}
void MySyncThread::Sync3CtoS_2_two(const QString&, int)
{
    m_strSyncStatus = QStringLiteral("同步 Step3    3CtoS_2_two  ");
    Sync3CtoS_2_two_Next();
}
void MySyncThread::Sync3CtoS_2_two_Next()
{
    NotBuilt("Sync3CtoS_2_two_Next");
    Sync3CtoS_3(CtoSUser(), CtoSGroup());
}

// ---- reply handlers ------------------------------------------------------------
int MySyncThread::Handle_UploadUrl(const QString&, QString&, const Sync_UpFileInfo&) { return Reply_OtherFailure; }
int MySyncThread::HandleFullSyncReply(const Sync_HttpInfo&, const QString&, QString&) { return Reply_OtherFailure; }

// ---- uploads -------------------------------------------------------------------
void MySyncThread::Slot_UpLoadFile_Success_2(int httpNum) { m_map_HttpInfo_ByNum.remove(httpNum); }
void MySyncThread::Slot_UpEdit_File_Complete_2(UpEditFile_BackInfo) {}
void MySyncThread::Slot_UpNew_File_Complete_2(UpNewFile_BackInfo) {}

// ---- full sync and full update -------------------------------------------------
namespace {
// What a pass that found nothing to download leaves behind: the user's sync
// baseline (server serial 0) and the progress code of the download stage it
// reached, so the next sign-in resumes instead of starting over.
void RecordEmptyPass(const EngineContext& context, PersonalSyncStore& store, bool fullUpdate)
{
    if (!context.session)
        return;
    const AccountInfo account = context.session->account();
    const QString userNum = account.m_strUserNum;
    if (userNum.isEmpty())
        return;
    const int groupNum = account.m_nUserGroupId;
    store.SetOwnIdentity(userNum, groupNum);
    store.Load_SyncGroupsSN(userNum, groupNum);
    int code = 2;
    if (fullUpdate)
        code = 7;
    else {
        const int type = context.session->syncTypeOf(account.m_strUserKey);
        if (type == SyncType_ChoiceChanged || type == SyncType_ChoiceChangedResumed)
            code = 5;
    }
    store.Replace_TZelInit(code, userNum, groupNum);
}
} // namespace

// Without the full-sync passes a sync from the root or a full update ends at
// once with an empty download list, so the window's flow goes on as it would
// after real passes (setting "sync_outline_answers", default on; the window's
// tests turn it off and play the engine's part themselves).
void MySyncThread::FullSyncFromFolder(const QString&)
{
    NotBuilt("FullSyncFromFolder");
    if (!m_context.settings.value(ZelKeys::SyncOutlineAnswers))
        return;
    RecordEmptyPass(m_context, m_store, false);
    emit sig_To_MyWindow_New(SyncRep_FullSyncDone, 0);
}
void MySyncThread::MatchLocalBigFiles(PendingDownMap&, const QString&, int, const QString&)
{
    NotBuilt("MatchLocalBigFiles");
}
void MySyncThread::FullUpdateListing(const QString&, int, const QString&, const QString&)
{
    NotBuilt("FullUpdateListing");
    if (!m_context.settings.value(ZelKeys::SyncOutlineAnswers))
        return;
    RecordEmptyPass(m_context, m_store, true);
    emit sig_To_MyWindow_New(SyncRep_FullSyncDone, 0);
}
void MySyncThread::HttpGetContentCloud() { NotBuilt("HttpGetContentCloud"); }
void MySyncThread::HttpGetContentBackup() { NotBuilt("HttpGetContentBackup"); }
void MySyncThread::AfterContentListingRead() { NotBuilt("AfterContentListingRead"); }
