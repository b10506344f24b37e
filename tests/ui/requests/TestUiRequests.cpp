// The main window's requests and their answers: the version gate, the
// updater refresh and launch, the token refresh, the cloud listing chain, the
// file-history requests and the temporary web token.
//
// Exchanges that matter run against the dev service in-process; the dispatch
// tables are fed answers directly, with the window's sender detached.

#include "../UiTestFolders.h"
#include "ui/common/UiState.h"
#include "core/GlobalData.h"
#include "core/TokenCipher.h"
#include "core/ZelConfig.h"
#include "core/ZelMetaTypes.h"
#include "core/ZelSession.h"
#include "core/ZelTls.h"
#include "net/MyHttpThread.h"
#include "platform/DesktopOpener.h"
#include "store/FileHistorySink.h"
#include "store/MyDatabase.h"
#include "ui/main/myWindow.h"
#include "ui/setup/ZelFileHistoryWidget.h"
#include "ui/setup/ZelSelectSyncWidget.h"

#include "DevContent.h"
#include "DevService.h"
#include "WindowRoutes.h"

#include <QApplication>
#include <QMutexLocker>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// The version text exactly as the client sends it, with "windows_sync" and Client_Version joined
// without a separator. init() gives the same text to the dev service as its current version, so
// the check that opens a window is answered as equal unless a case sets something else.
QString MyVersion()
{
    return QStringLiteral("windows_sync") + QString::fromLatin1(Client_Version);
}

// Compact form, without line breaks or padding, so that a reply can also be compared as part of a
// longer text: versionGate expects a failed reply word for word inside an information box.
QString Json(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Text that does not parse, or whose top level is not an object, gives an empty object. A
// malformed body therefore shows up as a failed comparison of its fields and not as a crash of the
// test.
QJsonObject ParseJson(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Builds an answer to the version check. Only status 200 carries an entity with the version and
// the upgrade flag; other statuses have just the code and the message, which is the text page 2
// has to show when the client is locked out.
QString VersionReply(int status, const QString& current = QString(), bool upgrade = false,
                     const QString& message = QStringLiteral("请更新到新版本"))
{
    QJsonObject reply{{"status_code", status}, {"message", message}};
    if (status == 200)
        reply.insert("entity", QJsonObject{{"current_version", current}, {"is_upgrade", upgrade},
                                           {"client_package", ""}, {"update_package", ""}});
    return Json(reply);
}

// Copies the recorded requests out of the spy, oldest first. The list is a snapshot: later sends,
// or clearing the spy, do not change it. The cast depends on HttpInfo being a registered meta type
// and on the request being the signal's first argument.
QList<HttpInfo> SentOf(const QSignalSpy& spy)
{
    QList<HttpInfo> list;
    for (const QList<QVariant>& args : spy)
        list.append(qvariant_cast<HttpInfo>(args.at(0)));
    return list;
}

// Keeps the order of sending, so comparing the result with a literal list checks which requests
// went out, how many there were, and in what sequence.
QList<int> TypesOf(const QList<HttpInfo>& list)
{
    QList<int> types;
    for (const HttpInfo& info : list)
        types.append(info.m_nHttpType);
    return types;
}

// A version-list sink in place of the history window.
struct HistorySink : FileHistorySink
{
    // Filled by position in ShowVersionList, and the first three members share one type.
    // Reordering them here without changing the append would compile and swap the values.
    struct Call
    {
        QString fileId, userNumber, groupNumber;
        QList<FileVersion_Info> versions;
        int mark = 0;
    };
    QList<Call> calls;
    // Records the call and shows nothing. The unnamed integer between the group number and the
    // versions is dropped, so the cases cannot check it.
    void ShowVersionList(QString fileId, QString userNumber, QString groupNumber, int, QList<FileVersion_Info> versions,
                         int mark) override
    {
        calls.append({fileId, userNumber, groupNumber, versions, mark});
    }
};

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase first and init
// and cleanup around each data row. One dev service and one temporary home serve the whole run,
// and the database, configuration and global data are singletons that outlive a window. A case
// that changes one of them has to put it back, unless cleanup does so.
class TestUiRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void versionGate_data();
    void versionGate();
    void versionRequestsAndTriggers();
    void updaterRefresh_data();
    void updaterRefresh();
    void startUpdater_data();
    void startUpdater();

    void expiredAnswersShareOneRefresh();
    void refusedRefresh_data();
    void refusedRefresh();
    void resendIsBounded();
    void lostRequestEndsItsFlow_data();
    void lostRequestEndsItsFlow();
    void signOutForgetsTheSession();
    void defaultAccountSignsInWithRefresh_data();
    void defaultAccountSignsInWithRefresh();

    void listingChain_data();
    void listingChain();

    void historyRequests();
    void historyBodies_data();
    void historyBodies();

    void tempTokenPage_data();
    void tempTokenPage();

    void refusedConnectionsAreToldAsSuch();

private:
    // Returns null when the window was not built or the start-up check did not let it in within
    // ten seconds. Callers test the pointer before they use it.
    std::unique_ptr<myWindow> makeWindow();
    // Contains a QVERIFY, which on failure leaves only this helper. The row is marked as failed,
    // but the calling case goes on with its next statement.
    void signIn();
    static void detachSender(myWindow& w);
    static QStringList infoTexts(myWindow& w);
    static QList<int> updateKinds(myWindow& w);
    // The installed updater: what StartUpdater runs and what a checked download replaces. cleanup
    // removes it, so a row finds one here only if it wrote or downloaded it itself.
    QString programPath() const { return m_home.path() + QStringLiteral("/program/ZelUpdate"); }
    // Where the updater's download is put before it is checked. It has to be gone again once the
    // download has ended, whether or not the file was accepted.
    QString scratchPath() const { return m_home.path() + QStringLiteral("/data/ZelUpdate"); }

    // Declared before the service, so it is destroyed after it: members go in reverse order, and
    // the folder tree still exists while the service shuts down.
    QTemporaryDir m_home;
    DevService m_svc;
    // Addresses the client asked the desktop to open, filled by the handler set in initTestCase
    // and emptied before each row. Its size tells whether a browser would have been started.
    QList<QUrl> m_opened;
};

// The order matters. Meta types are registered before a spy records a request, the folders are
// redirected before a window exists, and the service is running before its address is read. A
// failed step returns here, so the ones after it do not run.
void TestUiRequests::initTestCase()
{
    registerZelMetaTypes();
    QVERIFY(m_home.isValid());
    pointFoldersAt(m_home.path());
    QDir().mkpath(m_home.path() + QStringLiteral("/Documents"));
    QDir().mkpath(m_home.path() + QStringLiteral("/program"));
    // Stands in for the desktop: the address is noted and reported as opened, so no browser
    // appears during the run and the cases can compare the exact address.
    DesktopOpener::setHandler([this](const QUrl& url) {
        m_opened.append(url);
        return true;
    });
    // The paths seeded here are used by name later: A/a1 and A/a2 supply file numbers for the
    // history cases, and the listing case counts the root, A and B.
    QVERIFY2(m_svc.start(QStringLiteral("A/a1:4, A/a2:4, B/b1:16")), qPrintable(m_svc.errorString()));
    // Stays in force for the whole run, because cleanup does not reset this key. tempTokenPage
    // replaces it for a while and has to restore it, or the next window would send its start-up
    // check to the wrong address.
    ZelConfig::setOverride(QStringLiteral("api_baseurl"), m_svc.baseUrl());
}

// Gives each row a service without faults, with counts at zero and with this client's own version
// as the current one. Without the matching version makeWindow would meet an update box or the
// locked page before the case had begun.
void TestUiRequests::init()
{
    m_opened.clear();
    m_svc.faults().clear();
    m_svc.faults().resetCounts();
    DevClientInfo info;
    info.currentVersion = MyVersion();
    m_svc.model().setClientInfo(info);
    // The model keeps a second client info, selected by this flag. Both get the same version, so
    // neither reports an update by accident.
    m_svc.model().setClientInfo(info, true);
    DevProgramFiles::clear();
}

// Runs after each row, also when a check failed and the case returned early. What a case sets near
// its start and may not reach at its end is therefore undone here.
void TestUiRequests::cleanup()
{
    // The keys that cases in this class override. A case that overrides a further key needs it
    // added here, or has to restore it itself as tempTokenPage does.
    for (const char* key : {"http_resend_limit", "test_service_enabled", "listing_reread_ms", "listing_release_ms",
                            "updater_launch_word"})
        ZelConfig::setOverride(QString::fromLatin1(key), QString());
    // Removing a file that does not exist just returns false, so rows without an updater need no
    // special treatment.
    QFile::remove(programPath());
    QFile::remove(m_home.path() + QStringLiteral("/program/args.txt"));
    // Without this the next window would start with the previous row's tokens still in the
    // database.
    MyDatabase::instance()->SetTokens(QString(), QString());
    // The cases put a sink from their own stack here. When a QVERIFY returns early, their own
    // restoring line is skipped and the database would go on pointing at a destroyed object; this
    // puts the real history window back before the next row.
    MyDatabase::instance()->SetFileHistorySink(UiState::instance()->m_FileHistoryWidget);
}

// Builds a window with its request sender attached, since the start-up check needs a real answer
// from the dev service. A case that wants to feed answers by hand calls detachSender afterwards;
// doing it earlier would leave the wait below to run out.
std::unique_ptr<myWindow> TestUiRequests::makeWindow()
{
    auto w = std::make_unique<myWindow>();
    if (!w->IsBuilt())
        return nullptr;
    // Every start begins with the version check; wait until it let us in.
    if (!QTest::qWaitFor([&] { return w->m_bVersionAccepted; }, 10000))
        return nullptr;
    return w;
}

// Signs in without a browser: the dev service issues a token pair it will recognise, and user and
// tokens are written straight to the database. The window's own flags, such as m_bWebLoginDone,
// and the page shown are untouched, so a case that needs a running session sets them itself.
void TestUiRequests::signIn()
{
    const QString user = m_svc.model().signInUser();
    QString access, refresh;
    QVERIFY(m_svc.model().issueTokens(user, &access, &refresh));
    // Taken as a copy, so the fields passed on below do not depend on the model's own record. The
    // lookup is dereferenced directly because the user number came from the model itself.
    const DevUser u = *m_svc.model().user(user);
    MyDatabase::instance()->SetSignedInUser(u.userNumber, u.userName, u.name, QString(), u.email, access, refresh,
                                            int(u.userGroupNumber), u.userType);
}

// Cuts the one connection that carries requests to the network thread. The signal is still
// emitted, so a spy sees each request and the pending map still holds it, but no answer arrives
// unless the test passes one to ListenBackHttp.
void TestUiRequests::detachSender(myWindow& w)
{
    QObject::disconnect(&w, &myWindow::sig_HttpThread, w.m_pHttpThread, &MyHttpThread::slot_From_myWindow);
}

// Texts of the information boxes that exist as children of the window, visible or not. The
// security warnings are looked up under another name and filtered by visibility, so the two kinds
// do not mix.
QStringList TestUiRequests::infoTexts(myWindow& w)
{
    QStringList texts;
    for (QMessageBox* box : w.findChildren<QMessageBox*>(QStringLiteral("infoBox")))
        texts.append(box->text());
    return texts;
}

// The update boxes by their kind number, which tells apart what the same object name hides:
// optional, required or unsupported, and production or test service.
QList<int> TestUiRequests::updateKinds(myWindow& w)
{
    QList<int> kinds;
    for (QMessageBox* box : w.findChildren<QMessageBox*>(QStringLiteral("updateBox")))
        kinds.append(box->property("updateKind").toInt());
    return kinds;
}

// ---- version check -----------------------------------------------------------

void TestUiRequests::versionGate_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("updateKind"); // -1: no update box
    QTest::addColumn<QString>("info");   // empty: no information box
    // Expected index of the stacked widget: 0 is the sign-in page, 1 the session and 2 the page
    // that locks the client out and shows the service's message.
    QTest::addColumn<int>("page");
    // Expected value of m_bVersionAccepted after the answer. It is cleared before the check, so
    // true means that this very answer opened the gate.
    QTest::addColumn<bool>("signIn");
    // Whether the request is expected to stay in the pending map after its answer. In the rows
    // below it stays for types 39 and 40 and leaves for 38, 41 and 42.
    QTest::addColumn<bool>("kept");

    // The three successful answers. The version text decides whether there is an update, and the
    // flag whether the client may go on without it: the same 9.9.9 gives kind 0 on page 0 when the
    // flag is false, and kind 1 on page 2 when it is true.
    const QString same = VersionReply(200, MyVersion());
    const QString optional = VersionReply(200, QStringLiteral("windows_sync9.9.9"), false);
    const QString required = VersionReply(200, QStringLiteral("windows_sync9.9.9"), true);
    const QString unsupported = VersionReply(4042, QString(), false, QStringLiteral("版本过旧"));
    const QString failed = VersionReply(500, QString(), false, QStringLiteral("busy"));
    const QString net = QStringLiteral("网络请求失败，请稍后重试");
    const QString latest = QStringLiteral("尊敬的用户,您的版本已经是最新版本。");

    // Type 38 is the one kind of check that opens the gate, and it does so for an equal version
    // and for an optional update. An empty answer leaves the gate shut and shows the general
    // network notice.
    QTest::newRow("38 empty") << 38 << QString() << -1 << net << 0 << false << false;
    QTest::newRow("38 equal") << 38 << same << -1 << QString() << 0 << true << false;
    QTest::newRow("38 newer, optional") << 38 << optional << 0 << QString() << 0 << true << false;
    QTest::newRow("38 newer, required") << 38 << required << 1 << QString() << 2 << false << false;
    QTest::newRow("38 unsupported") << 38 << unsupported << 2 << QString() << 2 << false << false;
    // The box joins the status and the raw reply: status 500 gives "500 ", followed by the
    // complete JSON text.
    QTest::newRow("38 other status") << 38 << failed << -1 << QStringLiteral("请检查网络。500 ") + failed << 0 << false
                                     << false;
    // A reply that cannot be parsed has no status of its own, and the box shows 1 in its place,
    // followed by the text as received.
    QTest::newRow("38 not JSON") << 38 << QStringLiteral("<html>") << -1 << QStringLiteral("请检查网络。1 <html>") << 0
                                 << false << false;
    // Type 39 comes from the update link. The user asked, so even an equal version gets a box
    // saying so, where types 38 and 42 stay silent.
    QTest::newRow("39 equal") << 39 << same << -1 << latest << 0 << false << true;
    QTest::newRow("39 empty") << 39 << QString() << -1 << net << 0 << false << true;
    // The test service uses the same three outcomes with box kinds shifted by three: 0, 1 and 2
    // become 3, 4 and 5. The "是" button can thus tell which service the update comes from.
    QTest::newRow("40 newer, optional") << 40 << optional << 3 << QString() << 0 << false << true;
    QTest::newRow("40 newer, required") << 40 << required << 4 << QString() << 2 << false << true;
    QTest::newRow("40 unsupported") << 40 << unsupported << 5 << QString() << 2 << false << true;
    QTest::newRow("41 newer, optional") << 41 << optional << 0 << QString() << 0 << false << false;
    // For type 41 a failure gives the general notice without status or reply, unlike type 38 above
    // with the same answer.
    QTest::newRow("41 failed") << 41 << failed << -1 << net << 0 << false << false;
    // Type 42 follows a token refresh that the user did not ask for. An equal version, a failure
    // and unreadable text therefore show nothing, but a required update still raises its box and
    // locks the client.
    QTest::newRow("42 equal") << 42 << same << -1 << QString() << 0 << false << false;
    QTest::newRow("42 failed") << 42 << failed << -1 << QString() << 0 << false << false;
    QTest::newRow("42 not JSON") << 42 << QStringLiteral("oops") << -1 << QString() << 0 << false << false;
    QTest::newRow("42 newer, required") << 42 << required << 1 << QString() << 2 << false << false;
    // No answer from the service at all is said as such.
    const QString unreachable = MyHttpThread::UnreachableText();
    // Spelled out here and not taken from the client, so a changed wording fails the row.
    const QString noService = QStringLiteral("无法连接服务器，请检查网络后重试");
    QTest::newRow("38 unreachable") << 38 << unreachable << -1 << noService << 0 << false << false;
    QTest::newRow("39 unreachable") << 39 << unreachable << -1 << noService << 0 << false << true;
    QTest::newRow("42 unreachable") << 42 << unreachable << -1 << QString() << 0 << false << false;
}

