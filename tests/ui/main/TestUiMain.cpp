// The main window shell: construction and wiring, the pop-up panel, the tray
// behaviour, second starts, autostart and the teardown; the small widgets.

#include "../UiTestFolders.h"
#include "ui/common/UiState.h"
#include "core/GlobalData.h"
#include "platform/MyLogger.h"
#include "core/NoticeSink.h"
#include "core/ZelConfig.h"
#include "core/ZelMetaTypes.h"
#include "net/MyCheckNet.h"
#include "net/MyHttpThread.h"
#include "net/ZelWebLogin.h"
#include "platform/AutoStart.h"
#include "platform/DesktopOpener.h"
#include "platform/PlatformPaths.h"
#include "platform/ScreenGeometry.h"
#include "store/MyDatabase.h"
#include "sync/personal/MySyncThread.h"
#include "transfer/MyThreadDownOldVersionFile.h"
#include "ui/main/MyQMenu.h"
#include "ui/main/TrayStandIn.h"
#include "ui/common/PanelText.h"
#include "ui/main/PixmapScaling.h"
#include "ui/main/SecondStartPath.h"
#include "ui/main/myWindow.h"
#include "ui/main/MyLabel_update.h"
#include "ui/common/MyMessageBox.h"
#include "ui/common/MyPushButton.h"
#include "ui/setup/ZelSelectSyncWidget.h"
#include "ui/setup/ZelSettingWidget.h"
#include "ui/setup/qLoginWidget.h"
#include "watch/FileSystemWatcher.h"
#include "watch/MyLockDir.h"
#include "watch/MyThreadCheckFile.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QMutex>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// Collects debug-stream lines of one category while installed.
struct LogCapture
{
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    static void handler(QtMsgType, const QMessageLogContext& ctx, const QString& msg)
    {
        if (ctx.category && QByteArray(ctx.category) == "zel.teardown")
            lines().append(msg);
    }
    QtMessageHandler previous;
    LogCapture()
    {
        lines().clear();
        previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
};

QString outputDir()
{
    const QString dir = QStringLiteral(ZEL_TEST_BINARY_DIR) + QStringLiteral("/tests/ui/main");
    QDir().mkpath(dir);
    return dir;
}

// Positions of shown pop-ups may differ by the frame margin that some
// platforms (the offscreen one: 2 px) put round them.
bool nearPoint(const QPoint& actual, const QPoint& expected)
{
    const QPoint d = actual - expected;
    return d.x() >= 0 && d.x() <= 2 && d.y() >= 0 && d.y() <= 2;
}

QString pointText(const QPoint& p)
{
    return QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y());
}

class ChildPressRecorder : public QWidget
{
public:
    int presses = 0;
    int releases = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
};

} // namespace

class TestUiMain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Small widgets and helpers.
    void pushButtonSizeAndStyle_data();
    void pushButtonSizeAndStyle();
    void messageBoxOnlyEndsByItsButtons();
    void updateLabelPassesPressesToParent();
    void pixmapScaling_data();
    void pixmapScaling();
    void panelPlacement_data();
    void panelPlacement();
    void panelDragAndOutsidePress();
    void autoStartEntryWrittenAndRemoved();
    void secondStartUserName_data();
    void secondStartUserName();
    void secondStartPathMustStayInside();

    // The window.
    void missingDatabaseShowsOnlyTheNotice_data();
    void missingDatabaseShowsOnlyTheNotice();
    void constructionOrderAndThreads();
    void offlineCheckAndWatcherReachTheEngine();
    void schemaVersionMismatchStartsAfresh();
    void storeNoticesOpenModelessBoxes();
    void panelTextsFitTheirLabels();
    void panelGeometryAtScale90();
    void renderPanelPages();
    void tipStripAndAllSyncedLabel();
    void allSyncedTextBesideItsIcon();
    void versionTipText_data();
    void versionTipText();
    void setMenuFollowsPanel();
    void trayToggleAndMenu();
    void trayStandInReportsClicks();
    void fileButtonOpensCloudFolder();
    void avatarLoadedOncePerSignIn();
    void secondaryWindowsShownCentred();
    void secondStartStartsOneJobWithRepeatGuard();
    void tempNetCloudPathKeepsLastLine();
    void closeProgramEndsLoopAndTearsDownInOrder();
    void stuckWorkerDoesNotHoldTheExit();

private:
    QTemporaryDir m_home;
};

void TestUiMain::initTestCase()
{
    registerZelMetaTypes();
    QVERIFY(m_home.isValid());
    pointFoldersAt(m_home.path());
    QDir().mkpath(m_home.path() + QStringLiteral("/Documents"));
    QDir().mkpath(m_home.path() + QStringLiteral("/program"));
    // No window of these tests may open a real browser or file manager.
    DesktopOpener::setHandler([](const QUrl&) { return true; });
    // Before any window: no window listed, no history window, the default layout units.
    const UiState* ui = UiState::instance();
    QCOMPARE(ui->m_nWratio, 90);
    QCOMPARE(ui->m_nHratio, 90);
    QVERIFY(ui->m_vec_Windows.isEmpty());
    QVERIFY(ui->m_FileHistoryWidget == nullptr);
}

// ---- small widgets ----------------------------------------------------------

void TestUiMain::pushButtonSizeAndStyle_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("flag");
    QTest::addColumn<bool>("blue");
    QTest::newRow("27px flag 0 blue") << 27 << 0 << true;
    QTest::newRow("27px flag 1 plain") << 27 << 1 << false;
    QTest::newRow("40px flag 2 plain") << 40 << 2 << false;
}

void TestUiMain::pushButtonSizeAndStyle()
{
    QFETCH(int, side);
    QFETCH(int, flag);
    QFETCH(bool, blue);
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::red);
    MyPushButton fromPixmap(pixmap, flag);
    QCOMPARE(fromPixmap.size(), QSize(side, side));
    QCOMPARE(fromPixmap.iconSize(), QSize(side, side));
    QCOMPARE(fromPixmap.styleSheet(),
             QString::fromLatin1(blue ? MyPushButton::BlueStyle : MyPushButton::BorderlessStyle));

    // The path form: a file that loads, and one that does not.
    const QString path = m_home.path() + QStringLiteral("/button.png");
    QVERIFY(pixmap.save(path));
    MyPushButton fromPath(path, flag);
    QCOMPARE(fromPath.size(), QSize(side, side));
    MyPushButton broken(m_home.path() + QStringLiteral("/missing.png"), flag);
    QCOMPARE(broken.size(), QSize(0, 0));
    QVERIFY(broken.icon().isNull() || broken.iconSize() == QSize(0, 0));
}

void TestUiMain::messageBoxOnlyEndsByItsButtons()
{
    auto* box = new MyMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setStandardButtons(QMessageBox::Ok);
    box->setText(QStringLiteral("提示"));
    QSignalSpy destroyed(box, &QObject::destroyed);
    box->open();
    QVERIFY(box->isVisible());
    // Alt+F4 / the title bar's close button.
    QVERIFY(!box->close());
    QVERIFY(box->isVisible());
    QCloseEvent event;
    QApplication::sendEvent(box, &event);
    QVERIFY(!event.isAccepted());
    // Its own button ends it.
    box->button(QMessageBox::Ok)->click();
    QVERIFY(!box->isVisible());
    QTRY_COMPARE(destroyed.count(), 1);
}

void TestUiMain::updateLabelPassesPressesToParent()
{
    ChildPressRecorder parent;
    parent.resize(200, 100);
    auto* label = new MyLabel_update(&parent);
    label->setText(QStringLiteral("<a href=\"#x\">检查更新</a>"));
    label->setGeometry(10, 10, 100, 30);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(parent.presses, 1);
    QCOMPARE(parent.releases, 1);
}

void TestUiMain::pixmapScaling_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<int>("wRatio");
    QTest::addColumn<int>("hRatio");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("design 90") << QSize(500, 800) << 90 << 90 << QSize(450, 720);
    QTest::newRow("truncates") << QSize(498, 73) << 90 << 90 << QSize(448, 65);
    QTest::newRow("100 unchanged") << QSize(33, 17) << 100 << 100 << QSize(33, 17);
    QTest::newRow("one side 100") << QSize(100, 100) << 100 << 50 << QSize(100, 50);
    QTest::newRow("logo 28") << QSize(300, 120) << 28 << 28 << QSize(84, 33);
}

