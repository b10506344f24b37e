#pragma once
// Numbered codes shared by the whole client: the main window's commands to
// and reports from the personal engine, request kinds, download results,
// reply-reader results, list-row kinds, local change kinds, database booleans
// and sync types. The numbers travel between threads and into the database,
// so they never change.

#include <QMetaType>
#include <QString>

// Command of the main window to the personal engine
// (myWindow::sig_mySyncThread(int) -> MySyncThread::slot_From_myWindow(int)).
enum SyncCommand {
    SyncCmd_Start = 0,                 // a sign-in completed: reload the identity, start the cycle timer
    SyncCmd_Stop = 1,                  // the user signs out: stop the cycle timer
    SyncCmd_AllowCycles = 2,           // cycles allowed (after first-sync set-up or sign-in)
    SyncCmd_SelectionSettled = 3,      // folder watching resumed: align the version, scan offline changes
    SyncCmd_SelectionChanging = 4,     // the preferences changed the selection: report 2 at the next tick
    SyncCmd_SelectionChangingQuiet = 5,// a new selection's first sync starts: no report
    SyncCmd_RootMoved = 6,             // the cloud folder was moved: reload the folder paths
    SyncCmd_RootMoveFailed = 7,        // a move of the cloud folder failed
    SyncCmd_RootMoving = 8,            // the cloud folder is about to be moved
    SyncCmd_TokenRefreshed = 9,        // the token was refreshed for the engine: resend what waited
    SyncCmd_TokenRefreshFailed = 10,   // that refresh failed
    SyncCmd_SyncSwitchedOff = 11,      // personal sync switched off from the menu
    SyncCmd_FullSyncFromRoot = 12,     // full sync from the root after a selection change
    SyncCmd_StartDownloads = 13,       // start the pending downloads
    SyncCmd_PauseDownloads = 14,       // pause downloads
    SyncCmd_ResumeDownloads = 15,      // resume downloads
    SyncCmd_RecordFullUpdate = 16,     // record the time of the last full update
    SyncCmd_FullUpdate = 17            // start the full update
};
constexpr int SyncCommandCount = 18;

// Report of the personal engine to the main window (first argument of
// MySyncThread::sig_To_MyWindow_New(int,int); the second is always 0).
enum SyncReport {
    SyncRep_FullSyncDone = 0,      // a full sync's save and delete pass ended: start the downloads
    SyncRep_SyncOff = 1,           // personal sync is switched off: show the start button
    SyncRep_SelectionStopped = 2,  // the first tick after a selection change: full sync follows
    SyncRep_TokenExpired = 3,      // the access token expired: refresh it, then command 9 or 10
    SyncRep_DownloadsDone = 4,     // the download queue ran empty: resume watching and cycles
    SyncRep_FullUpdateDone = 5     // a full update ended
};

// Kind of one REST request. Set by whoever builds the request and used by the
// receiver of the reply to pick its reader.
enum HttpType {
    HT_RefreshToken_Start = 0,          // token refresh of the stored default account at start
    HT_RefreshToken_Expired = 1,        // token refresh after an expired token (window, storage chooser)
    HT_RefreshToken_Sync = 2,           // token refresh asked for by a sync engine
    HT_CloudTree_Search = 3,            // listing search of the personal cloud folder tree
    HT_BackupTree_Search = 4,           // the same, backup disk
    HT_CloudTree_Next = 5,              // next part of the cloud listing
    HT_BackupTree_Next = 6,             // next part of the backup listing
    HT_Tree_Release = 7,                // release a listing search
    HT_Chooser_CloudTree_Search = 8,    // 3, for the storage chooser
    HT_Chooser_BackupTree_Search = 9,   // 4, for the storage chooser
    HT_Chooser_CloudTree_Next = 10,     // 5, for the storage chooser
    HT_Chooser_BackupTree_Next = 11,    // 6, for the storage chooser
    HT_Chooser_Tree_Release = 12,       // 7, for the storage chooser
    HT_FullSync_CloudTree_Search = 13,  // 3, for a full sync
    HT_FullSync_BackupTree_Search = 14, // 4, for a full sync
    HT_FullSync_CloudTree_Next = 15,    // 5, for a full sync
    HT_FullSync_BackupTree_Next = 16,   // 6, for a full sync
    HT_FullSync_Tree_Release = 17,      // 7, for a full sync
    HT_Groups = 18,                     // GET /api/v2/groups
    HT_GroupTree_Search = 19,           // listing search of a group's folder tree
    HT_GroupTree_Next = 20,             // next part of the group listing
    HT_GroupTree_Release = 21,          // release the group listing search
    HT_GroupDownList_Overdue = 22,      // group download-address list (never sent)
    HT_GroupDownList = 23,              // POST /api/v2/download_new, group engine
    HT_PersonalDownList = 24,           // POST /api/v2/download_new, personal engine
    HT_DownUrl_NewFile = 25,            // download address of one new server file
    HT_DownUrl_ChangedFile = 26,        // download address of one changed server file
    HT_DownUrl_Retry = 27,              // download address of a file whose download failed
    HT_Version_List = 28,               // file_version_back/get_back_versions
    HT_Version_Delete = 29,             // file_version_back/delete_back_version
    HT_Version_Switch = 30,             // file_version_back/opera
    HT_Version_Download = 31,           // file_version_back/download_back_version
    HT_Upload_Url = 32,                 // upload address
    HT_Rename = 33,                     // rename / rename_ext
    HT_MoveDelete = 34,                 // operationFileOrFolder: delete or move
    HT_MoveRename = 35,                 // operationFileOrFolder: move and rename
    HT_DelEmptyFolder = 36,             // folder/del_empty_folder
    HT_CreateFolder = 37,               // folder/tree
    HT_ClientInfo_Start = 38,           // version check at start-up and before a sign-in
    HT_ClientInfo_UpdateLink = 39,      // version check from the update link
    HT_ClientInfo_Test = 40,            // version check against the test service
    HT_ClientInfo_Setting = 41,         // version check asked by the preferences window
    HT_ClientInfo_AfterRefresh = 42,    // version check after a token refresh
    HT_TempToken = 43,                  // GET /api/v2/temp/token
    HT_NoReply = 44                     // the sender's answer for a reply it has no record of
};