// One check is sent and one answer handed in directly, so each row sees the dispatch alone without
// network timing. The answer has to carry the number of the request it belongs to, which is why
// the sent request is read back first.
void TestUiRequests::versionGate()
{
    QFETCH(int, type);
    QFETCH(QString, reply);
    QFETCH(int, updateKind);
    QFETCH(QString, info);
    QFETCH(int, page);
    QFETCH(bool, signIn);
    QFETCH(bool, kept);

    auto w = makeWindow();
    QVERIFY(w);
    detachSender(*w);
    // makeWindow has already opened the gate. Left at true, the flag would make rows that expect
    // acceptance pass whatever the answer did.
    w->m_bVersionAccepted = false;
    // Created after the window is up, so the start-up check is not among the counted requests.
    QSignalSpy sent(w.get(), &myWindow::sig_HttpThread);
    // The test service has its own method and address. The production path is not an ending of the
    // test path, so the endsWith check below tells the two apart in both directions.
    if (type == HT_ClientInfo_Test)
        w->CheckClientVersion_Test(HttpType(type));
    else
        w->CheckClientVersion(HttpType(type));
    QCOMPARE(sent.count(), 1);
    const HttpInfo request = SentOf(sent).first();
    QVERIFY(request.m_strURL.endsWith(type == HT_ClientInfo_Test ? QStringLiteral("/api/v2/test/client/info")
                                                                   : QStringLiteral("/api/v2/client/info")));

    w->ListenBackHttp(reply, HttpType(type), request.m_nHttpNum);

    // Compares whole lists: a second box, or a box where none belongs, fails as clearly as a
    // missing one.
    QCOMPARE(updateKinds(*w), updateKind < 0 ? QList<int>() : QList<int>{updateKind});
    QCOMPARE(infoTexts(*w), info.isEmpty() ? QStringList() : QStringList{info});
    QCOMPARE(w->m_pStackedWidget->currentIndex(), page);
    // The locked page has to give the service's own explanation, so the message is read from the
    // reply of this row and not from a fixed text.
    if (page == 2)
        QVERIFY(w->m_pLabelVersionTip->text().contains(ParseJson(reply).value("message").toString()));
    QCOMPARE(w->m_bVersionAccepted, signIn);
    QCOMPARE(w->qmap_unsuccessHttp.contains(request.m_nHttpNum), kept);
    // A version check never goes round a token refresh.
    QCOMPARE(sent.count(), 1);
}

