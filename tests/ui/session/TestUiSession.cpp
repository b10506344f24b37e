// The main window's session: sign-in decisions, sync control with the
// personal engine, group engine pairs, the settings drop-down and sign-out,
// the recent-operations list and its rows.
//
// The sync engines are outlines: what the window tells them is read from its
// own signals, and their reports are fed to the window's slots directly.

#include "../UiTestFolders.h"
#include "platform/PlatformPaths.h"
#include "ui/common/UiState.h"
#include "DevService.h"
#include "core/GlobalData.h"
#include "core/ZelCodes.h"
#include "core/ZelConfig.h"
#include "core/ZelMetaTypes.h"
#include "platform/DesktopOpener.h"
#include "store/GroupDatabaseFile.h"
#include "sync/group/MySync_GroupThread.h"
#include "store/MyDatabase.h"
#include "ui/main/GroupReSelectionDb.h"
#include "ui/main/MyQMenu.h"
#include "ui/main/listItemWidget.h"
#include "ui/main/myWindow.h"
#include "ui/setup/ZelSelectStorageWidget.h"
#include "ui/setup/ZelSelectSyncWidget.h"
#include "ui/setup/ZelSettingWidget.h"
#include "ui/setup/listItem_CloudWidget.h"
#include "DevContent.h"
#include "ui/setup/qLoginWidget.h"
#include "watch/MyThreadCheckFile.h"

#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QApplication>
#include <QTreeWidget>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace {

const QString kUser = QStringLiteral("20230001");
const int kGroup = 1001;

QStringList boxTexts(const QWidget& w)
{
    QStringList out;
    for (QMessageBox* box : w.findChildren<QMessageBox*>())
        out << box->text();
    return out;
}

void closeBoxesOf(QWidget* w)
{
    for (QMessageBox* box : w->findChildren<QMessageBox*>())
        box->deleteLater();
}

QList<int> commands(const QSignalSpy& spy)
{
    QList<int> out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toInt();
    return out;
}

// Every order the window sends to its workers, in the order sent.
struct OrderLog
{
    QStringList lines;
    explicit OrderLog(myWindow& w)
    {
        QObject::connect(&w, &myWindow::sig_mySyncThread, &w,
                         [this](int c) { lines << QStringLiteral("sync %1").arg(c); });
        QObject::connect(&w, &myWindow::sig_WebLogin_Order, &w, [this](const QString& o) { lines << "web " + o; });
        QObject::connect(&w, &myWindow::sig_LockDir, &w, [this](const QString& o, const QString&) {
            lines << "lock " + o;
        });
        QObject::connect(&w, &myWindow::sig_FSWatch_StopListen, &w, [this](const QString& o) {
            lines << "watch stop " + o;
        });
        QObject::connect(&w, &myWindow::sig_FSWatch_AddListen, &w, [this](const QString&, const QString& o) {
            lines << "watch " + o;
        });
        QObject::connect(&w, &myWindow::sig_mySync_GroupThread, &w, [this](const QString& o, const QString& a) {
            lines << "group " + o + " " + a;
        });
    }
};

listItemMes report(const QString& name, const QString& dir, int kind)
{
    listItemMes item;
    item.m_strFileName = name;
    item.m_strDirPath = dir;
    item.m_nChangeType = kind;
    item.m_strUserNum = kUser;
    return item;
}

} // namespace

class TestUiSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void afterSignInDecision_data();
    void afterSignInDecision();
    void firstRunSyncSequence();
    void signInRunsSessionSteps();
    void pausedAccountStaysPausedAtSignIn();
    void missingCloudFolderAsksFirst();
    void reinitialiseKeepsSchemaVersionAndOthers();
    void signInButtonOrder_data();
    void signInButtonOrder();
    void browserSignInReport_data();
    void browserSignInReport();
    void automaticSignInOpensFolderWithoutPopup();

    void engineReports();
    void pauseAndResumeFromMenu();
    void cloudFolderAwayAndBack();
    void userTypeShapesMenu();
    void signOutRefusedDuringSync_data();
    void signOutRefusedDuringSync();
    void signOutSequence();
    void panelClosedByPlatformOpensOnNextClick();

    void groupPairCreatedOnce();
    void groupCyclesReachTheService();
    void groupChoiceMovesFilesBothWays();
    void groupNamesNeverLeaveTheirFolders_data();
    void groupNamesNeverLeaveTheirFolders();
    void storedGroupSpacesResumeAtSignIn();
    void allSyncedTipWaitsForEveryGroupSpace();

    void rowTexts_data();
    void rowTexts();
    void burstInsertedLastOnTop();
    void uploadRowReplacedDownloadRowStays();
    void shortcutReportsIgnored();
    void groupDownloadRowOnlyForKnownTask();
    void rowOpensLocalUrlsAndRetriesOnce();
    void formatAge_data();
    void formatAge();
    void rowAgeAndFadedIcon();
    void rowLongNamesElidedWithToolTips();
    void rowEmojiNameDrawnInColour();
    void panelWaitsForTheWizard();
    void unusableStoreStartsNoSignIn();

    void browserSignInOfKnownAccount();
    void firstRunThroughOutlinesToKnownAccount();

private:
    void baseOverrides();
    void signInSession(const QString& name = QStringLiteral("张三"), bool syncPersonal = true);
    QString root() const { return m_home.path() + QStringLiteral("/Documents/root"); }

    QTemporaryDir m_home;
    QList<QUrl> m_opened;
};

void TestUiSession::initTestCase()
{
    registerZelMetaTypes();
    QVERIFY(m_home.isValid());
    baseOverrides();
    QDir().mkpath(m_home.path() + QStringLiteral("/Documents"));
    QDir().mkpath(m_home.path() + QStringLiteral("/program"));
    DesktopOpener::setHandler([this](const QUrl& url) {
        m_opened << url;
        return true;
    });
    QVERIFY(MyDatabase::instance()->InitSchema());
}

void TestUiSession::baseOverrides()
{
    pointFoldersAt(m_home.path());
    // No service: requests the window sends on its own fail quietly.
    ZelConfig::setOverride(QStringLiteral("api_baseurl"), QStringLiteral("http://nohost.invalid"));
    ZelConfig::setOverride(QStringLiteral("login_cycle_allow_ms"), QStringLiteral("120"));
    ZelConfig::setOverride(QStringLiteral("first_sync_tip_ms"), QStringLiteral("60"));
    ZelConfig::setOverride(QStringLiteral("resume_cycle_ms"), QStringLiteral("40"));
    ZelConfig::setOverride(QStringLiteral("down_files_resume_ms"), QStringLiteral("10"));
    ZelConfig::setOverride(QStringLiteral("reselect_tip_ms"), QStringLiteral("20"));
    ZelConfig::setOverride(QStringLiteral("group_listen_ms"), QStringLiteral("20"));
    ZelConfig::setOverride(QStringLiteral("known_account_recheck_ms"), QStringLiteral("100"));
    // Restarting would end the test program.
    ZelConfig::setOverride(QStringLiteral("restart_hint_ms"), QStringLiteral("100000000"));
}

void TestUiSession::init()
{
    ZelConfig::clearOverrides();
    baseOverrides();
    m_opened.clear();
    GlobalData* gd = GlobalData::instance();
    gd->m_b_FirstLogin = false;
    gd->SetSyncType(kUser + QString::number(kGroup), 0);
    MyDatabase* db = MyDatabase::instance();
    db->DeleteUserRows(kUser);
    QVERIFY(db->SaveDefaultAccount(AccountInfo(), QString(), false, false, true));
    db->SetDownFileMap(DownFileMap());
    QDir(root()).removeRecursively();
}

void TestUiSession::cleanup()
{
    MyDatabase::instance()->SetUserFolders(QString());
}

void TestUiSession::signInSession(const QString& name, bool syncPersonal)
{
    MyDatabase* db = MyDatabase::instance();
    db->SetSignedInUser(kUser, QStringLiteral("zhang.san"), name, QString(), QStringLiteral("zs@example.invalid"),
                        QStringLiteral("access-1"), QStringLiteral("refresh-1"), kGroup, 2);
    db->SetSyncPersonal(syncPersonal);
    db->SetUserFolders(root());
    QVERIFY(!db->GetCloudFolder().isEmpty());
    QVERIFY(QDir().mkpath(db->GetCloudFolder()));
}

// ---- sign-in ------------------------------------------------------------------

void TestUiSession::afterSignInDecision_data()
{
    QTest::addColumn<int>("ageMinutes"); // -1: no full update recorded
    QTest::addColumn<int>("initCode");   // -1: no progress row
    QTest::addColumn<int>("queued");     // rows in the download queue
    QTest::addColumn<QList<int>>("expected");
    QTest::addColumn<int>("syncType");
    QTest::addColumn<bool>("chooseAgain");

    const QList<int> resumed{3, 2}; // cycles again after the resume, then allowed
    QTest::newRow("30 days less a minute") << 43199 << 2 << 0 << resumed << 0 << false;
    QTest::newRow("exactly 30 days") << 43200 << 2 << 0 << QList<int>{17} << 7 << false;
    QTest::newRow("older than 30 days") << 50000 << 1 << 3 << QList<int>{17} << 7 << false;
    QTest::newRow("code 2, queue empty") << -1 << 2 << 0 << resumed << 0 << false;
    QTest::newRow("code 2, queue holds files") << -1 << 2 << 2 << QList<int>{5, 13, 2} << 8 << false;
    QTest::newRow("code 5, queue holds files") << -1 << 5 << 1 << QList<int>{5, 13, 2} << 9 << false;
    QTest::newRow("code 7, queue holds files") << 10 << 7 << 1 << QList<int>{5, 13, 2} << 10 << false;
    QTest::newRow("code 1") << -1 << 1 << 0 << QList<int>{} << 8 << true;
    QTest::newRow("code 4") << -1 << 4 << 0 << QList<int>{} << 9 << true;
    QTest::newRow("code 0") << -1 << 0 << 0 << QList<int>{} << 8 << true;
    QTest::newRow("code 3") << -1 << 3 << 0 << QList<int>{} << 8 << true;
    QTest::newRow("code 6") << -1 << 6 << 0 << QList<int>{} << 8 << true;
    QTest::newRow("no progress row") << -1 << -1 << 0 << QList<int>{} << 8 << true;
}

void TestUiSession::afterSignInDecision()
{
    QFETCH(int, ageMinutes);
    QFETCH(int, initCode);
    QFETCH(int, queued);
    QFETCH(QList<int>, expected);
    QFETCH(int, syncType);
    QFETCH(bool, chooseAgain);

    myWindow w;
    QVERIFY(w.IsBuilt());
    signInSession();
    MyDatabase* db = MyDatabase::instance();
    if (ageMinutes >= 0) {
        const qint64 last = QDateTime::currentSecsSinceEpoch() / 60 - ageMinutes;
        QVERIFY(db->Runner().ExecSql(QStringLiteral("insert into TSync_Personal_RecentUpdate (user_number, "
                                                    "group_number, last_modify_day) values (?, ?, ?)"),
                                     {kUser, kGroup, last}));
    }
    if (initCode >= 0)
        QVERIFY(db->SaveInitState(initCode, kUser, kGroup));
    for (int i = 0; i < queued; ++i) {
        CloudFileInfo f;
        f.m_strUserNum = kUser;
        f.m_nGroupNum = kGroup;
        f.m_nDownTaskNum = i + 1;
        f.m_strType = QStringLiteral("file");
        f.m_strName = QStringLiteral("f%1.txt").arg(i);
        f.m_strNumber = QString::number(500 + i);
        f.m_strParentNumber = QStringLiteral("77");
        QVERIFY(db->SaveDownFile(f));
    }

    QSignalSpy sync(&w, &myWindow::sig_mySyncThread);
    QSignalSpy probe(&w, &myWindow::sig_to_MyCheckNet);
    w.AfterZelLoginSuccess();
    QCOMPARE(probe.count(), 1);
    // Deferred commands arrive within the shortened delays.
    QTRY_COMPARE_WITH_TIMEOUT(commands(sync), expected, 3000);
    QTest::qWait(200);
    QCOMPARE(commands(sync), expected);
    QCOMPARE(GlobalData::instance()->SyncTypeOf(db->GetUserKey()), syncType);
    QCOMPARE(w.m_bSelectSyncAfterTree, chooseAgain);
    const QString chooseText = QStringLiteral("您的云盘可能由于意外退出未保存数据，需要您重新选择同步文件夹");
    QCOMPARE(boxTexts(w).contains(chooseText), chooseAgain);
    if (syncType == 7)
        QCOMPARE(w.m_pTipText->text(), QStringLiteral("您已30天没有更新,正在与云端同步"));
    if (syncType >= 8 && !chooseAgain)
        QVERIFY(db->IsFileInDownLoad(QStringLiteral("0")));
}

