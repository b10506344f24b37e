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

// ---- client-to-server pass: new files -------------------------------------------
// Until they are built each one hands over at once, so the chain goes on to
// the deleted folders and the end of the cycle; their staged rows wait.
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

// ---- upload-address request ---------------------------------------------------
// Until it is built the request counts as failed at once, which continues
// with the new-file list as a failed request would.
void MySyncThread::HttpGetUploadUrl(const Sync_UpFileInfo&)
{
    NotBuilt("HttpGetUploadUrl");
    Sync3CtoS_2_two_Next();
}

// ---- reply handlers ------------------------------------------------------------
int MySyncThread::Handle_UploadUrl(const QString&, QString&, const Sync_UpFileInfo&) { return Reply_OtherFailure; }

// ---- uploads -------------------------------------------------------------------
void MySyncThread::Slot_UpLoadFile_Success_2(int httpNum) { m_map_HttpInfo_ByNum.remove(httpNum); }
void MySyncThread::Slot_UpNew_File_Complete_2(UpNewFile_BackInfo) {}