void TestUiRequests::versionRequestsAndTriggers()
{
    // With the sender detached no answer comes back. What is recorded below therefore stems from
    // the calls made here and not from the handling of replies.
    auto w = makeWindow();
    QVERIFY(w);
    detachSender(*w);
    QSignalSpy sent(w.get(), &myWindow::sig_HttpThread);

    // The body names the terminal and this client's version; no token.
    w->CheckClientVersion(HT_ClientInfo_Start);
    const HttpInfo check = SentOf(sent).last();
    QCOMPARE(check.m_nMethod, 1);
    QCOMPARE(ParseJson(check.m_strBody),
             (QJsonObject{{"client_terminal_type", "windows_sync"}, {"client_version", MyVersion()}}));
    QVERIFY(!check.m_mapHeaders.contains(QStringLiteral("X-auth-token")));

    // The update link sends at most one check a second; the preferences ask
    // with "#Update" only.
    sent.clear();
    // Four calls, two requests: the first link sends 39, the second falls into the busy second,
    // "#Other" is ignored, and "#Update" sends 41. The last one shows that the link's pause does
    // not hold back the preferences.
    w->Click_UpdateLabel(QStringLiteral("#labelUpdate1"));
    w->Click_UpdateLabel(QStringLiteral("#labelUpdate3"));
    w->slot_From_ZelSetting(QStringLiteral("#Other"));
    w->slot_From_ZelSetting(QStringLiteral("#Update"));
    QCOMPARE(TypesOf(SentOf(sent)), (QList<int>{39, 41}));
    // The busy flag is cleared by a timer, so the event loop has to run before the link works
    // again. The next call passes an empty link text, which makes no difference to the request.
    QTRY_VERIFY(!w->m_bUpdateLabelBusy);
    w->Click_UpdateLabel(QString());
    QCOMPARE(TypesOf(SentOf(sent)), (QList<int>{39, 41, 39}));

    // The hidden switch to the test service does nothing unless enabled.
    sent.clear();
    // Releases count on page 0; the end of this case shows that they do not on page 1.
    w->m_pStackedWidget->setCurrentIndex(0);
    // Six releases, one more than a full series of five, so the silence comes from the disabled
    // switch and not from too few clicks.
    for (int i = 0; i < 6; ++i)
        w->slot_TestClientInfo(400, 20);
    QCOMPARE(sent.count(), 0);

    ZelConfig::setOverride(QStringLiteral("test_service_enabled"), QStringLiteral("true"));
    // Two misses and four hits must send nothing, and the fifth hit sends the check. Had the
    // misses counted, the fifth release would have come within the loop, and the zero below would
    // fail.
    w->slot_TestClientInfo(370, 20); // not right of the corner line
    w->slot_TestClientInfo(400, 75); // not above it
    for (int i = 0; i < 4; ++i)
        w->slot_TestClientInfo(400, 20);
    QCOMPARE(sent.count(), 0);
    w->slot_TestClientInfo(450, 10);
    QCOMPARE(TypesOf(SentOf(sent)), QList<int>{40});
    // The count starts again: a sixth release is the first of a new series.
    w->slot_TestClientInfo(450, 10);
    // One and not six: the counter was reset when the request went out, so another four releases
    // would be needed for a second check.
    QCOMPARE(w->m_nTestClicks, 1);
    // Releases on the session page do not count.
    w->m_pStackedWidget->setCurrentIndex(1);
    w->slot_TestClientInfo(450, 10);
    QCOMPARE(w->m_nTestClicks, 1);
}

void TestUiRequests::updaterRefresh_data()
{
    // Names the single property of the package entry that is falsified. Empty leaves the entry
    // true to the file being served.
    QTest::addColumn<QString>("tamper");
    QTest::addColumn<bool>("installed");
    // The matching row is the only one in which the installed file may change. In the other three
    // the old updater has to stay as it was, and StartUpdater has to refuse it.
    QTest::newRow("matching entry") << QString() << true;
    QTest::newRow("wrong digest") << QStringLiteral("digest") << false;
    QTest::newRow("wrong size") << QStringLiteral("size") << false;
    QTest::newRow("not a web address") << QStringLiteral("address") << false;
}

// Follows an updater from the package list to its start: the start-up answer names the file, the
// client downloads it to the scratch folder, checks it and puts it in place with the exec bit. The
// service has to be prepared before makeWindow, because the window's first check sets this off.
void TestUiRequests::updaterRefresh()
{
    QFETCH(QString, tamper);
    QFETCH(bool, installed);

    // A shell script in place of the updater. It writes its arguments to args.txt beside itself,
    // which is how the test learns that it ran and with what.
    const QByteArray script = "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args.txt\"\n";
    DevProgramFiles::put(QStringLiteral("ZelUpdate"), script);
    DevPackageFile entry = DevProgramFiles::entry(m_svc.baseUrl(), QStringLiteral("ZelUpdate"), QStringLiteral("bin\\ZelUpdate"));
    // One change per row, so each check has to catch its case alone: a well-formed digest of other
    // bytes, a size one byte too large, or an address that is not http although size and digest
    // are right.
    if (tamper == QLatin1String("digest"))
        entry.md5 = DevContent::fromBytes("something else").partsDigest();
    else if (tamper == QLatin1String("size"))
        entry.size += 1;
    else if (tamper == QLatin1String("address"))
        entry.downloadUrl = QStringLiteral("ftp://127.0.0.1/ZelUpdate");
    DevClientInfo info;
    info.currentVersion = MyVersion();
    // The list also holds an entry for another program, whose digest "00" fits no file. The
    // matching row still expects the updater to be ready, so that entry must have no part in the
    // decision.
    info.package = {{QStringLiteral("ZelSync"), QStringLiteral("00"), m_svc.baseUrl() + QStringLiteral("/x"), 2}, entry};
    m_svc.model().setClientInfo(info);

    // The installed updater is an older one without the exec bit.
    QFile old(programPath());
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    QFile::setPermissions(programPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // While the download runs, the scratch folder holds its warning file.
    bool warningSeen = false;
    const QString warning = scratchPath() + QStringLiteral("/11A Warning  请不要在此文件夹中存储文件.txt");
    // Looks at the disk at the moment the service receives the download request, as the scratch
    // folder is gone by the time the window is up. Returning false leaves the answer to the
    // service. The hook holds a reference to a local variable, so it is removed right after
    // makeWindow, before a failed check can leave the function.
    m_svc.faults().setHook([&warningSeen, warning](const DevRequest& req, DevReply&) {
        if (req.path.startsWith(QLatin1String("/download/client/")))
            warningSeen = QFile::exists(warning);
        return false;
    });

    auto w = makeWindow(); // waits until the start-up answer has been acted on
    m_svc.faults().setHook(nullptr);
    QVERIFY(w);
    // These checks do not wait. The window must therefore not be let in before the download tasks
    // have ended and the scratch folder has been removed.
    QVERIFY(w->m_set_UpdaterTasks.isEmpty());
    QVERIFY(!QFileInfo::exists(scratchPath()));
    QCOMPARE(w->m_bUpdaterFilesReady, installed);
    // The ftp address is turned down before a request is made, so the count is 0. A wrong digest
    // or size can be noticed only once the bytes are there, so those rows count 1.
    QCOMPARE(m_svc.faults().count(QStringLiteral("client/download")), tamper == QLatin1String("address") ? 0 : 1);
    if (tamper != QLatin1String("address"))
        QVERIFY(warningSeen);

    QFile file(programPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), installed ? script : QByteArray("old"));
    file.close();
    // The replaced file must be executable, though the old one was not and the download brings no
    // permissions. A refused download must not have made the old file executable either.
    QCOMPARE(bool(QFile::permissions(programPath()) & QFileDevice::ExeOwner), installed);

    // Only a checked updater is started, and the client closes only then.
    ZelConfig::setOverride(QStringLiteral("updater_launch_word"), QStringLiteral("qwerty"));
    const QString args = m_home.path() + QStringLiteral("/program/args.txt");
    // A leftover from an earlier run of the script would otherwise pass for a start of this one.
    QFile::remove(args);
    QCOMPARE(w->StartUpdater(false), installed);
    if (installed) {
        // The updater is a separate process, so its output comes some time after StartUpdater
        // returns. The wait is for a size above zero and not for existence, because the shell
        // creates the file before echo writes to it.
        QTRY_VERIFY(QFileInfo(args).size() > 0);
        QFile a(args);
        QVERIFY(a.open(QIODevice::ReadOnly));
        // The launch word comes first, then the fixed arguments. With the word set to "qwerty" the
        // file has to read exactly "qwerty backup.tar.gz /home".
        QCOMPARE(a.readAll().trimmed(), QByteArray("qwerty backup.tar.gz /home"));
        a.close();
        QFile::remove(args);

        // Replaced behind the client's back after the check: not started.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write("# tampered\n");
        file.close();
        QVERIFY(!w->StartUpdater(false));
    }
}

void TestUiRequests::startUpdater_data()
{
    // What is done to the installed updater before the call: none written, no exec bit, the ready
    // flag cleared, or a usable script.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("test");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("firstArgument");
    QTest::newRow("missing") << QStringLiteral("missing") << false << false << QString();
    QTest::newRow("not executable") << QStringLiteral("noexec") << false << false << QString();
    QTest::newRow("downloads failed") << QStringLiteral("notready") << false << false << QString();
    // For production the configured launch word is the first argument; for the test service the
    // word "test" takes its place, although the same launch word is configured in both rows.
    QTest::newRow("production") << QStringLiteral("ok") << false << true << QStringLiteral("zxcvbn");
    QTest::newRow("test service") << QStringLiteral("ok") << true << true << QStringLiteral("test");
}