void TestUiMain::pixmapScaling()
{
    QFETCH(QSize, source);
    QFETCH(int, wRatio);
    QFETCH(int, hRatio);
    QFETCH(QSize, expected);
    QPixmap pixmap(source);
    pixmap.fill(Qt::blue);
    QCOMPARE(PixmapScaling::ScalePixmap(pixmap, wRatio, hRatio).size(), expected);
    const QString path = m_home.path() + QStringLiteral("/scale.png");
    QVERIFY(pixmap.save(path));
    // The load form scales the design size given, not the image's own size.
    const QSize design(source.width() * 2, source.height() * 2);
    const QPixmap loaded = PixmapScaling::LoadScaledPixmap(path, design.width(), design.height(), wRatio, hRatio);
    if (wRatio == 100 && hRatio == 100)
        QCOMPARE(loaded.size(), source);
    else
        QCOMPARE(loaded.size(), QSize(design.width() * wRatio / 100, design.height() * hRatio / 100));
    QVERIFY(PixmapScaling::LoadScaledPixmap(m_home.path() + QStringLiteral("/none.png"), 10, 10, 90, 90).isNull());
}

void TestUiMain::panelPlacement_data()
{
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("icon");
    QTest::addColumn<QPoint>("expected");
    const QRect fullHd(0, 0, 1920, 1080);
    // Task bar at the bottom (40 px), the usual place.
    QTest::newRow("bottom, near right edge") << fullHd << QRect(0, 0, 1920, 1040) << QRect(1800, 1048, 24, 24)
                                            << QPoint(1470, 320);
    QTest::newRow("bottom, centred on icon") << fullHd << QRect(0, 0, 1920, 1040) << QRect(988, 1048, 24, 24)
                                             << QPoint(775, 320);
    QTest::newRow("bottom, near left edge") << fullHd << QRect(0, 0, 1920, 1040) << QRect(100, 1048, 24, 24)
                                            << QPoint(0, 320);
    // No panel at all (a bare X display): the stand-in square sits inside
    // the usable area; the panel ends just above it.
    QTest::newRow("no task bar, stand-in") << fullHd << fullHd << QRect(1881, 1043, 36, 36) << QPoint(1470, 323);
    QTest::newRow("top") << fullHd << QRect(0, 32, 1920, 1048) << QRect(1800, 4, 24, 24) << QPoint(1470, 32);
    QTest::newRow("top, no task bar") << fullHd << fullHd << QRect(1800, 0, 24, 24) << QPoint(1470, 24);
    QTest::newRow("left") << fullHd << QRect(48, 0, 1872, 1080) << QRect(12, 1000, 24, 24) << QPoint(48, 360);
    QTest::newRow("left, icon high up") << fullHd << QRect(48, 0, 1872, 1080) << QRect(12, 100, 24, 24)
                                        << QPoint(48, 0);
    QTest::newRow("right") << fullHd << QRect(0, 0, 1872, 1080) << QRect(1884, 1000, 24, 24) << QPoint(1422, 360);
    QTest::newRow("right, no task bar") << fullHd << fullHd << QRect(1896, 500, 24, 24) << QPoint(1446, 152);
    QTest::newRow("second screen to the right") << QRect(1920, 0, 1280, 1024) << QRect(1920, 0, 1280, 984)
                                                << QRect(3150, 990, 24, 24) << QPoint(2750, 264);
    QTest::newRow("screen smaller than panel") << QRect(0, 0, 400, 600) << QRect(0, 0, 400, 600)
                                               << QRect(370, 570, 24, 24) << QPoint(0, 0);
}

void TestUiMain::panelPlacement()
{
    QFETCH(QRect, screen);
    QFETCH(QRect, available);
    QFETCH(QRect, icon);
    QFETCH(QPoint, expected);
    const QSize size(450, 720);
    const QPoint place = ScreenGeometry::placeBesideIcon(icon, size, screen, available);
    QCOMPARE(place, expected);
    // Wherever there is room, the panel stays off the icon (so a click on
    // the icon reaches it) and inside the usable area.
    if (screen.width() >= 2 * size.width() && screen.height() >= 2 * size.height()) {
        QVERIFY(!QRect(place, size).intersects(icon));
        QVERIFY(available.contains(QRect(place, size)));
    }
}

void TestUiMain::panelDragAndOutsidePress()
{
    MyQMenu panel;
    panel.resize(200, 300);
    panel.move(100, 100);
    panel.show();
    panel.SetShown(true);
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QSignalSpy release(&panel, &MyQMenu::sig_mouseLRelease);

    // A drag moves the panel by the cursor's displacement.
    const QPoint start = panel.pos();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(start + QPoint(10, 10)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&panel, &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 30), QPointF(start + QPoint(40, 30)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&panel, &move);
    QTRY_COMPARE(panel.pos(), start + QPoint(30, 20));
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(40, 30), QPointF(start + QPoint(40, 30)), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&panel, &up);
    QCOMPARE(release.count(), 1);
    QCOMPARE(release.at(0).at(0).toInt(), 40);
    QCOMPARE(release.at(0).at(1).toInt(), 30);

    // A press outside hides it; it still counts as shown for a moment, so a
    // tray click that caused the press closes rather than reopens it.
    QMouseEvent outside(QEvent::MouseButtonPress, QPointF(-5, 10), QPointF(0, 0), Qt::LeftButton, Qt::LeftButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&panel, &outside);
    QVERIFY(!panel.isVisible());
    QVERIFY(panel.IsShown());
    QTRY_VERIFY(!panel.IsShown());
}

void TestUiMain::autoStartEntryWrittenAndRemoved()
{
    const QString program = m_home.path() + QStringLiteral("/my \"dir\"/Zel$Sync 100%");
    QVERIFY(!AutoStart::isEnabled(QStringLiteral("ZelSync")));
    QVERIFY(AutoStart::setEnabled(true, QStringLiteral("ZelSync"), program));
    const QString path = AutoStart::entryPath(QStringLiteral("ZelSync"));
    QVERIFY(path.endsWith(QStringLiteral("/autostart/ZelSync.desktop")));
    QVERIFY(path.startsWith(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"))) || qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    QVERIFY(text.contains(QStringLiteral("\nType=Application\n")));
    // Quoted, with ", $ escaped and % doubled; the escaping backslashes are
    // themselves escaped by the file format.
    const QString exec = QStringLiteral("Exec=\"") + m_home.path()
        + QStringLiteral("/my \\\\\"dir\\\\\"/Zel\\\\$Sync 100%%\"\n");
    QVERIFY2(text.contains(exec), qPrintable(text));
    file.close();

    // Writing again replaces; switching off removes the entry.
    QVERIFY(AutoStart::setEnabled(true, QStringLiteral("ZelSync"), QStringLiteral("/opt/zel/ZelSync")));
    QVERIFY(AutoStart::isEnabled(QStringLiteral("ZelSync")));
    QVERIFY(AutoStart::setEnabled(false, QStringLiteral("ZelSync")));
    QVERIFY(!QFile::exists(path));
    QVERIFY(AutoStart::setEnabled(false, QStringLiteral("ZelSync"))); // already off
}

void TestUiMain::secondStartUserName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("placeholder") << "/opt/zel/张三Personal/a/b.txt" << "张三";
    QTest::newRow("first Personal counts") << "/x/AnnPersonal/BobPersonal/f" << "Ann";
    QTest::newRow("no Personal part") << "/x/y/z.txt" << "z.txt";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("no slash before") << "LiPersonal/f" << "Li";
}

void TestUiMain::secondStartUserName()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(SecondStartPath::UserNameOf(path), name);
}

