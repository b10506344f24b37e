/*
 * Builds the client around one hidden window and joins its parts. The constructor checks the
 * database files, makes the tables, starts the workers in a fixed order, then builds the tray icon
 * and the panel and ends with the version check. Each long-lived worker has its own thread, and
 * orders and answers pass between it and the window as signals. Tray clicks open and close the
 * panel, whose tips depend on a few flags that have to change together with the widgets. The
 * destructor removes the windows first and then stops the threads in the order they were started.
 */
#include "ui/main/myWindow.h"
#include "ui/common/SuffixIconTable.h"
#include "ui/common/UiState.h"
#include "core/ZelLog.h"

#include "ui_myWindow.h"

#include "core/GlobalData.h"
#include "platform/MyLogger.h"
#include "ui/main/ShownStateLog.h"
#include "core/NoticeSink.h"
#include "core/ZelConfig.h"
#include "core/ZelSettings.h"
#include "core/ZelTls.h"
#include "net/MyCheckNet.h"
#include "net/MyHttpThread.h"
#include "net/ZelWebLogin.h"
#include "platform/AutoStart.h"
#include "platform/DesktopOpener.h"
#include "platform/FreedMemory.h"
#include "platform/PlatformPaths.h"
#include "platform/ScreenGeometry.h"
#include "resources/ZelResources.h"
#include "store/MyDatabase.h"
#include "sync/group/FileWatcher_Group.h"
#include "sync/group/MySync_GroupThread.h"
#include "sync/personal/MySyncThread.h"
#include "ui/main/EngineComposition.h"
#include "transfer/MyThreadDownOldVersionFile.h"
#include "ui/main/MenuButtonStyle.h"
#include "ui/main/MyQMenu.h"
#include "ui/common/PanelText.h"
#include "ui/main/PixmapScaling.h"
#include "ui/main/SecondStartPath.h"
#include "ui/main/TrayStandIn.h"
#include "ui/main/MyLabel_update.h"
#include "ui/common/MyPushButton.h"
#include "ui/setup/ZelFileHistoryWidget.h"
#include "ui/setup/ZelSelectSyncWidget.h"
#include "ui/setup/ZelSettingWidget.h"
#include "ui/setup/qLoginWidget.h"
#include "watch/FileSystemWatcher.h"
#include "watch/MyLockDir.h"
#include "watch/MyThreadAssist.h"
#include "watch/MyThreadCheckFile.h"

#include <QAction>
#include <QCursor>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPixmapCache>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace {

// Every font PanelFont makes names this family. On a desktop without it the substitution installed
// at the top of the constructor has to be in place before the panel is built, since label sizes
// are measured from the font.
const char* const kFontFamily = "Microsoft YaHei";

// Style sheets of the panel.
const char* const S1 =
    "QPushButton{color:white;background-color:rgba(0,120,212,255);border-left: 1px solid rgb(0,120,212);"
    "border-right: 1px solid rgb(0,120,212);border-top: 1px solid rgb(0,120,212);border-bottom: 1px solid rgb(0,120,212);}"
    "QPushButton:hover{color:white;background-color:rgba(16,110,190,255);border-left: 1px solid rgb(16,110,190);"
    "border-right: 1px solid rgb(16,110,190);border-top: 1px solid rgb(16,110,190);border-bottom: 1px solid rgb(16,110,190);}"
    "QPushButton:pressed{color:white;background-color:rgba(0,69,120,255);border-left: 1px solid rgb(0,69,120);"
    "border-right: 1px solid rgb(0,69,120);border-top: 1px solid rgb(0,69,120);border-bottom: 1px solid rgb(0,69,120);}";
const char* const S2 =
    "QPushButton{background-color:rgb(255,244,207);text-align:left;border:0px solid rgb(100,100,100);}";
const char* const S3 =
    "QWidget{border:0px solid rgb(100,100,100);}QScrollBar:vertical {width: 8px;background: #FFF;padding-bottom: 0px;}"
    "QScrollBar::handle:vertical {background: rgb(206,206,206);border-radius: 3px;}"
    "QScrollBar::handle:vertical:hover {background: #AAA;border-radius: 3px;}"
    "QScrollBar::sub-line:vertical, QScrollBar::add-line:vertical, {width: 0;height: 0;}";
// Normal, hover and pressed share the same greys, so a button with this sheet looks switched off.
// It is still enabled as far as Qt is concerned and goes on sending clicked.
const char* const S4 =
    "QPushButton{color:white;background-color:rgba(183,183,183,255);border-left: 1px solid rgb(170,170,170);"
    "border-right: 1px solid rgb(170,170,170);border-top: 1px solid rgb(170,170,170);border-bottom: 1px solid rgb(170,170,170);}"
    "QPushButton:hover{color:white;background-color:rgba(183,183,183,255);border-left: 1px solid rgb(170,170,170);"
    "border-right: 1px solid rgb(170,170,170);border-top: 1px solid rgb(170,170,170);border-bottom: 1px solid rgb(170,170,170);}"
    "QPushButton:pressed{color:white;background-color:rgba(183,183,183,255);border-left: 1px solid rgb(170,170,170);"
    "border-right: 1px solid rgb(170,170,170);border-top: 1px solid rgb(170,170,170);border-bottom: 1px solid rgb(170,170,170);}";
const char* const S5 = "QLabel{background-color:rgb(244, 228, 215)}";
const char* const S6 = "QLabel{background-color:rgb(255,255,255);}";
const char* const S7 = "QLabel{color:rgb(161,161,161);}";
const char* const S8 = "QLabel{color:rgb(120,120,120);}";
const char* const S9 =
    "QPushButton{text-align: left;background-color:rgba(255,255,255,255);color: rgb(120, 120, 120);"
    "border-left: 0px solid rgb(238,238,238);border-right: 0px solid rgb(238,238,238);"
    "border-top: 0px solid rgb(238,238,238);border-bottom: 0px solid rgb(238,238,238);}";
const char* const S10 =
    "QProgressBar{height: 2;    border-radius:5px;    border:1px solid #E8EDF2;    background-color: rgb(255, 255, 255);"
    "    border-color: rgb(180, 180, 180);}QProgressBar:chunk{    border-radius:5px;    background-color:#006adf;}";

// The two links differ in their href alone, which linkActivated hands to Click_UpdateLabel. The
// text holds Chinese characters, so it has to be read with fromUtf8; the plain ASCII style sheets
// above go through fromLatin1.
const char* const kUpdateLink1 =
    "<a href=\"#labelUpdate1\"><span style=\" text-decoration: none; color:#005fd0; font-size:15px; "
    "font-family: \"Microsoft YaHei\";\">检查更新</span></a>";
const char* const kUpdateLink3 =
    "<a href=\"#labelUpdate3\"><span style=\" text-decoration: none; color:#005fd0; font-size:15px; "
    "font-family: \"Microsoft YaHei\";\">检查更新</span></a>";

QFont PanelFont(int pointSize)
{
    return QFont(QString::fromLatin1(kFontFamily), pointSize);
}

QString VersionText()
{
    return QStringLiteral("版本 V") + QString::fromLatin1(Client_Version) + QStringLiteral(" 测试版");
}

QString ServiceMailText()
{
    return QStringLiteral("服务邮箱 ")
        + ZelSettings::current(ZelKeys::ServiceEmail);
}

// A label with text at a position, sized to its text.
QLabel* TextLabel(QWidget* parent, const QString& text, const QFont& font, const QPoint& pos)
{
    // The size is taken once, after font and text are set. A longer text set later would be cut
    // off unless adjustSize is called again. The label belongs to parent, which deletes it.
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setText(text);
    label->adjustSize();
    label->move(pos);
    return label;
}

// Once the windows are built: they keep the images they show, but the
// pixmap cache still holds every image file they were cut from, and the
// allocator the memory the start used and freed. Both go back.
void ReleaseStartMemory()
{
    // Pixmaps are implicitly shared, so the labels keep their own references and the cache can be
    // emptied without touching what is shown. An image needed later is read again from its source.
    QPixmapCache::clear();
    FreedMemory::giveBack();
}

QLoggingCategory& teardownLog()
{
    static QLoggingCategory category("zel.teardown");
    return category;
}

} // namespace

int myWindow::TeardownWaitMs()
{
    return ZelSettings::current(ZelKeys::TeardownWaitMs);
}