// Covers the decision to start and what the box does when it fails. The service lists no package
// here, and the script is written after the window is up, so the start-up download has no part in
// the result.
void TestUiRequests::startUpdater()
{
    QFETCH(QString, setup);
    QFETCH(bool, test);
    QFETCH(bool, started);
    QFETCH(QString, firstArgument);

    auto w = makeWindow();
    QVERIFY(w);
    ZelConfig::setOverride(QStringLiteral("updater_launch_word"), QStringLiteral("zxcvbn"));
    const QString args = m_home.path() + QStringLiteral("/program/args.txt");
    QFile::remove(args);
    if (setup != QLatin1String("missing")) {
        QFile f(programPath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args.txt\"\n");
        f.close();
        // setPermissions replaces the whole set, so leaving out the exec flag takes the bit away.
        // An empty set is OR-ed in for that row.
        QFile::setPermissions(programPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                 | (setup == QLatin1String("noexec") ? QFileDevice::Permissions()
                                                                                      : QFileDevice::ExeOwner));
    }
    // The script is in place and executable in this row; the cleared flag alone has to prevent the
    // start.
    if (setup == QLatin1String("notready"))
        w->m_bUpdaterFilesReady = false;

    // The box's "是" closes the client only when the updater runs; otherwise
    // it opens the download page and the client stays.
    QCOMPARE(w->StartUpdater(test), started);
    if (started) {
        QTRY_VERIFY(QFileInfo(args).size() > 0);
        QFile a(args);
        QVERIFY(a.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(a.readAll().trimmed()), firstArgument + QStringLiteral(" backup.tar.gz /home"));
    } else {
        // The rows that end here have test set to false, so the box is of kind 0. It is shown
        // without blocking, which lets the next lines find it and press its button.
        w->ShowUpdateBox(QStringLiteral("新版本"), test ? 3 : 0);
        auto* box = w->findChild<QMessageBox*>(QStringLiteral("updateBox"));
        QVERIFY(box);
        QCOMPARE(box->button(QMessageBox::Yes)->text(), QStringLiteral("是"));
        box->button(QMessageBox::Yes)->click();
        QCOMPARE(m_opened.size(), 1);
        QVERIFY(m_opened.first().toString().endsWith(QStringLiteral("/download/windows/sync")));
    }
}

// ---- token refresh ---------------------------------------------------------------

void TestUiRequests::expiredAnswersShareOneRefresh()
{
    // The sender stays attached, as the case is about the whole exchange: three requests are
    // refused as expired, one refresh brings a new token, and the three go out again with it.
    auto w = makeWindow();
    QVERIFY(w);
    signIn();
    const qint64 group = m_svc.personalGroup();
    const QString fileId = QString::number(m_svc.model().numberOf(group, QStringLiteral("A/a1")));
    // A second write turns the first contents into an earlier version. The history list then has
    // one entry, and version 1 exists for the download below.
    m_svc.model().writeFile(group, QStringLiteral("A/a1"), DevContent::fromBytes("second"));
    const QString user = MyDatabase::instance()->GetUserNum();
    const QString oldToken = MyDatabase::instance()->GetXToken();
    // Invalidates the access token while the refresh token remains good. The client still holds
    // the old one, so it learns of the expiry only from the answers.
    m_svc.model().expireAccessToken();
    // The counts from here on contain just this case's exchange, without the window's own
    // start-up.
    m_svc.faults().resetCounts();

    QTemporaryDir target;
    QSignalSpy sent(w.get(), &myWindow::sig_HttpThread);
    QSignalSpy tasks(w.get(), &myWindow::sig_DownBackVersion_FileThread);
    QSignalSpy log(w.get(), &myWindow::sig_Log_From_myWindow);
    HistorySink sink;
    MyDatabase::instance()->SetFileHistorySink(&sink);

    // Three requests of different kinds, all answered "expired".
    w->slot_From_FileHistory(user, QStringLiteral("0"), fileId, 4);
    w->slot_DownBackVersion_FromFileHistory(fileId, QStringLiteral("0"), 1, target.path(), QStringLiteral("a1.txt"));
    w->btn_look_clicked();
    // A copy taken before the answers arrive. Its request numbers are compared later with those of
    // the repeated requests.
    const QList<HttpInfo> first = SentOf(sent);
    QCOMPARE(TypesOf(first), (QList<int>{28, 31, 43}));

    // One refresh for the three; each request again, once, with a new
    // number and the new token.
    QTRY_COMPARE(sink.calls.size(), 1);
    QTRY_COMPARE(m_opened.size(), 1);
    QTRY_COMPARE(tasks.count(), 1);
    QCOMPARE(m_svc.faults().count(QStringLiteral("user/refresh/token")), 1);
    const QString newToken = MyDatabase::instance()->GetXToken();
    QVERIFY(!newToken.isEmpty() && newToken != oldToken);

    // A send count above 0 marks a repetition. The refresh and the version check that follows it
    // start at 0 and so stay out of this list.
    QList<HttpInfo> again;
    for (const HttpInfo& info : SentOf(sent)) {
        if (info.m_nSendCount > 0)
            again.append(info);
    }
    QCOMPARE(again.size(), 3);
    for (const HttpInfo& info : again) {
        QCOMPARE(info.m_nSendCount, 1);
        for (const HttpInfo& original : first)
            QVERIFY(info.m_nHttpNum != original.m_nHttpNum);
    }
    // Seen from the service, each kind came exactly twice: once with the expired token and once
    // with the new one. A third request would mean that an answer had started a repetition of its
    // own.
    for (const QString& kind : {QStringLiteral("file_version_back/get_back_versions"),
                                QStringLiteral("file_version_back/download_back_version"),
                                QStringLiteral("temp/token")}) {
        const QList<DevRequest> requests = m_svc.faults().requests(kind);
        QCOMPARE(requests.size(), 2);
        QCOMPARE(QString::fromLatin1(requests.last().header("X-auth-token")), newToken);
    }
    // The refresh carried the refresh token and was followed by a silent check.
    const DevRequest refresh = m_svc.faults().lastRequest(QStringLiteral("user/refresh/token"));
    QVERIFY(refresh.rawQuery.contains(QStringLiteral("clientid=")));
    QTRY_VERIFY(TypesOf(SentOf(sent)).contains(42));
    // One line for each of the three expired answers, although only the first started a refresh.
    QCOMPARE(log.count(), 3);
    QCOMPARE(log.first().first().toString(), QStringLiteral(" token 过期 2022.4.6 "));

    // What the answers handed on.
    QCOMPARE(sink.calls.first().mark, 4);
    QCOMPARE(sink.calls.first().versions.size(), 1);
    const FileDown_Info task = qvariant_cast<FileDown_Info>(tasks.first().first());
    QCOMPARE(task.m_strDirPath, target.path());
    QCOMPARE(task.m_strFileName, QStringLiteral("a1.txt"));
    QCOMPARE(task.m_nType, 3);
    QVERIFY(task.m_strURL.startsWith(m_svc.baseUrl()));
    QVERIFY(m_opened.first().toString().startsWith(m_svc.baseUrl() + QStringLiteral("/login_terminal?token=")));

    // Everything dealt with leaves the pending map; a later refresh sends
    // nothing more.
    QTRY_VERIFY(std::none_of(w->qmap_unsuccessHttp.cbegin(), w->qmap_unsuccessHttp.cend(),
                             [](const HttpInfo& i) { return i.m_nHttpType == 28 || i.m_nHttpType == 31 || i.m_nHttpType == 43; }));
    const int before = sent.count();
    w->ResendUnsuccessHttp();
    QCOMPARE(sent.count(), before);
    // The sink is a local object. It has to be out of the database before the function ends.
    MyDatabase::instance()->SetFileHistorySink(UiState::instance()->m_FileHistoryWidget);
}