void TestUiSession::firstRunSyncSequence()
{
    myWindow w;
    signInSession();
    GlobalData::instance()->m_b_FirstLogin = true;
    QSignalSpy sync(&w, &myWindow::sig_mySyncThread);
    w.AfterZelLoginSuccess();
    QCOMPARE(commands(sync), (QList<int>{16, 5}));
    QVERIFY(!GlobalData::instance()->m_b_FirstLogin);
    QCOMPARE(GlobalData::instance()->SyncTypeOf(MyDatabase::instance()->GetUserKey()), 3);
    // The syncing tip sends 12, then cycles are allowed; the engine's full
    // sync of the choice may end meanwhile, and the window then resumes
    // watching (3).
    QTRY_VERIFY(commands(sync).contains(2));
    QCOMPARE(commands(sync).mid(0, 3), (QList<int>{16, 5, 12}));
}

void TestUiSession::signInRunsSessionSteps()
{
    myWindow w;
    signInSession();
    MyDatabase* db = MyDatabase::instance();
    QVERIFY(db->SaveInitState(2, kUser, kGroup));
    // What the cloud folder holds, and a path left from an earlier picture.
    QVERIFY(QDir().mkpath(db->GetCloudFolder() + QStringLiteral("/walked/inner")));
    QFile held(db->GetCloudFolder() + QStringLiteral("/walked/inner/f.txt"));
    QVERIFY(held.open(QIODevice::WriteOnly));
    held.close();
    db->AddLocalFilePath(QStringLiteral("/stale.txt"));
    OrderLog log(w);
    w.ZelLoginSuccess();
    QVERIFY(!db->HasLocalFilePath(QStringLiteral("/stale.txt")));

    QCOMPARE(w.m_pTrayIcon->toolTip(), QStringLiteral("Zel云盘\n已登录"));
    QCOMPARE(w.m_pStackedWidget->currentIndex(), 1);
    QCOMPARE(w.m_pLabelName->text(), QStringLiteral("张三"));
    QCOMPARE(w.m_pLabelEmail->text(), QStringLiteral("zs@example.invalid"));
    // Name and address from the service are shown as text, never as markup.
    QCOMPARE(w.m_pLabelName->textFormat(), Qt::PlainText);
    QCOMPARE(w.m_pLabelEmail->textFormat(), Qt::PlainText);
    QVERIFY(!w.m_bSignedOut);
    QVERIFY(w.m_pPopup->isVisible());
    // Locked at the folder check and again by the folder lock step; the
    // engine's cycle starts first, the storage poll before the decision.
    QCOMPARE(log.lines.mid(0, 5), (QStringList{QStringLiteral("lock Lock"), QStringLiteral("sync 0"),
                                               QStringLiteral("lock Lock"), QStringLiteral("web OpenGetUseSpace"),
                                               QStringLiteral("watch AddListen")}));
    // The account is now the default one, so the next start signs in by itself.
    AccountInfo stored;
    QString folder;
    bool autoStart = true, syncAll = false;
    QVERIFY(db->ReadDefaultAccount(stored, folder, autoStart, syncAll));
    QCOMPARE(stored.m_strUserNum, kUser);
    QCOMPARE(folder, root());
    QCOMPARE(db->GetUpSpeedLimit(), -1);
    QCOMPARE(db->GetDownSpeedLimit(), -1);
    // The walk of the cloud folder runs off the window's thread: its picture
    // replaces the old one once it is done.
    QTRY_VERIFY(db->HasLocalFilePath(QStringLiteral("/walked/inner/f.txt")));
    QVERIFY(db->HasLocalFolderPath(QStringLiteral("/walked/inner")));
}

void TestUiSession::pausedAccountStaysPausedAtSignIn()
{
    myWindow w;
    signInSession(QStringLiteral("张三"), false);
    QVERIFY(MyDatabase::instance()->SaveInitState(2, kUser, kGroup));
    QSignalSpy sync(&w, &myWindow::sig_mySyncThread);
    w.ZelLoginSuccess();
    QVERIFY(commands(sync).contains(14));
    QVERIFY(commands(sync).indexOf(0) < commands(sync).indexOf(14));
    QCOMPARE(w.m_pBtnPauseSync->text(), QStringLiteral("    开始同步"));
    QCOMPARE(w.middleListWidget->y(), w.H(91) + 70);
}

void TestUiSession::missingCloudFolderAsksFirst()
{
    myWindow w;
    signInSession();
    MyDatabase* db = MyDatabase::instance();
    QVERIFY(QDir(db->GetCloudFolder()).removeRecursively());
    QSignalSpy sync(&w, &myWindow::sig_mySyncThread);
    QSignalSpy lock(&w, &myWindow::sig_LockDir);
    w.ZelLoginSuccess();

    auto* box = w.findChild<QMessageBox*>(QStringLiteral("folderMissingBox"));
    QVERIFY(box);
    QVERIFY(box->isVisible() && !box->isModal());
    QVERIFY(box->text().contains(db->GetCloudFolder()));
    QCOMPARE(w.m_pTrayIcon->toolTip(), QStringLiteral("Zel云盘\n未登录"));
    QCOMPARE(sync.count(), 0);
    QCOMPARE(lock.count(), 0);
    QVERIFY(!QDir(db->GetCloudFolder()).exists());

    // "继续使用该目录": a hint that names the folder, and the restart is scheduled.
    QAbstractButton* keep = nullptr;
    for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("继续使用该目录"))
            keep = b;
    QVERIFY(keep);
    keep->click();
    auto* hint = w.findChild<QMessageBox*>(QStringLiteral("restartHintBox"));
    QVERIFY(hint);
    QVERIFY(hint->text().contains(db->GetCloudFolder()));
    QCOMPARE(hint->buttons().size(), 1);
    QCOMPARE(hint->buttons().first()->text(), QStringLiteral("好的"));
}

void TestUiSession::reinitialiseKeepsSchemaVersionAndOthers()
{
    myWindow w;
    signInSession();
    MyDatabase* db = MyDatabase::instance();
    const QString other = QStringLiteral("20239999");
    QVERIFY(db->SaveInitState(2, kUser, kGroup));
    QVERIFY(db->SaveInitState(5, other, 3));
    QDir(db->GetCloudFolder()).removeRecursively();
    w.ZelLoginSuccess();
    auto* box = w.findChild<QMessageBox*>(QStringLiteral("folderMissingBox"));
    QVERIFY(box);
    for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("重新初始化"))
            b->click();
    QVERIFY(w.findChild<QMessageBox*>(QStringLiteral("restartHintBox")));

    int code = -1;
    QVERIFY(!db->ReadInitState(code, kUser, kGroup)); // this user's rows are gone
    QVERIFY(db->ReadInitState(code, other, 3));       // another user's stay
    QCOMPARE(code, 5);
    // The schema version row stays, so the next start keeps every table.
    int rows = 0, value = 0;
    QVERIFY(db->Runner().QuerySqlInt(QStringLiteral("select count(*) from TZelVersion"), value, rows));
    QVERIFY(value >= 1);
    QVERIFY(db->CheckDbVersion());
    db->DeleteUserRows(other);
}

void TestUiSession::signInButtonOrder_data()
{
    QTest::addColumn<bool>("autoPending");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("webDone");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("orders");
    QTest::addColumn<int>("versionChecks");

    QTest::newRow("automatic sign-in under way") << true << true << false << QStringLiteral("检查自动登录中，请稍后")
                                                 << QStringList{} << 0;
    QTest::newRow("version not yet accepted") << false << false << false << QString() << QStringList{} << 1;
    QTest::newRow("account already signing in") << false << true << true << QStringLiteral("已有账户登录")
                                                << QStringList{} << 0;
    QTest::newRow("browser sign-in") << false << true << false << QString()
                                     << QStringList{QStringLiteral("NotDefault_Login")} << 0;
}

void TestUiSession::signInButtonOrder()
{
    QFETCH(bool, autoPending);
    QFETCH(bool, accepted);
    QFETCH(bool, webDone);
    QFETCH(QString, box);
    QFETCH(QStringList, orders);
    QFETCH(int, versionChecks);

    myWindow w;
    w.m_bAutoLoginPending = autoPending;
    w.m_bVersionAccepted = accepted;
    w.m_bWebLoginDone = webDone;
    const QStringList before = boxTexts(w);
    QSignalSpy web(&w, &myWindow::sig_WebLogin_Order);
    QSignalSpy http(&w, &myWindow::sig_HttpThread);
    w.m_pBtnLogin->click();
    QStringList sent;
    for (const auto& args : web)
        sent << args.at(0).toString();
    QCOMPARE(sent, orders);
    int checks = 0;
    for (const auto& args : http)
        checks += args.at(0).value<HttpInfo>().m_nHttpType == HT_ClientInfo_Start ? 1 : 0;
    QCOMPARE(checks, versionChecks);
    QStringList after = boxTexts(w);
    for (const QString& t : before)
        after.removeOne(t);
    QCOMPARE(after, box.isEmpty() ? QStringList{} : QStringList{box});

    // Closing the wizard early lets the button start a new browser sign-in.
    if (webDone) {
        w.slot_Login_UnInit_close();
        web.clear();
        w.m_pBtnLogin->click();
        QCOMPARE(web.count(), 1);
    }
}

void TestUiSession::browserSignInReport_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("progress");
    QTest::addColumn<QString>("outcome"); // "box", "session" or "tree"

    QTest::newRow("empty display name") << QString() << true << true << "box";
    QTest::newRow("known account") << QStringLiteral("张三") << true << true << "session";
    QTest::newRow("stored without progress") << QStringLiteral("张三") << true << false << "tree";
    QTest::newRow("new account") << QStringLiteral("张三") << false << false << "tree";
}

void TestUiSession::browserSignInReport()
{
    QFETCH(QString, name);
    QFETCH(bool, stored);
    QFETCH(bool, progress);
    QFETCH(QString, outcome);

    myWindow w;
    MyDatabase* db = MyDatabase::instance();
    QVERIFY(QDir().mkpath(root() + QStringLiteral("/张三的Zel云盘")));
    if (stored) {
        AccountInfo account;
        account.m_strUserNum = kUser;
        account.m_strName = QStringLiteral("张三");
        account.m_nUserGroupId = kGroup;
        QVERIFY(db->SaveAccount(account, root(), false, false));
        QVERIFY(db->SaveInitState(2, kUser, kGroup));
    }
    if (progress)
        QVERIFY(db->Runner().ExecSql(QStringLiteral("insert into SyncGroupsSN (user_number, group_number, s_sn, "
                                                    "c_snNow, c_snAlready) values (?, ?, 0, 0, 0)"),
                                     {kUser, kGroup}));
    // What the web login leaves in the session before its report.
    db->SetSignedInUser(kUser, QStringLiteral("zhang.san"), name, QString(), QStringLiteral("zs@example.invalid"),
                        QStringLiteral("access-1"), QStringLiteral("refresh-1"), kGroup, 2);
    QSignalSpy http(&w, &myWindow::sig_HttpThread);
    w.slot_From_ZelWebLogin(QStringLiteral("WebLoginSuccess"));

    QVERIFY(w.m_bWebLoginDone);
    QCOMPARE(boxTexts(w).contains(QStringLiteral("userName为空")), outcome == QLatin1String("box"));
    const bool signedIn = w.m_pTrayIcon->toolTip() == QStringLiteral("Zel云盘\n已登录");
    QCOMPARE(signedIn, outcome == QLatin1String("session"));
    int treeRequests = 0;
    for (const auto& args : http)
        treeRequests += args.at(0).value<HttpInfo>().m_nHttpType == HT_CloudTree_Search ? 1 : 0;
    QCOMPARE(treeRequests, outcome == QLatin1String("tree") ? 1 : 0);
    if (outcome == QLatin1String("tree"))
        QVERIFY(!w.m_bSelectSyncAfterTree);
    // A stored account without sync progress starts afresh.
    if (stored && !progress)
        QVERIFY(!db->IsAccountExist(kUser));
    if (outcome == QLatin1String("session")) {
        QCOMPARE(db->GetCloudFolder(), root() + QStringLiteral("/张三的Zel云盘"));
        // The version check is asked again, which starts the automatic sign-in.
        QTRY_VERIFY(std::any_of(http.begin(), http.end(), [](const QList<QVariant>& args) {
            return args.at(0).value<HttpInfo>().m_nHttpType == HT_ClientInfo_Start;
        }));
    }
}