void TestUiMain::secondStartPathMustStayInside()
{
    QTemporaryDir dir;
    const QString personal = dir.path() + QStringLiteral("/张三Personal");
    QVERIFY(QDir().mkpath(personal + QStringLiteral("/sub")));
    const QString outside = dir.path() + QStringLiteral("/secret.txt");
    for (const QString& f : {personal + QStringLiteral("/sub/a.txt"), outside}) {
        QFile file(f);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(outside, personal + QStringLiteral("/link.txt")));
    QVERIFY(QFile::link(dir.path(), personal + QStringLiteral("/up")));

    const QString inside = personal + QStringLiteral("/sub/a.txt");
    QCOMPARE(SecondStartPath::ResolveInside(inside, personal), QFileInfo(inside).canonicalFilePath());
    QCOMPARE(SecondStartPath::ResolveInside(personal + QStringLiteral("/sub/../sub/a.txt"), personal),
             QFileInfo(inside).canonicalFilePath());
    // Leading out by "..", by a link to a file or through a linked folder.
    QVERIFY(SecondStartPath::ResolveInside(personal + QStringLiteral("/../secret.txt"), personal).isEmpty());
    QVERIFY(SecondStartPath::ResolveInside(personal + QStringLiteral("/link.txt"), personal).isEmpty());
    QVERIFY(SecondStartPath::ResolveInside(personal + QStringLiteral("/up/secret.txt"), personal).isEmpty());
    // A sibling whose name only begins like the folder's.
    QVERIFY(QDir().mkpath(personal + QStringLiteral("X")));
    QFile sibling(personal + QStringLiteral("X/f.txt"));
    QVERIFY(sibling.open(QIODevice::WriteOnly));
    sibling.close();
    QVERIFY(SecondStartPath::ResolveInside(personal + QStringLiteral("X/f.txt"), personal).isEmpty());
    // Missing files, folders and the folder itself.
    QVERIFY(SecondStartPath::ResolveInside(personal + QStringLiteral("/none.txt"), personal).isEmpty());
    QVERIFY(SecondStartPath::ResolveInside(personal + QStringLiteral("/sub"), personal).isEmpty());
    QVERIFY(SecondStartPath::ResolveInside(personal, personal).isEmpty());
    QVERIFY(SecondStartPath::ResolveInside(inside, QString()).isEmpty());
}

// ---- the window -------------------------------------------------------------

void TestUiMain::missingDatabaseShowsOnlyTheNotice_data()
{
    QTest::addColumn<bool>("folderMissing");
    QTest::newRow("folder") << true;
    QTest::newRow("file") << false;
}

void TestUiMain::missingDatabaseShowsOnlyTheNotice()
{
    QFETCH(bool, folderMissing);
    // Whatever happens, the next tests get the usable database back.
    struct Restore
    {
        QString home;
        ~Restore()
        {
            MyDatabase::destroyInstance();
            pointFoldersAt(home);
        }
    } restore{m_home.path()};
    QTemporaryDir dir;
    QString expectedPath;
    if (folderMissing) {
        // Neither the documents folder nor the program folder can hold it.
        const QString blocker = dir.path() + QStringLiteral("/blocker");
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        PlatformPaths::setDocumentsFolder(blocker + QStringLiteral("/docs"));
        PlatformPaths::setProgramFolder(blocker + QStringLiteral("/prog"));
        PlatformPaths::setDataFolder(blocker + QStringLiteral("/data"));
    } else {
        // The folder exists, but "Storage.db" is a folder, not a file.
        PlatformPaths::setDocumentsFolder(dir.path());
        QVERIFY(QDir().mkpath(dir.path() + QStringLiteral("/ZelCloud/Storage.db")));
    }
    MyDatabase::destroyInstance();
    expectedPath = folderMissing ? MyDatabase::instance()->GetDbDir() : MyDatabase::instance()->GetDbFile();

    const bool quitBefore = QGuiApplication::quitOnLastWindowClosed();
    {
        myWindow w;
        QVERIFY(!w.IsBuilt());
        QVERIFY(w.m_vecWorkerThreads.isEmpty());
        QVERIFY(w.m_listCreated.isEmpty());
        QVERIFY(w.m_pTrayIcon.get() == nullptr);
        QVERIFY(w.m_pPopup == nullptr);
        QCOMPARE(QGuiApplication::quitOnLastWindowClosed(), quitBefore);
        auto* box = w.findChild<QMessageBox*>(QStringLiteral("infoBox"));
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QVERIFY(!box->isModal());
        QCOMPARE(box->windowTitle(), QStringLiteral("提示"));
        QCOMPARE(box->text(), QStringLiteral("客户端不能正常使用。  ") + expectedPath + QStringLiteral("不存在"));
        // Closing the notice ends the event loop, and with it the program.
        QTimer::singleShot(0, box->button(QMessageBox::Ok), &QAbstractButton::click);
        // The safety exit ends with this scope, so it cannot end a later test's loop.
        QObject guard;
        QTimer::singleShot(5000, &guard, [] { QCoreApplication::exit(7); });
        QCOMPARE(qApp->exec(), 0);
    }
}

void TestUiMain::constructionOrderAndThreads()
{
    myWindow w;
    QVERIFY(w.IsBuilt());
    // The workers, in this order; none of the windows is built before it is shown.
    const QStringList order{QStringLiteral("FileWatcher"),    QStringLiteral("WebLogin"),
                            QStringLiteral("HttpThread"),     QStringLiteral("SyncThread"),
                            QStringLiteral("DownOldVersion"), QStringLiteral("CheckFile"),
                            QStringLiteral("Logger"),         QStringLiteral("LockDir"),
                            QStringLiteral("CheckNet")};
    QCOMPARE(w.m_listCreated, order);
    QVERIFY(!w.m_pSettingWidget);
    QVERIFY(!w.m_pLoginWidget);
    QVERIFY(!w.m_pSelectSyncWidget);

    // Nine worker threads, one per worker, all running and none the GUI thread.
    QCOMPARE(w.m_vecWorkerThreads.size(), 9);
    QSet<QThread*> threads;
    for (const auto& entry : w.m_vecWorkerThreads) {
        QVERIFY(entry.thread->isRunning());
        QCOMPARE(entry.worker->thread(), entry.thread);
        QVERIFY(entry.thread != QThread::currentThread());
        threads.insert(entry.thread);
    }
    QCOMPARE(threads.size(), 9);
    QCOMPARE(w.m_pWebLogin->thread(), w.m_vecWorkerThreads[1].thread);
    QCOMPARE(w.m_pSyncThread->thread(), w.m_vecWorkerThreads[3].thread);
    QCOMPARE(w.m_pWatcher->thread(), w.m_vecWorkerThreads[0].thread);
    QVERIFY(qobject_cast<MyLogger*>(w.m_vecWorkerThreads[6].worker) != nullptr);
    QVERIFY(qobject_cast<MyCheckNet*>(w.m_vecWorkerThreads[8].worker) != nullptr);

    // Built on demand, the windows stay on the GUI thread, hidden and registered.
    w.Init_SettingWidget();
    w.Init_SelectSyncWidget();
    w.Init_LoginWidget();
    QVERIFY(w.FileHistoryWidget());
    QCOMPARE(w.FileHistoryWidget(), UiState::instance()->m_FileHistoryWidget);
    for (QWidget* window : {static_cast<QWidget*>(w.m_pSettingWidget.get()), static_cast<QWidget*>(w.m_pLoginWidget.get()),
                            static_cast<QWidget*>(w.m_pSelectSyncWidget.get())}) {
        QVERIFY(window);
        QVERIFY(!window->isVisible());
        QCOMPARE(window->thread(), QThread::currentThread());
        QVERIFY(UiState::instance()->m_vec_Windows.contains(window));
    }

    // Creators run again change nothing.
    auto* web = w.m_pWebLogin;
    const QStringList createdBefore = w.m_listCreated;
    auto* setting = w.m_pSettingWidget.get();
    auto* history = UiState::instance()->m_FileHistoryWidget;
    w.Init_FileWatcherThread();
    w.Init_WebLoginThread();
    w.Init_HttpThread();
    w.Init_SyncThread();
    w.Init_DownOldVersionThread();
    w.Init_SettingWidget();
    w.Init_FileHistoryWidget();
    w.Init_CheckFileThread();
    w.Init_SelectSyncWidget();
    w.Init_LoggerThread();
    w.Init_LockDirThread();
    w.Init_CheckNetThread();
    w.Init_LoginWidget();
    QCOMPARE(w.m_vecWorkerThreads.size(), 9);
    QCOMPARE(w.m_pWebLogin, web);
    QCOMPARE(w.m_pSettingWidget.get(), setting);
    QCOMPARE(UiState::instance()->m_FileHistoryWidget, history);
    QCOMPARE(w.m_listCreated, createdBefore);

    // The rest of the state after construction.
    QVERIFY(!w.isVisible());
    QVERIFY(w.m_pTrayIcon.get() && w.m_pTrayIcon->isVisible());
    QCOMPARE(w.m_pTrayIcon->toolTip(), QStringLiteral("Zel云盘\n未登录"));
    QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
    QCOMPARE(w.m_strClientVersion, QStringLiteral("windows_sync") + QString::fromLatin1(Client_Version));
    QVERIFY(w.m_pTipTimer && !w.m_pTipTimer->isActive());
    QCOMPARE(w.m_pTrayMenu->actions().size(), 1);
    QCOMPARE(w.m_pTrayMenu->actions().first()->text(), QStringLiteral("关闭网盘"));
    QVERIFY(!w.m_pTrayMenu->isVisible());

    // The schema is in place.
    for (const char* table : {"TZelVersion", "TZelAccounts", "TDownFiles", "TZelInit", "TSync_Personal_RecentUpdate"})
        QVERIFY2(MyDatabase::instance()->IsTableExist(QString::fromLatin1(table)), table);
}