void TestUiRequests::refusedRefresh_data()
{
    // Who asked for the refresh; the number is also the request's type. Kind 0 belongs to the
    // automatic sign-in, and kind 2 is the one that the sync engine waits for.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("session");   // a session is running
    QTest::addColumn<int>("syncType");
    QTest::addColumn<QStringList>("boxes");
    // Commands the engine must get, in this order: 10 tells it that no token comes, and 1 stops
    // it.
    QTest::addColumn<QList<int>>("commands");
    QTest::addColumn<bool>("signedOut"); // tokens gone, page 0

    // Status 4018 means that the refresh token itself is refused, so the user has to sign in
    // again. Status 500 says nothing about the token and must not end the session.
    const QString spent = Json({{"status_code", 4018}, {"message", "refresh token spent"}});
    const QString busy = Json({{"status_code", 500}, {"message", "busy"}});
    const QString unreachable = MyHttpThread::UnreachableText();
    const QStringList myW{QStringLiteral("myWindow - MyW , RefreshToken 失败")};
    // The space at the end belongs to the text, as the boxes are compared exactly.
    const QStringList fSync{QStringLiteral("myWindow - FSync , RefreshToken 失败 ")};
    const QStringList historyFailed{QStringLiteral("获取历史版本失败，请稍后重试")};
    const QStringList noService{QStringLiteral("无法连接服务器，请检查网络后重试")};
    // A refused refresh ends a running session whatever sync runs (the
    // engine is stopped with command 1), with one notice; at start-up the
    // client simply stays signed out.
    QTest::newRow("kind 0 refused at start") << 0 << spent << false << 0 << QStringList() << QList<int>() << true;
    QTest::newRow("kind 0 refused in a session")
        << 0 << spent << true << 0 << QStringList{QStringLiteral("登录已失效，请重新登录")} << QList<int>{1} << true;
    QTest::newRow("kind 1 refused") << 1 << spent << true << 0 << myW << QList<int>{1} << true;
    QTest::newRow("kind 1 refused in a first sync") << 1 << spent << true << 3 << myW << QList<int>{1} << true;
    // Kind 2 gets both commands: first the answer the engine is waiting for, then the stop. The
    // sync types in the next rows must make no difference.
    QTest::newRow("kind 2 refused") << 2 << spent << true << 0 << fSync << QList<int>{10, 1} << true;
    QTest::newRow("kind 2 refused in a resumed first sync")
        << 2 << spent << true << 8 << fSync << QList<int>{10, 1} << true;
    QTest::newRow("kind 2 refused in a full update") << 2 << spent << true << 7 << fSync << QList<int>{10, 1} << true;
    // Any other failure keeps the session; what waited for the refresh
    // ends with its own notice, and the engine hears that no token comes.
    QTest::newRow("kind 1, service error") << 1 << busy << true << 0 << historyFailed << QList<int>() << false;
    QTest::newRow("kind 1, empty answer") << 1 << QString() << true << 0 << historyFailed << QList<int>() << false;
    // The waiting history request and the refresh fail for the same reason, yet one notice is
    // expected. It names the unreachable service in place of the general history failure.
    QTest::newRow("kind 1, service unreachable") << 1 << unreachable << true << 0 << noService << QList<int>() << false;
    QTest::newRow("kind 2, service unreachable") << 2 << unreachable << true << 0 << noService << QList<int>{10}
                                                 << false;
    QTest::newRow("kind 0, service unreachable") << 0 << unreachable << false << 0 << noService << QList<int>()
                                                 << false;
}

// A history request waits for the refresh while the refresh is answered in different ways. Each
// row then compares the engine's commands, the boxes, the page, the tokens and the pending map.
void TestUiRequests::refusedRefresh()
{
    QFETCH(int, kind);
    QFETCH(QString, reply);
    QFETCH(bool, session);
    QFETCH(int, syncType);
    QFETCH(QStringList, boxes);
    QFETCH(QList<int>, commands);
    QFETCH(bool, signedOut);

    auto w = makeWindow();
    QVERIFY(w);
    detachSender(*w);
    signIn();
    MyDatabase* db = MyDatabase::instance();
    // Needs the signed-in user's key, so it comes after signIn. The value lives in a singleton
    // that cleanup does not reset, hence the return to 0 at the end of the case.
    GlobalData::instance()->SetSyncType(db->GetUserKey(), syncType);
    // Puts the window into the state of a running session by hand: the session page is shown and
    // the browser sign-in is marked as done.
    if (session) {
        w->m_pStackedWidget->setCurrentIndex(1);
        w->m_bWebLoginDone = true;
    }
    const QString token = db->GetXToken();
    QSignalSpy sent(w.get(), &myWindow::sig_HttpThread);
    QSignalSpy engine(w.get(), &myWindow::sig_mySyncThread);

    // A history request waits, marked, for the refresh.
    w->slot_From_FileHistory(db->GetUserNum(), QStringLiteral("0"), QStringLiteral("5"), 1);
    const int waiting = SentOf(sent).last().m_nHttpNum;
    // Sets the mark that an expired answer would have left, so the request belongs to those a
    // successful refresh would send again.
    w->qmap_unsuccessHttp[waiting].m_bResend = true;
    w->m_bAutoLoginPending = kind == 0;
    w->RefreshToken(kind);
    const HttpInfo refresh = SentOf(sent).last();
    QCOMPARE(int(refresh.m_nHttpType), kind);
    QCOMPARE(ParseJson(refresh.m_strBody).value("refresh_token").toString(), db->GetRefreshToken());
    // A second asker joins the refresh in flight.
    w->RefreshToken(kind);
    // Two requests in all, the history list and the refresh. A second call of RefreshToken while
    // one is under way must not add a third.
    QCOMPARE(sent.count(), 2);

    w->ListenBackHttp(reply, HttpType(kind), refresh.m_nHttpNum);

    QList<int> sentCommands;
    for (const auto& args : engine)
        sentCommands.append(args.first().toInt());
    QCOMPARE(sentCommands, commands);
    QCOMPARE(infoTexts(*w), boxes);
    // Zero means that no refresh is under way. If the number stayed, the next RefreshToken would
    // join an exchange that has already ended and nothing would be sent.
    QCOMPARE(w->m_nRefreshHttpNum, 0);
    // Nothing waits for the automatic sign-in any more: the button signs in.
    QVERIFY(!w->m_bAutoLoginPending);
    QCOMPARE(w->m_bWebLoginDone, session && !signedOut);
    QCOMPARE(w->m_pStackedWidget->currentIndex(), session && !signedOut ? 1 : 0);
    QCOMPARE(db->GetXToken().isEmpty(), signedOut);
    // After any other failure the old access token is still there unchanged, so a later refresh
    // can be tried in the same session.
    if (!signedOut)
        QCOMPARE(db->GetXToken(), token);
    if (session && signedOut) {
        // Signed out as from the menu, but not refused by the running sync.
        QCOMPARE(w->m_pTrayIcon->toolTip(), QStringLiteral("Zel云盘\n未登录"));
        QCOMPARE(GlobalData::instance()->SyncTypeOf(db->GetUserKey()), int(SyncType_Regular));
        AccountInfo stored;
        QString folder;
        bool autoStart = false, syncAll = false;
        // Either there is no stored default account or it has no user number. In both cases the
        // next start finds nobody to sign in automatically.
        QVERIFY(!db->ReadDefaultAccount(stored, folder, autoStart, syncAll) || stored.m_strUserNum.isEmpty());
    }

    // The waiting request is gone either way: no later refresh sends it.
    QVERIFY(!w->qmap_unsuccessHttp.contains(waiting));
    const int before = sent.count();
    w->ResendUnsuccessHttp();
    QCOMPARE(sent.count(), before);
    GlobalData::instance()->SetSyncType(db->GetUserKey(), 0);
}

void TestUiRequests::resendIsBounded()
{
    // The limit counts repetitions and not sendings: with 2, a request goes out three times at
    // most.
    ZelConfig::setOverride(QStringLiteral("http_resend_limit"), QStringLiteral("2"));
    auto w = makeWindow();
    QVERIFY(w);
    signIn();
    const qint64 group = m_svc.personalGroup();
    const QString fileId = QString::number(m_svc.model().numberOf(group, QStringLiteral("A/a2")));
    // The service says "expired" to every history list, whatever the token.
    m_svc.faults().forceStatus(QStringLiteral("file_version_back/get_back_versions"), 4011, -1);
    QSignalSpy sent(w.get(), &myWindow::sig_HttpThread);

    w->slot_From_FileHistory(MyDatabase::instance()->GetUserNum(), QStringLiteral("0"), fileId, 1);

    // Sent, then again twice after a refresh each; the third refusal gives
    // it up without another refresh.
    QTRY_VERIFY(std::none_of(w->qmap_unsuccessHttp.cbegin(), w->qmap_unsuccessHttp.cend(),
                             [](const HttpInfo& i) { return i.m_nHttpType == HT_Version_List; }));
    // Traced for a limit of 2: sent and refused, refresh, sent with count 1 and refused, refresh,
    // sent with count 2 and refused, given up. That makes three history requests and two
    // refreshes.
    QCOMPARE(m_svc.faults().count(QStringLiteral("file_version_back/get_back_versions")), 3);
    QCOMPARE(m_svc.faults().count(QStringLiteral("user/refresh/token")), 2);
    QList<int> counts;
    for (const HttpInfo& info : SentOf(sent)) {
        if (info.m_nHttpType == HT_Version_List)
            counts.append(info.m_nSendCount);
    }
    QCOMPARE(counts, (QList<int>{0, 1, 2}));
    // The last refresh may still be finishing when the history request leaves the map.
    QTRY_COMPARE(w->m_nRefreshHttpNum, 0);
    // The history window is not left waiting: the user is told once.
    QCOMPARE(infoTexts(*w), QStringList{QStringLiteral("获取历史版本失败，请稍后重试")});
}

void TestUiRequests::lostRequestEndsItsFlow_data()
{
    // The request kinds, each with a flow that waits for its answer: 43 opens the web page, 3
    // fetches the folder tree, 28 lists the versions and 7 releases a listing.
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("unreachable"); // else: refused as expired once too often
    QTest::addColumn<QString>("notice");
    const QString noService = QStringLiteral("无法连接服务器，请检查网络后重试");
    QTest::newRow("web page, given up") << 43 << false << QStringLiteral("打开网页失败，请稍后重试");
    QTest::newRow("web page, unreachable") << 43 << true << noService;
    QTest::newRow("folder tree, given up") << 3 << false << QStringLiteral("读取云盘文件夹失败，请稍后重试");
    QTest::newRow("folder tree, unreachable") << 3 << true << noService;
    QTest::newRow("history list, unreachable") << 28 << true << noService;
    // A failed release concerns the service's own storage and nothing the user waits for, so no
    // notice is expected.
    QTest::newRow("listing release, unreachable") << 7 << true << QString();
}