void TestUiSession::automaticSignInOpensFolderWithoutPopup()
{
    myWindow w;
    signInSession();
    QVERIFY(MyDatabase::instance()->SaveInitState(2, kUser, kGroup));
    QSignalSpy web(&w, &myWindow::sig_WebLogin_Order);
    w.AutoLoginAfterRefresh();
    QCOMPARE(web.first().at(0).toString(), QStringLiteral("Default_Login"));
    QVERIFY(!w.m_pPopup->isVisible());
    QCOMPARE(w.m_pTrayIcon->toolTip(), QStringLiteral("Zel云盘\n已登录"));
    QVERIFY(w.m_bShowPopupOnLogin); // set again for the next sign-in
    QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(MyDatabase::instance()->GetCloudFolder())});
}

// ---- sync control ---------------------------------------------------------------

void TestUiSession::engineReports()
{
    myWindow w;
    signInSession();
    const QString key = MyDatabase::instance()->GetUserKey();
    OrderLog log(w);
    QSignalSpy sync(&w, &myWindow::sig_mySyncThread);

    // 0 with an empty queue: back to the regular cycles shortly after.
    w.slot_From_mySyncThread_New(0, 0);
    QCOMPARE(w.m_pTipText->text(), QStringLiteral("正在同步文件"));
    QTRY_COMPARE(commands(sync), QList<int>{3});
    QVERIFY(log.lines.contains(QStringLiteral("watch AddListen")));
    QCOMPARE(GlobalData::instance()->SyncTypeOf(key), 0);

    // Two 4s within the delay schedule two 3s.
    sync.clear();
    w.slot_From_mySyncThread_New(4, 0);
    w.slot_From_mySyncThread_New(4, 0);
    QTRY_COMPARE(commands(sync), (QList<int>{3, 3}));

    // 2: the watcher stops, the type is a changed choice, then 12.
    sync.clear();
    log.lines.clear();
    w.slot_From_mySyncThread_New(2, 0);
    QCOMPARE(log.lines.first(), QStringLiteral("watch stop "));
    QCOMPARE(GlobalData::instance()->SyncTypeOf(key), 6);
    QTRY_COMPARE(commands(sync), QList<int>{12});

    // 0 with files queued: 13 at once; not while signed out.
    sync.clear();
    {
        MyDatabase* db = MyDatabase::instance();
        DownFileMap queue = db->GetDownFileMap();
        queue[QStringLiteral("77")].append(CloudFileInfo());
        db->SetDownFileMap(queue);
    }
    w.slot_From_mySyncThread_New(0, 0);
    QCOMPARE(commands(sync), QList<int>{13});
    w.m_bSignedOut = true;
    w.slot_From_mySyncThread_New(0, 0);
    QCOMPARE(commands(sync), QList<int>{13});

    // Unknown reports change nothing; the preferences' reasons pass on unchanged.
    sync.clear();
    log.lines.clear();
    w.slot_From_mySyncThread_New(6, 0);
    w.slot_From_mySyncThread_New(-1, 0);
    QCOMPARE(log.lines, QStringList{});
    w.slot_StopSync(4);
    QCOMPARE(commands(sync), QList<int>{4});

    // The probe's verdict shows or hides the offline strip.
    w.slot_CheckNet_from_myLogger(false);
    QVERIFY(!w.m_pOfflineBack->isHidden());
    w.slot_CheckNet_from_myLogger(true);
    QVERIFY(w.m_pOfflineBack->isHidden());
}

void TestUiSession::pauseAndResumeFromMenu()
{
    myWindow w;
    signInSession();
    MyDatabase* db = MyDatabase::instance();
    QVERIFY(db->SaveAccount(db->GetCurrentAccount(), root(), false, false));
    QSignalSpy sync(&w, &myWindow::sig_mySyncThread);

    w.m_pBtnPauseSync->click();
    QCOMPARE(commands(sync), (QList<int>{14, 11}));
    QCOMPARE(w.m_pBtnPauseSync->text(), QStringLiteral("    停止同步中..."));
    QVERIFY(!db->GetSyncPersonal());
    QString avatar, folder;
    bool autoStart = false, syncAll = false;
    int type = 0;
    QVERIFY(db->ReadAccount(kUser, avatar, folder, autoStart, syncAll, type));
    QCOMPARE(db->GetCurrentAccount().m_bSyncPersonal, 0);

    // A second click while the engine has not answered does nothing.
    w.m_pBtnPauseSync->click();
    QCOMPARE(sync.count(), 2);

    // The engine's answer completes the paused state; a repeat changes nothing.
    w.slot_From_mySyncThread_New(1, 0);
    QCOMPARE(w.m_pBtnPauseSync->text(), QStringLiteral("    开始同步"));
    QCOMPARE(w.middleListWidget->y(), w.H(91) + 70);
    w.m_pBtnPauseSync->setText(QStringLiteral("    暂停同步"));
    w.slot_From_mySyncThread_New(1, 0);
    QCOMPARE(w.m_pBtnPauseSync->text(), QStringLiteral("    暂停同步"));
    w.m_pBtnPauseSync->setText(QStringLiteral("    开始同步"));

    // Resume from the same entry.
    sync.clear();
    w.m_pBtnPauseSync->click();
    QCOMPARE(commands(sync), QList<int>{15});
    QCOMPARE(w.m_pBtnPauseSync->text(), QStringLiteral("    暂停同步"));
    QVERIFY(db->GetSyncPersonal());
    QVERIFY(w.m_pBtnBeginSync->isEnabled());
    QCOMPARE(w.middleListWidget->y(), w.H(91));
}

// The watched folder goes away (an unmounted disk): the user is told once,
// nothing is watched or scanned until it is back, then watching resumes.
void TestUiSession::cloudFolderAwayAndBack()
{
    ZelConfig::setOverride(QStringLiteral("watch_root_retry_ms"), QStringLiteral("30"));
    myWindow w;
    signInSession();
    const QString folder = MyDatabase::instance()->GetCloudFolder();
    QSignalSpy listen(&w, &myWindow::sig_FSWatch_AddListen);
    QSignalSpy sync(&w, &myWindow::sig_mySyncThread);
    // Our notices only: others (a failed version check) may be open too.
    auto boxes = [&w, folder]() {
        QStringList texts;
        for (QMessageBox* b : w.findChildren<QMessageBox*>(QStringLiteral("infoBox")))
            if (b->isVisible() && b->text().contains(QDir::toNativeSeparators(folder)))
                texts << b->text();
        return texts;
    };

    QVERIFY(QDir(folder).removeRecursively());
    w.slot_From_FSWatch(QStringLiteral("WatchRootLost"));
    // The offline check finds it missing too: still one notice.
    emit w.m_pCheckFile->sig_CloudFolderUnavailable(kUser + QString::number(kGroup), folder);
    QCoreApplication::processEvents();
    QCOMPARE(boxes().size(), 1);
    QTest::qWait(150); // several looks while it is away
    QCOMPARE(listen.count(), 0);
    QCOMPARE(sync.count(), 0);

    QVERIFY(QDir().mkpath(folder));
    QTRY_COMPARE(listen.count(), 1);
    QCOMPARE(listen.first().at(0).toString(), folder);
    QTRY_COMPARE(commands(sync), QList<int>{3}); // the scan for changes made meanwhile
    QTest::qWait(100);
    QCOMPARE(listen.count(), 1);

    // A later outage is told again; one the offline check alone saw does not
    // restart the watcher.
    for (QMessageBox* b : w.findChildren<QMessageBox*>(QStringLiteral("infoBox")))
        b->close();
    QCoreApplication::processEvents();
    emit w.m_pCheckFile->sig_CloudFolderUnavailable(kUser + QString::number(kGroup), folder);
    QCoreApplication::processEvents();
    QCOMPARE(boxes().size(), 1);
    QTest::qWait(100);
    QCOMPARE(listen.count(), 1);
}

void TestUiSession::userTypeShapesMenu()
{
    myWindow w;
    w.ApplyUserTypeMenu(1);
    QVERIFY(w.m_pBtnChangePassword->isHidden());
    QCOMPARE(w.m_pBtnExit->geometry(), QRect(1, 404 * 90 / 100, 238 * 90 / 100, 43 * 90 / 100));
    QCOMPARE(w.m_pSetMenu->height(), w.H(456));
    w.ApplyUserTypeMenu(7); // unknown types change nothing
    QVERIFY(w.m_pBtnChangePassword->isHidden());
    w.ApplyUserTypeMenu(2);
    QVERIFY(!w.m_pBtnChangePassword->isHidden());
    QCOMPARE(w.m_pBtnExit->y(), 447 * 90 / 100);
    QCOMPARE(w.m_pBtnChangePassword->y(), 404 * 90 / 100);
    QCOMPARE(w.m_pSetMenu->height(), w.H(490));
}

void TestUiSession::signOutRefusedDuringSync_data()
{
    QTest::addColumn<int>("syncType");
    QTest::addColumn<QString>("box");
    QTest::newRow("first sync") << 3 << QStringLiteral("正在进行首次同步，请稍后再试");
    QTest::newRow("first sync resumed") << 8 << QStringLiteral("正在进行首次同步，请稍后再试");
    QTest::newRow("changed choice") << 6 << QStringLiteral("正在进行同步文件，请稍后再试");
    QTest::newRow("changed choice resumed") << 9 << QStringLiteral("正在进行同步文件，请稍后再试");
    QTest::newRow("full update") << 7 << QStringLiteral("正在进行全部同步，请稍后再试");
    QTest::newRow("full update resumed") << 10 << QStringLiteral("正在进行全部同步，请稍后再试");
}

void TestUiSession::signOutRefusedDuringSync()
{
    QFETCH(int, syncType);
    QFETCH(QString, box);
    myWindow w;
    signInSession();
    MyDatabase* db = MyDatabase::instance();
    QVERIFY(db->SaveDefaultAccount(db->GetCurrentAccount(), root(), false, false, false));
    w.m_pStackedWidget->setCurrentIndex(1);
    GlobalData::instance()->SetSyncType(db->GetUserKey(), syncType);
    OrderLog log(w);
    w.m_pBtnExit->click();
    QVERIFY(boxTexts(w).contains(box));
    QCOMPARE(log.lines, QStringList{});
    QCOMPARE(w.m_pStackedWidget->currentIndex(), 1);
    QVERIFY(!w.m_bSignedOut);
    QCOMPARE(db->GetCloudFolder().isEmpty(), false);
    AccountInfo stored;
    QString folder;
    bool a = false, s = false;
    QVERIFY(db->ReadDefaultAccount(stored, folder, a, s));
}

