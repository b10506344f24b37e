#pragma once
// The listings of a full update: the roots of the cloud and the backup disk,
// then the complete content listing of each (one item per line), read into
// the process's listing state; once both are read the folder tree is built,
// the listings are released on the service and the comparison starts.
//
// Owns the listing's attempt and epoch (a reply or timer of an earlier start
// is void), the not-ready budget of each disk and the read marks. A content
// listing the service has not ready yet (203, 4017) is asked for again after
// a short delay, within a budget; a listing that fails or runs out of it
// starts again from the roots a few times, then the full update ends without
// touching files or records and the cycles resume.

#include "core/Sync_HttpInfo.h"
#include "core/ZelCodes.h"
#include "core/ZelSettings.h"
#include "store/EngineContext.h"
#include "sync/personal/PersonalSyncShared.h"

#include <QString>

class FullSyncPass;
class MySyncThread;

class FullSyncListing
{
public:
    FullSyncListing(const EngineContext& context, const PersonalSyncShared& shared, MySyncThread& engine,
                    FullSyncPass& pass);

    // Command 17: the listings of the space's user into its cloud and
    // recycle folders. The download queue stays as it is until both
    // listings were read.
    void FullUpdateListing(const QString& userNum, int groupNum, const QString& cloudDir, const QString& recycleDir);
    void StartFullUpdateListing(const QString& userNum, int groupNum);
    void HttpGetRootCloud(const QString& userNum);
    void HttpGetRootBackup(const QString& userNum);
    void HttpGetContentCloud(const QString& userNum);
    void HttpGetContentBackup(const QString& userNum);
    void HttpDeleteContent();
    // Reply of a full-sync request (13 to 17): the reader's result.
    int HandleFullSyncReply(const Sync_HttpInfo& info, const QString& body, QString& errorText);
    void AfterContentListingRead();
    // The listing failed: it starts again while attempts are left, else the
    // full update ends unchanged. Without retry the attempts count as spent.
    void FullUpdateListingFailed(const char* why, bool retry = true);

private:
    bool IsCurrentUser(const QString& userNum);
    void SendFullSyncRequest(HttpType type, const QString& path);
    void ContentListingRead(bool backup);
    // Asks for a content listing after the delay, unless the listing has
    // ended or started again meanwhile.
    void RequestContentLater(bool backup, int delayMs);
    int Setting(const SettingKey<int>& key) const { return m_context.settings.value(key); }

    const EngineContext& m_context;
    PersonalSyncShared m_shared;
    MySyncThread& m_engine;
    FullSyncPass& m_pass;
    bool m_bAllUpdateCloudRead = false;
    bool m_bAllUpdateBackupRead = false;
    // Not-ready answers of the cloud and the backup listing.
    int m_nContentNotReady[2] = { 0, 0 };
    int m_nFullUpdateAttempt = 0;
    // Raised by every start: timers of an earlier listing are void.
    int m_nFullUpdateEpoch = 0;
};
