/*
 * Tests the launch-word gate and the updater's window. The launch rows call UpdaterLaunch::mode()
 * directly or start the real program as a process. The window tests pass result codes to
 * slot_from_ZelUpdate(), step the bar through slot_timer() and read the open message boxes, while
 * one test runs the whole check against the fixture's service. The opener handler captures this
 * object, so cleanupTestCase() has to remove it.
 */
#include "tst_UpdaterWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include "MainWindow.h"
#include "UpdateResult.h"
#include "UpdaterLaunch.h"
#include "core/ZelTls.h"
#include "platform/DesktopOpener.h"

namespace {

// Filters by visibility because findChildren() also returns boxes that are closed but still exist.
QList<QMessageBox*> openNotices(QWidget* window)
{
    QList<QMessageBox*> out;
    for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
        if (box->isVisible())
            out.append(box);
    }
    return out;
}

// An unexpected title adds an element of its own, so it makes the list comparison fail and appears
// in the failure message.
QStringList texts(const QList<QMessageBox*>& boxes)
{
    QStringList out;
    for (QMessageBox* box : boxes) {
        out.append(box->text());
        if (box->windowTitle() != QStringLiteral("提示"))
            out.append(QStringLiteral("<title %1>").arg(box->windowTitle()));
    }
    return out;
}

} // namespace

// The handler records addresses instead of opening them and reports success. The site override
// makes the notice text and the opened address predictable.
void TestUpdaterWindow::initTestCase()
{
    QVERIFY(fx.tmp.isValid());
    QVERIFY2(fx.start(), qPrintable(fx.svc.errorString()));
    ZelConfig::setOverride(QStringLiteral("web_site"), QStringLiteral("https://www.zelcloud.invalid"));
    DesktopOpener::setHandler([this](const QUrl& url) {
        m_opened.append(url);
        return true;
    });
}

void TestUpdaterWindow::init()
{
    fx.reset();
    m_opened.clear();
}

void TestUpdaterWindow::cleanupTestCase()
{
    DesktopOpener::setHandler(DesktopOpener::Handler());
    ZelConfig::clearOverrides();
}

// The list begins with the program's own path. Further arguments are passed over, case counts, and
// of two recognised words the later one decides.
void TestUpdaterWindow::launchMode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("mode");
    const QString word = Updater_LaunchWord();
    QTest::newRow("launch word") << QStringList{"/opt/zel/ZelUpdate", word, "backup.tar.gz", "/home"}
                                 << int(UpdaterLaunch::ProductionService);
    QTest::newRow("test") << QStringList{"/opt/zel/ZelUpdate", "test", "backup.tar.gz", "/home"}
                          << int(UpdaterLaunch::TestService);
    QTest::newRow("test, then the launch word") << QStringList{"ZelUpdate", "test", word}
                                                << int(UpdaterLaunch::ProductionService);
    QTest::newRow("the launch word, then test") << QStringList{"ZelUpdate", word, "test"}
                                                << int(UpdaterLaunch::TestService);
    QTest::newRow("launch word in other case") << QStringList{"ZelUpdate", word.toUpper()}
                                               << int(UpdaterLaunch::NoLaunchWord);
    QTest::newRow("Test") << QStringList{"ZelUpdate", "Test"} << int(UpdaterLaunch::NoLaunchWord);
    QTest::newRow("only the program") << QStringList{"ZelUpdate"} << int(UpdaterLaunch::NoLaunchWord);
    QTest::newRow("other arguments") << QStringList{"ZelUpdate", "backup.tar.gz", "/home"}
                                     << int(UpdaterLaunch::NoLaunchWord);
}

void TestUpdaterWindow::launchMode()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, mode);
    QCOMPARE(Updater_LaunchWord(), QStringLiteral("kzmqwt"));
    QCOMPARE(UpdaterLaunch::mode(arguments, Updater_LaunchWord()), mode);
}