// Result of one download task. 0..8 are failures with a reason text.
enum DownLoadType {
    Down_Unknown = 0,        // "未知原因"
    Down_NoUrl = 1,          // "无法获取URL"
    Down_InvalidUrl = 2,     // "无效的URL"
    Down_NoTargetDir = 3,    // "目标目录不存在"
    Down_FileExists = 4,     // "已存在文件"
    Down_OpenFail = 5,       // "文件打开失败"
    Down_TempDeleteFail = 6, // "临时文件删除失败"
    Down_TooManyTries = 7,   // "下载文件失败次数过多"
    Down_TimeOut = 8,        // "下载文件超时"
    Down_Success = 9,        // downloaded and in place
    Equal_NoDown = 10        // the local file already had the service's digest
};

// Reason text of a failed download ("" for 9, 10 and anything outside 0..8).
QString DownLoadTypeReason(int type);

// What the readers of server replies return (plain ints).
enum ReplyResultCode {
    Reply_OtherFailure = 0, // any other status_code
    Reply_NotJson = 1,      // body is not JSON
    Reply_Success = 2,      // status_code 200
    Reply_TokenExpired = 3, // 401, 4011, 4018
    Reply_Status410 = 4,    // 410
    Reply_Conflict = 5,     // 5010 in a sync engine's reply
    Reply_Listing4017 = 6,  // folder listing line with code 4017
    Reply_Listing203 = 7    // folder listing line with code 203
};

// Kind of a recent-operations row (listItemMes::m_nChangeType, plain int).
enum ListChangeType {
    List_UploadNew = 1,  // "已上传到" + folder
    List_Delete = 2,     // "已从" + folder + "删除"
    List_Move = 3,       // "已移动到" + folder
    List_Rename = 4,     // "已在" + folder + "中重命名"
    List_UploadEdit = 5, // "已上传到" + folder
    List_Download = 6,   // "已下载到" + folder
    // Rows whose text the engine writes (the window keeps m_strHtml):
    List_ClientRename = 7, // the client renamed an item itself, with the reason
    List_NameRefused = 8   // the service refused an item's name, with its reason
};

// Kind of a local item. 0 is invalid (default of a fresh record).
enum FileObjectType {
    FileObject_None = 0,
    FileObject_File = 1,
    FileObject_Dir = 2
};

// Kind of a local change. 0 is invalid (default of a fresh record).
enum FileChangeType {
    FileChange_None = 0,
    FileChange_Add = 1,
    FileChange_Delete = 2,
    FileChange_Move = 3,
    FileChange_Rename = 4,
    FileChange_Edit = 5
};

// Booleans in the database.
// TZelAccounts / TDefaultAccount (autoStart, syncAll, isSync_Personal):
constexpr int DbBool_True = 10;
constexpr int DbBool_False = 11;
// TDownFiles.DownLoad_Begin uses the opposite convention:
constexpr int DbDownBegin_True = 11;
constexpr int DbDownBegin_False = 10;

// Current sync type of a user key (GlobalData::SyncTypeOf). A key without a value reads 0.
enum SyncTypeCode {
    SyncType_Regular = 0,             // regular cycles
    SyncType_FirstSync = 3,           // first sync of the account on this computer
    SyncType_ChoiceChanged = 6,       // sync after the folder choice changed
    SyncType_FullUpdate = 7,          // full update
    SyncType_FirstSyncResumed = 8,    // first sync, resumed after a restart
    SyncType_ChoiceChangedResumed = 9,// sync after a changed choice, resumed
    SyncType_FullUpdateResumed = 10   // full update, resumed
};

// Progress of the first sync of a user and space (TZelInit.initState). No
// code marks a finished first sync: after its download stage the code stays.
enum InitStateCode {
    InitState_FirstChoice = 1,             // the first-run choice of folders was confirmed
    InitState_FirstSyncDownloads = 2,      // the first sync reached its download stage
    InitState_NewChoice = 4,               // a new choice was confirmed in the storage chooser
    InitState_ChangedChoiceDownloads = 5,  // the sync after a changed choice reached its download stage
    InitState_FullUpdateDownloads = 7      // a full update reached its download stage
};

Q_DECLARE_METATYPE(SyncCommand)
Q_DECLARE_METATYPE(SyncReport)
Q_DECLARE_METATYPE(HttpType)
Q_DECLARE_METATYPE(DownLoadType)
Q_DECLARE_METATYPE(FileObjectType)
Q_DECLARE_METATYPE(FileChangeType)