myWindow::myWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::myWindow)
{
    // The form: a plain central widget, 500 x 800, hidden.
    ui->setupUi(this);
    initZelResources();
    // The designed family, or the installed CJK family that stands in for it.
    qCDebug(lcUiMain) << "panel font:" << PanelText::InstallFontSubstitution();

    // The database singleton opens (or creates) the file; without its
    // folder and file nothing else is built.
    MyDatabase* db = MyDatabase::instance();
    // Made before the workers, because their Init_ methods take the settings and the personal
    // engine's context from it.
    m_pComposition = std::make_unique<EngineComposition>(db, GlobalData::instance());
    // The file-type icon table the store fronts (the recent-operations list
    // and the group folder watchers reach it through MyDatabase).
    m_pIconTable = std::make_unique<SuffixIconTable>();
    // The store gets a plain pointer, while m_pIconTable owns the table. The destructor therefore
    // takes the source away again with DropFileIconSource after it has stopped the workers.
    db->SetFileIconSource(m_pIconTable.get());
    if (!CheckDatabaseFiles()) {
        Q_UNUSED(db);
        return;
    }

    // Schema.
    InitDatabaseTables();

    // Notices of the store and the workers go to a modeless box.
    ConnectNotices();

    // The offline-change check's board: the store's front, the engine and
    // the checker all reach the same one.
    m_pCheckFileBoard = std::make_shared<CheckFileBoard>();
    db->SetCheckFileBoard(m_pCheckFileBoard);

    // Workers, in this order. The windows (settings, file history, folder
    // choice, sign-in) are built when first shown: a signed-in client that
    // only sits in the tray never pays for their images and layouts.
    Init_FileWatcherThread();
    // The order carries dependencies. Init_SyncThread uses m_pWatcher without a test, so the
    // watcher must exist by then. Init_CheckFileThread and Init_LoggerThread connect to
    // m_pSyncThread only if it is set; run earlier, they would silently lack those connections.
    // The same order becomes the teardown order.
    Init_WebLoginThread();
    Init_HttpThread();
    Init_SyncThread();
    Init_DownOldVersionThread();
    Init_CheckFileThread();
    Init_LoggerThread();
    Init_LockDirThread();
    Init_CheckNetThread();

    // Layout units and the default screen.
    m_nWratio = UiState::instance()->m_nWratio;
    m_nHratio = UiState::instance()->m_nHratio;
    const QRect screen = ScreenGeometry::primaryGeometry();
    m_nScreenWidth = screen.width();
    m_nScreenHeight = screen.height();

    // The window itself is a hidden tool window.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowStaysOnTopHint);

    // Tray icon.
    m_pTrayIcon.reset(new QSystemTrayIcon());
    m_pTrayIcon->setToolTip(QStringLiteral("Zel云盘\n未登录"));
    m_pTrayIcon->setIcon(QIcon(QStringLiteral(":/Image/zel.ico")));
    connect(m_pTrayIcon.get(), &QSystemTrayIcon::activated, this, &myWindow::iconIsActived);
    m_pTrayIcon->setVisible(true);
    // Without a system tray the icon would be nowhere to click: a small
    // square in the corner of the screen takes its clicks instead.
    if (TrayStandIn::Needed()) {
        m_pTrayStandIn.reset(new TrayStandIn(m_pTrayIcon.get()));
        connect(m_pTrayStandIn.get(), &TrayStandIn::activated, this, &myWindow::iconIsActived);
        m_pTrayStandIn->PlaceAtCorner();
        m_pTrayStandIn->show();
        qCInfo(lcUiMain).noquote() << QStringLiteral("No system tray: the tray icon is the small square at the bottom right "
                                            "of the screen (left click: panel, right click: menu).");
    }

    // Pop-up panel, settings drop-down and tray menu.
    BuildPopupPanel();

    // The net-cloud folder placeholders point into, and the download task numbers.
    ReadTempNetCloudPath();
    MyDatabase::instance()->InitDownTaskCounter();

    // Hidden at start; the tip timer; closing the last window does not end the program.
    hide();
    m_pTipTimer = new QTimer(this);
    connect(m_pTipTimer, &QTimer::timeout, this, &myWindow::LaterHideUpFileTip);
    // The window stays hidden and the client lives in the tray. With Qt's default, closing the
    // last visible box or wizard would end the whole program.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // Version check with which every start begins.
    m_strTerminalType = QStringLiteral("windows_sync");
    m_strClientVersion = QStringLiteral("windows_sync") + QString::fromLatin1(Client_Version);
    // Reached only when the database files were found: the early return above leaves the flag as
    // it was, with no worker, tray icon or panel made.
    m_bBuilt = true;
    ReleaseStartMemory();
    CheckClientVersion(HT_ClientInfo_Start);
}

myWindow::~myWindow()
{
    // The windows go first, while the worker threads still run. Qt drops the connections of a
    // destroyed object, so a signal a worker sends late finds no receiver.
    m_pSettingWidget.reset();
    m_pLoginWidget.reset();
    m_pSelectSyncWidget.reset();
    m_pTrayStandIn.reset();
    m_pTrayIcon.reset();
    ui.reset();

    // Worker threads, in the order they were created (the fixed ones, then
    // the group spaces'). Each wait is bounded so a stuck worker cannot hold
    // the exit; such a thread is left running and logged.
    const int waitMs = TeardownWaitMs();
    // The waits come one after the other, so the limit holds per thread: with a limit of 2000 ms
    // and the nine fixed workers stuck, the exit takes about 18 seconds.
    for (const WorkerThread& entry : qAsConst(m_vecWorkerThreads))
        StopWorkerThread(entry, waitMs);
    m_vecWorkerThreads.clear();
    // No watcher is left to ask for an icon.
    MyDatabase::instance()->DropFileIconSource(m_pIconTable.get());
}

void myWindow::StopWorkerThread(const WorkerThread& entry, int waitMs)
{
    qCDebug(teardownLog).noquote() << "teardown:" << entry.name;
    // quit() asks the thread's event loop to return. A worker in the middle of a slot finishes
    // that slot first, which is why the wait below is needed and why it can run out.
    entry.thread->quit();
    // A negative setting is raised to 0 first: cast to unsigned long, -1 would become the largest
    // value, which QThread takes as waiting without limit. With 0 the thread is checked once and
    // let go if it has not ended.
    if (!entry.thread->wait(static_cast<unsigned long>(qMax(0, waitMs)))) {
        const QString line = QStringLiteral("teardown: thread of %1 did not finish within %2 ms; left running")
                                 .arg(entry.name)
                                 .arg(waitMs);
        qCWarning(teardownLog).noquote() << line;
        // Also into the user's log: the logger's own thread may be gone.
        MyLogger().slot_Record(line);
        // Destroying a running thread would end the program: it is let go.
        entry.thread->setParent(nullptr);
        return;
    }
    // Ended (its worker deleted in it as it ended): destroyed now, in
    // order, not by an event the ended loop would never deliver.
    std::unique_ptr<QThread> ended(entry.thread);
}