void TestUiSession::signOutSequence()
{
    myWindow w;
    signInSession();
    MyDatabase* db = MyDatabase::instance();
    QVERIFY(db->SaveDefaultAccount(db->GetCurrentAccount(), root(), false, false, false));
    w.m_pStackedWidget->setCurrentIndex(1);
    w.m_pTrayIcon->setToolTip(QStringLiteral("Zel云盘\n已登录"));
    w.m_bWebLoginDone = true;
    w.m_bAutoLoginPending = true;
    w.AddListItemNow(report(QStringLiteral("a.txt"), root() + QStringLiteral("/x"), List_Delete));
    QCOMPARE(w.middleListWidget->count(), 1);
    {
        DownFileMap queue = db->GetDownFileMap();
        queue[QStringLiteral("77")].append(CloudFileInfo());
        db->SetDownFileMap(queue);
    }
    // A request of the user that waits for a token refresh.
    HttpInfo pending;
    pending.m_nHttpType = HT_TempToken;
    pending.m_nHttpNum = GlobalData::instance()->NextNumber();
    pending.m_strURL = QStringLiteral("http://nohost.invalid/api/v2/temp/token");
    pending.m_bResend = true;
    w.qmap_unsuccessHttp.insert(pending.m_nHttpNum, pending);

    OrderLog log(w);
    w.m_pBtnExit->click();

    const QStringList expected{QStringLiteral("lock UnLock"),
                               QStringLiteral("web CloseGetUseSpace"),
                               QStringLiteral("web User_Exit"),
                               QStringLiteral("watch stop 715退出"),
                               QStringLiteral("sync 1"),
                               QStringLiteral("group SyncThread_NewLog_Out ") + kUser};
    QCOMPARE(log.lines, expected);
    QCOMPARE(w.m_pStackedWidget->currentIndex(), 0);
    QCOMPARE(w.middleListWidget->count(), 0);
    QCOMPARE(w.m_pTrayIcon->toolTip(), QStringLiteral("Zel云盘\n未登录"));
    QVERIFY(w.m_bSignedOut && !w.m_bWebLoginDone && !w.m_bAutoLoginPending);
    QCOMPARE(db->CountDownFiles(), 0);
    QVERIFY(db->GetCloudFolder().isEmpty());
    AccountInfo stored;
    QString folder;
    bool a = false, s = false;
    QVERIFY(!db->ReadDefaultAccount(stored, folder, a, s));
    for (QWidget* window : UiState::instance()->m_vec_Windows)
        QVERIFY(window->isHidden());

    // Nothing of the old user is sent again after a later refresh.
    QSignalSpy http(&w, &myWindow::sig_HttpThread);
    w.ResendUnsuccessHttp();
    QCOMPARE(http.count(), 0);
}

void TestUiSession::panelClosedByPlatformOpensOnNextClick()
{
    myWindow w;
    w.ShowPopup(true);
    QVERIFY(w.m_pPopup->IsShown());
    // Qt closes every pop-up when the application loses the activation (as
    // after the sign-out closed the drop-down on a bare display).
    w.m_pPopup->hide();
    QVERIFY(!w.m_pPopup->IsShown());
    w.iconIsActived(QSystemTrayIcon::Trigger);
    QVERIFY(w.m_pPopup->isVisible());
    QVERIFY(w.m_pPopup->IsShown());
    // The tray click that hides it leaves it closed.
    w.iconIsActived(QSystemTrayIcon::Trigger);
    QVERIFY(!w.m_pPopup->isVisible());
    QVERIFY(!w.m_pPopup->IsShown());
}

// ---- group spaces -------------------------------------------------------------

void TestUiSession::groupPairCreatedOnce()
{
    myWindow w;
    signInSession();
    MyDatabase* db = MyDatabase::instance();
    const QString key = kUser + QStringLiteral("42");
    GroupList_Info g;
    g.m_strUserNum = kUser;
    g.m_strGroupNum = QStringLiteral("42");
    g.m_strGroupName = QStringLiteral("项目组");
    db->Listing()->AddGroup(key, g);
    OrderLog log(w);
    QSignalSpy listen(&w, &myWindow::sig_FSWatch_Group_AddListen);
    const int threadsBefore = w.m_vecWorkerThreads.size();

    w.slot_Stop_GroupSync_And_DownFiles(kUser, QStringLiteral("42"));
    const QString groupDir = root() + QStringLiteral("/张三的群盘_项目组");
    QVERIFY(QFileInfo(groupDir).isDir());
    QCOMPARE(w.m_map_mySync_Groups_Threads.size(), 1);
    const auto entry = w.m_map_mySync_Groups_Threads.value(key);
    QVERIFY(entry.watcherCreated && entry.engineCreated);
    QVERIFY(entry.engineThread->isRunning() && entry.watcherThread->isRunning());
    QCOMPARE(w.m_vecWorkerThreads.size(), threadsBefore + 2);
    // Set up, and started: the user is signed in.
    // No choice waits for the group: its selection is settled at once, so
    // its cycles are not held at the selection.
    QCOMPARE(log.lines, (QStringList{"group Sync_Group_SetUp " + key, "group SyncThread_NewLog_In " + key,
                                     "group Sync_Group_ReSelectSync " + key,
                                     "group SyncThread_CanCycle_SyncDirFiles " + key}));
    QTRY_COMPARE(listen.count(), 1);
    QCOMPARE(listen.at(0).at(0).toString(), groupDir);
    QCOMPARE(listen.at(0).at(2).toString(), key);
    bool found = false;
    QVERIFY(db->IsSyncGroupExist(found, kUser, QStringLiteral("42")));
    QVERIFY(found);

    // The same report again only asks the existing pair for a new choice.
    log.lines.clear();
    w.slot_Stop_GroupSync_And_DownFiles(kUser, QStringLiteral("42"));
    QCOMPARE(log.lines, (QStringList{"group Sync_Group_ReSelectSync " + key,
                                     "group SyncThread_CanCycle_SyncDirFiles " + key}));
    QCOMPARE(w.m_vecWorkerThreads.size(), threadsBefore + 2);

    // A choice the folder chooser left goes to the engine once: the engine
    // re-selects and settles the selection itself, so no settling word.
    // With it go the group's folders (not the listing's record of the group
    // folder itself) and the files queued for the newly ticked folders.
    db->SetGroupFolderStates(key, {FolderStateEntry{QStringLiteral("7"), 1, 2},
                                   FolderStateEntry{QStringLiteral("0"), 3, 0}});
    CloudFileInfo rootRecord;
    rootRecord.m_strNumber = QStringLiteral("0");
    CloudFileInfo folder7;
    folder7.m_strNumber = QStringLiteral("7");
    folder7.m_strName = QStringLiteral("A");
    folder7.m_strParentNumber = QStringLiteral("0");
    db->Listing()->SetFolders(key, {{QStringLiteral("0"), rootRecord}, {QStringLiteral("A7"), folder7}});
    CloudFileInfo file71;
    file71.m_strNumber = QStringLiteral("71");
    db->SetGroupDownFileMap(key, {{QStringLiteral("/A"), {file71}}});
    db->SetFileInDownLoad(key, true);
    log.lines.clear();
    w.slot_Stop_GroupSync_And_DownFiles(kUser, QStringLiteral("42"));
    QCOMPARE(log.lines, QStringList{"group Sync_Group_ReSelectSync " + key});
    QVERIFY(db->GetGroupFolderStates(key).isEmpty());
    QVERIFY(db->TakeGroupDownFileMap(key).isEmpty());
    // The mark stays until the engine has applied the choice.
    QVERIFY(db->IsFileInDownLoad(key));
    GroupReSelection choice;
    QVERIFY(entry.reSelection->Take(choice));
    QCOMPARE(choice.folders.size(), 1);
    QCOMPARE(choice.folders.at(0).m_strNumber, QStringLiteral("7"));
    QCOMPARE(choice.downloads.size(), 1);
    QCOMPARE(choice.downloads.at(0).m_strNumber, QStringLiteral("71"));
    QCOMPARE(choice.states.size(), 2);
    QCOMPARE(choice.states.at(0).folderId, QStringLiteral("7"));
    QCOMPARE(choice.states.at(0).scope, 1);
    QCOMPARE(choice.states.at(0).visible, 2);
    QCOMPARE(choice.states.at(1).folderId, QStringLiteral("0"));
    QCOMPARE(choice.states.at(1).scope, 3);
    QCOMPARE(choice.states.at(1).visible, 0);
    // Taken once: a later re-selection without a new choice changes nothing,
    // and the group may be chosen again at once.
    QVERIFY(!entry.reSelection->Take(choice));
    log.lines.clear();
    w.slot_Stop_GroupSync_And_DownFiles(kUser, QStringLiteral("42"));
    QCOMPARE(log.lines, (QStringList{"group Sync_Group_ReSelectSync " + key,
                                     "group SyncThread_CanCycle_SyncDirFiles " + key}));
    QVERIFY(!entry.reSelection->Take(choice));
    QVERIFY(!db->IsFileInDownLoad(key));
    db->Listing()->ForgetSpace(key);

    // Another user's pair on this computer hears none of them.
    ZelGroupsInfo other;
    other.m_strUserNum = QStringLiteral("999");
    other.m_strGroupNum = QStringLiteral("42");
    other.m_strKey = QStringLiteral("99942");
    other.m_strGroupDir = m_home.path() + QStringLiteral("/other-group");
    QVERIFY(QDir().mkpath(other.m_strGroupDir));
    w.Create_SingleGroup_Threads(other);
    QVERIFY(w.m_map_mySync_Groups_Threads.contains(other.m_strKey));

    // The words the window passes on to the signed-in user's group engines:
    // the answers to a token refresh the sync asked for, the moves of the
    // root location, and the start at a sign-in.
    struct Passed
    {
        std::function<void()> act;
        QString word;
    };
    const Passed passed[] = {
        { [&w] { w.HandleRefreshReply(9001, HT_RefreshToken_Sync, Reply_Success, QString()); }, "Refresh_Token_True" },
        { [&w] { w.HandleRefreshReply(9002, HT_RefreshToken_Sync, Reply_OtherFailure, QString()); },
          "Refresh_Token_False" },
        { [&w] { w.slot_StopSync(SyncCmd_RootMoving); }, "SyncThread_Stop_PersonalFolder" },
        { [&w] { w.slot_StopSync(SyncCmd_RootMoved); }, "SyncThread_CanCycle_PersonalFolder_Success" },
        { [&w] { w.slot_StopSync(SyncCmd_RootMoveFailed); }, "SyncThread_CanCycle_PersonalFolder_Fail" },
        // A stop served while its user is signed in again: started anew.
        { [&w, key] { w.slot_From_my_Group_SyncThread("destroy__" + key); }, "SyncThread_NewLog_In" },
        { [&w] { w.ZelLoginSuccess(); }, "SyncThread_NewLog_In" },
    };
    for (const Passed& p : passed) {
        log.lines.clear();
        p.act();
        QVERIFY2(log.lines.contains("group " + p.word + " " + key), qPrintable(p.word));
        QVERIFY2(!log.lines.contains("group " + p.word + " " + other.m_strKey), qPrintable(p.word));
    }

    // A group engine's messages.
    QSignalSpy sync(&w, &myWindow::sig_mySyncThread);
    w.slot_From_my_Group_SyncThread(QStringLiteral("SyncThread_StopCycle__SyncDirFile"));
    QTRY_COMPARE(commands(sync), QList<int>{12});
    w.m_pBtnPauseSync->setText(QStringLiteral("    停止同步中..."));
    w.slot_From_my_Group_SyncThread(QStringLiteral("MySyncThread_Know_Forbid_Sync"));
    QCOMPARE(w.m_pBtnPauseSync->text(), QStringLiteral("    开始同步"));
    db->Listing()->RemoveGroup(key);
}