// These rows leave out the program path, unlike those of launchMode_data(), because QProcess
// passes it separately.
void TestUpdaterWindow::programEndsWithoutLaunchWord_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("launch word in other case") << QStringList{Updater_LaunchWord().toUpper(), "backup.tar.gz", "/home"};
    // This is the default word, which is not accepted here because the environment of the started
    // process names another one.
    QTest::newRow("a changed launch word") << QStringList{"kzmqwt"};
}

void TestUpdaterWindow::programEndsWithoutLaunchWord()
{
    QFETCH(QStringList, arguments);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZELSYNC_UPDATER_LAUNCH_WORD"), QStringLiteral("qwerty"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ZEL_UPDATER_PROGRAM), arguments);
    // A program that stayed open waiting for an answer would run into this limit.
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
}

void TestUpdaterWindow::formAndAutomaticCheck()
{
    // The check starts by itself; with the program up to date the bar runs
    // to the end and one notice says so; answering it ends the program.
    fx.serve({fx.entry(QStringLiteral("/ZelSync"), UpdaterFixture::script("old"))});
    UpdaterOptions options = fx.options();
    options.m_nStartDelayMs = 50;
    MainWindow w(options);
    QSignalSpy finished(&w, &MainWindow::sig_Finished);
    w.show();

    QCOMPARE(w.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Zel网同步客户端更新v1.1"));
    // Equal minimum and maximum sizes fix the window at 520 by 23 pixels, the rectangle the bar
    // fills.
    QCOMPARE(w.size(), QSize(520, 23));
    QCOMPARE(w.minimumSize(), QSize(520, 23));
    QCOMPARE(w.maximumSize(), QSize(520, 23));
    QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!w.windowIcon().isNull());
    auto* bar = w.findChild<QProgressBar*>(QStringLiteral("progressBar"));
    QVERIFY(bar);
    QCOMPARE(bar->geometry(), QRect(0, 0, 520, 23));
    QVERIFY(!bar->isTextVisible());
    QCOMPARE(bar->maximum(), 100);
    auto* button = w.findChild<QPushButton*>(QStringLiteral("btn_Update_Check"));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("更新检测"));
    // A y of 350 lies far below the 23-pixel-high window, so the button exists but is out of view.
    QCOMPARE(button->geometry(), QRect(420, 350, 101, 41));
    auto* tip = w.findChild<QLabel*>(QStringLiteral("label_tip"));
    QVERIFY(tip);
    QCOMPARE(tip->font().pointSize(), 30);
    auto* label = w.findChild<QLabel*>(QStringLiteral("label"));
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("更新"));

    // Keeps the event loop running, which the service's reply and the window's own timer need
    // before the notice can open.
    QTRY_COMPARE_WITH_TIMEOUT(texts(openNotices(&w)), QStringList{QStringLiteral("您的软件已是最新")}, 10000);
    QCOMPARE(w.progressValue(), 100);
    QTest::qWait(100);  // later ticks show nothing more
    QCOMPARE(openNotices(&w).size(), 1);
    QCOMPARE(fx.svc.faults().count(QStringLiteral("client/info")), 1);
    QVERIFY(m_opened.isEmpty());
    openNotices(&w).first()->button(QMessageBox::Ok)->click();
    QCOMPARE(finished.count(), 1);
}

// Each row gives a result code, the texts in the order they are found, and whether the download
// page opens. A failed move brings two boxes, an unknown code none.
void TestUpdaterWindow::notices_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<bool>("opensPage");
    const QString failed = QStringLiteral("自动升级失败，请在https://www.zelcloud.invalid/download/windows/sync下载最新的安装包");
    QTest::newRow("replaced") << int(UR_Replaced) << QStringList{QStringLiteral("升级成功")} << false;
    QTest::newRow("download failed") << int(UR_DownloadFailed) << QStringList{failed} << true;
    QTest::newRow("move failed") << int(UR_MoveFailed) << QStringList{failed, QStringLiteral("剪切失败")} << true;
    QTest::newRow("client missing")
        << int(UR_ClientMissing)
        << QStringList{QStringLiteral("升级软件所在目录下没有Zel云盘客户端同步软件,请将此升级软件放在同步软件所在目录下运行")}
        << false;
    QTest::newRow("up to date") << int(UR_UpToDate) << QStringList{QStringLiteral("您的软件已是最新")} << false;
    QTest::newRow("check failed") << int(UR_CheckFailed) << QStringList{QStringLiteral("更新检测失败，请检查网络后重试")}
                                  << false;
    // A connection refused for its security is said as such, not as a network failure.
    QTest::newRow("certificate refused") << int(UR_CertificateRefused)
                                         << QStringList{ZelTls::userText(ZelTls::Failure::Certificate)} << false;
    QTest::newRow("redirect to http refused") << int(UR_RedirectRefused)
                                              << QStringList{ZelTls::userText(ZelTls::Failure::InsecureRedirect)}
                                              << false;
    QTest::newRow("unknown code") << 99 << QStringList() << false;
}