// Tests the folder before the file and names just the first one missing, since without the folder
// the file cannot be there either. Returning false makes the constructor stop before any worker,
// tray icon or panel exists.
bool myWindow::CheckDatabaseFiles()
{
    MyDatabase* db = MyDatabase::instance();
    QString missing;
    if (!QFileInfo(db->GetDbDir()).isDir())
        missing = db->GetDbDir();
    else if (!QFileInfo(db->GetDbFile()).isFile())
        missing = db->GetDbFile();
    if (missing.isEmpty())
        return true;
    // The box is modeless, so this returns at once. The constructor then returns as well, and the
    // program stays up with this one box until it is closed.
    ShowInfoBox(QStringLiteral("客户端") + QString::fromUtf8(Msg_CannotUse) + QStringLiteral("。  ") + missing
                    + QStringLiteral("不存在"),
                QStringLiteral("提示"));
    // Nothing else exists: closing the notice ends the program.
    if (auto* box = findChild<QMessageBox*>(QStringLiteral("infoBox")))
        connect(box, &QDialog::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    return false;
}

void myWindow::InitDatabaseTables()
{
    // The store's own start-up sequence: the version step, then every table.
    // A file that cannot be read (its notice is shown, the file kept) or
    // whose tables cannot be made leaves the client without a store: nothing
    // can be saved for an account, so no sign-in may start.
    m_bStoreUnusable = !MyDatabase::instance()->InitSchema();
}

// Joins three sources of notices to the window. They can emit from worker threads, while message
// boxes must be made in the GUI thread; with the window as receiver, the slots and lambdas run in
// its thread.
void myWindow::ConnectNotices()
{
    // An engine that finds the access token expired asks the session's gate;
    // the window performs the one refresh of that flight.
    connect(MyDatabase::instance()->Session(), &ZelSession::tokenRefreshRequested, this,
            [this] { RefreshToken(HT_RefreshToken_Sync); }, Qt::QueuedConnection);
    connect(MyDatabase::instance()->Session(), &ZelSession::connectionRefused, this, &myWindow::ShowSecurityNotice,
            Qt::QueuedConnection);
    connect(NoticeSink::instance(), &NoticeSink::notice, this,
            [this](const QString& title, const QString& text, NoticeSink::Kind kind) {
                ShowInfoBox(text, title,
                            kind == NoticeSink::Critical ? QMessageBox::Critical : QMessageBox::Information);
            });
}

// ---- creators ---------------------------------------------------------------

void myWindow::StartWorkerThread(const QString& name, QObject* worker)
{
    // The window owns the thread; the teardown destroys it once it has
    // ended (a thread still running at exit is let go instead).
    auto* thread = new QThread(this);
    thread->setObjectName(name);
    // moveToThread works only for an object without a parent, which is why the workers are made
    // without one. From here on, worker slots reached by a signal from another thread run in the
    // new thread.
    worker->moveToThread(thread);
    // The worker is deleted in its own thread when that thread ends; the
    // connection is made before the thread starts.
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
    // The order of this list is the order of the teardown. StopWorkerThread deletes a thread that
    // has ended, so the pointer must not be used once its entry has been handled; the worker is
    // gone by then too.
    m_vecWorkerThreads.append({name, thread, worker});
}

void myWindow::Init_FileWatcherThread()
{
    // Three guards instead of one: the watcher object, its connections and its thread are made
    // separately, so calling this again repeats none of them. A second connect would deliver each
    // change twice.
    if (!m_pWatcher)
        m_pWatcher = new FileSystemWatcher(m_pComposition->settings());
    FileSystemWatcher* watcher = m_pWatcher;
    if (!m_bWatcherConnected) {
        m_bWatcherConnected = true;
        connect(this, &myWindow::sig_FSWatch_AddListen, watcher, &FileSystemWatcher::slot_AddListen);
        connect(this, &myWindow::sig_FSWatch_StopListen, watcher, &FileSystemWatcher::slot_StopListen);
        connect(watcher, &FileSystemWatcher::sig_BackMyWindow, this, &myWindow::slot_From_FSWatch);
    }
    if (!m_bWatcherThreadCreated) {
        m_bWatcherThreadCreated = true;
        m_listCreated << QStringLiteral("FileWatcher");
        StartWorkerThread(QStringLiteral("FileWatcher"), watcher);
    }
}

// The usual shape of a worker here: a pointer or flag keeps a second call from making another one,
// a signal carries orders out, and answers come back to a slot in the window's thread. The
// connections stand before the thread starts.
void myWindow::Init_WebLoginThread()
{
    if (m_pWebLogin)
        return;
    m_pWebLogin = new ZelWebLogin(MyDatabase::instance(), m_pComposition->settings());
    connect(this, &myWindow::sig_WebLogin_Order, m_pWebLogin, &ZelWebLogin::slot_Receive_Order);
    connect(m_pWebLogin, &ZelWebLogin::sig_ToMyWindow_Mes, this, &myWindow::slot_From_ZelWebLogin);
    m_listCreated << QStringLiteral("WebLogin");
    StartWorkerThread(QStringLiteral("WebLogin"), m_pWebLogin);
}

void myWindow::Init_HttpThread()
{
    if (m_pHttpThread)
        return;
    m_pHttpThread = new MyHttpThread(MyDatabase::instance()->Session(), m_pComposition->settings());
    connect(this, &myWindow::sig_HttpThread, m_pHttpThread, &MyHttpThread::slot_From_myWindow);
    connect(m_pHttpThread, &MyHttpThread::httpBackValue, this, &myWindow::ListenBackHttp);
    m_listCreated << QStringLiteral("HttpThread");
    StartWorkerThread(QStringLiteral("HttpThread"), m_pHttpThread);
}

void myWindow::Init_SyncThread()
{
    if (m_pSyncThread)
        return;
    m_pSyncThread = new MySyncThread(m_pComposition->personalContext(), m_pComposition->personalShared());
    FileSystemWatcher* watcher = m_pWatcher;
    connect(this, &myWindow::sig_mySyncThread, m_pSyncThread, &MySyncThread::slot_From_myWindow);
    // File changes go straight from the watcher's thread to the engine's. The window has no part
    // in this step, so a busy panel does not delay them.
    connect(watcher, &FileSystemWatcher::FileChange_MesNew, m_pSyncThread,
            &MySyncThread::slot_From_myWindow_FileChange__S2_New);
    connect(m_pSyncThread, &MySyncThread::sig_To_MyWindow_New, this, &myWindow::slot_From_mySyncThread_New);
    connect(m_pSyncThread, &MySyncThread::sig_FileChange_Tomywindow, this,
            &myWindow::slot_FileChange_From_mySyncThread);
    connect(m_pSyncThread, &MySyncThread::sig_ListWidge_AddDownLoadFile, this,
            qOverload<DownloadFileInfo>(&myWindow::slot_ListWidge_AddDownLoadFile));
    connect(m_pSyncThread, &MySyncThread::sig_DirRenameFail_To_FSWatch, watcher,
            &FileSystemWatcher::slot_DirRenameFail_To_FSWatch);
    connect(m_pSyncThread, &MySyncThread::sig_SyncSettled_To_MyWindow, this,
            &myWindow::slot_SyncSettled_From_mySyncThread);
    m_listCreated << QStringLiteral("SyncThread");
    StartWorkerThread(QStringLiteral("SyncThread"), m_pSyncThread);
}

void myWindow::Init_DownOldVersionThread()
{
    if (m_pDownOldVersion)
        return;
    m_pDownOldVersion = new MyThreadDownOldVersionFile(m_pComposition->settings());
    connect(this, &myWindow::sig_DownBackVersion_FileThread, m_pDownOldVersion,
            &MyThreadDownOldVersionFile::slot_Add_DownFile_Task);
    connect(m_pDownOldVersion, &MyThreadDownOldVersionFile::sig_DownFileState, this,
            &myWindow::slot_DownNormalFile_State);
    // The failure travels as an int, which queued connections can carry without registering a
    // type, and is turned back into ZelTls::Failure in the window's thread before its text is
    // looked up.
    connect(m_pDownOldVersion, &MyThreadDownOldVersionFile::sig_ConnectionRefused, this,
            [this](int failure) { ShowSecurityNotice(ZelTls::userText(ZelTls::Failure(failure))); });
    m_listCreated << QStringLiteral("DownOldVersion");
    StartWorkerThread(QStringLiteral("DownOldVersion"), m_pDownOldVersion);
}

// May run long after the sync worker started, since the window is built when it is first wanted.
// The window's requests are joined to the slots here, and the engine's reports to it only when an
// engine exists. Reports the engine sent before this moment do not reach it.
void myWindow::Init_SettingWidget()
{
    if (m_pSettingWidget.get())
        return;
    m_pSettingWidget.reset(new ZelSettingWidget());
    connect(m_pSettingWidget.get(), &ZelSettingWidget::StopListen2, this, &myWindow::SstopListen3);
    connect(m_pSettingWidget.get(), &ZelSettingWidget::ListenAgain2, this, &myWindow::SlistenAgain3);
    connect(m_pSettingWidget.get(), &ZelSettingWidget::sig_StopSync, this, &myWindow::slot_StopSync);
    connect(m_pSettingWidget.get(), &ZelSettingWidget::sig_StopGroupSync_And_DownFiles, this,
            &myWindow::slot_Stop_GroupSync_And_DownFiles);
    connect(m_pSettingWidget.get(), &ZelSettingWidget::sig_FromReSelectToMyWindow, this,
            &myWindow::slot_From_ReSelectStorage);
    connect(m_pSettingWidget.get(), &ZelSettingWidget::sig_To_MyWindow, this, &myWindow::slot_From_ZelSetting);
    if (m_pSyncThread)
        connect(m_pSyncThread, &MySyncThread::sig_To_ZelSetting, m_pSettingWidget.get(),
                &ZelSettingWidget::slot_from_SyncThread);
    m_listCreated << QStringLiteral("SettingWidget");
}

// The pointer lives in UiState, not in a member, so list rows can reach the same window. A set
// pointer counts as built, and the connections are made once, together with the object.
void myWindow::Init_FileHistoryWidget()
{
    if (UiState::instance()->m_FileHistoryWidget)
        return;
    auto* history = new ZelFileHistoryWidget();
    UiState::instance()->m_FileHistoryWidget = history;
    connect(history, &ZelFileHistoryWidget::sig_GetHistoryFile_TomyWindow, this, &myWindow::slot_From_FileHistory);
    connect(history, &ZelFileHistoryWidget::sig_Delete_oldVersion_TomyWindow, this,
            &myWindow::slot_DeleteOldVersion_FromFileHistory);
    connect(history, &ZelFileHistoryWidget::sig_Switch_ThisVersion_TomyWindow, this,
            &myWindow::slot_SwitchThisVersion_FromFileHistory);
    connect(history, &ZelFileHistoryWidget::sig_Down_BackVersion_TomyWindow, this,
            &myWindow::slot_DownBackVersion_FromFileHistory);
    m_listCreated << QStringLiteral("FileHistoryWidget");
}

ZelFileHistoryWidget* myWindow::FileHistoryWidget()
{
    Init_FileHistoryWidget();
    return UiState::instance()->m_FileHistoryWidget;
}

void myWindow::Init_CheckFileThread()
{
    if (m_pCheckFile)
        return;
    m_pCheckFile = new MyThreadCheckFile(m_pCheckFileBoard, m_pComposition->settings());
    // The engine asks for a check and gets the result directly, thread to thread. Without an
    // engine at this moment the two connections are not made later either, since the guard above
    // ends a second call.
    if (m_pSyncThread) {
        connect(m_pSyncThread, &MySyncThread::sig_CheckFile, m_pCheckFile, &MyThreadCheckFile::slot_CheckFile);
        connect(m_pCheckFile, &MyThreadCheckFile::sig_CheckFile_Complete, m_pSyncThread,
                &MySyncThread::slot_CheckFile_Complete);
    }
    // The first argument is dropped and false is passed on: this report comes from the offline
    // check and does not say that the watcher has stopped, so by itself it does not ask for
    // watching to start again.
    connect(m_pCheckFile, &MyThreadCheckFile::sig_CloudFolderUnavailable, this,
            [this](QString, QString root) { slot_CloudFolderAway(root, false); });
    m_listCreated << QStringLiteral("CheckFile");
    StartWorkerThread(QStringLiteral("CheckFile"), m_pCheckFile);
}

void myWindow::Init_SelectSyncWidget()
{
    if (m_pSelectSyncWidget.get())
        return;
    m_pSelectSyncWidget.reset(new ZelSelectSyncWidget());
    connect(m_pSelectSyncWidget.get(), &ZelSelectSyncWidget::sig_ReSelect_LastInitFail, this,
            &myWindow::slot_FirstLog_SyncDirAndFiles);
    m_listCreated << QStringLiteral("SelectSyncWidget");
}

void myWindow::Init_LoggerThread()
{
    // A flag and not a pointer guards this one, because the logger is kept nowhere but in the
    // worker list. It has to run after Init_SyncThread for the engine's log lines to be connected.
    if (m_bLoggerCreated)
        return;
    m_bLoggerCreated = true;
    {
        auto* logger = new MyLogger();
        connect(this, &myWindow::sig_Log_From_myWindow, logger, &MyLogger::slot_Record);
        if (m_pSyncThread)
            connect(m_pSyncThread, &MySyncThread::sig_Log_From_mySync, logger, &MyLogger::slot_Record);
        m_listCreated << QStringLiteral("Logger");
        StartWorkerThread(QStringLiteral("Logger"), logger);
    }
    // The first line a run writes to the log.
    emit sig_Log_From_myWindow(QStringLiteral("myWindow begin Log"));
}

void myWindow::Init_LockDirThread()
{
    if (m_pLockDir)
        return;
    m_pLockDir = new MyLockDir();
    connect(this, &myWindow::sig_LockDir, m_pLockDir, &MyLockDir::slot_DirListen);
    m_listCreated << QStringLiteral("LockDir");
    StartWorkerThread(QStringLiteral("LockDir"), m_pLockDir);
}

void myWindow::Init_CheckNetThread()
{
    if (m_bCheckNetCreated)
        return;
    m_bCheckNetCreated = true;
    auto* probe = new MyCheckNet(MyDatabase::instance()->NetState(), m_pComposition->settings());
    connect(this, &myWindow::sig_to_MyCheckNet, probe, &MyCheckNet::slot_CheckNet_From_myWindow);
    connect(probe, &MyCheckNet::sig_CheckNet_to_myWindow, this, &myWindow::slot_CheckNet_from_myLogger);
    m_listCreated << QStringLiteral("CheckNet");
    StartWorkerThread(QStringLiteral("CheckNet"), probe);
}

void myWindow::Init_LoginWidget()
{
    if (m_pLoginWidget.get())
        return;
    m_pLoginWidget.reset(new qLoginWidget());
    connect(m_pLoginWidget.get(), &qLoginWidget::LoginSuccess, this, &myWindow::ZelLoginSuccess);
    connect(m_pLoginWidget.get(), &qLoginWidget::sig_ChooseRootDir_Close, this, &myWindow::slot_Login_UnInit_close);
    m_listCreated << QStringLiteral("LoginWidget");
}

// ---- pop-up panel -----------------------------------------------------------

void myWindow::BuildPopupPanel()
{
    // The panel and its stack.
    m_pPopup = new MyQMenu(this);
    // The panel is built from back to front: child widgets made later lie above earlier ones, so
    // on a page the picture label comes first and the controls follow it.
    m_pPopup->setObjectName(QStringLiteral("m_pPopup"));
    m_pPopup->setGeometry(0, 0, W(500), H(800));
    connect(m_pPopup, &MyQMenu::sig_mouseLRelease, this, &myWindow::slot_TestClientInfo);
    m_pStackedWidget = new QStackedWidget(m_pPopup);
    m_pStackedWidget->setObjectName(QStringLiteral("m_pStackedWidget"));
    m_pStackedWidget->setGeometry(0, 0, W(500), H(800));

    // Page 0, sign-in.
    m_pLoginPage = new QWidget(m_pStackedWidget);
    m_pLoginPage->setObjectName(QStringLiteral("m_pLoginPage"));
    m_pLoginPage->setGeometry(0, 0, W(500), H(800));
    auto* back0 = new QLabel(m_pLoginPage);
    back0->setGeometry(0, 0, W(500), H(800));
    back0->setPixmap(PixmapScaling::LoadScaledPixmap(QStringLiteral(":/Image/MainInterface.png"), 500, 800,
                                                     m_nWratio, m_nHratio));
    TextLabel(m_pLoginPage, QStringLiteral("欢迎使用Zel云盘同步客户端"), PanelFont(17), QPoint(W(79), H(425)));
    m_pLoginHint = TextLabel(m_pLoginPage, QStringLiteral("请登录后继续"), PanelFont(15), QPoint(W(180), H(483)));
    m_pLoginHint->setObjectName(QStringLiteral("m_pLoginHint"));
    m_pBtnLogin = new QPushButton(m_pLoginPage);
    m_pBtnLogin->setObjectName(QStringLiteral("m_pBtnLogin"));
    m_pBtnLogin->setGeometry(W(189), H(581), W(120), H(50));
    m_pBtnLogin->setFont(PanelFont(14));
    m_pBtnLogin->setText(QStringLiteral("登录"));
    m_pBtnLogin->setStyleSheet(QString::fromLatin1(S1));
    connect(m_pBtnLogin, &QPushButton::clicked, this, [this](bool) { btn_Login_clicked(); });
    TextLabel(m_pLoginPage, ServiceMailText(), PanelFont(11), QPoint(W(154), H(680)));
    TextLabel(m_pLoginPage, VersionText(), PanelFont(11), QPoint(W(146), H(710)));
    auto* link1 = new MyLabel_update(m_pLoginPage);
    link1->setObjectName(QStringLiteral("updateLink1"));
    link1->setFont(PanelFont(11));
    link1->setText(QString::fromUtf8(kUpdateLink1));
    link1->adjustSize();
    link1->move(W(301), H(710));
    link1->setCursor(Qt::PointingHandCursor);
    connect(link1, &QLabel::linkActivated, this, &myWindow::Click_UpdateLabel);

    // Page 1, recent operations.
    BuildListPage();
    // Page 2, unsupported client version.
    BuildVersionPage();
    // The settings drop-down.
    BuildSetMenu();

    // Pages in order, sign-in current.
    m_pStackedWidget->addWidget(m_pLoginPage);
    // The stack numbers its pages in the order they are added: 0 sign-in, 1 operations, 2
    // unsupported version. setCurrentIndex goes by these numbers, so the order must stay.
    m_pStackedWidget->addWidget(m_pListPage);
    m_pStackedWidget->addWidget(m_pVersionPage);
    m_pStackedWidget->setCurrentIndex(0);

    // The logo, above every page.
    m_pLogo = new QLabel(m_pPopup);
    m_pLogo->setObjectName(QStringLiteral("m_pLogo"));
    // The two 28s stand where other calls pass the layout ratios, so they are percentages: an
    // image 100 pixels wide becomes 28 wide, whatever the screen.
    const QPixmap logo = PixmapScaling::ScalePixmap(QPixmap(QStringLiteral(":/Image/logo.png")), 28, 28);
    m_pLogo->setPixmap(logo);
    m_pLogo->setGeometry(17, 27, logo.width(), logo.height());

    // The tray context menu.
    m_pTrayMenu = new QMenu(this);
    m_pTrayMenu->setObjectName(QStringLiteral("m_pTrayMenu"));
    auto* closeAction = new QAction(QStringLiteral("关闭网盘"), m_pTrayMenu);
    closeAction->setObjectName(QStringLiteral("actionCloseProgram"));
    m_pTrayMenu->addAction(closeAction);
    connect(closeAction, &QAction::triggered, this, [this](bool) { action_CloseProgram(); });
    // The first show creates the menu's native window and lays it out before the first real popup.
    // The hide follows before control returns to the event loop.
    m_pTrayMenu->show();
    m_pTrayMenu->hide();

    // InitDatabaseTables set this flag earlier in the constructor. The test stands at the end
    // because ShowStoreUnusable changes the hint and the button of page 0, which must exist by
    // now.
    if (m_bStoreUnusable)
        ShowStoreUnusable();
}

QString myWindow::StoreUnusableText() const
{
    return QStringLiteral("本地数据库“%1”无法使用（文件已损坏或密钥不符），网盘暂时不能登录。该文件已原样保留。\n\n"
                          "您可以退出网盘，恢复该文件的备份后重新打开；或将该文件移到别处后重新打开，"
                          "网盘会新建数据库，登录后重新选择要同步的文件夹。")
        .arg(QDir::toNativeSeparators(MyDatabase::instance()->GetDbFile()));
}

void myWindow::ShowStoreUnusableNotice()
{
    // One box at a time, however often the button is pressed.
    for (const QMessageBox* box : findChildren<QMessageBox*>(QStringLiteral("storeBox")))
        if (box->isVisible())
            return;
    // ShowInfoBox names its box infoBox; the new name is what the loop above searches for. A
    // closed box deletes itself, and the visibility test covers one that is closed but not deleted
    // yet.
    ShowInfoBox(StoreUnusableText(), QStringLiteral("提示"), QMessageBox::Warning)
        ->setObjectName(QStringLiteral("storeBox"));
}

void myWindow::ShowStoreUnusable()
{
    // Page 0 says what is wrong in place of "请登录后继续"; the button
    // turns grey and only repeats the whole notice.
    m_pLoginHint->hide();
    m_pStoreNotice = new QLabel(m_pLoginPage);
    m_pStoreNotice->setObjectName(QStringLiteral("m_pStoreNotice"));
    m_pStoreNotice->setGeometry(W(30), H(470), W(440), H(100));
    m_pStoreNotice->setFont(PanelFont(11));
    m_pStoreNotice->setStyleSheet(QStringLiteral("QLabel{color:rgb(200,40,40);}"));
    m_pStoreNotice->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_pStoreNotice->setWordWrap(true);
    m_pStoreNotice->setTextFormat(Qt::PlainText);
    m_pStoreNotice->setText(QStringLiteral("本地数据库 Storage.db 无法使用，暂时不能登录。\n"
                                           "请退出网盘，恢复该文件的备份或将它移走后重新打开。"));
    m_pStoreNotice->setToolTip(StoreUnusableText());
    m_pStoreNotice->show();
    m_pBtnLogin->setStyleSheet(QString::fromLatin1(S4));
    m_pBtnLogin->setToolTip(StoreUnusableText());
    qCWarning(lcUiMain) << "the local store cannot be used: no sign-in starts";
    emit sig_Log_From_myWindow(QStringLiteral("本地数据库无法使用，不能登录: ") + MyDatabase::instance()->GetDbFile());
}

void myWindow::BuildListPage()
{
    m_pListPage = new QWidget(m_pStackedWidget);
    m_pListPage->setObjectName(QStringLiteral("m_pListPage"));
    m_pListPage->setGeometry(0, 0, W(500), H(800));
    auto* back = new QLabel(m_pListPage);
    back->setGeometry(0, 0, W(500), H(800));
    back->setPixmap(PixmapScaling::LoadScaledPixmap(QStringLiteral(":/Image/SyncList.png"), 500, 800, m_nWratio,
                                                    m_nHratio));

    auto iconButton = [this](const char* path, int x, const char* name) {
        auto* button = new MyPushButton(
            PixmapScaling::LoadScaledPixmap(QString::fromLatin1(path), 30, 30, m_nWratio, m_nHratio), 0, m_pListPage);
        button->setObjectName(QString::fromLatin1(name));
        button->move(W(x), H(33));
        return button;
    };
    m_pBtnFile = iconButton(":/Image/system_icon_file.png", 346, "m_pBtnFile");
    connect(m_pBtnFile, &QPushButton::clicked, this, [this](bool) { btn_file_clicked(); });
    m_pBtnLook = iconButton(":/Image/system_icon_world.png", 395, "m_pBtnLook");
    connect(m_pBtnLook, &QPushButton::clicked, this, [this](bool) { btn_look_clicked(); });
    m_pBtnSet = iconButton(":/Image/system_icon_set.png", 444, "m_pBtnSet");
    connect(m_pBtnSet, &QPushButton::clicked, this, [this](bool) { btn_Open_Set(); });

    // Three widgets share the place at H(91), in order of making: this resume button at the
    // bottom, the list over it and the all-synced label on top. The list covers the button until
    // LayoutMiddleList moves it down, and the label lies over the empty list. Changing the order
    // of creation changes what can be seen.
    m_pBtnBeginSync = new QPushButton(m_pListPage);
    m_pBtnBeginSync->setObjectName(QStringLiteral("m_pBtnBeginSync"));
    m_pBtnBeginSync->setGeometry(1, H(91), W(498), 70);
    m_pBtnBeginSync->setFont(PanelFont(12));
    m_pBtnBeginSync->setText(QStringLiteral("    当前未同步你的文件\n    点击或单击此处以继续同步文件并使其保持为最新。"));
    m_pBtnBeginSync->setStyleSheet(QString::fromLatin1(S2));
    m_pBtnBeginSync->setCursor(Qt::PointingHandCursor);
    connect(m_pBtnBeginSync, &QPushButton::clicked, this, [this](bool) { btn_Begin_Sync(); });

    middleListWidget = new QListWidget(m_pListPage);
    middleListWidget->setObjectName(QStringLiteral("middleListWidget"));
    middleListWidget->setGeometry(1, H(91), W(498), H(708));
    middleListWidget->setStyleSheet(QString::fromLatin1(S3));
    middleListWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    label_All_Sync_tip = new QLabel(m_pListPage);
    label_All_Sync_tip->setObjectName(QStringLiteral("label_All_Sync_tip"));
    label_All_Sync_tip->setGeometry(1, H(91), W(498), 70);
    label_All_Sync_tip->setFont(PanelFont(12));
    label_All_Sync_tip->setText(QStringLiteral("                 一切皆已就绪\n                 所有文件都保持同步"));
    auto* allSyncIcon = new QLabel(label_All_Sync_tip);
    allSyncIcon->setGeometry(15, 5, 60, 60);
    allSyncIcon->setPixmap(PixmapScaling::LoadScaledPixmap(QStringLiteral(":/Image/AllSync.png"), 75, 75, 80, 80));
    // The blanks before each line make room for the icon only in a font
    // whose blank is wide enough: in narrower ones (the CJK families that
    // stand in for the designed one) a left margin makes up the rest, so
    // the text always begins beside the icon, never under it.
    const int blanks = label_All_Sync_tip->fontMetrics().horizontalAdvance(QString(17, QLatin1Char(' ')));
    // right() is the last column inside the icon, 15 + 60 - 1 = 74, so the text starts at 74 + 1 +
    // 6 = 81, six pixels clear of it. If the 17 blanks measure 51, the margin becomes 30; if they
    // measure 90, it stays 0.
    const int textStart = allSyncIcon->geometry().right() + 1 + 6;
    label_All_Sync_tip->setContentsMargins(qMax(0, textStart - blanks), 0, 0, 0);

    // Cuts the bottom strip out of the 800-high design picture, 727 + 73 = 800, and puts it back
    // at the same design position. The tip and the offline notice share this one background.
    const QPixmap tipImage = PixmapScaling::ScalePixmap(
        QPixmap(QStringLiteral(":/Image/ZelSetting.png")).copy(0, 727, 490, 73), m_nWratio, m_nHratio);
    m_pTipBack = new QLabel(m_pListPage);
    m_pTipBack->setObjectName(QStringLiteral("m_pTipBack"));
    m_pTipBack->setGeometry(0, H(727), W(490), H(73));
    m_pTipBack->setPixmap(tipImage);
    m_pTipText = new QLabel(m_pTipBack);
    m_pTipText->setObjectName(QStringLiteral("m_pTipText"));
    m_pTipText->move(W(75), H(26));
    m_pTipText->setFixedWidth(460);
    m_pTipText->setFont(PanelFont(13 * m_nWratio / 100));
    m_pTipBack->hide();
    // isVisible() would be false while the panel is closed, so this flag, and not the widget,
    // tells CheckAllSyncedTip whether a tip is on. Whoever shows or hides m_pTipBack must set it
    // too.
    m_bTipShown = false;

    m_pOfflineBack = new QLabel(m_pListPage);
    m_pOfflineBack->setObjectName(QStringLiteral("m_pOfflineBack"));
    m_pOfflineBack->setGeometry(0, H(727), W(490), H(73));
    m_pOfflineBack->setPixmap(tipImage);
    auto* offlineText = new QLabel(m_pOfflineBack);
    offlineText->move(W(75), H(26));
    offlineText->setFixedWidth(460);
    offlineText->setFont(PanelFont(13 * m_nWratio / 100));
    offlineText->setText(QStringLiteral("同步失败   无法连接服务器"));
    m_pOfflineBack->hide();

    label_All_Sync_tip->hide();
    // Each time the label comes or goes, the user's log says so.
    new ShownStateLog(label_All_Sync_tip, [this](bool shown) {
        emit sig_Log_From_myWindow(shown ? QStringLiteral("面板: 显示 一切皆已就绪")
                                         : QStringLiteral("面板: 隐藏 一切皆已就绪"));
    });
}

void myWindow::BuildVersionPage()
{
    // Repeats the look of page 0, but the grey button gets no connection and does nothing when
    // pressed: the update link is the control that acts here.
    m_pVersionPage = new QWidget(m_pStackedWidget);
    m_pVersionPage->setObjectName(QStringLiteral("m_pVersionPage"));
    m_pVersionPage->setGeometry(0, 0, W(500), H(800));
    auto* back = new QLabel(m_pVersionPage);
    back->setGeometry(0, 0, W(500), H(800));
    back->setPixmap(PixmapScaling::LoadScaledPixmap(QStringLiteral(":/Image/MainInterface.png"), 500, 800,
                                                    m_nWratio, m_nHratio));
    TextLabel(m_pVersionPage, QStringLiteral("欢迎使用Zel云盘同步客户端"), PanelFont(17), QPoint(W(79), H(425)));
    TextLabel(m_pVersionPage, QStringLiteral("请登录后继续"), PanelFont(15), QPoint(W(180), H(483)));
    auto* greyLogin = new QPushButton(m_pVersionPage);
    greyLogin->setObjectName(QStringLiteral("greyLoginButton"));
    greyLogin->setGeometry(W(189), H(581), W(120), H(50));
    greyLogin->setFont(PanelFont(14));
    greyLogin->setText(QStringLiteral("登录"));
    greyLogin->setStyleSheet(QString::fromLatin1(S4));

    m_pLabelVersionTip = new QLabel(m_pVersionPage);
    m_pLabelVersionTip->setObjectName(QStringLiteral("m_pLabelVersionTip"));
    m_pLabelVersionTip->setGeometry(1, H(91), W(498), 70);
    m_pLabelVersionTip->setFont(PanelFont(12));
    m_pLabelVersionTip->setText(
        QStringLiteral("  当前客户端版本无法完整支持客户端功能，为保证你正常使用，\n  请下载安装最新版本。"));
    m_pLabelVersionTip->setStyleSheet(QString::fromLatin1(S5));

    TextLabel(m_pVersionPage, ServiceMailText(), PanelFont(11), QPoint(W(154), H(680)));
    TextLabel(m_pVersionPage, VersionText(), PanelFont(11), QPoint(W(146), H(710)));
    auto* link3 = new MyLabel_update(m_pVersionPage);
    link3->setObjectName(QStringLiteral("updateLink3"));
    link3->setFont(PanelFont(11));
    link3->setText(QString::fromUtf8(kUpdateLink3));
    link3->adjustSize();
    link3->move(W(301), H(710));
    link3->setCursor(Qt::PointingHandCursor);
    connect(link3, &QLabel::linkActivated, this, &myWindow::Click_UpdateLabel);
}

void myWindow::BuildSetMenu()
{
    // The crop starts at (247, 82) in the design picture, the same offsets btn_Open_Set adds to
    // the panel's corner when it places the drop-down. Change one and the other has to follow.
    const QPixmap menuImage = PixmapScaling::ScalePixmap(
        QPixmap(QStringLiteral(":/Image/ZelSetting.png")).copy(247, 82, 240, 490), m_nWratio, m_nHratio);
    // The size of the drop-down follows the scaled design size even when the
    // image is missing.
    const QSize menuSize(W(240), H(490));

    m_pSetMenu = new QMenu(m_pPopup);
    m_pSetMenu->setObjectName(QStringLiteral("m_pSetMenu"));
    m_pSetMenu->resize(menuSize);
    m_pSetMenuBack = new QLabel(m_pSetMenu);
    m_pSetMenuBack->setObjectName(QStringLiteral("m_pSetMenuBack"));
    m_pSetMenuBack->move(0, 0);
    m_pSetMenuBack->resize(menuSize);
    m_pSetMenuBack->setPixmap(menuImage);
    m_pSetMenuBack->setAutoFillBackground(true);

    // One side, taken from the height ratio, serves both directions, so the avatar stays square
    // when the two ratios differ.
    const int side = H(42);
    m_pAvatarBack = new QLabel(m_pSetMenuBack);
    m_pAvatarBack->setObjectName(QStringLiteral("m_pAvatarBack"));
    m_pAvatarBack->setGeometry(W(20), H(27), side, side);
    // A white square under the avatar, so transparent parts of an image show white. Both labels
    // stay hidden until LoadPicture has read an image.
    m_pAvatarBack->setStyleSheet(QString::fromLatin1(S6));
    m_pAvatarBack->hide();
    m_pAvatar = new QLabel(m_pSetMenuBack);
    m_pAvatar->setObjectName(QStringLiteral("m_pAvatar"));
    m_pAvatar->setGeometry(W(20), H(27), side, side);
    m_pAvatar->hide();

    m_pLabelName = new QLabel(m_pSetMenuBack);
    m_pLabelName->setObjectName(QStringLiteral("m_pLabelName"));
    m_pLabelName->move(W(77), H(27));
    m_pLabelName->setFixedWidth(150);
    m_pLabelName->setFont(PanelFont(12));
    m_pLabelName->setText(QStringLiteral("用户名"));
    m_pLabelName->setTextFormat(Qt::PlainText); // names from the service are never markup
    m_pLabelEmail = new QLabel(m_pSetMenuBack);
    m_pLabelEmail->setObjectName(QStringLiteral("m_pLabelEmail"));
    m_pLabelEmail->move(W(77), H(51));
    m_pLabelEmail->setFixedWidth(150);
    m_pLabelEmail->setFont(PanelFont(m_nWratio / 10));
    m_pLabelEmail->setText(QStringLiteral("user@example.invalid"));
    m_pLabelEmail->setTextFormat(Qt::PlainText);
    m_pLabelEmail->setStyleSheet(QString::fromLatin1(S7));

    auto usageLabel = [this](int y, const char* name) {
        auto* label = new QLabel(m_pSetMenuBack);
        label->setObjectName(QString::fromLatin1(name));
        label->move(W(12), H(y));
        label->setFixedWidth(300);
        label->setFont(PanelFont(m_nWratio / 10));
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setStyleSheet(QString::fromLatin1(S8));
        return label;
    };
    m_pLabelPersonalSpace = usageLabel(139, "m_pLabelPersonalSpace");
    m_pLabelGroupSpace = usageLabel(194, "m_pLabelGroupSpace");

    auto addButton = [this](int y, const char* name) {
        auto* button = new QPushButton(m_pSetMenuBack);
        button->setObjectName(QString::fromLatin1(name));
        button->setFont(PanelFont(m_nWratio / 10));
        button->setText(QStringLiteral("扩容"));
        button->setStyleSheet(QString::fromLatin1(S9));
        button->setCursor(Qt::PointingHandCursor);
        button->adjustSize();
        button->move(W(195), H(y));
        return button;
    };
    m_pBtnPersonalAdd = addButton(139, "m_pBtnPersonalAdd");
    connect(m_pBtnPersonalAdd, &QPushButton::clicked, this, [this](bool) { btn_Personal_Add(); });
    m_pBtnGroupAdd = addButton(193, "m_pBtnGroupAdd");
    connect(m_pBtnGroupAdd, &QPushButton::clicked, this, [this](bool) { btn_Group_add(); });

    auto usageBar = [this](int y, const char* name) {
        auto* bar = new QProgressBar(m_pSetMenuBack);
        bar->setObjectName(QString::fromLatin1(name));
        bar->setGeometry(15, y, 186, 13);
        bar->setRange(0, 100);
        bar->setTextVisible(false);
        bar->setStyleSheet(QString::fromLatin1(S10));
        return bar;
    };
    m_pBarPersonalSpace = usageBar(105, "m_pBarPersonalSpace");
    m_pBarGroupSpace = usageBar(154, "m_pBarGroupSpace");

    // The entries are 43 design units apart, equal to a button's height, so they touch: 232 + 43 =
    // 275, and the last ends at 447 + 43 = 490, the height of the drop-down.
    static const struct
    {
        const char* text;
        int y;
    } kMenu[] = {{"    用户中心", 232}, {"    暂停同步", 275}, {"    首选项", 318},
                 {"    帮助", 361},     {"    修改密码", 404}, {"    退出", 447}};
    for (const auto& entry : kMenu) {
        auto* button = new QPushButton(m_pSetMenuBack);
        button->setGeometry(1, H(entry.y), W(238), H(43));
        button->setFont(PanelFont(12));
        button->setText(QString::fromUtf8(entry.text));
        button->setStyleSheet(QString::fromLatin1(S11));
        connect(button, &QPushButton::clicked, this, &myWindow::btn_SetMenu_Clicked);
        m_vecMenuButtons.append(button);
    }
    // These indices follow the table above: 1 is the pause entry, 4 the password entry and 5 the
    // exit entry. Inserting or moving a row in the table means changing them as well.
    m_pBtnPauseSync = m_vecMenuButtons[1];
    m_pBtnPauseSync->setObjectName(QStringLiteral("m_pBtnPauseSync"));
    m_pBtnChangePassword = m_vecMenuButtons[4];
    m_pBtnChangePassword->setObjectName(QStringLiteral("m_pBtnChangePassword"));
    m_pBtnExit = m_vecMenuButtons[5];
    m_pBtnExit->setObjectName(QStringLiteral("m_pBtnExit"));
}

// ---- windows and boxes ------------------------------------------------------

QMessageBox* myWindow::ShowInfoBox(const QString& text, const QString& title, QMessageBox::Icon icon)
{
    // The window owns the box until it closes, then WA_DeleteOnClose deletes it. The returned
    // pointer is therefore good for immediate use, such as renaming the box, and must not be kept.
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The default name. CheckDatabaseFiles finds its box by it, and the callers that hold back
    // repeated boxes replace it with a name of their own.
    box->setObjectName(QStringLiteral("infoBox"));
    box->setStandardButtons(QMessageBox::Ok);
    box->setWindowTitle(title);
    box->setText(text);
    box->setIcon(icon);
    box->setModal(false);
    box->adjustSize();
    const QRect screen = ScreenGeometry::primaryGeometry();
    box->move(ScreenGeometry::centred(box->size(), QRect(0, 0, screen.width(), screen.height())));
    connect(box, &QMessageBox::buttonClicked, this, &myWindow::msgBoxClosed);
    // Modeless: the call returns at once and nothing else is blocked.
    box->show();
    return box;
}

void myWindow::ShowSecurityNotice(const QString& text)
{
    // Repeated refusals would otherwise pile up boxes. Nothing new opens while a box with the same
    // text is visible; a different text still gets its own, so no distinct refusal is swallowed.
    const QList<QMessageBox*> open = findChildren<QMessageBox*>(QStringLiteral("securityBox"));
    for (const QMessageBox* box : open) {
        if (box->isVisible() && box->text() == text)
            return;
    }
    ShowInfoBox(text, QStringLiteral("警告"), QMessageBox::Critical)->setObjectName(QStringLiteral("securityBox"));
}

void myWindow::msgBoxClosed(QAbstractButton* button)
{
    qCDebug(lcUiMain) << "msgBoxClosed" << button;
}

void myWindow::ShowSelectSyncWidget()
{
    Init_SelectSyncWidget();
    if (!m_pSelectSyncWidget.get()) {
        qCDebug(lcUiMain) << "3.15 严重错误  初始化窗口不存在";
        return;
    }
    m_pSelectSyncWidget->InitData(1);
    m_pSelectSyncWidget->show();
    m_pSelectSyncWidget->move((m_nScreenWidth - m_pSelectSyncWidget->width()) / 2,
                              (m_nScreenHeight - m_pSelectSyncWidget->height()) / 2);
    m_pSelectSyncWidget->activateWindow();
}

void myWindow::ShowLoginWizard()
{
    Init_LoginWidget();
    if (!m_pLoginWidget.get())
        return;
    // The panel (still open from its "登录") would lie over the wizard and
    // its "下一步"; it opens again when the sign-in completes and the
    // wizard is put away.
    if (m_pPopup->isVisible()) {
        m_pPopup->hide();
        // hide() and the flag go together: iconIsActived asks IsShown(), and with a stale true the
        // next tray click would close a panel that is not there.
        m_pPopup->SetShown(false);
    }
    // InitFirstPage is skipped for a wizard already on the screen, so a second call does not reset
    // its pages here. One that was put away starts afresh.
    if (!m_pLoginWidget->isVisible())
        m_pLoginWidget->InitFirstPage();
    const QString userNumber = MyDatabase::instance()->GetCurrentAccount().m_strUserNum;
    m_pLoginWidget->move((m_nScreenWidth - m_pLoginWidget->width()) / 2,
                         (m_nScreenHeight - m_pLoginWidget->height()) / 2);
    m_pLoginWidget->show();
    m_pLoginWidget->activateWindow();
    m_pLoginWidget->StartGuide(userNumber);
}

// ---- tray and panel ---------------------------------------------------------

void myWindow::iconIsActived(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Context: {
        if (m_pTrayMenu->isVisible())
            return;
        // At the cursor, as context menus open (moved inside the screen
        // where it would not fit).
        m_pTrayMenu->popup(QCursor::pos());
        m_pTrayMenu->activateWindow();
        break;
    }
    case QSystemTrayIcon::Trigger:
        // The panel's own flag decides, not isVisible(), so code that shows or hides the panel has
        // to call SetShown as well.
        if (m_pPopup->IsShown()) {
            m_pPopup->hide();
            m_pPopup->SetShown(false);
        } else {
            ShowPopup(false);
        }
        break;
    default:
        qCDebug(lcUiMain) << "tray activation ignored:" << reason;
        break;
    }
}