// A group the user chose to sync runs its cycles: no folder choice waits,
// so its selection is settled and its listing reaches the service.
void TestUiSession::groupCyclesReachTheService()
{
    DevService svc;
    QVERIFY2(svc.start(QStringLiteral("A/a1:4")), qPrintable(svc.errorString()));
    ZelConfig::setOverride(QStringLiteral("api_baseurl"), svc.baseUrl());
    ZelConfig::setOverride(QStringLiteral("group_allow_cycles_ms"), QStringLiteral("30"));
    ZelConfig::setOverride(QStringLiteral("group_resume_downloads_ms"), QStringLiteral("20"));
    ZelConfig::setOverride(QStringLiteral("group_cycle_ms"), QStringLiteral("50"));
    myWindow w;
    signInSession();
    MyDatabase* db = MyDatabase::instance();
    const QString key = kUser + QStringLiteral("46");
    GroupList_Info g;
    g.m_strUserNum = kUser;
    g.m_strGroupNum = QStringLiteral("46");
    g.m_strGroupName = QStringLiteral("课题组");
    db->Listing()->AddGroup(key, g);

    w.slot_Stop_GroupSync_And_DownFiles(kUser, QStringLiteral("46"));
    QVERIFY(w.m_map_mySync_Groups_Threads.contains(key));
    const auto listings = [&svc] {
        return svc.faults().count(QStringLiteral("group_version_opera/get_version_folders"))
            + svc.faults().count(QStringLiteral("group_version_opera/get_version_files"));
    };
    QTRY_VERIFY_WITH_TIMEOUT(listings() >= 1, 10000);
    db->Listing()->RemoveGroup(key);
}

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QTreeWidgetItem* treeItemStartingWith(QTreeWidget* tree, const QString& text)
{
    for (QTreeWidgetItem* item : tree->findItems(QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive)) {
        if (item->text(0).startsWith(text))
            return item;
    }
    return nullptr;
}

} // namespace

