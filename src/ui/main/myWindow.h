#pragma once
// The client's hidden main window and the owner of everything that runs in
// the client: it makes the local database usable, creates every long-lived
// worker once (each non-window worker in a thread of its own), wires them
// together, owns the tray icon and the pop-up panel, and tears it all down.

#include <QAbstractButton>
#include <QMainWindow>
#include <QMap>
#include <QMessageBox>
#include <QPixmap>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QSystemTrayIcon>
#include <QVector>

#include <memory>

#include "core/CheckFileBoard.h"
#include "core/DownloadFileInfo.h"
#include "core/FileDown_Info.h"
#include "core/HttpInfo.h"
#include "core/ZelCodes.h"
#include "core/ZelGroupsInfo.h"
#include "core/listItemMes.h"
#include "store/ClientVersion_Info.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QThread;
class QTimer;
class QWidget;

class MyQMenu;
class TrayStandIn;
class MySyncThread;
class MySync_GroupThread;
class GroupReSelectionDb;
class FileWatcher_Group;
class MyHttpThread;
class MyLockDir;
class MyThreadCheckFile;
class FileSystemWatcher;
class MyThreadDownOldVersionFile;
class ZelWebLogin;
class ZelSettingWidget;
class ZelSelectSyncWidget;
class qLoginWidget;
class ZelFileHistoryWidget;

class SuffixIconTable;
class EngineComposition;

namespace Ui {
class myWindow;
}

class myWindow : public QMainWindow
{
    Q_OBJECT
    friend class TestUiMain;
    friend class TestUiRequests;
    friend class TestUiSession;
    friend class TestUiSetup;
    friend class TestSyncRowHistory;

public:
    explicit myWindow(QWidget* parent = nullptr);
    ~myWindow() override;

    // False when the database folder or file was missing at construction:
    // then only the notice exists and nothing else was built.
    bool IsBuilt() const { return m_bBuilt; }

    // Modeless information box centred on the default screen; a failure
    // may show the critical icon instead.
    QMessageBox* ShowInfoBox(const QString& text, const QString& title,
                             QMessageBox::Icon icon = QMessageBox::Information);
    // A connection refused for its security (certificate not accepted,
    // redirect to plain http): a warning box with that text, shown once
    // while an earlier one with the same text is still open.
    void ShowSecurityNotice(const QString& text);
    void ShowSelectSyncWidget();
    void ShowLoginWizard();
    // The file history window, built on first use.
    ZelFileHistoryWidget* FileHistoryWidget();

    // Pop-up panel (tray behaviour).
    void ShowPopup(bool inPlace);
    void SetTipText(const QString& text, bool show);
    void ShowSyncingTip();
    void CheckAllSyncedTip();
    void LayoutMiddleList(bool paused);
    void SetVersionTipText(const QString& text);

    // Start with the desktop session for a known account at sign-in.
    void ApplyAutoStart(bool on);

    // Teardown: how long the destructor waits for each worker thread.
    static int TeardownWaitMs();

signals:
    void sig_HttpThread(HttpInfo info);
    void sig_WebLogin_Order(QString order);
    void sig_mySyncThread(int command);
    void sig_DownBackVersion_FileThread(FileDown_Info task);
    void sig_FSWatch_AddListen(QString folder, QString word);
    void sig_FSWatch_StopListen(QString word);
    void sig_LockDir(QString order, QString folder);
    void sig_to_MyCheckNet();
    void sig_Log_From_myWindow(QString line);
    void sig_mySync_GroupThread(QString order, QString argument);
    void sig_FSWatch_Group_AddListen(QString folder, QString word, QString key);

public slots:
    // Second start: a placeholder path of the user's personal folder.
    void receiveMessage(QString str);
    void AddListen();
    void msgBoxClosed(QAbstractButton* button);

    // Folder watcher, web login, request sender.
    void slot_From_FSWatch(QString word);
    // The cloud folder is gone or empty (an unmounted disk): the user is
    // told once; when the watcher stopped, it watches again once the folder
    // is back ("watch_root_retry_ms").
    void slot_CloudFolderAway(QString path, bool watcherStopped);
    void slot_From_ZelWebLogin(QString mes);
    void ListenBackHttp(QString str, HttpType httpType, int httpNum);