// The window hands one check board to the engine and the offline checker:
// the engine's check request reaches the checker, the checker's answer on
// that board and the watcher's changes reach the engine.
namespace {
struct EngineLines
{
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    static bool has(const QString& prefix, const QString& suffix)
    {
        QMutexLocker lock(&mutex());
        for (const QString& line : lines())
            if (line.startsWith(prefix) && line.endsWith(suffix))
                return true;
        return false;
    }
    static void handler(QtMsgType, const QMessageLogContext& ctx, const QString& msg)
    {
        if (ctx.category && QByteArray(ctx.category) == "zel.sync.personal") {
            QMutexLocker lock(&mutex());
            lines().append(msg);
        }
    }
};
} // namespace

void TestUiMain::offlineCheckAndWatcherReachTheEngine()
{
    myWindow w;
    QVERIFY(w.IsBuilt());
    QVERIFY(w.m_pCheckFileBoard);
    QCOMPARE(w.m_pSyncThread->Context().checkFiles.get(), w.m_pCheckFileBoard.get());

    QTemporaryDir root;
    QFile file(root.path() + QStringLiteral("/new.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    CheckFile_Info request;
    request.m_strUserNum = QStringLiteral("u5");
    request.m_strGroupNum = QStringLiteral("9");
    request.m_strRootPath = root.path();
    w.m_pCheckFileBoard->SetInfo(QStringLiteral("u59"), request);

    // The engine's debug lines are off unless asked for.
    QLoggingCategory::setFilterRules(QStringLiteral("zel.sync.personal.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(&EngineLines::handler);
    int checked = 0; // counted in this thread (the checker runs in its own)
    QObject counter;
    connect(w.m_pCheckFile, &MyThreadCheckFile::sig_CheckFile_Complete, &counter, [&checked] { ++checked; });
    emit w.m_pSyncThread->sig_CheckFile(QStringLiteral("u59"));
    emit w.m_pWatcher->FileChange_MesNew(FileObject_File, FileChange_Add, QString(), file.fileName());
    QTRY_COMPARE(checked, 1);
    // No one is signed in: the engine takes the result and refuses it, and the change.
    const bool refused = QTest::qWaitFor(
        [] { return EngineLines::has(QStringLiteral("12.22 用户id 不匹配: "), QStringLiteral("u5")); });
    const bool seen =
        QTest::qWaitFor([&] { return EngineLines::has(QStringLiteral("1.19 新增文件: "), file.fileName()); });
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    QVERIFY(refused);
    QVERIFY(seen);
    // Request and result have left the board.
    CheckFile_Info left;
    CheckFile_Result result;
    QVERIFY(!w.m_pCheckFileBoard->GetInfo(QStringLiteral("u59"), left));
    QVERIFY(!w.m_pCheckFileBoard->GetResult(QStringLiteral("u59"), result));
}

void TestUiMain::schemaVersionMismatchStartsAfresh()
{
    {
        myWindow first;
        QVERIFY(first.IsBuilt());
    }
    MyDatabase* db = MyDatabase::instance();
    QVERIFY(db->Runner().ExecSql(QStringLiteral("update TZelVersion set version = ?"), {999}));
    QVERIFY(db->Runner().ExecSql(QStringLiteral("create table TStale (id INTEGER PRIMARY KEY, v TEXT)")));
    QFile log(MyLogger::LogFilePath());
    QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
    log.write("an old line\r\n");
    log.close();
    MyDatabase::destroyInstance();

    myWindow w;
    QVERIFY(w.IsBuilt());
    db = MyDatabase::instance();
    int version = 0;
    int rows = 0;
    QVERIFY(db->Runner().QuerySqlInt(QStringLiteral("select version from TZelVersion"), version, rows));
    QCOMPARE(rows, 1);
    QCOMPARE(version, 1125);
    for (const char* table : {"TZelAccounts", "TPersonalVisibleFolderState", "TPersonalSyncFolderState", "TSyncFiles",
                              "TSyncFolders", "SyncGroupsSN", "TtransferRate", "TSyncfolder_tempStoC",
                              "TSyncfile_tempStoC", "TSync_folder_del_temp_StoC", "TSync_folder_tempForClient_CtoS",
                              "TSync_file_tempForClient_CtoS", "TSync_Folder_IdPath_Map",
                              "TSync_folder_del_tempforclient_CtoS", "TSync_Temp_FolderName_StoC",
                              "TSync_Temp_FileName_StoC", "TDefaultAccount", "TDownFiles", "TZelSyncGroups",
                              "TSyncUpFileFailRecord", "TSync_Personal_RecentUpdate", "TZelInit"})
        QVERIFY2(db->IsTableExist(QString::fromLatin1(table)), table);
    // Everything of the old schema was dropped.
    QVERIFY(!db->IsTableExist(QStringLiteral("TStale")));
    // The log was started anew; its first line is the window's.
    QTRY_VERIFY(QFile::exists(MyLogger::LogFilePath()));
    QTRY_VERIFY([] {
        QFile f(MyLogger::LogFilePath());
        return f.open(QIODevice::ReadOnly) && f.readAll().startsWith("myWindow begin Log (");
    }());
}

void TestUiMain::storeNoticesOpenModelessBoxes()
{
    myWindow w;
    QVERIFY(w.IsBuilt());
    // Posted from a worker thread, shown on the GUI thread without blocking,
    // each with the icon of its kind.
    QThread* poster = QThread::create([] {
        NoticeSink::instance()->post(QStringLiteral("警告"), QStringLiteral("创建表出错"), NoticeSink::Critical);
        NoticeSink::instance()->post(QStringLiteral("警告"), QStringLiteral("更新出错  10.28  "));
    });
    poster->start();
    QVERIFY(poster->wait(5000));
    delete poster;
    // Other notices (a failed version check under load, say) may be open
    // too: only the boxes that carry these notices are looked at.
    const QStringList texts{QStringLiteral("创建表出错"), QStringLiteral("更新出错  10.28  ")};
    const auto findNotices = [&w, &texts] {
        QList<QMessageBox*> found;
        for (QMessageBox* b : w.findChildren<QMessageBox*>(QStringLiteral("infoBox")))
            if (texts.contains(b->text()))
                found << b;
        return found;
    };
    QTRY_COMPARE(findNotices().size(), 2);
    QMap<QString, QMessageBox::Icon> icons;
    for (QMessageBox* box : findNotices()) {
        icons.insert(box->text(), box->icon());
        QCOMPARE(box->thread(), QThread::currentThread());
        QCOMPARE(box->windowTitle(), QStringLiteral("警告"));
        QVERIFY(box->isVisible());
        QVERIFY(!box->isModal());
        QCOMPARE(box->windowModality(), Qt::NonModal);
        QVERIFY(box->testAttribute(Qt::WA_DeleteOnClose));
    }
    QCOMPARE(icons.value(QStringLiteral("创建表出错")), QMessageBox::Critical);
    QCOMPARE(icons.value(QStringLiteral("更新出错  10.28  ")), QMessageBox::Information);
    for (QMessageBox* box : findNotices()) {
        QPointer<QMessageBox> guard(box);
        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(guard.isNull());
    }
}

void TestUiMain::panelTextsFitTheirLabels()
{
    // A CJK family stands in for the designed one (the test machine has
    // the one the setup script installs), so no wide Latin face is used.
    const QString family = PanelText::InstallFontSubstitution();
    QVERIFY(!family.isEmpty());
    QCOMPARE(QFontInfo(QFont(QStringLiteral("Microsoft YaHei"), 12)).family(), family);

    myWindow w;
    QVERIFY(w.IsBuilt());
    QLabel* email = w.m_pLabelEmail;
    // An address that fits is shown whole, without a tool tip.
    PanelText::SetElidedText(email, QStringLiteral("zhangsan@zel.example"), 150);
    QCOMPARE(email->text(), QStringLiteral("zhangsan@zel.example"));
    QVERIFY(email->toolTip().isEmpty());
    QVERIFY(email->fontMetrics().horizontalAdvance(email->text()) <= email->width());
    // A longer one is cut visibly, and the tool tip holds it whole.
    const QString longAddress = QStringLiteral("zhangsan.lisi.wangwu@department.zel.example.edu");
    PanelText::SetElidedText(email, longAddress, 150);
    QVERIFY(email->text().endsWith(QChar(0x2026)));
    QCOMPARE(email->toolTip(), longAddress);
    QVERIFY(email->fontMetrics().horizontalAdvance(email->text()) <= 150);
    QCOMPARE(email->width(), 150);
    // A usage text ends before its "扩容" button.
    QLabel* usage = w.m_pLabelPersonalSpace;
    const int room = w.m_pBtnPersonalAdd->x() - usage->x() - 6;
    PanelText::SetElidedText(usage, QStringLiteral("个人云盘 1023.99 GB / 1024.00 GB 已使用"), room);
    QVERIFY(usage->geometry().right() < w.m_pBtnPersonalAdd->x());
    QVERIFY(usage->fontMetrics().horizontalAdvance(usage->text()) <= room);
}

void TestUiMain::panelGeometryAtScale90()
{
    myWindow w;
    QVERIFY(w.IsBuilt());
    QCOMPARE(w.m_nWratio, 90);
    QCOMPARE(w.m_nHratio, 90);
    QCOMPARE(w.m_pPopup->size(), QSize(450, 720));
    QCOMPARE(w.m_pStackedWidget->count(), 3);
    QCOMPARE(w.m_pStackedWidget->widget(0), w.m_pLoginPage);
    QCOMPARE(w.m_pStackedWidget->widget(1), w.m_pListPage);
    QCOMPARE(w.m_pStackedWidget->widget(2), w.m_pVersionPage);
    QCOMPARE(w.m_pStackedWidget->currentIndex(), 0);
    QVERIFY(!w.m_pPopup->isVisible());

    QCOMPARE(w.m_pBtnLogin->geometry(), QRect(170, 522, 108, 45));
    QCOMPARE(w.m_pBtnLogin->text(), QStringLiteral("登录"));
    QCOMPARE(w.middleListWidget->geometry(), QRect(1, 81, 448, 637));
    QCOMPARE(w.middleListWidget->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(w.m_pBtnBeginSync->geometry(), QRect(1, 81, 448, 70));
    QCOMPARE(w.m_pTipBack->geometry(), QRect(0, 654, 441, 65));
    QCOMPARE(w.m_pOfflineBack->geometry(), QRect(0, 654, 441, 65));
    QCOMPARE(w.m_pSetMenu->size(), QSize(216, 441));
    QCOMPARE(w.m_pAvatarBack->geometry(), QRect(18, 24, 37, 37));
    QCOMPARE(w.m_pAvatar->geometry(), QRect(18, 24, 37, 37));
    QCOMPARE(w.m_pTipText->font().pointSize(), 11);
    QCOMPARE(w.m_pLabelEmail->font().pointSize(), 9);

    const QList<int> ys{208, 247, 286, 324, 363, 402};
    const QStringList texts{QStringLiteral("    用户中心"), QStringLiteral("    暂停同步"), QStringLiteral("    首选项"),
                            QStringLiteral("    帮助"),     QStringLiteral("    修改密码"), QStringLiteral("    退出")};
    QCOMPARE(w.m_vecMenuButtons.size(), 6);
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(w.m_vecMenuButtons[i]->geometry(), QRect(1, ys[i], 214, 38));
        QCOMPARE(w.m_vecMenuButtons[i]->text(), texts[i]);
    }
    QCOMPARE(w.m_pBtnPauseSync, w.m_vecMenuButtons[1]);
    QCOMPARE(w.m_pBtnChangePassword, w.m_vecMenuButtons[4]);
    QCOMPARE(w.m_pBtnExit, w.m_vecMenuButtons[5]);

    // Stacking: the banner lies under the list, the strips above it.
    const QObjectList children = w.m_pListPage->children();
    QVERIFY(children.indexOf(w.m_pBtnBeginSync) < children.indexOf(w.middleListWidget));
    QVERIFY(children.indexOf(w.middleListWidget) < children.indexOf(w.label_All_Sync_tip));
    QVERIFY(children.indexOf(w.label_All_Sync_tip) < children.indexOf(w.m_pTipBack));

    // Hidden at the end of construction.
    QVERIFY(w.label_All_Sync_tip->isHidden());
    QVERIFY(w.m_pTipBack->isHidden());
    QVERIFY(w.m_pOfflineBack->isHidden());
    QVERIFY(!w.m_bTipShown);
    QVERIFY(w.m_pAvatarBack->isHidden() && w.m_pAvatar->isHidden());
    QVERIFY(w.m_pLabelPersonalSpace->text().isEmpty() && w.m_pLabelGroupSpace->text().isEmpty());
    QCOMPARE(w.m_pBarPersonalSpace->maximum(), 100);
    QVERIFY(!w.m_pBarPersonalSpace->isTextVisible());

    // The grey sign-in button of page 2 is connected to nothing.
    auto* grey = w.m_pVersionPage->findChild<QPushButton*>(QStringLiteral("greyLoginButton"));
    QVERIFY(grey);
    QCOMPARE(grey->geometry(), QRect(170, 522, 108, 45));
    w.m_pStackedWidget->setCurrentIndex(2);
    grey->click();
    QCoreApplication::processEvents();
    QCOMPARE(w.m_pStackedWidget->currentIndex(), 2);
    QVERIFY(!w.findChild<QMessageBox*>());
    w.m_pStackedWidget->setCurrentIndex(0);

    // Update links: the exact anchors.
    auto* link1 = w.m_pLoginPage->findChild<MyLabel_update*>(QStringLiteral("updateLink1"));
    auto* link3 = w.m_pVersionPage->findChild<MyLabel_update*>(QStringLiteral("updateLink3"));
    QVERIFY(link1 && link3);
    QCOMPARE(link1->text().toUtf8().size(), 148);
    QVERIFY(link1->text().startsWith(QStringLiteral("<a href=\"#labelUpdate1\"><span style=\" text-decoration: none;")));
    QCOMPARE(link3->text(), QString(link1->text()).replace(QStringLiteral("#labelUpdate1"), QStringLiteral("#labelUpdate3")));
    QCOMPARE(link1->pos(), QPoint(270, 639));
}

void TestUiMain::renderPanelPages()
{
    myWindow w;
    QVERIFY(w.IsBuilt());
    const QString dir = outputDir();
    const char* names[] = {"panel.png", "panel_list.png", "panel_version.png"};
    for (int page = 0; page < 3; ++page) {
        w.m_pStackedWidget->setCurrentIndex(page);
        if (page == 1) {
            w.SetTipText(QStringLiteral("正在同步3个文件夹"), true);
            w.m_pOfflineBack->hide();
        }
        const QPixmap shot = w.m_pPopup->grab();
        QCOMPARE(shot.size(), QSize(450, 720));
        QVERIFY(shot.save(dir + QLatin1Char('/') + QLatin1String(names[page])));
    }
    w.m_pStackedWidget->setCurrentIndex(1);
    w.middleListWidget->addItem(QStringLiteral("报告.docx  已上传到 文档"));
    w.LayoutMiddleList(true);
    QVERIFY(w.m_pPopup->grab().save(dir + QStringLiteral("/panel_paused.png")));
    const QPixmap menu = w.m_pSetMenu->grab();
    QCOMPARE(menu.size(), QSize(216, 441));
    QVERIFY(menu.save(dir + QStringLiteral("/setmenu.png")));
}

void TestUiMain::tipStripAndAllSyncedLabel()
{
    myWindow w;
    QVERIFY(w.IsBuilt());
    // Until the engine reports itself in step the label claims nothing.
    w.SetTipText(QString(), false);
    QVERIFY(w.label_All_Sync_tip->isHidden());
    w.slot_SyncSettled_From_mySyncThread(true);
    QVERIFY(!w.label_All_Sync_tip->isHidden());
    // Not while the service is unreachable or the engine has work left;
    // back once both clear.
    w.slot_CheckNet_from_myLogger(false);
    QVERIFY(w.label_All_Sync_tip->isHidden());
    w.slot_SyncSettled_From_mySyncThread(false);
    w.slot_CheckNet_from_myLogger(true);
    QVERIFY(w.label_All_Sync_tip->isHidden());
    w.slot_SyncSettled_From_mySyncThread(true);
    QVERIFY(!w.label_All_Sync_tip->isHidden());

    // An empty list with a visible strip keeps the label hidden ...
    w.SetTipText(QStringLiteral("正在同步文件"), true);
    QVERIFY(!w.m_pTipBack->isHidden());
    QVERIFY(w.m_bTipShown);
    QVERIFY(w.label_All_Sync_tip->isHidden());
    // ... and shows it when the strip is cleared.
    w.m_pTipTimer->start(5000);
    w.LaterHideUpFileTip();
    QVERIFY(!w.m_pTipTimer->isActive());
    QVERIFY(w.m_pTipBack->isHidden());
    QVERIFY(!w.m_bTipShown);
    QVERIFY(!w.label_All_Sync_tip->isHidden());

    // Paused: the list moves down 70 px and uncovers the banner.
    w.SetTipText(QStringLiteral("x"), true);
    w.LayoutMiddleList(true);
    QCOMPARE(w.middleListWidget->geometry(), QRect(1, 151, 448, 637));
    QVERIFY(w.label_All_Sync_tip->isHidden());
    QVERIFY(w.m_pTipBack->isHidden());
    w.SetTipText(QString(), false);
    QVERIFY(w.label_All_Sync_tip->isHidden()); // the list is moved down
    // Resumed: back on top; a non-empty tip comes back.
    w.m_pTipText->setText(QStringLiteral("正在同步文件"));
    w.LayoutMiddleList(false);
    QCOMPARE(w.middleListWidget->geometry(), QRect(1, 81, 448, 637));
    QVERIFY(!w.m_pTipBack->isHidden());
    QVERIFY(w.m_bTipShown);
    QVERIFY(w.label_All_Sync_tip->isHidden());

    // A list with rows never shows the label.
    w.SetTipText(QString(), false);
    w.middleListWidget->addItem(QStringLiteral("row"));
    w.label_All_Sync_tip->hide();
    w.CheckAllSyncedTip();
    QVERIFY(w.label_All_Sync_tip->isHidden());

    // The syncing tip follows the folder count and always sends command 12.
    QSignalSpy commands(&w, &myWindow::sig_mySyncThread);
    MyDatabase::instance()->m_b_ShowFolderCount = 0;
    w.SetTipText(QString(), false);
    w.ShowSyncingTip();
    QVERIFY(w.m_pTipBack->isHidden());
    MyDatabase::instance()->m_b_ShowFolderCount = 1;
    MyDatabase::instance()->m_n_SyncFolderCount = 3;
    w.ShowSyncingTip();
    QCOMPARE(w.m_pTipText->text(), QStringLiteral("正在同步3个文件夹"));
    MyDatabase::instance()->m_n_SyncFolderCount = 0;
    w.ShowSyncingTip();
    QCOMPARE(w.m_pTipText->text(), QStringLiteral("正在同步文件"));
    MyDatabase::instance()->m_b_ShowFolderCount = 0;
    QCOMPARE(commands.count(), 3);
    for (const auto& args : commands)
        QCOMPARE(args.at(0).toInt(), 12);
}

void TestUiMain::allSyncedTextBesideItsIcon()
{
    // In the stand-in CJK family a blank is narrower than in the designed
    // one: the 17 blanks alone left the tick over the first character.
    myWindow w;
    QVERIFY(w.IsBuilt());
    QLabel* tip = w.label_All_Sync_tip;
    QCOMPARE(tip->text(), QStringLiteral("                 一切皆已就绪\n                 所有文件都保持同步"));
    auto* icon = tip->findChild<QLabel*>();
    QVERIFY(icon);
    QCOMPARE(icon->geometry(), QRect(15, 5, 60, 60));
    // Where the text's ink begins, drawn without the icon.
    tip->show();
    icon->hide();
    const QImage text = tip->grab().toImage();
    icon->show();
    int firstInk = text.width();
    for (int x = 0; x < text.width() && firstInk == text.width(); ++x)
        for (int y = 0; y < text.height(); ++y)
            if (qGray(text.pixel(x, y)) < 128) {
                firstInk = x;
                break;
            }
    QVERIFY2(firstInk < text.width(), "no text drawn");
    QVERIFY2(firstInk > icon->geometry().right(),
             qPrintable(QStringLiteral("text begins at x %1, the icon ends at x %2")
                            .arg(firstInk)
                            .arg(icon->geometry().right())));
    // Both lines still fit the label.
    QVERIFY(tip->contentsRect().left() + tip->fontMetrics().horizontalAdvance(QStringLiteral(
                "                 所有文件都保持同步")) <= tip->width());
    QVERIFY(tip->grab().save(outputDir() + QStringLiteral("/all-synced.png")));
}

void TestUiMain::versionTipText_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("expectedBreakAfter");
    QTest::newRow("28 fits") << 28 << QString();
    QTest::newRow("29 breaks after 28") << 29 << QStringLiteral("28");
    QTest::newRow("60 breaks once") << 60 << QStringLiteral("28");
    QTest::newRow("empty") << 0 << QString();
}

void TestUiMain::versionTipText()
{
    QFETCH(int, length);
    QFETCH(QString, expectedBreakAfter);
    myWindow w;
    QVERIFY(w.IsBuilt());
    QString message;
    for (int i = 0; i < length; ++i)
        message += QChar(0x4e00 + i); // Chinese characters count as one each
    w.SetVersionTipText(message);
    const QString shown = w.m_pLabelVersionTip->text();
    if (expectedBreakAfter.isEmpty()) {
        QCOMPARE(shown, QStringLiteral("  ") + message);
    } else {
        const int n = expectedBreakAfter.toInt();
        QCOMPARE(shown, QStringLiteral("  ") + message.left(n) + QStringLiteral("\n  ") + message.mid(n));
        QCOMPARE(shown.count(QLatin1Char('\n')), 1);
    }
}

void TestUiMain::setMenuFollowsPanel()
{
    myWindow w;
    QVERIFY(w.IsBuilt());
    w.m_pPopup->move(1470, 320);
    const QPoint panel = w.m_pPopup->pos();
    w.btn_Open_Set();
    QVERIFY(w.m_pSetMenu->isVisible());
    QVERIFY2(nearPoint(w.m_pSetMenu->pos() - panel, QPoint(222, 73)), qPrintable(pointText(w.m_pSetMenu->pos() - panel)));
    w.m_pSetMenu->hide();
}

void TestUiMain::trayStandInReportsClicks()
{
    // The offscreen test platform has no tray and needs no stand-in.
    QVERIFY(!TrayStandIn::Needed());
    QSystemTrayIcon icon;
    icon.setToolTip(QStringLiteral("Zel云盘\n未登录"));
    TrayStandIn standIn(&icon);
    QList<QSystemTrayIcon::ActivationReason> reasons;
    connect(&standIn, &TrayStandIn::activated, this,
            [&reasons](QSystemTrayIcon::ActivationReason reason) { reasons << reason; });
    QTest::mouseClick(&standIn, Qt::LeftButton);
    QTest::mouseClick(&standIn, Qt::RightButton);
    QTest::mouseClick(&standIn, Qt::MiddleButton);
    QCOMPARE(reasons, (QList<QSystemTrayIcon::ActivationReason>{QSystemTrayIcon::Trigger, QSystemTrayIcon::Context}));
    standIn.PlaceAtCorner();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(area.contains(standIn.geometry()));
}

void TestUiMain::trayToggleAndMenu()
{
    // The start-up version check fails here, and its box (like any window
    // that opens) closes the pop-up panel; it is let appear first so that
    // the clicks below meet a settled window.
    ZelConfig::setOverride(QStringLiteral("api_baseurl"), QStringLiteral("http://nohost.invalid"));
    myWindow w;
    QVERIFY(w.IsBuilt());
    QTRY_VERIFY_WITH_TIMEOUT(w.findChild<QMessageBox*>() != nullptr, 10000);
    ZelConfig::setOverride(QStringLiteral("api_baseurl"), QString());
    // A tray click opens the panel beside the icon (here, with no tray to
    // ask, a square around the cursor), inside the screen's usable area.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCursor::setPos(area.right() - 20, area.bottom() - 10);
    const QPoint cursor = QCursor::pos();
    w.iconIsActived(QSystemTrayIcon::Trigger);
    QVERIFY(w.m_pPopup->isVisible());
    QVERIFY(w.m_pPopup->IsShown());
    const QRect icon(cursor - QPoint(16, 16), QSize(32, 32));
    QCOMPARE(QPoint(w.m_nPopupX, w.m_nPopupY),
             ScreenGeometry::placeBesideIcon(icon, QSize(450, 720), ScreenGeometry::screenGeometryAt(cursor),
                                             ScreenGeometry::availableGeometryAt(cursor)));
    QVERIFY(w.m_nPopupX >= area.left());
    if (area.height() >= 2 * 720)
        QVERIFY(!QRect(w.m_nPopupX, w.m_nPopupY, 450, 720).contains(cursor));
    QTRY_VERIFY(nearPoint(w.m_pPopup->pos(), QPoint(w.m_nPopupX, w.m_nPopupY))); // after the slide-in
    // A second click closes it.
    w.iconIsActived(QSystemTrayIcon::Trigger);
    QVERIFY(!w.m_pPopup->isVisible());
    QVERIFY(!w.m_pPopup->IsShown());
    // Shown in place at the end of a sign-in.
    w.m_pPopup->move(10, 20);
    w.ShowPopup(true);
    QCOMPARE(w.m_pPopup->pos(), QPoint(10, 20));
    QVERIFY(w.m_pPopup->IsShown());
    w.m_pPopup->hide();
    w.m_pPopup->SetShown(false);

    // Right click: the one-entry menu at the cursor; a second right click
    // moves nothing.
    QCursor::setPos(area.center());
    w.iconIsActived(QSystemTrayIcon::Context);
    QVERIFY(w.m_pTrayMenu->isVisible());
    const QPoint menuPos = w.m_pTrayMenu->pos();
    QCOMPARE(menuPos, QCursor::pos());
    w.m_pTrayMenu->move(menuPos + QPoint(5, 5));
    w.iconIsActived(QSystemTrayIcon::Context);
    QCOMPARE(w.m_pTrayMenu->pos(), menuPos + QPoint(5, 5));
    w.m_pTrayMenu->hide();
    // Other reasons do nothing.
    w.iconIsActived(QSystemTrayIcon::DoubleClick);
    QVERIFY(!w.m_pPopup->isVisible());
    QVERIFY(!w.m_pTrayMenu->isVisible());
}

void TestUiMain::fileButtonOpensCloudFolder()
{
    myWindow w;
    QVERIFY(w.IsBuilt());
    MyDatabase* db = MyDatabase::instance();
    db->SetSignedInUser(QStringLiteral("u1"), QStringLiteral("user"), QStringLiteral("张 三#%"), QString(), QString(),
                        QString(), QString(), 7, 1);
    db->SetUserFolders(m_home.path() + QStringLiteral("/root ?#"));
    QList<QUrl> opened;
    DesktopOpener::setHandler([&opened](const QUrl& url) {
        opened << url;
        return true;
    });
    w.m_pBtnFile->click();
    DesktopOpener::setHandler([](const QUrl&) { return true; });
    QCOMPARE(opened.size(), 1);
    QVERIFY(opened.first().isLocalFile());
    QCOMPARE(opened.first().toLocalFile(), db->GetCloudFolder());
}

void TestUiMain::avatarLoadedOncePerSignIn()
{
    myWindow w;
    QVERIFY(w.IsBuilt());
    MyDatabase* db = MyDatabase::instance();
    // No readable avatar: nothing changes.
    db->SetAvatarPath(m_home.path() + QStringLiteral("/no-avatar.png"));
    w.LoadPicture();
    QVERIFY(w.m_pAvatarBack->isHidden() && w.m_pAvatar->isHidden());

    QImage red(64, 48, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString first = m_home.path() + QStringLiteral("/avatar1.png");
    QVERIFY(red.save(first));
    db->SetAvatarPath(first);
    w.m_pSetMenu->show(); // the squares only count as visible in a shown drop-down
    w.LoadPicture();
    QVERIFY(w.m_pAvatarBack->isVisible() && w.m_pAvatar->isVisible());
    QCOMPARE(w.m_pAvatar->pixmap(Qt::ReturnByValue).size(), QSize(37, 37));
    QCOMPARE(w.m_pAvatar->pixmap(Qt::ReturnByValue).toImage().pixelColor(5, 5), QColor(Qt::red));

    // Loaded once: a second call with another picture keeps the first.
    QImage blue(10, 10, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    const QString second = m_home.path() + QStringLiteral("/avatar2.png");
    QVERIFY(blue.save(second));
    db->SetAvatarPath(second);
    w.LoadPicture();
    QCOMPARE(w.m_pAvatar->pixmap(Qt::ReturnByValue).toImage().pixelColor(5, 5), QColor(Qt::red));
    w.m_pSetMenu->hide();
    db->SetAvatarPath(QString());
}

void TestUiMain::secondaryWindowsShownCentred()
{
    myWindow w;
    QVERIFY(w.IsBuilt());
    MyDatabase::instance()->SetSignedInUser(QStringLiteral("u9"), QStringLiteral("user9"), QStringLiteral("赵六"),
                                            QString(), QString(), QString(), QString(), 3, 1);
    // None of them exists before it is first shown.
    QVERIFY(!w.m_pSelectSyncWidget && !w.m_pLoginWidget && !w.m_pSettingWidget);
    w.ShowSelectSyncWidget();
    QVERIFY(w.m_pSelectSyncWidget->isVisible());
    QCOMPARE(w.m_pSelectSyncWidget->Mode(), 1);
    const QSize chooserSize = w.m_pSelectSyncWidget->size();
    QVERIFY(nearPoint(w.m_pSelectSyncWidget->pos(), QPoint((w.m_nScreenWidth - chooserSize.width()) / 2,
                                                           (w.m_nScreenHeight - chooserSize.height()) / 2)));
    w.m_pSelectSyncWidget->hide();

    w.ShowLoginWizard();
    QVERIFY(w.m_pLoginWidget->isVisible());
    QCOMPARE(w.m_pLoginWidget->GuideUser(), QStringLiteral("u9"));
    QCOMPARE(w.m_pLoginWidget->ProposedLocation(), Cloud_Root());
    w.m_pLoginWidget->hide();

    // The drop-down's "首选项" builds the settings window at its first use;
    // "帮助" shows the wizard built above.
    auto* wizard = w.m_pLoginWidget.get();
    w.m_vecMenuButtons[2]->click();
    QVERIFY(w.m_pSettingWidget && w.m_pSettingWidget->isVisible());
    const QSize settingSize = w.m_pSettingWidget->size();
    QVERIFY(nearPoint(w.m_pSettingWidget->pos(), QPoint((w.m_nScreenWidth - settingSize.width()) / 2,
                                                        (w.m_nScreenHeight - settingSize.height()) / 2)));
    w.m_pSettingWidget->hide();
    w.m_vecMenuButtons[3]->click();
    QCOMPARE(w.m_pLoginWidget.get(), wizard);
    QVERIFY(wizard->isVisible());
    wizard->hide();
}

void TestUiMain::secondStartStartsOneJobWithRepeatGuard()
{
    myWindow w;
    QVERIFY(w.IsBuilt());
    MyDatabase* db = MyDatabase::instance();
    db->SetSignedInUser(QStringLiteral("u2"), QStringLiteral("user2"), QStringLiteral("李四"), QString(), QString(),
                        QString(), QString(), 9, 1);
    db->SetUserFolders(m_home.path() + QStringLiteral("/root2"));
    const QString personal = db->GetPersonalFolder();
    QVERIFY(!personal.isEmpty());
    QVERIFY(QDir().mkpath(personal));
    const QString placeholder = personal + QStringLiteral("/报告.docx");
    // The job consumes the placeholder; each attempt gets a fresh one.
    auto sendPlaceholder = [&w, &placeholder] {
        QFile file(placeholder);
        if (file.open(QIODevice::WriteOnly))
            file.close();
        w.receiveMessage(placeholder);
        return w.m_nAssistJobsStarted;
    };
    ZelConfig::setOverride(QStringLiteral("second_start_repeat_ms"), QStringLiteral("300"));

    // Another user's path, an empty message and a path leading out of the
    // folder start nothing.
    w.receiveMessage(m_home.path() + QStringLiteral("/王五Personal/a.txt"));
    w.receiveMessage(QString());
    w.receiveMessage(personal + QStringLiteral("/../../outside.txt"));
    QCOMPARE(w.m_nAssistJobsStarted, 0);
    QVERIFY(w.m_map_SecondStartTime.isEmpty());

    // The user's own placeholder starts one job; the same path again within
    // the guard time is ignored, and accepted again after it.
    QCOMPARE(sendPlaceholder(), 1);
    QVERIFY(w.m_map_SecondStartTime.contains(placeholder));
    QCOMPARE(sendPlaceholder(), 1);
    QTest::qWait(400);
    QCOMPARE(sendPlaceholder(), 2);
    // Each acceptance starts the guard time anew.
    QCOMPARE(sendPlaceholder(), 2);
    ZelConfig::setOverride(QStringLiteral("second_start_repeat_ms"), QString());
}

void TestUiMain::tempNetCloudPathKeepsLastLine()
{
    const QString resDir = PlatformPaths::dataFolder() + QStringLiteral("/res");
    QVERIFY(QDir().mkpath(resDir));
    QFile file(resDir + QStringLiteral("/tempNetCloudPath.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("/first\n/second\n/网盘/third\n").toUtf8());
    file.close();
    {
        myWindow w;
        QVERIFY(w.IsBuilt());
        QCOMPARE(GlobalData::instance()->m_str_TempNetCloudPath, QStringLiteral("/网盘/third"));
    }
    QVERIFY(QFile::remove(resDir + QStringLiteral("/tempNetCloudPath.txt")));
    {
        myWindow w;
        QCOMPARE(GlobalData::instance()->m_str_TempNetCloudPath, QString());
    }
}

void TestUiMain::closeProgramEndsLoopAndTearsDownInOrder()
{
    LogCapture capture;
    QList<QPointer<QThread>> threads;
    QList<QPointer<QObject>> workers;
    QElapsedTimer timer;
    {
        myWindow w;
        QVERIFY(w.IsBuilt());
        for (const auto& entry : w.m_vecWorkerThreads)
            threads << entry.thread;
        ZelGroupsInfo group;
        group.m_strUserNum = QStringLiteral("u1");
        group.m_strGroupNum = QStringLiteral("42");
        group.m_strKey = QStringLiteral("u142");
        group.m_strGroupDir = m_home.path(); // a pair is only made for an existing folder
        w.Create_SingleGroup_Threads(group);
        QCOMPARE(w.m_vecWorkerThreads.size(), 11);
        threads << w.m_vecWorkerThreads[9].thread << w.m_vecWorkerThreads[10].thread;
        for (const auto& entry : w.m_vecWorkerThreads)
            workers << QPointer<QObject>(entry.worker);

        QSignalSpy stop(&w, &myWindow::sig_FSWatch_StopListen);
        QSignalSpy lock(&w, &myWindow::sig_LockDir);
        QTimer::singleShot(0, &w, [&w] {
            QAction* close = w.m_pTrayMenu->actions().first();
            close->trigger();
        });
        QCOMPARE(qApp->exec(), 0);
        QCOMPARE(stop.count(), 1);
        QCOMPARE(stop.at(0).at(0).toString(), QStringLiteral("CloseProgram"));
        QCOMPARE(lock.count(), 1);
        QCOMPARE(lock.at(0).at(0).toString(), QStringLiteral("UnLock"));
        QCOMPARE(lock.at(0).at(1).toString(), MyDatabase::instance()->GetCloudFolder());
        timer.start();
    }
    QVERIFY2(timer.elapsed() < 5000, "teardown took too long");
    // Every thread was quit, waited for and destroyed by the teardown itself:
    // no event loop runs after the window, so nothing posted could do it.
    QCOMPARE(threads.size(), 11);
    for (const QPointer<QThread>& t : qAsConst(threads))
        QVERIFY2(t.isNull(), "a worker thread outlived the window");
    const QStringList expected{
        QStringLiteral("teardown: FileWatcher"),    QStringLiteral("teardown: WebLogin"),
        QStringLiteral("teardown: HttpThread"),     QStringLiteral("teardown: SyncThread"),
        QStringLiteral("teardown: DownOldVersion"), QStringLiteral("teardown: CheckFile"),
        QStringLiteral("teardown: Logger"),         QStringLiteral("teardown: LockDir"),
        QStringLiteral("teardown: CheckNet"),       QStringLiteral("teardown: GroupWatcher u142"),
        QStringLiteral("teardown: GroupEngine u142")};
    QCOMPARE(LogCapture::lines(), expected);
    // Every worker's destructor ran, each in its own thread as that thread ended.
    QCOMPARE(workers.size(), 11);
    for (const QPointer<QObject>& worker : qAsConst(workers))
        QVERIFY2(worker.isNull(), "a worker outlived the window");
}

void TestUiMain::stuckWorkerDoesNotHoldTheExit()
{
    LogCapture capture;
    ZelConfig::setOverride(QStringLiteral("teardown_wait_ms"), QStringLiteral("200"));
    QSemaphore release;
    QSemaphore entered;
    QPointer<QThread> lockThread;
    QElapsedTimer timer;
    {
        myWindow w;
        QVERIFY(w.IsBuilt());
        lockThread = w.m_pLockDir->thread();
        // Keep the folder lock's thread busy inside a slot.
        QMetaObject::invokeMethod(w.m_pLockDir, [&release, &entered] {
            entered.release();
            release.tryAcquire(1, 10000);
        }, Qt::QueuedConnection);
        QVERIFY(entered.tryAcquire(1, 5000));
        timer.start();
    }
    const qint64 elapsed = timer.elapsed();
    ZelConfig::setOverride(QStringLiteral("teardown_wait_ms"), QString());
    QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
    bool logged = false;
    for (const QString& line : LogCapture::lines())
        logged = logged || (line.contains(QStringLiteral("LockDir")) && line.contains(QStringLiteral("did not finish")));
    QVERIFY(logged);
    QFile log(MyLogger::LogFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(log.readAll()).contains(QStringLiteral("teardown: thread of LockDir did not finish within 200 ms")));
    // A running thread is let go, never destroyed (that would end the program).
    QVERIFY(lockThread);
    QVERIFY(lockThread->isRunning());
    QVERIFY(lockThread->parent() == nullptr);
    // Once the slot returns the thread ends on its own (it was asked to quit).
    release.release();
    QVERIFY(lockThread->wait(5000));
    delete lockThread.data();
}

QTEST_MAIN(TestUiMain)
#include "TestUiMain.moc"