// Each row loses one request for good and checks that its flow ends with at most one notice,
// leaves nothing pending and sends nothing more.
void TestUiRequests::lostRequestEndsItsFlow()
{
    QFETCH(int, type);
    QFETCH(bool, unreachable);
    QFETCH(QString, notice);

    // With a limit of 0 the first expired answer already gives the request up, so a single answer
    // handed in is enough.
    ZelConfig::setOverride(QStringLiteral("http_resend_limit"), QStringLiteral("0"));
    auto w = makeWindow();
    QVERIFY(w);
    detachSender(*w);
    signIn();
    // A new account's browser sign-in waits for its folder tree.
    w->m_bWebLoginDone = true;
    QSignalSpy sent(w.get(), &myWindow::sig_HttpThread);
    // Each kind is started through the method that normally sends it, so the pending entry holds
    // what the real flow puts there. The default branch stands for type 7.
    switch (type) {
    case HT_TempToken:
        w->btn_look_clicked();
        break;
    case HT_CloudTree_Search:
        w->Http_FetchCloudFolderTree();
        break;
    case HT_Version_List:
        w->slot_From_FileHistory(MyDatabase::instance()->GetUserNum(), QStringLiteral("0"), QStringLiteral("5"), 1);
        break;
    default:
        w->Http_DeleteContentFile();
        break;
    }
    const HttpInfo request = SentOf(sent).first();
    QCOMPARE(int(request.m_nHttpType), type);
    const QString answer = unreachable ? MyHttpThread::UnreachableText()
                                       : Json({{"status_code", 4011}, {"message", "token expired"}});
    const int before = sent.count();
    w->ListenBackHttp(answer, HttpType(type), request.m_nHttpNum);

    QCOMPARE(infoTexts(*w), notice.isEmpty() ? QStringList() : QStringList{notice});
    QVERIFY(!w->qmap_unsuccessHttp.contains(request.m_nHttpNum));
    QCOMPARE(sent.count(), before); // no refresh, nothing sent again
    // The sign-in button starts a new browser sign-in after a lost tree.
    QCOMPARE(w->m_bWebLoginDone, type != HT_CloudTree_Search);
}

void TestUiRequests::signOutForgetsTheSession()
{
    // Builds up one request of each sort a session can leave behind, signs out, and then checks
    // that neither a late answer nor a late click brings anything of it back.
    auto w = makeWindow();
    QVERIFY(w);
    detachSender(*w);
    signIn();
    const QString user = MyDatabase::instance()->GetUserNum();
    QSignalSpy sent(w.get(), &myWindow::sig_HttpThread);

    // A history list, a marked request, a refresh in flight and a version check.
    w->slot_From_FileHistory(user, QStringLiteral("0"), QStringLiteral("5"), 1);
    const int marked = SentOf(sent).last().m_nHttpNum;
    w->qmap_unsuccessHttp[marked].m_bResend = true;
    w->RefreshToken(HT_RefreshToken_Expired);
    const int refresh = SentOf(sent).last().m_nHttpNum;
    w->CheckClientVersion(HT_ClientInfo_UpdateLink);
    const int check = SentOf(sent).last().m_nHttpNum;

    w->m_pStackedWidget->setCurrentIndex(1);
    w->m_bWebLoginDone = true;
    // Goes through the button, so the complete sign-out runs and not just the clearing of the
    // tokens.
    w->m_pBtnExit->click(); // "退出" of the settings menu
    QCOMPARE(w->m_pStackedWidget->currentIndex(), 0);

    QVERIFY(MyDatabase::instance()->GetXToken().isEmpty());
    QVERIFY(MyDatabase::instance()->GetRefreshToken().isEmpty());
    // The version check is the one entry that survives, as it carries no token and belongs to no
    // user. The history list and the refresh have to be gone.
    QCOMPARE(w->qmap_unsuccessHttp.keys(), QList<int>{check});

    // The old refresh's answer arrives late: it must not sign anyone in.
    const QString tokens = EncryptTokenString(Json({{"x_auth_token", "late-access"}, {"refresh_token", "late-refresh"}}));
    w->ListenBackHttp(Json({{"status_code", 200}, {"message", "ok"}, {"entity", QJsonObject{{"msg_encrypt", tokens}}}}),
                      HT_RefreshToken_Expired, refresh);
    QVERIFY(MyDatabase::instance()->GetXToken().isEmpty());
    // Taken before the resend and compared only after the history calls below, so a single
    // comparison covers both: neither may send a request.
    const int before = sent.count();
    w->ResendUnsuccessHttp();

    // The history window still shows the old user's file: nothing of it is
    // sent, not even for the same user number.
    w->slot_From_FileHistory(user, QStringLiteral("0"), QStringLiteral("5"), 2);
    w->slot_DeleteOldVersion_FromFileHistory(QStringLiteral("5"), QStringLiteral("0"), 1, 2);
    w->slot_SwitchThisVersion_FromFileHistory(QStringLiteral("5"), QStringLiteral("0"), 1, 2);
    w->slot_DownBackVersion_FromFileHistory(QStringLiteral("5"), QStringLiteral("0"), 1, m_home.path(),
                                            QStringLiteral("x"));
    QCOMPARE(sent.count(), before);
}

void TestUiRequests::defaultAccountSignsInWithRefresh_data()
{
    // The one field that differs between the rows. User number and tokens are present in both, so
    // the missing address alone decides that no refresh is sent.
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("refreshed");
    QTest::newRow("complete record") << QStringLiteral("zs@example.invalid") << true;
    QTest::newRow("no e-mail") << QString() << false;
}

// A stored account is loaded in both rows: user number and root folder reach the database. Only
// the complete record starts the automatic sign-in, which consists of a refresh of type 0.
void TestUiRequests::defaultAccountSignsInWithRefresh()
{
    QFETCH(QString, email);
    QFETCH(bool, refreshed);

    auto w = makeWindow();
    QVERIFY(w);
    detachSender(*w);
    AccountInfo account;
    account.m_strUserNum = QStringLiteral("20230001");
    account.m_strName = QStringLiteral("张三");
    account.m_strEmail = email;
    account.m_strXToken = QStringLiteral("a");
    account.m_strRefreshToken = QStringLiteral("r");
    const QString folder = m_home.path() + QStringLiteral("/root");
    QVERIFY(MyDatabase::instance()->SaveDefaultAccount(account, folder, false, true, false));
    QSignalSpy sent(w.get(), &myWindow::sig_HttpThread);

    w->LoadAccountAndTokens();

    QCOMPARE(MyDatabase::instance()->GetUserNum(), QStringLiteral("20230001"));
    QCOMPARE(MyDatabase::instance()->GetRootFolder(), folder);
    QCOMPARE(w->m_bAutoLoginPending, refreshed);
    QCOMPARE(TypesOf(SentOf(sent)), refreshed ? QList<int>{0} : QList<int>());
    // The stored account outlives this case, and cleanup does not touch it. An empty one replaces
    // it, so the next window finds nobody to sign in.
    QVERIFY(MyDatabase::instance()->SaveDefaultAccount(AccountInfo(), QString(), false, false, true));
}

// ---- cloud listings ---------------------------------------------------------------

void TestUiRequests::listingChain_data()
{
    // Number of further reads allowed while the service says that a listing is not ready yet.
    QTest::addColumn<int>("budget");
    QTest::addColumn<int>("notReady");
    // Expected requests in order: 3 asks for the cloud listing and 5 reads it, 4 and 6 do the same
    // for the backup listing, and the two 7s release both.
    QTest::addColumn<QList<int>>("types");
    QTest::addColumn<bool>("complete");
    QTest::newRow("ready at once") << 50 << 0 << QList<int>{3, 5, 4, 6, 7, 7} << true;
    // Two answers of "not ready" give three reads of type 5 before the chain moves on.
    QTest::newRow("cloud listing read again") << 50 << 2 << QList<int>{3, 5, 5, 5, 4, 6, 7, 7} << true;
    // With no budget the first "not ready" ends the chain: neither the backup listing is asked for
    // nor a release sent.
    QTest::newRow("budget used up") << 0 << 1 << QList<int>{3, 5} << false;
}

// Runs the chain against the dev service. Each answer triggers the next request, so the recorded
// order of types shows the path taken, including repeated reads and the point where it stops.
void TestUiRequests::listingChain()
{
    QFETCH(int, budget);
    QFETCH(int, notReady);
    QFETCH(QList<int>, types);
    QFETCH(bool, complete);

    // Short delays, so that the re-reads and the releases fall well within the waits of the checks
    // below.
    ZelConfig::setOverride(QStringLiteral("listing_reread_ms"), QStringLiteral("20"));
    ZelConfig::setOverride(QStringLiteral("listing_release_ms"), QStringLiteral("50"));
    auto w = makeWindow();
    QVERIFY(w);
    signIn();
    MyDatabase* db = MyDatabase::instance();
    // Set after the window is up and before the chain starts. The complete rows expect it back at
    // 50 once the releases are answered.
    db->Listing()->SetReadBudget(budget);
    if (notReady > 0)
        m_svc.model().setListingNotReady(notReady, 203, 1);
    QSignalSpy sent(w.get(), &myWindow::sig_HttpThread);
    // Asks for the folder choice once the tree is there. The complete rows check that it becomes
    // visible, the broken-off one that it was not even created.
    w->m_bSelectSyncAfterTree = true;

    w->Http_FetchCloudFolderTree();

    if (complete) {
        QTRY_COMPARE(m_svc.faults().count(QStringLiteral("folder/content_file/delete")), 2);
        QTRY_COMPARE(m_svc.model().listingCount(), 0);
        // The answers of the releases restore the budget (GUI thread).
        QTRY_COMPARE(db->Listing()->ReadBudget(), 50);
        QVERIFY(w->m_pSelectSyncWidget->isVisible());
        QVERIFY(db->CloudFolders(QStringLiteral("0")).size() >= 3); // the root, A and B
    } else {
        // The failed read is still charged: a budget of 0 ends at -1.
        QTRY_COMPARE(db->Listing()->ReadBudget(), budget - 1);
        // Nothing is asked again; give a re-read the time it would need.
        QTest::qWait(200);
        // The folder choice was never shown, so never built.
        QVERIFY(!w->m_pSelectSyncWidget);
    }
    // The check that follows a token refresh is not part of the chain and may come at any point in
    // it, so it is left out of the comparison.
    QList<int> sentTypes;
    for (int type : TypesOf(SentOf(sent))) {
        if (type != HT_ClientInfo_AfterRefresh)
            sentTypes.append(type);
    }
    QCOMPARE(sentTypes, types);
    if (complete) {
        // A second answer for a listing already read is reported and asks
        // for nothing more of the other listing.
        sent.clear();
        // Called directly with a success for a listing that has already been read, which the
        // service itself would not send twice.
        w->HandleListingReply(HT_CloudTree_Next, Reply_Success);
        QVERIFY(infoTexts(*w).contains(QStringLiteral(" 11.1 严重错误，出现重复读 云盘信息 367")));
        QVERIFY(!TypesOf(SentOf(sent)).contains(HT_BackupTree_Search));
    }
    if (w->m_pSelectSyncWidget)
        w->m_pSelectSyncWidget->hide();
}