    // Personal sync engine.
    void slot_From_mySyncThread_New(int report, int value);
    void slot_FileChange_From_mySyncThread(listItemMes item);
    void slot_ListWidge_AddDownLoadFile(DownloadFileInfo downloadInfo);
    void slot_ListWidge_AddDownLoadFile(QString userGroupNum, int taskNum);
    void slot_Down_Files();

    // Old-version downloader.
    void slot_DownNormalFile_State(int state, int taskNum);

    // Preferences window.
    void SstopListen3();
    void SlistenAgain3();
    void slot_StopSync(int reason);
    void slot_Stop_GroupSync_And_DownFiles(QString userNum, QString groupNum);
    void slot_From_ReSelectStorage(QString str);
    void slot_From_ZelSetting(QString word);

    // File-history window.
    void slot_From_FileHistory(QString userNumber, QString groupNum, QString fileId, int mark);
    void slot_DeleteOldVersion_FromFileHistory(QString fileId, QString groupNumber, int version, int mark);
    void slot_SwitchThisVersion_FromFileHistory(QString fileId, QString groupNumber, int version, int mark);
    void slot_DownBackVersion_FromFileHistory(QString fileId, QString groupNumber, int version,
                                              QString dirPath, QString fileName);

    // Sign-in flow.
    void slot_FirstLog_SyncDirAndFiles();
    void ZelLoginSuccess();
    void AfterZelLoginSuccess();
    void slot_Login_UnInit_close();
    void msgBox_PersonalFolderInExist(QAbstractButton* button);
    void slot_msgBox_showHint_Exit(QAbstractButton* button);

    // Network probe.
    void slot_CheckNet_from_myLogger(bool online);
    // The personal engine in step with the service (or no longer).
    void slot_SyncSettled_From_mySyncThread(bool settled);

    // Group engines.
    void slot_From_my_Group_SyncThread(QString mes);
    // A group engine in step with the service (or no longer).
    void slot_SyncSettled_From_GroupThread(QString key, bool settled);

    // Version check and updater.
    void slot_TestClientInfo(int x, int y);
    void Click_UpdateLabel(QString link);
    void slot_msgBox_IsHasUpdateVersion(QAbstractButton* button);
    void slot_msgBox_IsHasUpdateVersion_Test(QAbstractButton* button);
    void slot_msgBox_Update_NoCurVersion_In_Cloud(QAbstractButton* button);

    // Tray icon and panel.
    void iconIsActived(QSystemTrayIcon::ActivationReason reason);
    void btn_file_clicked();
    void btn_look_clicked();
    void btn_Open_Set();
    void btn_Begin_Sync();
    void btn_Personal_Add();
    void btn_Group_add();
    void btn_SetMenu_Clicked();
    void action_CloseProgram();
    void LaterHideUpFileTip();
    void LoadPicture();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // One worker thread and its worker, released by the teardown in the order
    // of creation. The thread is a child of the window; the teardown quits,
    // waits for and destroys each in turn.
    struct WorkerThread
    {
        QString name;
        QThread* thread = nullptr;
        QObject* worker = nullptr;
    };

    // One group space's watcher and engine with their threads.
    struct GroupThreads
    {
        QThread* watcherThread = nullptr;
        FileWatcher_Group* watcher = nullptr;
        bool watcherCreated = false;
        QThread* engineThread = nullptr;
        MySync_GroupThread* engine = nullptr;
        bool engineCreated = false;
        QString userNum; // the user whose group space it is
        // The new folder choices handed to the engine.
        std::shared_ptr<GroupReSelectionDb> reSelection;
    };

    // Construction.
    bool CheckDatabaseFiles();
    void InitDatabaseTables();
    void Init_FileWatcherThread();
    void Init_WebLoginThread();
    void Init_HttpThread();
    void Init_SyncThread();
    void Init_DownOldVersionThread();
    void Init_SettingWidget();
    void Init_FileHistoryWidget();
    void Init_CheckFileThread();
    void Init_SelectSyncWidget();
    void Init_LoggerThread();
    void Init_LockDirThread();
    void Init_CheckNetThread();
    void Init_LoginWidget();
    void StartWorkerThread(const QString& name, QObject* worker);
    // Where the tray icon is on the screen (global): the stand-in's square,
    // the icon's geometry where the platform tells it, else a small square
    // around the cursor that clicked it.
    QRect TrayIconRect() const;
    void BuildPopupPanel();
    void BuildListPage();
    void BuildVersionPage();
    void BuildSetMenu();
    void ConnectNotices();
    void ReadTempNetCloudPath();
    void StopWorkerThread(const WorkerThread& entry, int waitMs);