// The whole way of a group's folder choice in the running client: the
// chooser of the preferences window, the window's group pair, the group
// engine against the dev service, in both directions.
void TestUiSession::groupChoiceMovesFilesBothWays()
{
    const qint64 group = 2001;
    const QString member = QStringLiteral("20230002");
    DevService svc;
    const char* const seed = R"({"sign_in_user": "20230001",
        "users": [{"user_number": "20230001", "username": "zhangsan", "name": "张三", "email": "zs@zel.example",
                   "user_group_number": 1001, "user_type": 1},
                  {"user_number": "20230002", "username": "lisi", "name": "李四", "email": "ls@zel.example",
                   "user_group_number": 1002, "user_type": 1}],
        "groups": [{"group_number": 2001, "group_name": "课题组", "members": ["20230001", "20230002"],
                    "total_space": 1073741824,
                    "cloud": "共享/论文.docx:4096, 共享/数据/a.csv:120, 其它/x.txt=x"}]})";
    QVERIFY2(svc.start(QString::fromUtf8(seed)), qPrintable(svc.errorString()));
    const QMap<QString, QString> timings{
        {QStringLiteral("api_baseurl"), svc.baseUrl()},
        {QStringLiteral("chooser_next_ms"), QStringLiteral("10")},
        {QStringLiteral("listing_reread_ms"), QStringLiteral("10")},
        {QStringLiteral("listing_release_ms"), QStringLiteral("10")},
        {QStringLiteral("chooser_token_retry_ms"), QStringLiteral("10")},
        {QStringLiteral("group_allow_cycles_ms"), QStringLiteral("30")},
        {QStringLiteral("group_resume_downloads_ms"), QStringLiteral("20")},
        {QStringLiteral("group_downloads_done_ms"), QStringLiteral("20")},
        {QStringLiteral("group_cycle_ms"), QStringLiteral("100")},
        {QStringLiteral("group_watch_settle_ms"), QStringLiteral("50")},
        {QStringLiteral("group_watch_poll_ms"), QStringLiteral("200")},
    };
    for (auto it = timings.cbegin(); it != timings.cend(); ++it)
        ZelConfig::setOverride(it.key(), it.value());
    QString access, refresh;
    QVERIFY(svc.model().issueTokens(kUser, &access, &refresh));
    MyDatabase* db = MyDatabase::instance();
    const QString key = kUser + QString::number(group);
    const QString groupDir = root() + QStringLiteral("/张三的群盘_课题组");
    {
        myWindow w;
        db->SetSignedInUser(kUser, QStringLiteral("zhangsan"), QStringLiteral("张三"), QString(),
                            QStringLiteral("zs@zel.example"), access, refresh, 1001, 1);
        db->SetSyncPersonal(false);
        db->SetUserFolders(root());
        QVERIFY(QDir().mkpath(db->GetCloudFolder()));
        db->Listing()->RestoreReadBudget();

        // The chooser through the preferences window's "选择文件夹".
        w.Init_SettingWidget();
        QPushButton* choose = nullptr;
        for (QPushButton* b : w.m_pSettingWidget->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("选择文件夹"))
                choose = b;
        QVERIFY(choose);
        choose->click();
        ZelSelectStorageWidget* chooser = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* c = qobject_cast<ZelSelectStorageWidget*>(top))
                chooser = c;
        QVERIFY(chooser && chooser->isVisible());
        QTRY_VERIFY(!chooser->IsQueryRunning() && chooser->m_list_Group->count() == 1);
        chooser->m_btn_Pre->click();
        emit chooser->m_list_Group->itemClicked(chooser->m_list_Group->item(0));
        chooser->m_btn_Next->click();
        QTRY_VERIFY(chooser->m_tree->topLevelItemCount() > 0 && chooser->IsCountReady());
        QTreeWidgetItem* shared = treeItemStartingWith(chooser->m_tree, QStringLiteral("共享 ("));
        QVERIFY(shared);
        shared->setCheckState(0, Qt::Checked);
        QTRY_VERIFY(chooser->IsCountReady());
        chooser->m_btn_Confirm->click();

        // The chosen folder's files arrive in the group folder, the other
        // folder's do not, and the group may be chosen again afterwards.
        const QString paper = groupDir + QStringLiteral("/共享/论文.docx");
        const QString csv = groupDir + QStringLiteral("/共享/数据/a.csv");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(paper) && QFile::exists(csv), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(csv),
                                  svc.model().nodeByPath(group, QStringLiteral("共享/数据/a.csv"))->content.bytes(), 10000);
        QVERIFY(w.m_map_mySync_Groups_Threads.contains(key));
        QTRY_VERIFY_WITH_TIMEOUT(!db->IsFileInDownLoad(key), 10000);

        // A file the user makes in the chosen folder reaches the group space.
        {
            QFile f(groupDir + QStringLiteral("/共享/mine.txt"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("written here");
        }
        QTRY_VERIFY_WITH_TIMEOUT(svc.model().nodeByPath(group, QStringLiteral("共享/mine.txt")).has_value(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(svc.model().nodeByPath(group, QStringLiteral("共享/mine.txt"))->content.bytes(),
                                  QByteArray("written here"), 10000);

        // Another member's change of a chosen file arrives.
        QVERIFY(svc.model().writeFile(group, QStringLiteral("共享/论文.docx"), DevContent::fromBytes("second draft"),
                                      QStringLiteral("cloud"), member) >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(paper), QByteArray("second draft"), 20000);
        QVERIFY(!QFile::exists(groupDir + QStringLiteral("/其它/x.txt")));
        closeBoxesOf(chooser);
    }
    db->Listing()->SetGroups({});
    QFile::remove(GroupDatabaseFile(QString::number(group)));
}

void TestUiSession::groupNamesNeverLeaveTheirFolders_data()
{
    QTest::addColumn<QString>("groupNum");
    QTest::addColumn<QString>("groupName");
    QTest::newRow("name climbs up") << QStringLiteral("43") << QStringLiteral("..");
    QTest::newRow("name with a slash") << QStringLiteral("44") << QStringLiteral("x/../../escape");
    QTest::newRow("number with a path") << QStringLiteral("45/../../x") << QStringLiteral("ok");
}

void TestUiSession::groupNamesNeverLeaveTheirFolders()
{
    QFETCH(QString, groupNum);
    QFETCH(QString, groupName);
    myWindow w;
    signInSession();
    MyDatabase* db = MyDatabase::instance();
    const QString key = kUser + groupNum;
    GroupList_Info g;
    g.m_strUserNum = kUser;
    g.m_strGroupNum = groupNum;
    g.m_strGroupName = groupName;
    db->Listing()->AddGroup(key, g);
    const QStringList rootBefore = QDir(m_home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QStringList docsBefore = QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // The chooser marked the group as being applied when it handed it on.
    db->SetFileInDownLoad(key, true);

    w.slot_Stop_GroupSync_And_DownFiles(kUser, groupNum);
    QVERIFY(w.m_map_mySync_Groups_Threads.isEmpty());
    // Refused: the group may be chosen again.
    QVERIFY(!db->IsFileInDownLoad(key));
    QCOMPARE(QDir(m_home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), rootBefore);
    QCOMPARE(QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), docsBefore);
    bool found = true;
    QVERIFY(!db->IsSyncGroupExist(found, kUser, groupNum));
    QVERIFY(!found);
    db->Listing()->RemoveGroup(key);
}

// After a restart the user's group spaces sync again: a completed sign-in
// makes one pair for each group space the signed-in user chose earlier,
// through the same name checks as the chooser's report; another user's
// choices stay unused, and a second sign-in makes no second pair.
void TestUiSession::storedGroupSpacesResumeAtSignIn()
{
    myWindow w;
    signInSession();
    MyDatabase* db = MyDatabase::instance();
    const QString otherUser = QStringLiteral("20239999");
    db->DeleteUserRows(otherUser);
    struct Stored
    {
        QString user, number, name;
    };
    const Stored stored[] = {
        { kUser, QStringLiteral("51"), QStringLiteral("设计组") },
        { kUser, QStringLiteral("52"), QStringLiteral("..") },       // a name that climbs up
        { kUser, QStringLiteral("53/../x"), QStringLiteral("ok") },  // a number with a path
        { otherUser, QStringLiteral("54"), QStringLiteral("别人的组") },
        { kUser, QStringLiteral("55"), QStringLiteral("资料组") },
        { kUser, QStringLiteral("51"), QStringLiteral("设计组") },   // stored twice
    };
    for (const Stored& s : stored) {
        ZelGroupsInfo row;
        row.m_strUserNum = s.user;
        row.m_strGroupNum = s.number;
        row.m_strGroupName = s.name;
        QVERIFY(db->SaveSyncGroup(row));
    }
    OrderLog log(w);
    const int threadsBefore = w.m_vecWorkerThreads.size();

    w.ZelLoginSuccess();
    const QString k51 = kUser + QStringLiteral("51");
    const QString k55 = kUser + QStringLiteral("55");
    QCOMPARE(w.m_map_mySync_Groups_Threads.keys(), (QStringList{k51, k55}));
    QCOMPARE(w.m_vecWorkerThreads.size(), threadsBefore + 4);
    const auto engine51 = w.m_map_mySync_Groups_Threads.value(k51).engine;
    QCOMPARE(engine51->GroupInfo().m_strGroupDir, root() + QStringLiteral("/张三的群盘_设计组"));
    QCOMPARE(engine51->GroupInfo().m_strDbPath, GroupDatabaseFile(QStringLiteral("51")));
    QCOMPARE(w.m_map_mySync_Groups_Threads.value(k55).engine->GroupInfo().m_strGroupDir,
             root() + QStringLiteral("/张三的群盘_资料组"));
    // Only the two group folders are new beside the cloud folder.
    QStringList made = QDir(root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    made.removeAll(QFileInfo(db->GetCloudFolder()).fileName());
    made.sort();
    QCOMPARE(made, (QStringList{QStringLiteral("张三的群盘_设计组"), QStringLiteral("张三的群盘_资料组")}));
    // Each engine is set up (its stored choice and queue) and started; no
    // settling word, which would release cycles its queued downloads hold.
    QStringList groupWords = log.lines.filter(QRegularExpression(QStringLiteral("^group ")));
    QCOMPARE(groupWords, (QStringList{"group Sync_Group_SetUp " + k51, "group SyncThread_NewLog_In " + k51,
                                      "group Sync_Group_SetUp " + k55, "group SyncThread_NewLog_In " + k55}));

    // Signed in again: the same pairs are started again, none is added.
    log.lines.clear();
    w.ZelLoginSuccess();
    QCOMPARE(w.m_map_mySync_Groups_Threads.size(), 2);
    QCOMPARE(w.m_vecWorkerThreads.size(), threadsBefore + 4);
    groupWords = log.lines.filter(QRegularExpression(QStringLiteral("^group ")));
    QCOMPARE(groupWords, (QStringList{"group SyncThread_NewLog_In " + k51, "group SyncThread_NewLog_In " + k55}));
    db->DeleteUserRows(otherUser);
}

// "一切皆已就绪" holds only while the personal engine and every group engine
// of the signed-in user are in step; a group engine that has not reported
// yet, or is busy, hides it. Another user's stopped group space is not asked.
void TestUiSession::allSyncedTipWaitsForEveryGroupSpace()
{
    myWindow w;
    signInSession();
    w.SetTipText(QString(), false);
    auto pair = [this, &w](const QString& user, const QString& number) {
        ZelGroupsInfo info;
        info.m_strUserNum = user;
        info.m_strGroupNum = number;
        info.m_strKey = user + number;
        info.m_strGroupDir = m_home.path() + QStringLiteral("/groups/") + info.m_strKey;
        QDir().mkpath(info.m_strGroupDir);
        w.Create_SingleGroup_Threads(info);
        return info.m_strKey;
    };
    const QString other = pair(QStringLiteral("999"), QStringLiteral("61"));
    const QString first = pair(kUser, QStringLiteral("62"));
    QLabel* tip = w.label_All_Sync_tip;
    struct Step
    {
        const char* what;
        std::function<void()> act;
        bool shown;
    };
    QString second;
    const Step steps[] = {
        { "personal in step, the group not reported", [&] { w.slot_SyncSettled_From_mySyncThread(true); }, false },
        { "the group in step", [&] { w.slot_SyncSettled_From_GroupThread(first, true); }, true },
        { "the group busy", [&] { w.slot_SyncSettled_From_GroupThread(first, false); }, false },
        { "the group in step again", [&] { w.slot_SyncSettled_From_GroupThread(first, true); }, true },
        { "the personal engine busy", [&] { w.slot_SyncSettled_From_mySyncThread(false); }, false },
        { "personal in step again", [&] { w.slot_SyncSettled_From_mySyncThread(true); }, true },
        { "a new group space of the user", [&] { second = pair(kUser, QStringLiteral("63")); }, false },
        { "the new one in step", [&] { w.slot_SyncSettled_From_GroupThread(second, true); }, true },
        { "another user's space reports busy", [&] { w.slot_SyncSettled_From_GroupThread(other, false); }, true },
    };
    for (const Step& step : steps) {
        step.act();
        QVERIFY2(tip->isHidden() == !step.shown, step.what);
    }
}

// ---- recent-operations list ---------------------------------------------------

void TestUiSession::rowTexts_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<int>("downState"); // -1: an engine report, not a download result
    QTest::addColumn<QString>("html");

    const QString h = QStringLiteral("<h5 style = \"line-height:2;\"><font size = \"3\">");
    QTest::newRow("upload") << 1 << "/d/A" << -1 << h + "已上传到<a href=\"ceshi7\">A</a></font></h5>";
    QTest::newRow("edit upload") << 5 << "/d/A" << -1 << h + "已上传到<a href=\"ceshi7\">A</a></font></h5>";
    QTest::newRow("delete, trailing slash") << 2 << "/a/b/" << -1
                                            << h + "已从 <a href=\"ceshi7\">b</a> 删除</font></h5>";
    QTest::newRow("move") << 3 << "/d/B" << -1 << h + "已移动到 <a href=\"ceshi7\">B</a></font></h5>";
    QTest::newRow("rename") << 4 << "/d/C" << -1 << h + "已在 <a href=\"ceshi7\">C</a> 中重命名</font></h5>";
    QTest::newRow("download report") << 6 << "/d/D" << -1 << h + "已下载到<a href=\"ceshi7\">D</a></font></h5>";
    QTest::newRow("folder name is text") << 3 << "/d/<img src=x>&amp;" << -1
                                         << h + "已移动到 <a href=\"ceshi7\">&lt;img src=x&gt;&amp;amp;</a></font></h5>";
    QTest::newRow("downloaded") << 6 << "/d/E" << 9 << h + "已下载到<a href=\"ceshi7\">E</a></font></h5>";
    const QString failed = QStringLiteral("<h5 style = \"line-height:2;\"><font size = \"3\"  color  = \"red\">"
                                          "下载失败!<a href=\"ceshi7\">F</a>&nbsp;&nbsp;<a href=\"retry\">重试</a>"
                                          "</font></h5>");
    QTest::newRow("download failed") << 6 << "/d/F" << 7 << failed;
    QTest::newRow("equal file") << 6 << "/d/F" << 10 << failed;
}

void TestUiSession::rowTexts()
{
    QFETCH(int, kind);
    QFETCH(QString, dir);
    QFETCH(int, downState);
    QFETCH(QString, html);
    myWindow w;
    if (downState < 0) {
        listItemMes item = report(QStringLiteral("f.txt"), dir, kind);
        item.m_nDownState = Down_Success; // as the engine reports a finished download
        w.slot_FileChange_From_mySyncThread(item);
        QCOMPARE(w.m_pTipText->text(), QStringLiteral("正在同步文件"));
    } else {
        DownloadFileInfo info;
        info.m_strFileName = QStringLiteral("f.txt");
        info.m_strDirPath = dir;
        info.m_nDownState = downState;
        info.m_strUserNum = kUser;
        info.m_nGroupNum = 7;
        info.m_strFileId = QStringLiteral("901");
        w.slot_ListWidge_AddDownLoadFile(info);
    }
    QTRY_COMPARE(w.middleListWidget->count(), 1);
    auto* row = qobject_cast<listItemWidget*>(w.middleListWidget->itemWidget(w.middleListWidget->item(0)));
    QVERIFY(row);
    QCOMPARE(row->Record().m_strHtml, html);
    auto* title = row->findChild<QLabel*>(QStringLiteral("label_Title"));
    QCOMPARE(title->textFormat(), Qt::PlainText);
    const bool red = kind == 6 && downState >= 0 && downState != 9;
    QCOMPARE(title->styleSheet().contains(QStringLiteral("255, 0, 0")), red);
    QCOMPARE(row->findChild<QPushButton*>(QStringLiteral("pushButton"))->isHidden(), kind == 2);
    if (downState >= 0)
        QCOMPARE(row->Record().m_strGroupNum, QStringLiteral("7"));
}

void TestUiSession::burstInsertedLastOnTop()
{
    myWindow w;
    QElapsedTimer clock;
    clock.start();
    for (const char* name : {"one.txt", "two.txt", "three.txt"})
        w.slot_FileChange_From_mySyncThread(report(QString::fromLatin1(name), QStringLiteral("/d/A"), 3));
    QCOMPARE(w.middleListWidget->count(), 0); // nothing inserted synchronously
    QTRY_COMPARE(w.middleListWidget->count(), 3);
    QVERIFY(clock.elapsed() >= 150);
    QStringList order;
    for (int i = 0; i < 3; ++i)
        order << qobject_cast<listItemWidget*>(w.middleListWidget->itemWidget(w.middleListWidget->item(i)))
                     ->Record()
                     .m_strFileName;
    QCOMPARE(order, (QStringList{"three.txt", "two.txt", "one.txt"}));
    QCOMPARE(w.middleListWidget->item(0)->sizeHint(), QSize(450, 81));
    const QString out = QStringLiteral(ZEL_TEST_BINARY_DIR) + QStringLiteral("/tests/ui/session");
    QDir().mkpath(out);
    w.m_pStackedWidget->setCurrentIndex(1);
    w.m_pPopup->grab().save(out + QStringLiteral("/list-rows.png"));
}

void TestUiSession::uploadRowReplacedDownloadRowStays()
{
    myWindow w;
    const QString dir = QStringLiteral("/d/A");
    w.slot_FileChange_From_mySyncThread(report(QStringLiteral("f.txt"), dir, 1));
    w.slot_FileChange_From_mySyncThread(report(QStringLiteral("f.txt"), dir, 6));
    w.slot_FileChange_From_mySyncThread(report(QStringLiteral("f.txt"), QStringLiteral("/d/B"), 1));
    QTRY_COMPARE(w.middleListWidget->count(), 3);

    w.slot_FileChange_From_mySyncThread(report(QStringLiteral("f.txt"), dir, 5));
    QCOMPARE(w.middleListWidget->count(), 2); // the old upload row went at once
    QTRY_COMPARE(w.middleListWidget->count(), 3);
    QList<QPair<QString, int>> rows;
    for (int i = 0; i < w.middleListWidget->count(); ++i) {
        const auto& rec =
            qobject_cast<listItemWidget*>(w.middleListWidget->itemWidget(w.middleListWidget->item(i)))->Record();
        rows << qMakePair(rec.m_strDirPath, rec.m_nChangeType);
    }
    const QList<QPair<QString, int>> expected{{dir, 5}, {QStringLiteral("/d/B"), 1}, {dir, 6}};
    QCOMPARE(rows, expected);
}

void TestUiSession::shortcutReportsIgnored()
{
    myWindow w;
    w.slot_FileChange_From_mySyncThread(report(QStringLiteral("link.lnk"), QStringLiteral("/d/A"), 1));
    QTest::qWait(120);
    QCOMPARE(w.middleListWidget->count(), 0);
    QVERIFY(w.m_pTipText->text().isEmpty());
    QVERIFY(!w.m_pTipTimer->isActive());
    // Only the exact lower-case suffix is a shortcut.
    w.slot_FileChange_From_mySyncThread(report(QStringLiteral("link.LNK"), QStringLiteral("/d/A"), 1));
    QTRY_COMPARE(w.middleListWidget->count(), 1);
}

void TestUiSession::groupDownloadRowOnlyForKnownTask()
{
    myWindow w;
    MyDatabase* db = MyDatabase::instance();
    const QString key = kUser + QStringLiteral("42");
    DownloadFileInfo task;
    task.m_nTaskNum = 31;
    task.m_strFileName = QStringLiteral("g.txt");
    task.m_strDirPath = QStringLiteral("/d/G");
    task.m_nDownState = 9;
    db->AddGroupDownTask(key, task);
    w.slot_ListWidge_AddDownLoadFile(key, 32); // unknown task
    w.slot_ListWidge_AddDownLoadFile(key, 31);
    QTRY_COMPARE(w.middleListWidget->count(), 1);
    QTest::qWait(120);
    QCOMPARE(w.middleListWidget->count(), 1);
    DownloadFileInfo left;
    QVERIFY(!db->GetGroupDownTask(key, 31, left)); // shown once, then removed
}

void TestUiSession::rowOpensLocalUrlsAndRetriesOnce()
{
    myWindow w;
    MyDatabase* db = MyDatabase::instance();
    const QString dir = m_home.path() + QStringLiteral("/odd #dir%20");
    listItemMes rec = report(QStringLiteral("a#b%41.txt"), dir, 6);
    rec.m_nDownState = 7;
    rec.m_nGroupNum = 5;
    rec.m_strFileId = QStringLiteral("777");
    rec.m_strHtml = QStringLiteral("x");
    listItemWidget row(rec, QStringLiteral("space-1"), &w);

    row.slot_click_label(QStringLiteral("ceshi7"));
    row.btn_open_clicked();
    QCOMPARE(m_opened.size(), 2);
    QCOMPARE(m_opened.at(0).toLocalFile(), dir);
    QCOMPARE(m_opened.at(1).toLocalFile(), dir + QStringLiteral("/a#b%41.txt"));

    // After the cloud folder moved, the row opens below the new place.
    listItemMes moved = rec;
    moved.m_strRelDirPath = QStringLiteral("/sub");
    db->SetGroupFolderPath(QStringLiteral("space-2"), m_home.path() + QStringLiteral("/new"));
    listItemWidget movedRow(moved, QStringLiteral("space-2"), &w);
    movedRow.slot_click_label(QStringLiteral("ceshi7"));
    QCOMPARE(m_opened.last().toLocalFile(), m_home.path() + QStringLiteral("/new/sub"));

    // The retry link asks once.
    bool any = false;
    db->GetFailDownFiles(any, kUser, 5);
    QVERIFY(!any);
    row.slot_click_label(QStringLiteral("retry"));
    row.slot_click_label(QStringLiteral("retry"));
    const auto fails = db->GetFailDownFiles(any, kUser, 5);
    QVERIFY(any);
    QCOMPARE(fails.size(), 1);
    QVERIFY(db->DeleteFailDownFile(kUser, 5, QStringLiteral("777")));
}

void TestUiSession::formatAge_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("1") << 1 << "1秒前";
    QTest::newRow("14") << 14 << "1秒前";
    QTest::newRow("16") << 16 << "15秒前";
    QTest::newRow("59") << 59 << "45秒前";
    QTest::newRow("60") << 60 << "1分钟前";
    QTest::newRow("3599") << 3599 << "59分钟前";
    QTest::newRow("3600") << 3600 << "1小时前";
    QTest::newRow("86399") << 86399 << "23小时前";
    QTest::newRow("86400") << 86400 << "1天前";
    QTest::newRow("604799") << 604799 << "6天前";
    QTest::newRow("604800") << 604800 << "1周前";
    QTest::newRow("3023999") << 3023999 << "4周前";
    QTest::newRow("3024000") << 3024000 << "1月前";
    QTest::newRow("31535999") << 31535999 << "12月前";
    QTest::newRow("31536000") << 31536000 << "1年前";
    QTest::newRow("two years") << 2 * 31536000 << "2年前";
}

void TestUiSession::formatAge()
{
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QCOMPARE(listItemWidget::formatAge(seconds), text);
}

void TestUiSession::rowAgeAndFadedIcon()
{
    ZelConfig::setOverride(QStringLiteral("list_row_age_ms"), QStringLiteral("20"));
    myWindow w;
    QImage icon(64, 64, QImage::Format_ARGB32);
    icon.fill(QColor(10, 200, 30, 255));
    listItemMes rec = report(QStringLiteral("gone.txt"), QStringLiteral("/d/A"), 1);
    rec.m_nSeconds = 1;
    rec.m_pixIcon = icon;
    rec.m_nIconState = 3;
    listItemWidget faded(rec, kUser, &w);
    rec.m_nIconState = 2;
    listItemWidget full(rec, kUser, &w);

    auto* time = faded.findChild<QLabel*>(QStringLiteral("label_Time"));
    QCOMPARE(time->text(), QStringLiteral("1秒前"));
    QTRY_VERIFY(faded.Seconds() >= 61);
    QVERIFY((faded.Seconds() - 1) % 15 == 0);
    QCOMPARE(time->text(), listItemWidget::formatAge(faded.Seconds()));

    const QImage fadedImage = faded.findChild<QLabel*>(QStringLiteral("piclabel"))->pixmap(Qt::ReturnByValue).toImage();
    const QImage fullImage = full.findChild<QLabel*>(QStringLiteral("piclabel"))->pixmap(Qt::ReturnByValue).toImage();
    QCOMPARE(fadedImage.size(), QSize(45, 45));
    QCOMPARE(fullImage.pixelColor(20, 20).alpha(), 255);
    QVERIFY(qAbs(fadedImage.pixelColor(20, 20).alpha() - 96) <= 1);
}

void TestUiSession::rowLongNamesElidedWithToolTips()
{
    myWindow w;
    const QString longName = QStringLiteral("2023年第二学期课程设计报告_最终版_修改稿_请勿删除_张三_李四_王五.docx");
    const QString longFolder = QStringLiteral("计算机科学与技术学院二零二三级本科生毕业设计资料汇总文件夹");
    struct Case
    {
        QString name;
        QString folder;
    };
    int rows = 0;
    for (const Case& c : {Case{QStringLiteral("a.txt"), QStringLiteral("A")}, Case{longName, longFolder}}) {
        w.slot_FileChange_From_mySyncThread(report(c.name, QStringLiteral("/d/") + c.folder, 4));
        ++rows;
        QTRY_COMPARE(w.middleListWidget->count(), rows);
        auto* row = qobject_cast<listItemWidget*>(w.middleListWidget->itemWidget(w.middleListWidget->item(0)));
        QVERIFY(row);
        QCOMPARE(row->Record().m_strFileName, c.name);
        auto* title = row->findChild<QLabel*>(QStringLiteral("label_Title"));
        auto* hint = row->findChild<QLabel*>(QStringLiteral("label_Hint"));
        const bool elided = c.name == longName;
        // The name: whole, or cut with "…" to the label's width and whole in the tool tip.
        QCOMPARE(title->width(), 270);
        QVERIFY(title->fontMetrics().horizontalAdvance(title->text()) <= title->width());
        QCOMPARE(title->text() == c.name, !elided);
        QCOMPARE(title->toolTip(), elided ? c.name : QString());
        if (elided) {
            QVERIFY(title->text().endsWith(QChar(0x2026)));
            QVERIFY(c.name.startsWith(title->text().chopped(1)));
        }
        // The folder link: the same, and the link still opens the folder.
        QTextDocument shown;
        shown.setDefaultFont(hint->font());
        shown.setDocumentMargin(0);
        shown.setHtml(hint->text());
        QVERIFY2(shown.idealWidth() <= hint->width(), qPrintable(hint->text()));
        QCOMPARE(hint->toolTip(), elided ? c.folder : QString());
        QVERIFY(hint->text().contains(QStringLiteral("<a href=\"ceshi7\">")));
        QVERIFY(hint->text().contains(QStringLiteral("中重命名")));
        QCOMPARE(shown.toPlainText().contains(c.folder), !elided);
        if (elided) { // cut, but not to nothing
            QVERIFY(shown.toPlainText().contains(QChar(0x2026)));
            QVERIFY(shown.toPlainText().contains(c.folder.left(6)));
        }
        const QString out = QStringLiteral(ZEL_TEST_BINARY_DIR) + QStringLiteral("/tests/ui/session");
        QDir().mkpath(out);
        row->grab().save(out + (elided ? QStringLiteral("/row-long.png") : QStringLiteral("/row-short.png")));
    }
}

void TestUiSession::rowEmojiNameDrawnInColour()
{
    // The family that stands in for the designed one has no emoji: the
    // glyph must come from the colour emoji font by fallback, not a box.
    myWindow w;
    listItemMes rec = report(QStringLiteral("\U0001F600\U0001F4DA.txt"), QStringLiteral("/d/A"), 1);
    rec.m_strHtml = QStringLiteral("x");
    listItemWidget row(rec, kUser, &w);
    auto* title = row.findChild<QLabel*>(QStringLiteral("label_Title"));
    QCOMPARE(title->text(), rec.m_strFileName);
    const QImage image = title->grab().toImage();
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.saturation() > 120 && c.value() > 120)
                ++coloured;
        }
    const QString out = QStringLiteral(ZEL_TEST_BINARY_DIR) + QStringLiteral("/tests/ui/session");
    QDir().mkpath(out);
    image.save(out + QStringLiteral("/row-emoji.png"));
    QVERIFY2(coloured > 20, "no colour emoji drawn (is fonts-noto-color-emoji installed by the set-up?)");
}