// With inPlace the panel comes back where it last stood, without the slide. Otherwise its place is
// worked out anew at each opening, because the tray icon or the screen layout may have changed.
void myWindow::ShowPopup(bool inPlace)
{
    if (inPlace) {
        m_pPopup->showNormal();
        m_pPopup->activateWindow();
        m_pPopup->SetShown(true);
        return;
    }
    // Beside the tray icon, inside the usable area of its screen.
    const QRect icon = TrayIconRect();
    const int w = m_pPopup->width();
    const int h = m_pPopup->height();
    // Screen and usable area are looked up at the icon's centre, so with several screens the panel
    // opens on the one that holds the icon.
    const QPoint place = ScreenGeometry::placeBesideIcon(icon, QSize(w, h),
                                                         ScreenGeometry::screenGeometryAt(icon.center()),
                                                         ScreenGeometry::availableGeometryAt(icon.center()));
    m_nPopupX = place.x();
    m_nPopupY = place.y();
    m_pPopup->move(m_nPopupX, m_nPopupY);
    m_pPopup->showNormal();
    m_pPopup->activateWindow();
    m_pPopup->SetShown(true);

    auto* animation = new QPropertyAnimation(m_pPopup, "geometry", m_pPopup);
    animation->setDuration(200);
    // The panel slides up by its own height: with a place of (1400, 240) and h = 800 it starts at
    // y = 1040 and reaches 240 after 200 ms, its size unchanged.
    animation->setStartValue(QRect(m_nPopupX, m_nPopupY + h, w, h));
    animation->setEndValue(QRect(m_nPopupX, m_nPopupY, w, h));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

QRect myWindow::TrayIconRect() const
{
    if (m_pTrayStandIn.get() && m_pTrayStandIn->isVisible())
        return m_pTrayStandIn->frameGeometry();
    const QRect icon = m_pTrayIcon.get() ? m_pTrayIcon->geometry() : QRect();
    if (icon.isValid() && !icon.isEmpty())
        return icon;
    // The icon's extent around the click is not known: a square about the
    // size of a tray icon.
    const int side = 32;
    return QRect(QCursor::pos() - QPoint(side / 2, side / 2), QSize(side, side));
}

void myWindow::SetTipText(const QString& text, bool show)
{
    m_pTipText->setText(text);
    m_pTipText->adjustSize();
    if (show) {
        label_All_Sync_tip->hide();
        m_pTipBack->show();
        m_bTipShown = true;
    } else {
        m_pTipBack->hide();
        m_bTipShown = false;
        // Comes after the flag is cleared, since CheckAllSyncedTip shows nothing while a tip
        // counts as shown.
        CheckAllSyncedTip();
    }
}

void myWindow::ShowSyncingTip()
{
    MyDatabase* db = MyDatabase::instance();
    // The tip depends on m_b_ShowFolderCount; the sync order below is sent either way. A count of
    // 0 or less gives the general text without a number.
    if (db->m_b_ShowFolderCount) {
        const int count = db->m_n_SyncFolderCount;
        const QString text = count <= 0 ? QStringLiteral("正在同步文件")
                                        : QStringLiteral("正在同步%1个文件夹").arg(count);
        label_All_Sync_tip->hide();
        SetTipText(text, true);
    }
    emit sig_mySyncThread(SyncCmd_FullSyncFromRoot);
}

void myWindow::LaterHideUpFileTip()
{
    // A QTimer repeats by default, so it is stopped here to make the hiding happen once per start.
    // The empty text also keeps LayoutMiddleList from bringing the old tip back.
    m_pTipTimer->stop();
    SetTipText(QString(), false);
}

void myWindow::CheckAllSyncedTip()
{
    const int top = middleListWidget->y();
    if (top > 89)
        return;
    if (top != H(91))
        qCDebug(lcUiMain) << "CheckAllSyncedTip: list top at" << top;
    // Four conditions at once: the list has no rows, no tip is on, the spaces have settled and the
    // service can be reached. This method shows the label but does not hide it, so code that ends
    // one of these conditions has to hide it.
    if (middleListWidget->count() == 0 && !m_bTipShown && AllSpacesSettled() && m_bServiceReachable)
        label_All_Sync_tip->show();
}

void myWindow::LayoutMiddleList(bool paused)
{
    if (paused) {
        label_All_Sync_tip->hide();
        m_pTipBack->hide();
        m_bTipShown = false;
        middleListWidget->setGeometry(1, H(91) + 70, W(498), H(708));
    } else {
        middleListWidget->setGeometry(1, H(91), W(498), H(708));
        // The tip's text outlives a pause although its strip is hidden, so a tip that was on
        // before the pause returns here.
        if (!m_pTipText->text().isEmpty()) {
            m_pTipBack->show();
            m_bTipShown = true;
        }
        CheckAllSyncedTip();
    }
}

void myWindow::SetVersionTipText(const QString& text)
{
    // The two blanks count toward the 30, so 28 characters of the text stay on the first line. A
    // text of 50 characters becomes 52 and is split into 28 and 22. One break is inserted, however
    // long the text is.
    QString tip = QStringLiteral("  ") + text;
    if (tip.size() > 30)
        tip.insert(30, QStringLiteral("\n  "));
    m_pLabelVersionTip->setText(tip);
}

void myWindow::btn_file_clicked()
{
    DesktopOpener::openUrl(QUrl::fromLocalFile(MyDatabase::instance()->GetCloudFolder()));
}

void myWindow::btn_Open_Set()
{
    // Places the drop-down at its design position, measured from the panel's current corner. At
    // 150 percent the offsets are 247 * 150 / 100 = 370 and 82 * 150 / 100 = 123.
    m_pSetMenu->move(m_pPopup->x() + 247 * m_nWratio / 100, m_pPopup->y() + 82 * m_nHratio / 100);
    m_pSetMenu->show();
    m_pSetMenu->activateWindow();
}

void myWindow::LoadPicture()
{
    // isVisible() is true for a child only while the drop-down itself is open, so an avatar in
    // view is not loaded again; with the drop-down closed the file is read anew.
    if (m_pAvatarBack->isVisible())
        return;
    QImage image;
    if (!image.load(MyDatabase::instance()->GetAvatarPath())) {
        qCDebug(lcUiMain) << "LoadPicture: avatar could not be read";
        return;
    }
    m_pAvatar->setPixmap(QPixmap::fromImage(image).scaled(m_pAvatar->size(), Qt::IgnoreAspectRatio,
                                                          Qt::SmoothTransformation));
    m_pAvatarBack->show();
    m_pAvatar->show();
}

void myWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_bDragging = true;
        m_ptPressGlobal = event->globalPos();
        // Window position and press point are fixed here, and each move is computed from them
        // rather than from the previous move, so a skipped event leaves no error behind.
        m_ptWindowStart = frameGeometry().topLeft();
    }
}

void myWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_bDragging = false;
}

void myWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_bDragging)
        return;
    const QPoint g = event->globalPos();
    // New position = window start + cursor - press point. Pressed at (500, 300) with the window at
    // (100, 80), a cursor at (520, 310) moves it to (120, 90).
    move(g.x() + m_ptWindowStart.x() - m_ptPressGlobal.x(), g.y() + m_ptWindowStart.y() - m_ptPressGlobal.y());
}

// ---- shut-down --------------------------------------------------------------

void myWindow::action_CloseProgram()
{
    // The watcher is told to stop before the folder is unlocked. The stored folder name is cleared
    // with it, since AddListen takes that name as the folder being watched.
    emit sig_FSWatch_StopListen(QStringLiteral("CloseProgram"));
    m_strListenFolder.clear();
    emit sig_LockDir(QStringLiteral("UnLock"), MyDatabase::instance()->GetCloudFolder());
    QCoreApplication::exit(0);
}

// ---- second start and start with the session --------------------------------

void myWindow::receiveMessage(QString str)
{
    // Three tests stand before any work: the name in the message must be the signed-in user's, the
    // path must resolve inside the personal folder, and the same message must not have come too
    // recently. A message that fails one is logged and dropped.
    MyDatabase* db = MyDatabase::instance();
    const QString name = SecondStartPath::UserNameOf(str);
    if (name != db->GetName()) {
        qCDebug(lcUiMain) << tr("用户名不一致");
        return;
    }
    // Only a file inside the user's own personal folder is acted on; the
    // check is made on the resolved path, so ".." and links cannot lead out.
    const QString placeholder = SecondStartPath::ResolveInside(str, db->GetPersonalFolder());
    if (placeholder.isEmpty()) {
        qCDebug(lcUiMain) << "second start: path outside the personal folder ignored";
        return;
    }
    // The whole message is the key. With a limit of 3000 ms, starts at 0, 2000 and 4000 are
    // accepted, dropped and accepted: the dropped one does not move the stored time, so 4000 is
    // measured from 0.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    auto it = m_map_SecondStartTime.find(str);
    if (it == m_map_SecondStartTime.end()) {
        m_map_SecondStartTime.insert(str, now);
    } else if (now - it.value() < ZelSettings::current(ZelKeys::SecondStartRepeatMs)) {
        qCDebug(lcUiMain) << "点击时间: " << (now - it.value());
        return;
    } else {
        it.value() = now; // a repeat is measured from the last accepted start
    }
    AssistContext context;
    context.db = db;
    context.netCloudFolder = GlobalData::instance()->m_str_TempNetCloudPath;
    context.settings = m_pComposition->settings();
    // One thread per accepted start, outside m_vecWorkerThreads: it is deleted through its own
    // finished signal, and the destructor does not wait for it.
    auto* job = new MyThreadAssist(context, 0, name, db->GetUserNum(), db->GetUserGroupId(), db->GetRootFolder(),
                                   placeholder, nullptr);
    connect(job, &QThread::finished, job, &QObject::deleteLater);
    job->start(QThread::InheritPriority);
    ++m_nAssistJobsStarted;
}