    // Layout units: design value to pixels.
    int W(int v) const { return v * m_nWratio / 100; }
    int H(int v) const { return v * m_nHratio / 100; }

    // Sign-in flow, version check, requests (their steps come with the flows).
    void btn_Login_clicked();
    void CheckClientVersion(HttpType httpType);
    void CheckClientVersion_Test(HttpType httpType);
    void ShowUpdateBox(const QString& text, int kind);
    bool StartUpdater(bool test);
    void ResetUpdaterFolder();
    void RemoveUpdaterFolder();
    bool CheckAndLockPersonalFolder(bool interactive);
    void LoadFolderStates(const QString& userNumber, int group, const QString& rootFolder);
    void LoadTransferRate(const QString& userNumber);
    void ShowHintBox_Exit(const QString& text);
    void RestartApplication();
    void AutoLoginAfterRefresh();
    void ResumeListenAndCycle();
    void SyncDirsAndFiles_From_SelectStorage();
    void Create_SingleGroup_Threads(const ZelGroupsInfo& group);
    // A word to every group engine of the signed-in user, each addressed
    // with its own key.
    void SendGroupEnginesWord(const QString& word);
    // Hands the group's waiting folder choice to its engine and asks it to
    // re-select; with none waiting its selection is settled at once.
    void ReSelectGroup(const QString& key);
    // The engine record of a group space: false (logged) when the numbers,
    // the group's name or the user's display name are not plain folder
    // names, so nothing can point outside the data or the cloud folder.
    bool BuildGroupSpaceInfo(const QString& userNum, const QString& groupNum, const QString& groupName,
                             ZelGroupsInfo& info) const;
    // After a sign-in: a pair for each group space the user chose earlier
    // (their stored choices), unless the pair runs already.
    void RecreateStoredGroupSpaces();
    // Every space of the signed-in user in step: the personal one and each
    // group engine of the user (one that has not reported counts as busy).
    bool AllSpacesSettled() const;
    void ApplyUserTypeMenu(int userType);
    void PauseSync();
    void SignOut();
    // The sign-out's steps after its sync-type check: every worker is told
    // to stop, the panel returns to page 0 and no default account is kept.
    void EndSession();
    // A session that cannot go on (its tokens were refused): ended whatever
    // sync runs, tokens and pending requests forgotten, one notice (none
    // when `notice` is empty).
    void ForceSignOut(const QString& notice);
    void ShowHelpGuide();
    void ShowDownloadItem(const DownloadFileInfo& info);
    void AddListItemLater(const listItemMes& item);
    void AddListItemNow(const listItemMes& item);
    QListWidgetItem* FindListRow(const QString& fileName, const QString& dirPath, int kindA, int kindB);
    void FileTypeIcon(const listItemMes& item, QPixmap& pixmap, int& iconState);
    void SendHttp(HttpInfo info);
    void ResendUnsuccessHttp();
    void RefreshToken(int kind);
    void LoadAccountAndTokens();
    void Http_FetchCloudFolderTree();
    void Http_GetCloudFolderContent();
    void Http_GetBackupFolderContent();
    void Http_GetContentFile(int kind);
    void Http_DeleteContentFile();

    // ---- state ----------------------------------------------------------
    std::unique_ptr<Ui::myWindow> ui;
    bool m_bBuilt = false;

    int m_nWratio = 90;
    int m_nHratio = 90;
    int m_nScreenWidth = 0;
    int m_nScreenHeight = 0;