// ---- file history -----------------------------------------------------------------

void TestUiRequests::historyRequests()
{
    auto w = makeWindow();
    QVERIFY(w);
    signIn();
    const qint64 group = m_svc.personalGroup();
    // Three writes leave "three" as the current contents and two earlier versions, 1 with "one"
    // and 2 with "two". The version numbers used below follow from this.
    const qint64 number = m_svc.model().writeFile(group, QStringLiteral("H/h.txt"), DevContent::fromBytes("one"));
    m_svc.model().writeFile(group, QStringLiteral("H/h.txt"), DevContent::fromBytes("two"));
    m_svc.model().writeFile(group, QStringLiteral("H/h.txt"), DevContent::fromBytes("three"));
    const QString fileId = QString::number(number);
    const QString user = MyDatabase::instance()->GetUserNum();
    HistorySink sink;
    MyDatabase::instance()->SetFileHistorySink(&sink);
    QSignalSpy sent(w.get(), &myWindow::sig_HttpThread);
    QSignalSpy tasks(w.get(), &myWindow::sig_DownBackVersion_FileThread);

    // Another user's history is not asked for.
    w->slot_From_FileHistory(QStringLiteral("19990001"), QStringLiteral("0"), fileId, 1);
    QCOMPARE(sent.count(), 0);

    // The list comes back to the history window with its context and mark.
    w->slot_From_FileHistory(user, QStringLiteral("0"), fileId, 3);
    QTRY_COMPARE(sink.calls.size(), 1);
    QCOMPARE(sink.calls.first().fileId, fileId);
    QCOMPARE(sink.calls.first().userNumber, user);
    QCOMPARE(sink.calls.first().mark, 3);
    QCOMPARE(sink.calls.first().versions.size(), 2);

    // Delete version 1, make version 2 current.
    w->slot_DeleteOldVersion_FromFileHistory(fileId, QStringLiteral("0"), 1, 3);
    // One of the two earlier versions is gone. The check reads the service's model, so it proves
    // the effect and not just the request.
    QTRY_COMPARE(m_svc.model().node(group, number)->history.size(), 1);
    w->slot_SwitchThisVersion_FromFileHistory(fileId, QStringLiteral("0"), 2, 3);
    QTRY_COMPARE(m_svc.model().node(group, number)->content.bytes(), QByteArray("two"));

    // Two downloads of an earlier version: consecutive task numbers, and the
    // downloader saves both beside each other.
    QTemporaryDir target;
    // Version 3 is the former current one. It became an earlier version when version 2 was made
    // current, so it can be downloaded now and must contain "three".
    w->slot_DownBackVersion_FromFileHistory(fileId, QStringLiteral("0"), 3, target.path(), QStringLiteral("h.txt"));
    w->slot_DownBackVersion_FromFileHistory(fileId, QStringLiteral("0"), 3, target.path(), QStringLiteral("h.txt"));
    QTRY_COMPARE(tasks.count(), 2);
    const FileDown_Info a = qvariant_cast<FileDown_Info>(tasks.at(0).first());
    const FileDown_Info b = qvariant_cast<FileDown_Info>(tasks.at(1).first());
    QCOMPARE(b.m_nTaskNum, a.m_nTaskNum + 1);
    // The task is not to replace an existing file of that name. The second download therefore ends
    // up as h(1).txt beside h.txt.
    QVERIFY(!a.m_bMoveIntoPlace);
    QTRY_VERIFY(QFileInfo::exists(target.path() + QStringLiteral("/h(1).txt")));
    QFile saved(target.path() + QStringLiteral("/h.txt"));
    // Waits for the full five bytes of "three" before opening, as the file may exist while it is
    // still being written. QFileInfo is built anew for each try, so no cached size is compared.
    QTRY_COMPARE(QFileInfo(saved).size(), qint64(5));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("three"));

    // Every answer dealt with left the pending map.
    QTRY_VERIFY(std::none_of(w->qmap_unsuccessHttp.cbegin(), w->qmap_unsuccessHttp.cend(), [](const HttpInfo& i) {
        // Relies on the four history types being consecutive numbers, 28 to 31, with the list
        // first and the download last.
        return i.m_nHttpType >= HT_Version_List && i.m_nHttpType <= HT_Version_Download;
    }));
    // A failed download answer hands no task over.
    w->slot_DownBackVersion_FromFileHistory(fileId, QStringLiteral("0"), 99, target.path(), QStringLiteral("h.txt"));
    const int last = SentOf(sent).last().m_nHttpNum;
    QTRY_VERIFY(m_svc.faults().count(QStringLiteral("file_version_back/download_back_version")) == 3);
    QTest::qWait(100); // time for the answer to reach the window
    QCOMPARE(tasks.count(), 2);
    // Unlike the answers that were dealt with, a failed download stays in the pending map.
    QVERIFY(w->qmap_unsuccessHttp.contains(last));
    MyDatabase::instance()->SetFileHistorySink(UiState::instance()->m_FileHistoryWidget);
}

void TestUiRequests::historyBodies_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("path");
    QTest::newRow("delete") << 29 << QStringLiteral("/api/v2/file_version_back/delete_back_version");
    QTest::newRow("make current") << 30 << QStringLiteral("/api/v2/file_version_back/opera");
    QTest::newRow("download") << 31 << QStringLiteral("/api/v2/file_version_back/download_back_version");
}

// Checks what is sent and not what happens then, so the sender is detached. The three actions
// share one body of group, file and version, and differ in address and in what the request carries
// along for the answer.
void TestUiRequests::historyBodies()
{
    QFETCH(int, type);
    QFETCH(QString, path);

    auto w = makeWindow();
    QVERIFY(w);
    detachSender(*w);
    signIn();
    QSignalSpy sent(w.get(), &myWindow::sig_HttpThread);
    // The actions belong to a history shown for the signed-in user, so a list is requested first.
    // It is cleared from the spy, which makes the action the first entry.
    w->slot_From_FileHistory(MyDatabase::instance()->GetUserNum(), QStringLiteral("0"), QStringLiteral("1234"), 8);
    sent.clear();

    // Values that would break pasted JSON still make one well-formed body.
    const QString odd = QStringLiteral("12\"34");
    if (type == 29)
        w->slot_DeleteOldVersion_FromFileHistory(QStringLiteral("1234"), QStringLiteral("0"), 3, 8);
    else if (type == 30)
        w->slot_SwitchThisVersion_FromFileHistory(QStringLiteral("1234"), QStringLiteral("0"), 3, 8);
    else
        w->slot_DownBackVersion_FromFileHistory(QStringLiteral("1234"), QStringLiteral("0"), 3, m_home.path(),
                                                QStringLiteral("v.txt"));
    // A second delete whose file number contains a quotation mark. It is read back below by
    // parsing the body, which works only if the mark was escaped.
    if (type == 29)
        w->slot_DeleteOldVersion_FromFileHistory(odd, QStringLiteral("0"), 3, 8);
    QVERIFY(sent.count() >= 1);
    const HttpInfo info = SentOf(sent).first();
    QCOMPARE(int(info.m_nHttpType), type);
    QCOMPARE(info.m_nMethod, 1);
    QCOMPARE(info.m_strURL, m_svc.baseUrl() + path);
    const QJsonObject body = ParseJson(info.m_strBody);
    QCOMPARE(body, (QJsonObject{{"group_number", "0"}, {"file_id", "1234"}, {"version", 3}}));
    // The version has to be a JSON number and not text; Qt reports numbers in JSON as double.
    QVERIFY(body.value("version").isDouble());
    if (type == 29) {
        QCOMPARE(info.m_nMarkDelete, 8);
        QCOMPARE(ParseJson(SentOf(sent).at(1).m_strBody).value("file_id").toString(), odd);
    } else if (type == 30) {
        QCOMPARE(info.m_nMarkSwitch, 8);
    } else {
        // Folder and file name are not in the body. They travel with the request on the client
        // side, because the answer needs them to build the download task.
        QCOMPARE(info.m_strDirPath, m_home.path());
        QCOMPARE(info.m_strFileName, QStringLiteral("v.txt"));
    }
}

// ---- temporary web token ----------------------------------------------------------