void myWindow::ReadTempNetCloudPath()
{
    // Each line overwrites the one before, so the final line of the file counts. A missing or
    // unreadable file leaves the text empty, and the empty text replaces the former value.
    QString text;
    QFile file(PlatformPaths::dataFolder() + QStringLiteral("/res/tempNetCloudPath.txt"));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&file);
        // Has to come before the first read: the stream otherwise decodes by the system locale,
        // which could garble folder names outside ASCII.
        in.setCodec("UTF-8");
        while (!in.atEnd())
            text = in.readLine();
        file.close();
    }
    // readLine drops the line end, so the text is usable as a folder prefix.
    GlobalData::instance()->m_str_TempNetCloudPath = text;
    qCDebug(lcUiMain) << "tempNetCloudPath:" << text;
}

void myWindow::ApplyAutoStart(bool on)
{
    if (!AutoStart::setEnabled(on))
        qCDebug(lcUiMain) << "start with the session could not be" << (on ? "set" : "cleared");
}

void myWindow::AddListen()
{
    // A sign-in can resume the regular operation more than once (a known
    // account's browser sign-in completes twice); the watcher, already
    // watching that folder, is not told again.
    const QString folder = MyDatabase::instance()->GetCloudFolder();
    if (!m_strListenFolder.isEmpty() && m_strListenFolder == folder)
        return;
    // Another folder is being watched: it is released before the new one is named. Both signals go
    // to the same receiver and arrive in this order.
    if (!m_strListenFolder.isEmpty())
        emit sig_FSWatch_StopListen(QString());
    m_strListenFolder = folder;
    emit sig_FSWatch_AddListen(folder, QStringLiteral("AddListen"));
}