void TestUiSession::panelWaitsForTheWizard()
{
    struct Case
    {
        const char* name;
        bool signOutFirst;
    };
    for (const Case& c : {Case{"finished", false}, Case{"signed out before", true}}) {
        myWindow w;
        // The start-up check fails (no service) with a notice, which would
        // close the panel: it has come before the sign-in completes.
        QTRY_VERIFY(!w.findChildren<QMessageBox*>().isEmpty());
        signInSession();
        GlobalData::instance()->m_b_FirstLogin = true;
        // The panel from which the sign-in started makes way for the wizard.
        w.ShowPopup(true);
        QVERIFY(w.m_pPopup->isVisible());
        w.ShowLoginWizard();
        QVERIFY(!w.m_pPopup->isVisible());
        QVERIFY(!w.m_pPopup->IsShown());
        qLoginWidget* wizard = w.m_pLoginWidget.get();
        QVERIFY(wizard->isVisible());
        wizard->ShowGuidePage();
        auto* next = wizard->findChild<QPushButton*>(QStringLiteral("m_btn_Next2"));
        QVERIFY(next && next->isVisible());
        // The chooser's confirmation completes the sign-in while the tutorial shows.
        w.ZelLoginSuccess();
        QVERIFY2(!w.m_pPopup->isVisible(), c.name);
        QCOMPARE(w.m_pTrayIcon->toolTip(), QStringLiteral("Zel云盘\n已登录"));
        QCoreApplication::processEvents();
        QVERIFY2(!w.m_pPopup->isVisible(), c.name);
        QVERIFY(wizard->isVisible());
        if (c.signOutFirst)
            w.m_bSignedOut = true;
        // "下一步" twice reaches the finish page; its button opens the folder and puts the wizard away.
        next->click();
        next->click();
        QVERIFY(!w.m_pPopup->isVisible());
        wizard->btn_Next3();
        QVERIFY(!wizard->isVisible());
        if (c.signOutFirst) {
            QCoreApplication::processEvents(); // the wizard's hiding is answered from the event loop
            QVERIFY2(!w.m_pPopup->isVisible(), c.name);
        } else {
            QTRY_VERIFY2(w.m_pPopup->isVisible(), c.name);
        }
        w.m_pPopup->hide();
        GlobalData::instance()->m_b_FirstLogin = false;
    }
    // Without the wizard on screen the panel opens at once.
    myWindow w;
    QTRY_VERIFY(!w.findChildren<QMessageBox*>().isEmpty());
    signInSession();
    QVERIFY(MyDatabase::instance()->SaveInitState(2, kUser, kGroup));
    w.ZelLoginSuccess();
    QVERIFY(w.m_pPopup->isVisible());
    w.m_pPopup->hide();
}

