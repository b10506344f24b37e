#pragma once
// The typed table of the settings that engines and workers read: each key
// declared once with its type and compiled-in default, and ZelSettings, the
// value object the composition root hands to an engine or worker through
// its context. A value resolves as: set on this object (tests) > ZelConfig
// (override > environment ZELSYNC_<KEY> > ini > the default below).
// A snapshot (ZelSettings::snapshot) holds what ZelConfig gives at the moment
// it is taken and never reads ZelConfig again: that is what the composition
// root hands to engines and workers.
// Timings are settings too, so tests shorten them here or through ZelConfig.

#include <QHash>
#include <QString>
#include <QVariant>

#include <memory>

template <typename T>
struct SettingKey
{
    const char* key;
    T defaultValue;
};

// A text setting whose default comes from a deployment function (ZelConfig.h).
struct TextSettingKey
{
    const char* key;
    QString (*defaultValue)();
};

namespace ZelKeys {
// Database.
inline constexpr SettingKey<int> DbBusyTimeoutMs{ "db_busy_timeout_ms", 10000 };
inline constexpr SettingKey<int> DbFailStatement{ "db_fail_statement", -1 };
// Personal engine.
inline constexpr SettingKey<int> SyncCycleMs{ "sync_cycle_ms", 45000 };
inline constexpr SettingKey<int> SyncDownListTimeoutMs{ "sync_downlist_timeout_ms", 6000 };
inline constexpr SettingKey<int> SyncResendDelayMs{ "sync_resend_delay_ms", 3000 };
inline constexpr SettingKey<int> SyncResendMaxDelayMs{ "sync_resend_max_delay_ms", 60000 };
inline constexpr SettingKey<int> SyncEmptyReplyMaxResends{ "sync_empty_reply_max_resends", 8 };
inline constexpr SettingKey<int> SyncUnsafeMaxResends{ "sync_unsafe_max_resends", 3 };
inline constexpr SettingKey<int> SyncTokenResendMax{ "sync_token_resend_max", 20 };
inline constexpr SettingKey<int> SyncRequestTimeoutMs{ "sync_request_timeout_ms", 60000 };
inline constexpr SettingKey<int> SyncDownloadsDoneDelayMs{ "sync_downloads_done_delay_ms", 5000 };
inline constexpr SettingKey<int> SyncCheckFileDelayMs{ "sync_checkfile_delay_ms", 3000 };
inline constexpr SettingKey<int> SyncCheckTickMs{ "sync_check_tick_ms", 150 };
inline constexpr SettingKey<int> SyncListTickMs{ "sync_list_tick_ms", 20 };
// The longest the personal engine keeps one transaction of local changes
// open while more of them come in (the window's statements wait that long).
inline constexpr SettingKey<int> IntakeBatchMs{ "intake_batch_ms", 5 };
// The longest the personal engine holds the records of finished queued
// downloads before it writes them in one transaction (0: each at once).
inline constexpr SettingKey<int> DownloadRecordBatchMs{ "download_record_batch_ms", 200 };
// Personal engine downloads: the wait between looks at the network while the
// queue waits for it, failed download-list replies of one request before its
// batch is left to the retry pass, and retry-pass attempts per failed file.
inline constexpr SettingKey<int> SyncNetWaitMs{ "sync_net_wait_ms", 3000 };
inline constexpr SettingKey<int> SyncDownListMaxFailures{ "sync_downlist_max_failures", 3 };
inline constexpr SettingKey<int> SyncDownRetryMax{ "sync_down_retry_max", 3 };
// Full sync and full update: a content listing the service has not ready yet
// is asked for again after the re-poll delay, at most NotReadyMax times; a
// listing that fails or runs out of that budget starts again from its roots,
// at most Attempts times in all. The comparison starts StartMs after both
// listings were read; the save/delete pass yields StepMs between batches.
inline constexpr SettingKey<int> SyncContentRepollMs{ "sync_content_repoll_ms", 500 };
inline constexpr SettingKey<int> SyncContentNotReadyMax{ "sync_content_not_ready_max", 720 };
inline constexpr SettingKey<int> SyncFullUpdateAttempts{ "sync_full_update_attempts", 3 };
inline constexpr SettingKey<int> SyncFullSyncStartMs{ "sync_fullsync_start_ms", 1000 };
inline constexpr SettingKey<int> SyncFullSyncStepMs{ "sync_fullsync_step_ms", 200 };
// Transfers.
inline constexpr SettingKey<int> OldVersionTimeoutMs{ "oldversion_timeout_ms", 180000 };
inline constexpr SettingKey<int> DownloadWatchdogMs{ "download_watchdog_ms", 60000 };
inline constexpr SettingKey<qint64> DownloadStallMs{ "download_stall_ms", 180000 };
// An extra wait before a finished download's end check (which itself waits
// for the last write, the digest and the file's close); none by default.
inline constexpr SettingKey<int> DownloadEndDelayMs{ "download_end_delay_ms", 0 };
inline constexpr SettingKey<int> DownloadMoveDelayMs{ "download_move_delay_ms", 2000 };
inline constexpr SettingKey<qint64> DownloadReadBufferBytes{ "download_read_buffer_bytes", 262144 };
inline constexpr SettingKey<qint64> TransferSliceSize{ "transfer_slice_size", 67108864 };
inline constexpr SettingKey<int> TransferLimitRecheckMs{ "transfer_limit_recheck_ms", 3000 };
inline constexpr SettingKey<int> UploadRetryDelayMs{ "upload_retry_delay_ms", 3000 };
inline constexpr SettingKey<int> UploadTimeoutMs{ "upload_timeout_ms", 180000 };
// Folder watching and file jobs.
inline constexpr SettingKey<int> WatchPollMinMs{ "watch_poll_min_ms", 50 };
inline constexpr SettingKey<int> WatchPollMaxMs{ "watch_poll_max_ms", 2000 };
inline constexpr SettingKey<int> WatchFirstPollMs{ "watch_first_poll_ms", 20 };
inline constexpr SettingKey<bool> WatchChangeHint{ "watch_change_hint", true };
inline constexpr SettingKey<qint64> WatchFullScanMs{ "watch_full_scan_ms", 10000 };
inline constexpr SettingKey<int> WatchPairHoldMs{ "watch_pair_hold_ms", 1000 };
inline constexpr SettingKey<int> AssistStartDelayMs{ "assist_start_delay_ms", 1000 };
inline constexpr SettingKey<int> AssistDeleteRetries{ "assist_delete_retries", 10 };
inline constexpr SettingKey<int> AssistSaveDelayMs{ "assist_save_delay_ms", 2000 };
inline constexpr SettingKey<int> AssistFinishDelayMs{ "assist_finish_delay_ms", 6000 };
inline constexpr SettingKey<int> AssistMoveRetryMs{ "assist_move_retry_ms", 20000 };
inline constexpr SettingKey<int> CheckRootWaitMs{ "check_root_wait_ms", 10000 };
// Group folder watching.
inline constexpr SettingKey<int> GroupWatchSettleMs{ "group_watch_settle_ms", 500 };
inline constexpr SettingKey<int> GroupWatchPollMs{ "group_watch_poll_ms", 2000 };
inline constexpr SettingKey<int> GroupWatchMaxWatches{ "group_watch_max_watches", -1 };
// Group engine.
inline constexpr SettingKey<int> GroupCycleMs{ "group_cycle_ms", 45000 };
inline constexpr SettingKey<int> GroupRowTickMs{ "group_row_tick_ms", 20 };
inline constexpr SettingKey<int> GroupAllowCyclesMs{ "group_allow_cycles_ms", 10000 };
inline constexpr SettingKey<int> GroupResumeDownloadsMs{ "group_resume_downloads_ms", 5000 };
// From the end of the group's last queued download to cycles running again.
inline constexpr SettingKey<int> GroupDownloadsDoneMs{ "group_downloads_done_ms", 5000 };
// A cycle that has not ended after this long is released (a request that never settled).
inline constexpr SettingKey<int> GroupCycleTimeoutMs{ "group_cycle_timeout_ms", 600000 };
// While only its downloads keep a group out of step, how often it looks again.
inline constexpr SettingKey<int> GroupSettledRecheckMs{ "group_settled_recheck_ms", 1000 };
// Network.
inline constexpr SettingKey<int> HttpOverdueS{ "http_overdue_s", 4 };
inline constexpr SettingKey<int> HttpOverdueCheckMs{ "http_overdue_check_ms", 2000 };
inline constexpr SettingKey<int> HttpTransferTimeoutMs{ "http_transfer_timeout_ms", 30000 };
inline constexpr SettingKey<int> CheckNetFirstDelayMs{ "checknet_first_delay_ms", 3000 };
inline constexpr SettingKey<int> CheckNetPingTimeoutS{ "checknet_ping_timeout_s", 2 };
inline constexpr SettingKey<int> CheckNetIntervalMs{ "checknet_interval_ms", 2000 };
inline constexpr SettingKey<int> CheckNetTimeoutMs{ "checknet_timeout_ms", 3000 };
inline constexpr SettingKey<int> WebLoginHeartbeatMs{ "weblogin_heartbeat_ms", 45000 };
inline constexpr SettingKey<int> WebLoginReconnectMs{ "weblogin_reconnect_ms", 1000 };
inline constexpr SettingKey<int> SpacePollMs{ "space_poll_ms", 600000 };
inline constexpr SettingKey<qint64> AvatarMaxBytes{ "avatar_max_bytes", 4 * 1024 * 1024 };
// Largest body of a service reply read whole (JSON); larger ones fail.
inline constexpr SettingKey<qint64> ReplyMaxBytes{ "reply_max_bytes", 64LL * 1024 * 1024 };
// Updater.
inline constexpr SettingKey<int> UpdaterStartDelayMs{ "updater_start_delay_ms", 2000 };
inline constexpr SettingKey<int> UpdaterRequestTimeoutMs{ "updater_request_timeout_ms", 30000 };
inline constexpr SettingKey<int> UpdaterSettleMs{ "updater_settle_ms", 100 };
// Main window and session timings.
inline constexpr SettingKey<int> TeardownWaitMs{ "teardown_wait_ms", 5000 };
inline constexpr SettingKey<int> SecondStartRepeatMs{ "second_start_repeat_ms", 5000 };
inline constexpr SettingKey<int> WatchRootRetryMs{ "watch_root_retry_ms", 5000 };
inline constexpr SettingKey<int> ResumeCycleMs{ "resume_cycle_ms", 15000 };
inline constexpr SettingKey<int> ListRowAgeMs{ "list_row_age_ms", 15000 };
inline constexpr SettingKey<int> HttpResendLimit{ "http_resend_limit", 3 };
inline constexpr SettingKey<int> ListingRereadMs{ "listing_reread_ms", 500 };
inline constexpr SettingKey<int> ListingReleaseMs{ "listing_release_ms", 2000 };
inline constexpr SettingKey<int> KnownAccountRecheckMs{ "known_account_recheck_ms", 100 };
inline constexpr SettingKey<int> LoginCycleAllowMs{ "login_cycle_allow_ms", 10000 };
inline constexpr SettingKey<int> FirstSyncTipMs{ "first_sync_tip_ms", 5000 };
inline constexpr SettingKey<int> RestartHintMs{ "restart_hint_ms", 90000 };
inline constexpr SettingKey<int> DownFilesResumeMs{ "down_files_resume_ms", 500 };
inline constexpr SettingKey<int> ReselectTipMs{ "reselect_tip_ms", 2000 };
inline constexpr SettingKey<int> GroupListenMs{ "group_listen_ms", 500 };
inline constexpr SettingKey<int> UploadTipMs{ "upload_tip_ms", 5000 };
inline constexpr SettingKey<bool> TestServiceEnabled{ "test_service_enabled", false };
inline constexpr SettingKey<bool> TrayStandIn{ "tray_stand_in", true };
// Single instance.
inline constexpr SettingKey<int> InstanceAttachWaitMs{ "instance_attach_wait_ms", 1000 };
inline constexpr SettingKey<int> InstancePollMs{ "instance_poll_ms", 300 };
inline constexpr SettingKey<const char*> InstanceKey{ "instance_key", "obhm acayvw bzj 026581" };
// Preferences window: moving the cloud folder, and its storage chooser.
inline constexpr SettingKey<int> FolderMoveStopDelayMs{ "folder_move_stop_delay_ms", 2000 };
inline constexpr SettingKey<int> FolderMoveAnswerMs{ "folder_move_answer_ms", 300000 };
inline constexpr SettingKey<int> FolderMoveClearMs{ "folder_move_clear_ms", 3000 };
inline constexpr SettingKey<int> ChooserNextMs{ "chooser_next_ms", 50 };
inline constexpr SettingKey<int> ChooserTokenRetryMs{ "chooser_token_retry_ms", 3000 };
inline constexpr SettingKey<int> ChooserTokenRetries{ "chooser_token_retries", 5 };
// Folders (empty: the platform's own) and platform lists.
inline constexpr SettingKey<const char*> DocumentsDir{ "documents_dir", "" };
inline constexpr SettingKey<const char*> ProgramDir{ "program_dir", "" };
inline constexpr SettingKey<const char*> DataDir{ "data_dir", "" };
inline constexpr SettingKey<const char*> SampleFolder{ "sample_folder", "" };
inline constexpr SettingKey<const char*> WatchUnhintedFsTypes{ "watch_unhinted_fs_types", "" };
inline constexpr SettingKey<const char*> UpdaterKnownFiles{ "updater_known_files", "" };
inline constexpr SettingKey<const char*> ServiceEmail{ "service_email", "support@zelcloud.invalid" };
// Deployment.
extern const TextSettingKey ApiBaseUrl;
extern const TextSettingKey ApiHost;
extern const TextSettingKey ClientId;
extern const TextSettingKey ClientSecret;
extern const TextSettingKey TlsCaFile;
} // namespace ZelKeys