// watcherStopped tells whether watching has to be taken up again. Once true it stays true through
// later reports until CheckCloudFolderBack clears it, so a false from the offline check cannot
// undo it.
void myWindow::slot_CloudFolderAway(QString path, bool watcherStopped)
{
    MyDatabase* db = MyDatabase::instance();
    // Nobody signed in, or the folder is being moved on purpose.
    if (m_bSignedOut || db->GetUserNum().isEmpty() || db->GetMovingFolder())
        return;
    // Nothing is reported deleted meanwhile: the watcher has stopped and the
    // offline check waits for the folder.
    m_bWatchAfterFolderBack = m_bWatchAfterFolderBack || watcherStopped;
    // One box per absence, however many reports come in. CheckCloudFolderBack clears the flag when
    // the folder is back or the user has signed out, so the next absence is told again.
    if (!m_bCloudFolderAwayTold) {
        m_bCloudFolderAwayTold = true;
        ShowInfoBox(QStringLiteral("找不到云盘文件夹“%1”，或它是空的（可能被移走、删除，或所在的磁盘未连接）。"
                                   "在它恢复之前不会同步任何删除，恢复后自动继续。")
                        .arg(QDir::toNativeSeparators(path)),
                    QStringLiteral("提示"));
    }
    if (!m_pFolderBackTimer) {
        m_pFolderBackTimer = new QTimer(this);
        connect(m_pFolderBackTimer, &QTimer::timeout, this, &myWindow::CheckCloudFolderBack);
    }
    // Starting a running timer restarts it, so a further report postpones the next look by a full
    // interval.
    m_pFolderBackTimer->start(ZelSettings::current(ZelKeys::WatchRootRetryMs));
}