// Shows that a result is held back until the bar is full, and that the program ends on the answer
// to a notice, not on the notice itself or on closing the window.
void TestUpdaterWindow::notices()
{
    QFETCH(int, result);
    QFETCH(QStringList, notices);
    QFETCH(bool, opensPage);
    MainWindow w(fx.options());
    QSignalSpy finished(&w, &MainWindow::sig_Finished);
    w.show();
    // The window's own timer may tick meanwhile, so the start value is read below and not taken to
    // be 0.
    QTest::qWait(30);
    w.close();  // the close button does not end the program; the notice still comes
    w.slot_from_ZelUpdate(result);
    // The bar runs up 1 % per tick; the notice comes when it is full.
    const int start = w.progressValue();
    QVERIFY(start < 50);
    // From a start value of 3 the loop ticks 96 times and stops at 99; the tick after it makes
    // 100. The event loop does not run in between, so the window's own timer cannot add to the
    // count.
    for (int v = start + 1; v < 100; ++v) {
        w.slot_timer();
        QVERIFY(openNotices(&w).isEmpty());
    }
    w.slot_timer();
    QCOMPARE(w.progressValue(), 100);
    QTRY_COMPARE_WITH_TIMEOUT(texts(openNotices(&w)), notices, 5000);
    QCOMPARE(m_opened, opensPage ? QList<QUrl>{QUrl(QStringLiteral("https://www.zelcloud.invalid/download/windows/sync"))}
                                 : QList<QUrl>());
    QCOMPARE(finished.count(), 0);
    if (notices.isEmpty())
        return;
    // Answering any one of the notices ends the program.
    openNotices(&w).last()->button(QMessageBox::Ok)->click();
    // One signal is expected even when two boxes were open.
    QCOMPARE(finished.count(), 1);
}

void TestUpdaterWindow::laterResultReplacesEarlier()
{
    MainWindow w(fx.options());
    w.show();
    // Without an answer the bar climbs 1 % per 20 ticks and waits at half.
    for (int i = 0; i < 200; ++i)
        w.slot_timer();
    // 200 ticks at 20 per percent make 10; the range leaves room for one more.
    QVERIFY(w.progressValue() >= 10 && w.progressValue() <= 11);
    for (int i = 0; i < 1000; ++i)
        w.slot_timer();
    // Another 1000 ticks would add 50 and pass 60, so a value of 50 proves the stop.
    QCOMPARE(w.progressValue(), 50);
    w.slot_from_ZelUpdate(UR_UpToDate);
    w.slot_from_ZelUpdate(UR_Replaced);
    // With a result stored the bar gains 1 % per tick, so 100 ticks more than cover the 50 still
    // missing.
    for (int i = 0; i < 100; ++i)
        w.slot_timer();
    QTRY_COMPARE_WITH_TIMEOUT(texts(openNotices(&w)), QStringList{QStringLiteral("升级成功")}, 5000);
    w.slot_from_ZelUpdate(UR_CheckFailed);  // after the notice: stored, never shown
    // Gives a late notice time to appear before the list is compared again.
    QTest::qWait(50);
    QCOMPARE(texts(openNotices(&w)), QStringList{QStringLiteral("升级成功")});
}