void TestUiRequests::tempTokenPage_data()
{
    QTest::addColumn<QString>("apiBase"); // empty: the dev service's own (http)
    QTest::addColumn<QString>("webUrl");
    QTest::addColumn<QString>("opened"); // empty: nothing opened
    QTest::addColumn<bool>("refused");   // told as a plain address under https
    // The page name is attached to the address as it stands. With "/" at the end this gives
    // ".../login_terminal", and without it "app" and "login_terminal" run together, as the next
    // row expects.
    QTest::newRow("with slash") << QString() << QStringLiteral("http://user.zel.invalid/")
                                << QStringLiteral("http://user.zel.invalid/login_terminal?token=tk5ecret") << false;
    QTest::newRow("https, no slash") << QString() << QStringLiteral("https://user.zel.invalid/app")
                                     << QStringLiteral("https://user.zel.invalid/applogin_terminal?token=tk5ecret")
                                     << false;
    // Addresses that are not web pages, and an empty one, open nothing and raise no warning. The
    // warning is kept for plain http under an https service.
    QTest::newRow("file address") << QString() << QStringLiteral("file:///etc/") << QString() << false;
    QTest::newRow("script") << QString() << QStringLiteral("javascript:alert(1)//") << QString() << false;
    QTest::newRow("empty") << QString() << QString() << QString() << false;

    const QString https = QStringLiteral("https://api.zel.invalid/");
    QTest::newRow("https api, https page") << https << QStringLiteral("https://user.zel.invalid/")
                                           << QStringLiteral("https://user.zel.invalid/login_terminal?token=tk5ecret")
                                           << false;
    QTest::newRow("https api, plain page") << https << QStringLiteral("http://user.zel.invalid/") << QString() << true;
    // The scheme has to be recognised whatever its case, or this row would pass as something other
    // than plain http.
    QTest::newRow("https api, plain page in capitals")
        << https << QStringLiteral("HTTP://user.zel.invalid/") << QString() << true;
    QTest::newRow("https api, plain page with a query")
        << https << QStringLiteral("http://user.zel.invalid/in?next=") << QString() << true;
    QTest::newRow("https api, script") << https << QStringLiteral("javascript:alert(1)//") << QString() << false;
}

// Asks for the token, feeds an answer with the row's web address and checks four things: what was
// opened, what the user was told, what was logged, and that the request left the pending map.
void TestUiRequests::tempTokenPage()
{
    QFETCH(QString, apiBase);
    QFETCH(QString, webUrl);
    QFETCH(QString, opened);
    QFETCH(bool, refused);

    // Every line logged while the answer is handled: the token is in none.
    static QStringList logged;
    static QtMessageHandler previousHandler = nullptr;
    logged.clear();
    // Passes each line on to the handler that was there before, so the test's own output is not
    // lost. Messages can arrive before the assignment has taken place, which is one reason for
    // testing the pointer.
    previousHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        logged.append(text);
        if (previousHandler)
            previousHandler(type, context, text);
    });
    // Restores the handler in a destructor, since a failed check returns from the middle of the
    // function. Declared before the window, it acts after the window is destroyed.
    struct RestoreHandler
    {
        ~RestoreHandler() { qInstallMessageHandler(previousHandler); }
    } restoreHandler;

    auto w = makeWindow();
    QVERIFY(w);
    detachSender(*w);
    QSignalSpy sent(w.get(), &myWindow::sig_HttpThread);
    w->btn_look_clicked();
    // The three buttons that lead to the web page share one busy flag. This second one is
    // swallowed, and btn_Group_add at the end works once the flag is clear.
    w->btn_Personal_Add(); // within a second of the first: nothing
    QCOMPARE(sent.count(), 1);
    const HttpInfo info = SentOf(sent).first();
    QCOMPARE(int(info.m_nHttpType), int(HT_TempToken));
    QCOMPARE(info.m_nMethod, 0);

    // The service counts as https from here on (the window is up).
    if (!apiBase.isEmpty())
        ZelConfig::setOverride(QStringLiteral("api_baseurl"), apiBase);
    // Puts the dev service's address back on every way out of the function. cleanup does not cover
    // this key, and the next row's window needs it for its start-up check.
    struct RestoreBase
    {
        QString base;
        ~RestoreBase() { ZelConfig::setOverride(QStringLiteral("api_baseurl"), base); }
    } restoreBase{m_svc.baseUrl()};
    logged.clear();
    w->ListenBackHttp(Json({{"status_code", 200},
                            {"message", "ok"},
                            {"entity", QJsonObject{{"web_url", webUrl}, {"temp_token", "tk5ecret"}}}}),
                      HT_TempToken, info.m_nHttpNum);
    QCOMPARE(m_opened.size(), opened.isEmpty() ? 0 : 1);
    if (!opened.isEmpty())
        QCOMPARE(m_opened.first().toString(), opened);
    QVERIFY(!w->qmap_unsuccessHttp.contains(info.m_nHttpNum));

    QStringList warnings;
    // Filters by visibility, so a warning that exists but is not shown does not count as having
    // told the user.
    for (QMessageBox* box : w->findChildren<QMessageBox*>(QStringLiteral("securityBox"))) {
        if (box->isVisible())
            warnings.append(box->text());
    }
    QCOMPARE(warnings, refused ? QStringList{ZelTls::userText(ZelTls::Failure::PlainAddress)} : QStringList());
    QCOMPARE(infoTexts(*w), QStringList());
    for (const QString& line : qAsConst(logged))
        QVERIFY2(!line.contains(QStringLiteral("tk5ecret")), qPrintable(line));
    if (refused) {
        // The refusal has to leave a line that names the host, while the loop above makes sure
        // that the token appears in no line.
        QVERIFY(std::any_of(logged.cbegin(), logged.cend(), [](const QString& line) {
            return line.contains(QStringLiteral("plain address refused")) && line.contains(QStringLiteral("user.zel.invalid"));
        }));
    }

    QTRY_VERIFY(!w->m_bLookBusy);
    w->btn_Group_add();
    QCOMPARE(sent.count(), 2);
}

// A connection refused for its security reaches the user as a warning with
// its own text, from the request sender, the web sign-in and the workers
// (through the session), never as "no service" or a reply that is not JSON;
// a refusal repeated while its warning is open adds no second box.
void TestUiRequests::refusedConnectionsAreToldAsSuch()
{
    // Answers are handed in by hand, as the dev service speaks plain http and has no certificate
    // that could be refused.
    auto w = makeWindow();
    QVERIFY(w);
    detachSender(*w);
    QSignalSpy sent(w.get(), &myWindow::sig_HttpThread);
    // Reads the texts of the open warnings afresh at each call. Boxes that were closed may still
    // exist as children, and the visibility test leaves them out.
    auto warnings = [&w] {
        QStringList texts;
        for (QMessageBox* box : w->findChildren<QMessageBox*>(QStringLiteral("securityBox"))) {
            if (box->isVisible())
                texts.append(box->text());
        }
        return texts;
    };
    const QString certificate = ZelTls::userText(ZelTls::Failure::Certificate);
    const QString redirect = ZelTls::userText(ZelTls::Failure::InsecureRedirect);

    // The version check: the gate stays shut, the flow ends, the user sees why.
    w->m_bVersionAccepted = false;
    w->CheckClientVersion(HT_ClientInfo_Start);
    HttpInfo request = SentOf(sent).last();
    w->ListenBackHttp(MyHttpThread::CertificateFailureText(), HT_ClientInfo_Start, request.m_nHttpNum);
    QCOMPARE(warnings(), QStringList{certificate});
    QCOMPARE(infoTexts(*w), QStringList());
    QVERIFY(!w->m_bVersionAccepted);
    QVERIFY(!w->qmap_unsuccessHttp.contains(request.m_nHttpNum));

    // The same refusal again while its warning is open: still one box.
    w->CheckClientVersion(HT_ClientInfo_Start);
    request = SentOf(sent).last();
    w->ListenBackHttp(MyHttpThread::CertificateFailureText(), HT_ClientInfo_Start, request.m_nHttpNum);
    QCOMPARE(warnings(), QStringList{certificate});

    // The quiet check after a token refresh is not quiet about a redirect to http.
    w->CheckClientVersion(HT_ClientInfo_AfterRefresh);
    request = SentOf(sent).last();
    w->ListenBackHttp(MyHttpThread::InsecureRedirectText(), HT_ClientInfo_AfterRefresh, request.m_nHttpNum);
    // The certificate warning is still open, so a refusal with another reason gets a box of its
    // own. Only a repetition of the same text is merged.
    QCOMPARE(warnings(), (QStringList{certificate, redirect}));
    QCOMPARE(infoTexts(*w), QStringList());

    // The web sign-in's report and a worker's, through the session.
    for (QMessageBox* box : w->findChildren<QMessageBox*>(QStringLiteral("securityBox")))
        box->close();
    // Makes sure that the next two reports start from nothing. With the redirect warning still
    // open, the web sign-in's report would be taken for a repetition and prove nothing.
    QCOMPARE(warnings(), QStringList());
    w->slot_From_ZelWebLogin(QStringLiteral("WebLogin_InsecureRedirect"));
    QCOMPARE(warnings(), QStringList{redirect});
    MyDatabase::instance()->Session()->reportRefusedConnection(certificate);
    // The report reaches the window through the session and may arrive by way of the event loop,
    // so this check waits where the direct calls above did not.
    QTRY_COMPARE(warnings(), (QStringList{redirect, certificate}));
}

// Supplies main() with an application object, which the windows need. The generated code is
// included below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestUiRequests)
#include "TestUiRequests.moc"