// Runs at each timeout until the folder is back or the user is signed out. Either way the timer
// stops and the flag for the box is cleared; while the folder is away or being moved, the timer
// goes on.
void myWindow::CheckCloudFolderBack()
{
    MyDatabase* db = MyDatabase::instance();
    if (m_bSignedOut || db->GetUserNum().isEmpty()) {
        m_pFolderBackTimer->stop();
        m_bCloudFolderAwayTold = false;
        m_bWatchAfterFolderBack = false;
        return;
    }
    const QString folder = db->GetCloudFolder();
    if (db->GetMovingFolder() || !QFileInfo(folder).isDir())
        return;
    m_pFolderBackTimer->stop();
    m_bCloudFolderAwayTold = false;
    if (!m_bWatchAfterFolderBack)
        return;
    m_bWatchAfterFolderBack = false;
    // Watched again; the scan for changes made meanwhile follows as after
    // any resumption of watching.
    AddListen();
    // The sign-in state is tested again when the delay ends, because the user may sign out in
    // between. With the window as context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(ZelSettings::current(ZelKeys::ResumeCycleMs), this, [this] {
        if (!m_bSignedOut)
            emit sig_mySyncThread(SyncCmd_SelectionSettled);
    });
}

// ---- behaviour completed with the sign-in, sync and request flows -----------