void TestUiSession::unusableStoreStartsNoSignIn()
{
    // A Storage.db that cannot be read: noticed, kept, and no sign-in may
    // start, since no account could be saved afterwards.
    struct Restore
    {
        QString home;
        ~Restore()
        {
            MyDatabase::destroyInstance();
            pointFoldersAt(home);
            QVERIFY(MyDatabase::instance()->InitSchema());
        }
    } restore{m_home.path()};
    QTemporaryDir documents;
    QVERIFY(QDir().mkpath(documents.path() + QStringLiteral("/ZelCloud")));
    const QString file = documents.path() + QStringLiteral("/ZelCloud/Storage.db");
    {
        QFile damaged(file);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray(64 * 1024, '\x5a'));
    }
    PlatformPaths::setDocumentsFolder(documents.path());
    MyDatabase::destroyInstance();
    QVERIFY(!MyDatabase::instance()->IsDbUsable());

    DevServiceOptions options;
    options.autoApprove = true; // a sign-in that started would run to its end
    options.autoApproveDelayMs = 20;
    DevService svc;
    QVERIFY2(svc.start(QStringLiteral("A/a1:4"), options), qPrintable(svc.errorString()));
    ZelConfig::setOverride(QStringLiteral("api_baseurl"), svc.baseUrl());

    myWindow w;
    QVERIFY(w.IsBuilt());
    QSignalSpy orders(&w, &myWindow::sig_WebLogin_Order);
    QSignalSpy http(&w, &myWindow::sig_HttpThread);
    // The start-up check is answered: the automatic sign-in would follow.
    QTRY_VERIFY_WITH_TIMEOUT(w.m_bVersionAccepted, 10000);
    QVERIFY(svc.faults().count(QStringLiteral("client/info")) >= 1);

    // Page 0 says what is wrong and what to do; the button is grey.
    QCOMPARE(w.m_pStackedWidget->currentIndex(), 0);
    QVERIFY(w.m_pLoginHint->isHidden());
    QVERIFY(w.m_pStoreNotice && !w.m_pStoreNotice->isHidden());
    QVERIFY(w.m_pStoreNotice->text().contains(QStringLiteral("Storage.db")));
    QVERIFY(w.m_pStoreNotice->text().contains(QStringLiteral("重新打开")));
    QVERIFY(w.m_pStoreNotice->toolTip().contains(QDir::toNativeSeparators(file)));
    QVERIFY(w.m_pStoreNotice->geometry().bottom() < w.m_pBtnLogin->y());
    QVERIFY(w.m_pBtnLogin->styleSheet().contains(QStringLiteral("183,183,183")));
    const QString out = QStringLiteral(ZEL_TEST_BINARY_DIR) + QStringLiteral("/tests/ui/session");
    QDir().mkpath(out);
    w.m_pPopup->grab().save(out + QStringLiteral("/store-unusable-panel.png"));

    // The button repeats the notice and starts nothing; so does a browser
    // report that would otherwise open the wizard.
    w.m_pBtnLogin->click();
    w.m_pBtnLogin->click();
    w.slot_From_ZelWebLogin(QStringLiteral("WebLoginSuccess"));
    QCOMPARE(boxTexts(w).count(w.StoreUnusableText()), 1);
    QVERIFY(!w.m_pLoginWidget || !w.m_pLoginWidget->isVisible());
    QCOMPARE(orders.count(), 0);
    for (const auto& args : http) {
        const HttpType type = args.at(0).value<HttpInfo>().m_nHttpType;
        QVERIFY(type != HT_RefreshToken_Start && type != HT_CloudTree_Search);
    }
    // Nothing of a sign-in reached the service.
    const QMap<QString, int> counts = svc.faults().counts();
    for (const char* kind : {"swoole_conn/choose", "third_login/get_login_id", "third_login/check_login",
                             "swoole/bind/user_fd", "user/refresh/token", "identity/other_login"})
        QVERIFY2(!counts.contains(QString::fromLatin1(kind)), kind);
    QCOMPARE(w.m_pTrayIcon->toolTip(), QStringLiteral("Zel云盘\n未登录"));
    // The file is as it was.
    QFile kept(file);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray(64 * 1024, '\x5a'));
}

// ---- against the dev service ----------------------------------------------------

void TestUiSession::browserSignInOfKnownAccount()
{
    DevServiceOptions options;
    options.autoApprove = true;
    options.autoApproveDelayMs = 50;
    DevService svc;
    QVERIFY2(svc.start(QStringLiteral("A/a1:4"), options), qPrintable(svc.errorString()));
    ZelConfig::setOverride(QStringLiteral("api_baseurl"), svc.baseUrl());
    ZelConfig::setOverride(QStringLiteral("space_poll_ms"), QStringLiteral("200"));

    // A user with an avatar, known on this computer: stored, with sync progress.
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 40));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(picture.save(&buffer, "PNG"));
    }
    DevUser dev;
    dev.userNumber = QStringLiteral("20231234");
    dev.userName = QStringLiteral("zhang.san");
    dev.name = QStringLiteral("张三");
    dev.email = QStringLiteral("zhang.san@example.edu");
    dev.userGroupNumber = 7;
    dev.userType = 2;
    dev.avatar = png;
    svc.model().addUser(dev);
    svc.model().setSignInUser(dev.userNumber);
    MyDatabase* db = MyDatabase::instance();
    const QString user = svc.model().signInUser();
    AccountInfo account;
    account.m_strUserNum = user;
    account.m_strName = QStringLiteral("张三");
    account.m_nUserGroupId = static_cast<int>(svc.personalGroup());
    QVERIFY(db->SaveAccount(account, root(), false, false));
    QVERIFY(db->Runner().ExecSql(QStringLiteral("insert into SyncGroupsSN (user_number, group_number, s_sn, c_snNow, "
                                                "c_snAlready) values (?, ?, 0, 0, 0)"),
                                 {user, account.m_nUserGroupId}));
    QVERIFY(db->SaveInitState(2, user, account.m_nUserGroupId));
    QVERIFY(QDir().mkpath(root() + QStringLiteral("/张三的Zel云盘")));

    // The folder watcher is started once per sign-in, though a known
    // account's sign-in completes twice: it never refuses a second start.
    static QAtomicInt refusedStarts;
    static QtMessageHandler previousHandler = nullptr;
    refusedStarts = 0;
    previousHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.contains(QStringLiteral("监听进行中，不能监听")))
            refusedStarts.ref();
        if (previousHandler)
            previousHandler(type, context, text);
    });
    struct RestoreHandler
    {
        ~RestoreHandler() { qInstallMessageHandler(previousHandler); }
    } restoreHandler;

    myWindow w;
    QVERIFY(w.IsBuilt());
    QSignalSpy sync(&w, &myWindow::sig_mySyncThread);
    QSignalSpy listen(&w, &myWindow::sig_FSWatch_AddListen);
    QTRY_VERIFY_WITH_TIMEOUT(w.m_bVersionAccepted, 10000);
    w.m_pBtnLogin->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.m_pTrayIcon->toolTip(), QStringLiteral("Zel云盘\n已登录"), 15000);
    QCOMPARE(w.m_pLabelName->text(), QStringLiteral("张三"));
    QCOMPARE(w.m_pStackedWidget->currentIndex(), 1);
    QCOMPARE(db->GetCloudFolder(), root() + QStringLiteral("/张三的Zel云盘"));
    QVERIFY(commands(sync).contains(0));
    // The storage figures arrive from the poll that the sign-in started.
    QTRY_VERIFY_WITH_TIMEOUT(w.m_pLabelPersonalSpace->text().startsWith(QStringLiteral("个人云盘 ")), 10000);
    QVERIFY(w.m_pLabelGroupSpace->text().startsWith(QStringLiteral("群盘 ")));
    // Shown whole, or cut with the whole address in the tool tip.
    if (w.m_pLabelEmail->toolTip().isEmpty())
        QCOMPARE(w.m_pLabelEmail->text(), QStringLiteral("zhang.san@example.edu"));
    else
        QCOMPARE(w.m_pLabelEmail->toolTip(), QStringLiteral("zhang.san@example.edu"));
    // The avatar, downloaded by the web login, is in the drop-down's header.
    QTRY_VERIFY_WITH_TIMEOUT(!w.m_pAvatar->pixmap(Qt::ReturnByValue).isNull(), 10000);
    QCOMPARE(w.m_pAvatar->pixmap(Qt::ReturnByValue).toImage().pixelColor(10, 10), QColor(200, 40, 40));
    // What the user sees: the list page and the drop-down.
    const QString out = QStringLiteral(ZEL_TEST_BINARY_DIR) + QStringLiteral("/tests/ui/session");
    QDir().mkpath(out);
    w.m_pPopup->grab().save(out + QStringLiteral("/signed-in-panel.png"));
    w.btn_Open_Set();
    w.m_pSetMenu->grab().save(out + QStringLiteral("/signed-in-menu.png"));
    w.m_pSetMenu->hide();
    // The repeated version check leads to the automatic sign-in of the now
    // default account, which opens the cloud folder.
    const QUrl folderUrl = QUrl::fromLocalFile(db->GetCloudFolder());
    QTRY_VERIFY_WITH_TIMEOUT(m_opened.contains(folderUrl), 15000);
    QCOMPARE(listen.count(), 1);

    // Sign out and in again from the button, once the automatic sign-in has
    // bound the push channel.
    QTRY_VERIFY_WITH_TIMEOUT(svc.faults().count(QStringLiteral("swoole/bind/user_fd")) >= 1, 10000);
    QTest::qWait(200);
    GlobalData::instance()->SetSyncType(db->GetUserKey(), 0);
    w.m_pBtnExit->click();
    QCOMPARE(w.m_pTrayIcon->toolTip(), QStringLiteral("Zel云盘\n未登录"));
    QCOMPARE(w.m_pStackedWidget->currentIndex(), 0);
    w.m_pBtnLogin->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.m_pTrayIcon->toolTip(), QStringLiteral("Zel云盘\n已登录"), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(m_opened.count(folderUrl), 2, 15000);
    QCOMPARE(listen.count(), 2);
    QTest::qWait(200); // the watcher's thread has taken every start
    QCOMPARE(int(refusedStarts), 0);
    w.SstopListen3();
    db->DeleteUserRows(user);
}

// The path of a new user of an empty cloud space: the wizard's next step
// and the chooser's confirmation complete the sign-in, the engine's real
// first pass (nothing to make or download) brings the window to regular
// operation, a pause is confirmed, and after a
// sign-out the account is known, so the next browser sign-in needs no wizard.
void TestUiSession::firstRunThroughOutlinesToKnownAccount()
{
    myWindow w;
    signInSession();
    MyDatabase* db = MyDatabase::instance();
    // A walk of an earlier test may have left its flag; the real first pass
    // would be refused for it.
    db->m_b_SelectionUpdating = false;
    const QString key = db->GetUserKey();
    GlobalData* gd = GlobalData::instance();

    db->BuildFolderTree(QStringLiteral("0")); // an empty cloud space
    w.ShowLoginWizard();
    auto* next = w.m_pLoginWidget->findChild<QPushButton*>(QStringLiteral("m_btn_Next1"));
    QVERIFY(next);
    next->click();
    ZelSelectSyncWidget* chooser = w.m_pLoginWidget->SelectSyncWidget();
    QVERIFY(chooser);
    QTRY_VERIFY(chooser->IsCountReady());
    chooser->btn_Confirm_Clicked();
    const QString root = Cloud_Root();
    QCOMPARE(db->GetRootFolder(), root);
    QTRY_COMPARE(w.m_pTrayIcon->toolTip(), QStringLiteral("Zel云盘\n已登录"));
    QVERIFY(QFileInfo(db->GetCloudFolder()).isDir());
    QVERIFY(!gd->m_b_FirstLogin);
    QCOMPARE(gd->SyncTypeOf(key), 3);
    // The first pass finds nothing to download: regular operation.
    QTRY_COMPARE(gd->SyncTypeOf(key), 0);
    QVERIFY(db->HasSyncGroupsSN(kUser));
    int code = 0;
    QVERIFY(db->ReadInitState(code, kUser, kGroup));
    QCOMPARE(code, 2);

    // Pause from the menu; the engine confirms it.
    w.m_pBtnPauseSync->click();
    QTRY_COMPARE(w.m_pBtnPauseSync->text(), QStringLiteral("    开始同步"));
    w.m_pBtnPauseSync->click();
    QCOMPARE(w.m_pBtnPauseSync->text(), QStringLiteral("    暂停同步"));

    // Sign out, then the browser reports the same user again.
    w.m_pBtnExit->click();
    QCOMPARE(w.m_pStackedWidget->currentIndex(), 0);
    db->SetSignedInUser(kUser, QStringLiteral("zhang.san"), QStringLiteral("张三"), QString(),
                        QStringLiteral("zs@example.invalid"), QStringLiteral("access-2"), QStringLiteral("refresh-2"),
                        kGroup, 2);
    QSignalSpy http(&w, &myWindow::sig_HttpThread);
    w.slot_From_ZelWebLogin(QStringLiteral("WebLoginSuccess"));
    QCOMPARE(w.m_pTrayIcon->toolTip(), QStringLiteral("Zel云盘\n已登录"));
    QCOMPARE(db->GetRootFolder(), root);
    for (const auto& args : http)
        QVERIFY(args.at(0).value<HttpInfo>().m_nHttpType != HT_CloudTree_Search);
    QTest::qWait(50);
    QDir(root).removeRecursively();
}

QTEST_MAIN(TestUiSession)
#include "TestUiSession.moc"