    // Workers and windows.
    ZelWebLogin* m_pWebLogin = nullptr;
    MyHttpThread* m_pHttpThread = nullptr;
    MySyncThread* m_pSyncThread = nullptr;
    MyThreadDownOldVersionFile* m_pDownOldVersion = nullptr;
    MyThreadCheckFile* m_pCheckFile = nullptr;
    FileSystemWatcher* m_pWatcher = nullptr;
    // The offline-change check's board, shared by the engine and the checker.
    std::shared_ptr<CheckFileBoard> m_pCheckFileBoard;
    // Builds the engines' contexts, settings and shared-state adapters.
    std::unique_ptr<EngineComposition> m_pComposition;
    // The file-type icon table (registered with the store).
    std::unique_ptr<SuffixIconTable> m_pIconTable;
    MyLockDir* m_pLockDir = nullptr;
    std::unique_ptr<ZelSettingWidget> m_pSettingWidget;
    std::unique_ptr<qLoginWidget> m_pLoginWidget;
    std::unique_ptr<ZelSelectSyncWidget> m_pSelectSyncWidget;
    QVector<WorkerThread> m_vecWorkerThreads;  // creation order
    QStringList m_listCreated;                 // creators that ran, in order
    // Creators of workers that the window holds in no member run once per
    // window (the folder watcher is process-wide and only moves threads).
    bool m_bWatcherConnected = false;
    bool m_bWatcherThreadCreated = false;
    bool m_bLoggerCreated = false;
    bool m_bCheckNetCreated = false;
    // The cloud folder away: told, waiting for it, the watcher to restart.
    bool m_bCloudFolderAwayTold = false;
    bool m_bWatchAfterFolderBack = false;
    QTimer* m_pFolderBackTimer = nullptr;
    void CheckCloudFolderBack();

    // Group spaces.
    QMap<QString, GroupThreads> m_map_mySync_Groups_Threads;

    // Tray and panel.
    std::unique_ptr<QSystemTrayIcon> m_pTrayIcon;
    std::unique_ptr<TrayStandIn> m_pTrayStandIn; // only on a desktop without a tray
    QMenu* m_pTrayMenu = nullptr;
    MyQMenu* m_pPopup = nullptr;
    QStackedWidget* m_pStackedWidget = nullptr;
    QWidget* m_pLoginPage = nullptr;
    QLabel* m_pLoginHint = nullptr;
    QPushButton* m_pBtnLogin = nullptr;
    // Shown on page 0 instead of the hint while the store is unusable.
    QLabel* m_pStoreNotice = nullptr;
    QWidget* m_pListPage = nullptr;
    QPushButton* m_pBtnFile = nullptr;
    QPushButton* m_pBtnLook = nullptr;
    QPushButton* m_pBtnSet = nullptr;
    QPushButton* m_pBtnBeginSync = nullptr;
    QListWidget* middleListWidget = nullptr;
    QLabel* label_All_Sync_tip = nullptr;
    QLabel* m_pTipBack = nullptr;
    QLabel* m_pTipText = nullptr;
    bool m_bTipShown = false;
    QLabel* m_pOfflineBack = nullptr;
    // The "all synced" label claims only what is known: the engine reported
    // itself in step since the sign-in, and the probe finds the service.
    bool m_bSyncSettled = false;
    // The group engines' last reports, by key (forgotten at sign-out).
    QMap<QString, bool> m_map_GroupSettled;
    bool m_bServiceReachable = true;
    QWidget* m_pVersionPage = nullptr;
    QLabel* m_pLabelVersionTip = nullptr;
    QMenu* m_pSetMenu = nullptr;
    QLabel* m_pSetMenuBack = nullptr;
    QLabel* m_pAvatarBack = nullptr;
    QLabel* m_pAvatar = nullptr;
    QLabel* m_pLabelName = nullptr;
    QLabel* m_pLabelEmail = nullptr;
    QLabel* m_pLabelPersonalSpace = nullptr;
    QLabel* m_pLabelGroupSpace = nullptr;
    QPushButton* m_pBtnPersonalAdd = nullptr;
    QPushButton* m_pBtnGroupAdd = nullptr;
    QProgressBar* m_pBarPersonalSpace = nullptr;
    QProgressBar* m_pBarGroupSpace = nullptr;
    QVector<QPushButton*> m_vecMenuButtons;
    QPushButton* m_pBtnPauseSync = nullptr;
    QPushButton* m_pBtnChangePassword = nullptr;
    QPushButton* m_pBtnExit = nullptr;
    QLabel* m_pLogo = nullptr;
    QTimer* m_pTipTimer = nullptr;
    int m_nPopupX = 0;
    int m_nPopupY = 0;