class ZelSettings
{
public:
    int value(const SettingKey<int>& key) const;
    qint64 value(const SettingKey<qint64>& key) const;
    bool value(const SettingKey<bool>& key) const;
    QString value(const TextSettingKey& key) const;
    QString value(const SettingKey<const char*>& key) const;

    // A key's value as the whole process resolves it (ZelConfig), for code
    // that is handed no settings object (windows, platform layers, start-up).
    template <typename K>
    static auto current(const K& key) { return ZelSettings().value(key); }

    // Every value as the process resolves it now, fixed: later changes to
    // ZelConfig do not reach the copy, and reading it never consults ZelConfig.
    static ZelSettings snapshot();
    bool isSnapshot() const { return m_fixed != nullptr; }

    // Length of one transfer part (upload part and download slice) in
    // bytes: "transfer_slice_size", its default when not positive.
    qint64 partSize() const;

    // Sets a value on this object only (tests; before it is handed out).
    template <typename T>
    void set(const SettingKey<T>& key, T value) { m_values.insert(QString::fromLatin1(key.key), QVariant::fromValue(value)); }
    void set(const TextSettingKey& key, const QString& value) { m_values.insert(QString::fromLatin1(key.key), value); }
    void set(const SettingKey<const char*>& key, const QString& value) { m_values.insert(QString::fromLatin1(key.key), value); }

private:
    // The key's text as ZelConfig gives (or, for a snapshot, gave) it; null
    // when no source sets it.
    QString configured(const char* key) const;

    QHash<QString, QVariant> m_values;
    std::shared_ptr<const QHash<QString, QString>> m_fixed;
};