    // Dragging of the (hidden) main window.
    bool m_bDragging = false;
    QPoint m_ptPressGlobal;
    QPoint m_ptWindowStart;

    // Second start: time of first acceptance per path (ms since the epoch).
    QMap<QString, qint64> m_map_SecondStartTime;
    int m_nAssistJobsStarted = 0;

    // Version check and updater.
    QString m_strTerminalType;
    QString m_strClientVersion;
    bool m_bVersionAccepted = false;
    bool m_bUpdaterFilesReady = true;
    int m_nOldVersionTaskNum = 0;
    QSet<int> m_set_UpdaterTasks;
    int m_nPendingVersionStatus = 0;
    QString m_strPendingVersionReply;

    // Sign-in flow.
    // The local store could not be opened or its tables made (a damaged or
    // foreign Storage.db, kept as it is): no sign-in starts, neither from the
    // button nor automatically, and page 0 says why and what the user can do.
    bool m_bStoreUnusable = false;
    QString StoreUnusableText() const;
    void ShowStoreUnusable();
    void ShowStoreUnusableNotice();
    bool m_bAutoLoginPending = false;
    bool m_bWebLoginDone = false;
    bool m_bShowPopupOnLogin = true;
    // The panel waits for the wizard to be put away before it opens.
    void ShowPopupAfterWizard();
    // The local picture of the cloud folder, walked off this thread; only
    // the latest walk's result is taken.
    void ScanPersonalFolderInBackground();
    int m_nLocalWalk = 0;
    bool m_bPopupAfterWizard = false;
    bool m_bWizardWatched = false;
    bool m_bSignedOut = false;
    bool m_bSelectSyncAfterTree = false;
    // The folder the watcher was last told to watch (empty after a stop or
    // when it reported the folder lost), so it is never told twice.
    QString m_strListenFolder;

    // Window request layer.
    QMap<int, HttpInfo> qmap_unsuccessHttp;
    bool m_bLookBusy = false;

    // Request and reply half (myWindow_Requests.cpp).
    HttpInfo MakeHttpInfo(int method, HttpType type, const QString& pathAndQuery) const;
    // The version check's POST of the terminal type and version to `path`.
    void SendVersionCheck(HttpType httpType, const QString& path);
    void ResendOne(int httpNum);
    void HandleVersionReply(HttpType type, const QString& reply, int status, const ClientVersion_Info& info);
    void HandleClientInfoResult(int status, const ClientVersion_Info& info, const QString& reply);
    void HandleRefreshReply(int httpNum, HttpType type, int result, const QString& errorText);
    void HandleListingReply(HttpType type, int result);
    void HandleHistoryReply(const HttpInfo& request, const QString& reply, int result);
    void OpenDownloadPage();
    bool HistoryUserMatches(const char* what) const;
    // Sign-out and a refused refresh: forget the user's tokens in memory and
    // every pending request of the user, so nothing of theirs is sent again.
    void ForgetSessionRequests();
    // A request that will not be answered any more (given up, or the
    // service unreachable): the flow that waits for it ends; returns what
    // the user is told (empty when no flow waits for it).
    QString EndRequestFlow(const HttpInfo& request);
    ClientVersion_Info m_PendingVersionInfo;
    QString m_strUpdaterMd5;      // digest and size of the updater this run put in place
    qint64 m_nUpdaterSize = -1;
    bool m_bUpdateLabelBusy = false;
    bool m_bTestCheckBusy = false;
    int m_nTestClicks = 0;
    qint64 m_nLastTestClickMs = 0;
    int m_nRefreshHttpNum = 0;    // the one token refresh in flight (0: none)
    QSet<int> m_set_RefreshKinds; // kinds that wait for it
    int m_nTokenGeneration = 0;   // successful refreshes so far
    QMap<int, int> m_map_RequestGeneration; // request number -> generation when sent
    int m_nSessionGeneration = 0; // raised when a session's requests are forgotten
    QString m_strHistoryUserNum;  // user whose history list was last asked for
};
