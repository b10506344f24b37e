// The preferences window (offscreen): pages and navigation, the autostart
// entry, the rate limits a running transfer worker obeys, the update link's
// debounce, and the move of the cloud folder against a stand-in engine that
// answers the stop order, or does not.

#include "fixtures/StoreQueries.h"
#include "../UiTestFolders.h"
#include "../UiTestTexts.h"
#include "core/GlobalData.h"
#include "core/ZelCodes.h"
#include "core/ZelConfig.h"
#include "core/ZelMetaTypes.h"
#include "core/ZelSession.h"
#include "platform/AutoStart.h"
#include "platform/CloudFolderMove.h"
#include "platform/DesktopOpener.h"
#include "store/EngineContext.h"
#include "store/GroupDatabaseFile.h"
#include "store/MyDatabase.h"
#include "store/SqlStore.h"
#include "sync/group/GroupSyncStore.h"
#include "transfer/MyThreadDownFile_Sync.h"
#include "ui/common/MyPushButton.h"
#include "ui/setup/FolderPicker.h"
#include "ui/setup/SetupLooks.h"
#include "ui/setup/ZelSelectStorageWidget.h"
#include "ui/setup/ZelSettingWidget.h"
#include "ui/setup/listItem_CloudWidget.h"
#include "resources/ZelResources.h"

#include "../../transfer/TransferFixture.h"
#include "DevContent.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QValidator>

#include <functional>

namespace {

// signIn signs this account in before every test, and storedAccountFolder and storedAutoStart look
// its rows up by this number. cleanup deletes its rows again. Tests that call startService replace
// it with the service's own user.
const char* const kUser = "51000001";
const int kGroup = 7;
// Part of every cloud folder path through cloudOf. startService passes the same name for the
// service's user, so captions and paths that contain it read alike under both sign-ins.
const char* const kName = "张三";
// The text the window's slot_from_SyncThread receives as the engine's answer to the stop order.
// StubEngine sends it by signal; the timeout test also delivers it by hand as a late answer.
const char* const kStopped = "SyncThread_StopCycle__PersonalFolder";

// Stands in for the personal sync engine: records the commands and answers
// the stop order (8) on the next turn of the event loop, unless told not to.
class StubEngine : public QObject
{
    Q_OBJECT
public:
    // Set to false before the move is confirmed to play an engine that stays silent. The order is
    // still recorded then, only the answer is left out.
    bool answers = true;
    QList<int> commands;

signals:
    void answer(QString text);

public slots:
    void command(int c)
    {
        // The window's signal is connected directly, so this slot runs inside the window's own
        // emit. Answering through a zero timer lets that emit return first; an answer sent from
        // here would re-enter the window in the middle of sending its order. With `this` as the
        // timer's context, no answer comes once the stub is destroyed.
        commands << c;
        if (c == SyncCmd_RootMoving && answers)
            QTimer::singleShot(0, this, [this] { emit answer(QString::fromLatin1(kStopped)); });
    }
};

// A missing file and an empty one both give an empty string, so callers that must tell them apart
// check the file's existence first.
QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Creates the parent folders, then replaces any earlier content. QVERIFY needs a function
// returning void, and on failure it leaves only this helper: the test is marked as failed, but the
// caller runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Relative path -> content of every file below a folder ("->target" for links).
QMap<QString, QString> treeOf(const QString& root)
{
    // The map is sorted by relative path, so two trees compare equal whatever order the file
    // system lists them in.
    QMap<QString, QString> out;
    // Hidden brings in names with a leading dot and System brings in dangling links, so neither
    // can get lost unnoticed in a move. Links are listed but not followed, as FollowSymlinks is
    // not given.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // The root must come without a trailing slash: the + 1 skips the separator. With root
        // "/r/A", the path "/r/A/sub/c" is cut after 5 characters and gives "sub/c".
        const QString rel = path.mid(root.size() + 1);
        // Links are tested first because isDir and the reading of content both follow a link to
        // its target. The target is noted relative to the root, so a link to a.txt reads "->a.txt"
        // under root A and under root B alike, and a moved tree can equal the original.
        if (info.isSymLink())
            out.insert(rel, QStringLiteral("->") + QDir(root).relativeFilePath(info.symLinkTarget()));
        else if (info.isDir())
            out.insert(rel + QLatin1Char('/'), QString());
        else
            out.insert(rel, readAll(path));
    }
    return out;
}

// Asks the table itself instead of a getter of MyDatabase, so a folder that was changed only in
// memory does not pass as stored. No row gives an empty string.
QString storedAccountFolder()
{
    const QList<QVariantList> rows = StoreQueries::rows(
        MyDatabase::instance()->Runner(), QStringLiteral("select folder from TZelAccounts where user_number = ?"),
        {QString::fromLatin1(kUser)});
    return rows.isEmpty() ? QString() : rows.first().value(0).toString();
}

int storedAutoStart()
{
    const QList<QVariantList> rows = StoreQueries::rows(
        MyDatabase::instance()->Runner(), QStringLiteral("select autoStart from TZelAccounts where user_number = ?"),
        {QString::fromLatin1(kUser)});
    // -1 stands for a missing row and differs from the two values the autostart test expects, 10
    // with the box ticked and 11 with it unticked.
    return rows.isEmpty() ? -1 : rows.first().value(0).toInt();
}

QStringList boxTexts(QWidget* parent)
{
    QStringList texts;
    // Finds boxes at any depth below the parent, so a message is seen only if its box was created
    // as a descendant of that window. Hidden boxes are passed over, which keeps dismissed messages
    // out of the result.
    for (QMessageBox* b : parent->findChildren<QMessageBox*>()) {
        if (b->isVisible())
            texts << b->text();
    }
    return texts;
}

void closeBoxes(QWidget* parent)
{
    for (QMessageBox* box : parent->findChildren<QMessageBox*>())
        box->deleteLater();
    // deleteLater only posts an event. Sending the deferred deletions at once removes the boxes
    // before the next statement, without waiting for an event loop turn, so a later boxTexts
    // cannot find them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestUiPrefs : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls initTestCase once, and init and cleanup around every test function and every
    // data row. Each row therefore starts with the same signed-in account, root A as its location
    // and root B empty.
    void initTestCase();
    void init();
    void cleanup();

    // A slot ending in _data is not a test of its own. QtTest runs it first to fill the table,
    // then calls the slot of the same name without the ending once per row.
    void navigationByReleasePosition_data();
    void navigationByReleasePosition();
    void confirmButtonsPerPage();
    void closeMarkDrawnWhereReleaseCloses();
    void autostartEntryWrittenAndRemoved();
    void rateLimitsConfirmed_data();
    void rateLimitsConfirmed();
    void rateLimitReachesRunningDownload();
    void updateLinkDebounced();

    void moveHandshakeSameDevice();
    void moveAcrossFileSystems();
    void moveCopyFailingMidwayKeepsSource();
    void moveRefusedTargets_data();
    void moveRefusedTargets();
    void moveWithoutEngineAnswerTimesOut();
    void moveWaitsForRunningChoice();
    void moveNothingPending();

    void chooserShowsStoredStatesAndReleases();
    void chooserRepollsUnfinishedListing_data();
    void chooserRepollsUnfinishedListing();
    void chooserBudgetRunsOut();
    void chooserTokenRetriesCapped();
    void chooserEncodesSearchNumber();
    void chooserConfirmQueuesNewlyTicked();
    void chooserDiskRowsFillBothLists();
    void chooserGroupTreeShowsStoredStates();
    void chooserGroupConfirm();
    void chooserGroupChainRetries_data();
    void chooserGroupChainRetries();
    void chooserReopenedDropsGroupReplies();
    void chooserRefusesHostileGroups();

private:
    void signIn(const QString& root);
    // A dev service with a small personal tree and its user signed in.
    bool startService(DevService& svc, const QString& seed = QString());
    // Opens the chooser, picks the group row of `groupNumber` on the disk
    // page and waits for its tree; null when a step failed.
    ZelSelectStorageWidget* openGroupTree(ZelSettingWidget& w, const QString& groupNumber,
                                          const std::function<void()>& beforeNext = {});
    // Opens the chooser through the Sync page's "选择文件夹".
    ZelSelectStorageWidget* openChooser(ZelSettingWidget& w)
    {
        // Page 1 is the Sync page. The chooser returned below belongs to the window: callers must
        // not delete it, and it is gone once the window is. A second opening of the same window
        // gives the same object, so pointers kept from the first one stay usable.
        w.SwitchPage(1);
        w.m_btn_Choose->click();
        return w.m_SelectStorageWidget.get();
    }
    qint64 numberOf(DevService& svc, const QString& path)
    {
        const std::optional<DevNode> n = svc.model().nodeByPath(svc.personalGroup(), path);
        // -1 marks a path the service's personal space does not hold. Callers turn the number into
        // a string key, so a misspelt path would show up as the folder "-1" and not as an error
        // here.
        return n ? n->number : -1;
    }
    // A window wired to the stand-in engine, the order of what it asked
    // recorded in m_order.
    void wire(ZelSettingWidget& w, StubEngine& engine);
    // Wires the window, picks `root` with "移动到其它位置" and confirms.
    void pickAndConfirm(ZelSettingWidget& w, StubEngine& engine, const QString& root)
    {
        // The signals are wired before anything can be sent, and the pick is queued before the
        // click because the folder dialog's handler takes it during the click. The function
        // returns straight after "确定"; the move itself goes on in the event loop, so callers wait
        // for its effects with QTRY macros.
        wire(w, engine);
        w.LoadSettings();
        m_picks << root;
        w.m_btn_Move->click();
        confirmGeneral(w);
    }
    void confirmGeneral(ZelSettingWidget& w)
    {
        // What "确定" stores depends on the page shown: on the Sync page it stores nothing.
        // Switching to page 0 first makes the click confirm the autostart box and the location.
        w.SwitchPage(0);
        w.m_btn_Confirm->click();
    }
    // For root "/x/A" this gives "/x/A/张三的Zel云盘", the folder the window is expected to move. A
    // move to root B must therefore end at the same name below B.
    QString cloudOf(const QString& root) const { return root + QStringLiteral("/") + QString::fromUtf8(kName) + QStringLiteral("的Zel云盘"); }
    // A cloud folder under root A with a few files, a hidden file, an empty
    // folder and a link.
    void fillCloudFolder(const QString& cloud);

    // Holds everything the tests write, from the two roots to the autostart entry, and is deleted
    // together with the test object.
    QTemporaryDir m_home;
    // The root the account is signed in with. Both roots are set and created anew by init, since
    // cleanup removes the whole folder above them.
    QString m_rootA;
    QString m_rootB;
    // Answers waiting for the folder dialog, taken from the front. With none left the dialog
    // returns an empty path, which the window meets as a cancelled choice.
    QStringList m_picks;
    // One entry for each step of the move's exchange, appended by the connections made in wire. An
    // empty list proves that neither the watcher nor the engine was asked for anything.
    QStringList m_order;
    // Addresses handed to the desktop. The handler set in initTestCase records them and reports
    // success, so no program is started.
    QList<QUrl> m_opened;
};

void TestUiPrefs::initTestCase()
{
    registerZelMetaTypes();
    QVERIFY(m_home.isValid());
    pointFoldersAt(m_home.path());
    QDir().mkpath(m_home.path() + QStringLiteral("/Documents"));
    QDir().mkpath(m_home.path() + QStringLiteral("/program"));
    // Puts the autostart entry below the temporary home; the autostart test checks that its path
    // begins there. It is set, like the other folders, before the database singleton is first
    // asked for below, so that a path worked out on first use cannot lead to the real user's
    // files.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/config")));
    // These short delays keep the move tests quick. They also give meaning to the 60 ms waits in
    // the tests that expect no move: a move started by mistake would have passed its 20 ms delay
    // and sent its stop order by then.
    ZelConfig::setOverride(QStringLiteral("folder_move_stop_delay_ms"), QStringLiteral("20"));
    ZelConfig::setOverride(QStringLiteral("folder_move_clear_ms"), QStringLiteral("50"));
    // The handler stays installed for the whole run and captures the test object, so it always
    // reads the current test's queue. It replaces a dialog that would otherwise block, as nobody
    // is there to answer it.
    FolderPicker::setHandler([this](QWidget*, const QString&, const QString&) {
        return m_picks.isEmpty() ? QString() : m_picks.takeFirst();
    });
    DesktopOpener::setHandler([this](const QUrl& url) {
        m_opened << url;
        return true;
    });
    QVERIFY(MyDatabase::instance()->IsDbUsable());
    QVERIFY(MyDatabase::instance()->InitSchema());
}

void TestUiPrefs::init()
{
    m_picks.clear();
    m_order.clear();
    m_opened.clear();
    m_rootA = m_home.path() + QStringLiteral("/roots/A");
    m_rootB = m_home.path() + QStringLiteral("/roots/B");
    QDir().mkpath(m_rootA);
    QDir().mkpath(m_rootB);
    signIn(m_rootA);
}

void TestUiPrefs::cleanup()
{
    // QtTest calls this function after a failed test too, so state shared between tests is reset
    // here and not at the end of a test that a failed check may leave early. The copy hooks also
    // refer to local variables of their test and must not stay installed after it.
    CloudFolderMove::setFaults({});
    ZelConfig::setOverride(QStringLiteral("folder_move_answer_ms"), QString());
    MyDatabase* db = MyDatabase::instance();
    db->DeleteUserRows(QString::fromLatin1(kUser));
    // The user of the seed returned by groupSeed, signed in by startService. The rows of kUser are
    // deleted above.
    db->DeleteUserRows(QStringLiteral("20230001"));
    // A mark left set would make the next test's move end with the notice about files still
    // downloading. "0" is the personal disk, the second key is the one set in
    // moveWaitsForRunningChoice, and "202300012001" is user 20230001 followed by group 2001.
    db->SetFileInDownLoad(QStringLiteral("0"), false);
    db->SetFileInDownLoad(QStringLiteral("5100000142"), false);
    db->SetFileInDownLoad(QStringLiteral("202300012001"), false);
    db->SetGroupFolderStates(QStringLiteral("202300012001"), {});
    db->ClearSyncFolderMap(QStringLiteral("202300012001"));
    db->Listing()->ForgetSpace(QStringLiteral("202300012001"));
    // Called for its side effect: taking the group's queue empties it. The files a confirmed
    // choice put there would otherwise be found by a later test.
    db->TakeGroupDownFileMap(QStringLiteral("202300012001"));
    db->Listing()->SetGroups({});
    // storeGroupStates writes a choice into this separate file, which the row deletions above do
    // not name. Left in place, it would tick folders in a later test's group tree.
    QFile::remove(GroupDatabaseFile(QStringLiteral("2001")));
    db->SetMovingFolder(false);
    db->SetUpSpeedLimit(-1);
    db->SetDownSpeedLimit(-1);
    // Deletes both roots with whatever a move left in them, so that the next test's root B is
    // empty again and a target folder there cannot already exist.
    QDir(m_home.path() + QStringLiteral("/roots")).removeRecursively();
}

void TestUiPrefs::signIn(const QString& root)
{
    MyDatabase* db = MyDatabase::instance();
    db->SetSignedInUser(QString::fromLatin1(kUser), QStringLiteral("zhang.san"), QString::fromUtf8(kName), QString(),
                        QStringLiteral("zs@example.invalid"), QStringLiteral("access-1"), QStringLiteral("refresh-1"),
                        kGroup, 1);
    // The folders are set before the account is saved below, so what the session holds and what is
    // stored agree on the root. Tests of failed moves rely on this when they compare both with
    // root A.
    db->SetUserFolders(root);
    db->SetAutoStart(false);
    // The account is stored twice, as a row of its own and as the default account, because a move
    // and the autostart box are checked in both places afterwards.
    QVERIFY(db->SaveAccount(db->GetCurrentAccount(), root, false, false));
    QVERIFY(db->SaveDefaultAccount(db->GetCurrentAccount(), root, false, false, false));
}

void TestUiPrefs::wire(ZelSettingWidget& w, StubEngine& engine)
{
    connect(&w, &ZelSettingWidget::StopListen2, this, [this] { m_order << QStringLiteral("stop watching"); });
    connect(&w, &ZelSettingWidget::ListenAgain2, this, [this] { m_order << QStringLiteral("watch again"); });
    // Directly connected slots run in the order they were connected. The recorder therefore comes
    // before the engine here, and before the window's slot further down. Connected the other way
    // round, the window could react to the answer and send "command 6" before "engine stopped" was
    // noted, and the expected order would not hold.
    connect(&w, &ZelSettingWidget::sig_StopSync, this,
            [this](int c) { m_order << QStringLiteral("command %1").arg(c); });
    connect(&w, &ZelSettingWidget::sig_StopSync, &engine, &StubEngine::command);
    connect(&engine, &StubEngine::answer, this, [this] { m_order << QStringLiteral("engine stopped"); });
    connect(&engine, &StubEngine::answer, &w, &ZelSettingWidget::slot_from_SyncThread);
}

void TestUiPrefs::fillCloudFolder(const QString& cloud)
{
    // Four regular files, one of them hidden, plus an empty folder and a link. The copying test
    // counts on exactly these four files reaching its hook, and the failing one on there being
    // more than three.
    writeFile(cloud + QStringLiteral("/a.txt"), "alpha");
    writeFile(cloud + QStringLiteral("/sub/b.bin"), QByteArray(300000, 'b'));
    writeFile(cloud + QStringLiteral("/sub/.hidden"), "h");
    writeFile(cloud + QStringLiteral("/sub/deeper/c.txt"), "gamma");
    QDir().mkpath(cloud + QStringLiteral("/empty"));
    // The link stores the bare name "a.txt", so it resolves beside itself and still points into
    // its own tree after the folder has moved. An absolute target would lead back to the old root.
    QVERIFY(QFile::link(QStringLiteral("a.txt"), cloud + QStringLiteral("/link-to-a")));
}

// ---- pages --------------------------------------------------------------------------

void TestUiPrefs::navigationByReleasePosition_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<int>("page");     // page shown afterwards (start: 2)
    QTest::addColumn<bool>("visible");
    // The positions stand in pairs on either side of a border: y 124 and 125 between the first two
    // rows, y 265 and 266 at the end of the last one, x 684 and 685 at the right end of the close
    // area. Starting from page 2, which no row selects, makes a release that hits nothing
    // distinguishable from a change of page.
    QTest::newRow("first row, last pixel") << QPoint(50, 124) << 0 << true;
    QTest::newRow("second row, first pixel") << QPoint(50, 125) << 1 << true;
    QTest::newRow("fourth row, last pixel") << QPoint(50, 265) << 3 << true;
    QTest::newRow("below the rows") << QPoint(50, 266) << 2 << true;
    QTest::newRow("right of the column") << QPoint(101, 100) << 2 << true;
    QTest::newRow("close area") << QPoint(684, 33) << 2 << false;
    QTest::newRow("beside the close area") << QPoint(685, 33) << 2 << true;
}

void TestUiPrefs::navigationByReleasePosition()
{
    QFETCH(QPoint, pos);
    QFETCH(int, page);
    QFETCH(bool, visible);
    ZelSettingWidget w;
    w.show();
    w.SwitchPage(2);
    QTest::mousePress(&w, Qt::LeftButton, {}, pos);
    QTest::mouseRelease(&w, Qt::LeftButton, {}, pos);
    QCOMPARE(w.CurrentPage(), page);
    QCOMPARE(w.isVisible(), visible);
    // Comparing with i == page checks both directions: the shown page's label carries the
    // highlight colour, and the other three must not.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(w.m_label_Nav[i]->styleSheet().contains(QStringLiteral("0, 106, 223")), i == page);
}

void TestUiPrefs::closeMarkDrawnWhereReleaseCloses()
{
    // The window has no close button: the mark in its pictures shows where
    // a release closes it, on every page.
    ZelSettingWidget w;
    w.show();
    // Covers x 671 to 684 and y 21 to 33, since a QRect ends at start + size - 1. The far corner
    // (684, 33) is the point the navigation test closes the window with, and x 685 beside it does
    // not close. If the picture or the click area moves, both tests have to follow.
    const QRect mark(671, 21, 14, 13);
    for (int page = 0; page < 4; ++page) {
        w.SwitchPage(page);
        const QImage shot = w.grab().toImage();
        // Counts the pixels darker than grey level 200. bottom() and right() are the last pixels
        // inside the rectangle, hence the <= in both loops; the mark's area holds 14 * 13 = 182
        // pixels.
        auto inkIn = [&shot](const QRect& area) {
            int ink = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (qGray(shot.pixel(x, y)) < 200)
                        ++ink;
            return ink;
        };
        QVERIFY2(inkIn(mark) >= 12, qPrintable(QStringLiteral("page %1: no close mark").arg(page)));
        // Only there: the page's top right is blank around it.
        QCOMPARE(inkIn(mark.translated(-20, 0)), 0);
        // Moved down by 16 the area covers y 37 to 49, clear of the mark's last line at 33. The
        // area checked before it, moved left by 20, covers x 651 to 664 and ends before the mark's
        // first column at 671.
        QCOMPARE(inkIn(mark.translated(0, 16)), 0);
    }
    QVERIFY(w.grab().save(QStringLiteral(ZEL_TEST_BINARY_DIR) + QStringLiteral("/tests/ui/setup/preferences.png")));
    // A release in the middle of the drawn mark has to close the window, which ties the picture to
    // the position that is tested for closing.
    QTest::mousePress(&w, Qt::LeftButton, {}, mark.center());
    QTest::mouseRelease(&w, Qt::LeftButton, {}, mark.center());
    QVERIFY(!w.isVisible());
}

void TestUiPrefs::confirmButtonsPerPage()
{
    ZelSettingWidget w;
    w.show();
    w.SwitchPage(3);
    QVERIFY(!w.m_btn_Confirm->isVisible());
    QVERIFY(!w.m_btn_Cancel->isVisible());
    QCOMPARE(w.m_label_Version->text(), QStringLiteral("V") + QString::fromLatin1(Client_Version));

    // "确定" on the Sync page stores nothing and only hides the window.
    MyDatabase::instance()->SetUpSpeedLimit(77);
    w.SwitchPage(1);
    QVERIFY(w.m_btn_Confirm->isVisible());
    // "不限制" is ticked on the rate page while the Sync page is shown. If "确定" stored the rates from
    // here, the limit would become -1; that it stays at 77 shows the page decides what is stored.
    w.m_radio_UpFree->setChecked(true);
    w.m_btn_Confirm->click();
    QVERIFY(!w.isVisible());
    QCOMPARE(MyDatabase::instance()->GetUpSpeedLimit(), 77);

    // "打开" hands the location to the desktop only when it exists.
    w.show();
    w.SwitchPage(0);
    w.m_btn_Open->click();
    QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(m_rootA)});
    // With the folder gone the second click must add nothing, so the list keeps its single entry
    // from the first click.
    QDir(m_rootA).removeRecursively();
    w.m_btn_Open->click();
    QCOMPARE(m_opened.size(), 1);
}

void TestUiPrefs::autostartEntryWrittenAndRemoved()
{
    const QString entry = AutoStart::entryPath();
    QVERIFY(entry.startsWith(m_home.path() + QStringLiteral("/config/autostart/")));
    // Removes an entry left from before, so that its existence after "确定" can only come from this
    // window.
    QFile::remove(entry);
    MyDatabase* db = MyDatabase::instance();
    db->SetAutoStart(true);
    // The flag lives in a process-wide object. The first "确定" has to clear it, which is checked
    // below; if it stayed set, the last part of this test would find the entry rewritten.
    GlobalData::instance()->m_b_AutoStartPending = true;

    ZelSettingWidget w;
    w.LoadSettings();
    QVERIFY(w.m_check_AutoStart->isChecked());

    // Pending after a sign-in: the first "确定" writes the entry although
    // the box was not touched.
    confirmGeneral(w);
    QVERIFY(QFileInfo::exists(entry));
    QVERIFY(readAll(entry).contains(QStringLiteral("Exec=")));
    // The entry must start the running program, here the test binary itself, so its file name is
    // looked for instead of a fixed one.
    QVERIFY(readAll(entry).contains(QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
    QVERIFY(!GlobalData::instance()->m_b_AutoStartPending);
    QCOMPARE(storedAutoStart(), 10);

    // Unticked: the entry goes, the account says so.
    w.m_check_AutoStart->setChecked(false);
    confirmGeneral(w);
    QVERIFY(!QFileInfo::exists(entry));
    QCOMPARE(storedAutoStart(), 11);
    QVERIFY(!db->GetAutoStart());
    AccountInfo account;
    QString folder;
    // Both start as true, so the false expected below must have been read from the database and
    // cannot be a leftover of the initial value.
    bool autoStart = true, syncAll = true;
    QVERIFY(db->ReadDefaultAccount(account, folder, autoStart, syncAll));
    QVERIFY(!autoStart);
    QCOMPARE(account.m_strUserNum, QString::fromLatin1(kUser));

    // Nothing changed and nothing pending: the entry is left alone.
    writeFile(entry, "left alone");
    confirmGeneral(w);
    QCOMPARE(readAll(entry), QStringLiteral("left alone"));
    QFile::remove(entry);
}

void TestUiPrefs::rateLimitsConfirmed_data()
{
    QTest::addColumn<bool>("upFree");
    QTest::addColumn<QString>("upText");
    QTest::addColumn<bool>("downFree");
    QTest::addColumn<QString>("downText");
    QTest::addColumn<int>("up");
    QTest::addColumn<int>("down");
    // In the first row the texts are typed but "不限制" is ticked, so "500" and "9" must be ignored
    // and both limits stored as -1. The last row ticks the limit without a number, which is stored
    // as 0 and not as -1.
    QTest::newRow("both unlimited, edits emptied") << true << "500" << true << "9" << -1 << -1;
    QTest::newRow("limits") << false << "300" << false << "12345678" << 300 << 12345678;
    QTest::newRow("limit with an empty edit is 0") << false << "" << true << "" << 0 << -1;
}

void TestUiPrefs::rateLimitsConfirmed()
{
    QFETCH(bool, upFree);
    QFETCH(QString, upText);
    QFETCH(bool, downFree);
    QFETCH(QString, downText);
    QFETCH(int, up);
    QFETCH(int, down);
    MyDatabase* db = MyDatabase::instance();
    ZelSettingWidget w;
    w.show();
    w.SwitchPage(2);
    (upFree ? w.m_radio_UpFree : w.m_radio_UpLimit)->click();
    (downFree ? w.m_radio_DownFree : w.m_radio_DownLimit)->click();
    QCOMPARE(w.m_edit_Up->isEnabled(), !upFree);
    QCOMPARE(w.m_edit_Down->isEnabled(), !downFree);
    // setText bypasses the validator and also works on a disabled edit. That is how "500" gets
    // into the upload edit while "不限制" is ticked, where a user could not type it.
    w.m_edit_Up->setText(upText);
    w.m_edit_Down->setText(downText);
    w.m_btn_Confirm->click();
    QVERIFY(!w.isVisible());
    QCOMPARE(db->GetUpSpeedLimit(), up);
    QCOMPARE(db->GetDownSpeedLimit(), down);
    if (upFree)
        QVERIFY(w.m_edit_Up->text().isEmpty());
    // 99 occurs in no data row, so a read that leaves the variables untouched cannot pass.
    int storedUp = 99, storedDown = 99;
    QVERIFY(db->ReadTransferRate(QString::fromLatin1(kUser), storedUp, storedDown));
    QCOMPARE(storedUp, up);
    QCOMPARE(storedDown, down);

    // The next showing loads what was stored; a limit below 1 reads as "不限制".
    ZelSettingWidget again;
    again.LoadSettings();
    // For the row that stored 0, up < 1 holds: the new window ticks "不限制" and leaves the edit
    // empty, although the database holds 0 and not -1. A limit of 300 is shown as the text "300".
    QCOMPARE(again.m_radio_UpFree->isChecked(), up < 1);
    QCOMPARE(again.m_radio_DownFree->isChecked(), down < 1);
    QCOMPARE(again.m_edit_Up->text(), up >= 1 ? QString::number(up) : QString());
    QVERIFY(again.m_edit_Up->validator()->inherits("QRegExpValidator"));
}

// A download worker that exists before the limit is confirmed obeys it at its
// next part, and runs free again once "不限制" is confirmed.
void TestUiPrefs::rateLimitReachesRunningDownload()
{
    TransferFixture fx;
    QVERIFY2(fx.start(QStringLiteral("A/a1:4")), qPrintable(fx.svc.errorString()));
    fx.resetFolders();
    // With slices of 2048 bytes the file of 4096 written below takes two requests. The limit is
    // measured by the time between them, so the file must be larger than one slice.
    ZelConfig::setOverride(QStringLiteral("transfer_slice_size"), QStringLiteral("2048"));
    fx.svc.model().writeFile(fx.group, QStringLiteral("A/limited"), DevContent::filled(4096, 'l'));
    QList<qint64> arrivals;
    QElapsedTimer clock;
    clock.start();
    // Notes when each data request reaches the service. It returns false, and the download still
    // receives its bytes from the service as usual.
    fx.svc.faults().setHook([&arrivals, &clock](const DevRequest& req, DevReply&) {
        if (req.kind == QLatin1String("files/data"))
            arrivals.append(clock.elapsed());
        return false;
    });

    // The worker works with the signed-in session, as the engine's do.
    EngineContext context;
    context.session = MyDatabase::instance()->Session();
    MyThreadDownFile_Sync worker(context);
    // Downloads the file once and returns the milliseconds between its two data requests. It
    // returns -1 when the end is not reported within 10 seconds or when there were not exactly two
    // requests.
    auto download = [&]() -> qint64 {
        // The file of the previous run is removed and the times are cleared, so the second call
        // measures a full download of its own.
        QFile::remove(fx.targetDir + QStringLiteral("/limited"));
        arrivals.clear();
        // The spy exists before the task is added, so an early end is not missed. The check of
        // isEmpty comes before wait because wait looks only for a further signal and would run
        // into its timeout if the end had already been reported.
        QSignalSpy done(&worker, &MyThreadDownFile_Sync::EndLoadState);
        worker.Add_DownFile_Task(fx.task(QStringLiteral("A/limited")));
        if ((done.isEmpty() && !done.wait(10000)) || arrivals.size() != 2)
            return -1;
        return arrivals.at(1) - arrivals.at(0);
    };

    ZelSettingWidget w;
    w.show();
    w.SwitchPage(2);
    w.m_radio_DownLimit->click();
    w.m_edit_Down->setText(QStringLiteral("1")); // 1 KiB/s: 2 s for a 2 KiB part
    w.m_btn_Confirm->click();
    const qint64 limited = download();
    // At 1 KiB/s the first 2048 bytes account for about 2 seconds. Half of that is accepted as the
    // lower bound, which leaves room for timing and is still far above an unlimited transfer. The
    // -1 of a failed download does not pass either.
    QVERIFY2(limited >= 1000, qPrintable(QString::number(limited)));

    w.show();
    w.m_radio_DownFree->click();
    w.m_btn_Confirm->click();
    const qint64 free = download();
    // The lower bound excludes -1: without it, a failed download would count as a very fast one.
    QVERIFY2(free >= 0 && free < 1000, qPrintable(QString::number(free)));
    // The hook refers to arrivals and clock. Locals are destroyed in reverse order, so both go
    // before fx and its service, and the hook has to be taken out while they still exist.
    fx.svc.faults().setHook(nullptr);
    ZelConfig::setOverride(QStringLiteral("transfer_slice_size"), QString());
}

void TestUiPrefs::updateLinkDebounced()
{
    ZelSettingWidget w;
    QSignalSpy asked(&w, &ZelSettingWidget::sig_To_MyWindow);
    // Three clicks in quick succession give one request. The wait of 1100 ms further down is long
    // enough for the link to work again, so the same text then raises the count to 2.
    w.Click_Label(QStringLiteral("#Update"));
    w.Click_Label(QStringLiteral("#Update"));
    w.Click_Label(QStringLiteral("VersionLog"));
    QCOMPARE(asked.count(), 1);
    QCOMPARE(asked.at(0).at(0).toString(), QStringLiteral("#Update"));
    QTest::qWait(1100);
    w.Click_Label(QStringLiteral("#Update"));
    QCOMPARE(asked.count(), 2);

    w.slot_From_MyWindow(QStringLiteral("update_hasNew"));
    QCOMPARE(boxTexts(&w), QStringList{QStringLiteral("有最新软件版本,将打开最新下载页面")});
    // One address in total: it comes from the answer "update_hasNew", so none of the clicks before
    // it opened a page by itself. Only the path is compared below, which leaves the host open.
    QCOMPARE(m_opened.size(), 1);
    QCOMPARE(m_opened.first().path(), QStringLiteral("/download/windows/sync"));
    closeBoxes(&w);
}

// ---- moving the cloud folder ---------------------------------------------------------

void TestUiPrefs::moveHandshakeSameDevice()
{
    const QString from = cloudOf(m_rootA);
    fillCloudFolder(from);
    // Taken before anything moves. Comparing the new place with this picture covers file contents,
    // the hidden file, the empty folder and the link in one check.
    const QMap<QString, QString> before = treeOf(from);
    ZelSettingWidget w;
    StubEngine engine;
    wire(w, engine);
    w.LoadSettings();
    QCOMPARE(w.m_edit_Location->text(), m_rootA);

    // Picked and left with "取消": still pending at the next showing.
    m_picks << m_rootB;
    w.m_btn_Move->click();
    QCOMPARE(w.m_edit_Location->text(), m_rootB);
    // "取消" hides the window without dropping the pick, so LoadSettings shows root B again although
    // the stored root is still A. Nothing has been sent at this point; only "确定" starts the
    // exchange.
    w.m_btn_Cancel->click();
    w.LoadSettings();
    QCOMPARE(w.m_edit_Location->text(), m_rootB);
    QVERIFY(m_order.isEmpty());

    confirmGeneral(w);
    MyDatabase* db = MyDatabase::instance();
    // Holds as soon as the click returns, before the event loop has run. The mark is therefore set
    // by the click itself, and that is what lets the second move just below be refused.
    QVERIFY(db->GetMovingFolder());
    // A second move while this one waits is refused.
    w.m_btn_Move->click();
    QVERIFY(boxTexts(&w).contains(QStringLiteral("正在移动到其它位置")));
    // "watch again" is the last step of the exchange. Waiting for it means the list is complete
    // when it is compared as a whole.
    QTRY_VERIFY(m_order.contains(QStringLiteral("watch again")));
    // The watcher stops first, so that the move itself is not reported as changes. Then the stop
    // order 8 goes out, and only after the engine's answer is the folder moved. Command 6 follows
    // a successful move; the tests of failing moves find 7 in its place. Watching resumes last in
    // both cases.
    QCOMPARE(m_order, (QStringList{QStringLiteral("stop watching"), QStringLiteral("command 8"),
                                   QStringLiteral("engine stopped"), QStringLiteral("command 6"),
                                   QStringLiteral("watch again")}));
    QVERIFY(!QFileInfo::exists(from));
    QCOMPARE(treeOf(cloudOf(m_rootB)), before);
    // The new root has to arrive in every place that keeps one: the session's root and cloud
    // folder, the account's row, the default account and the folder registered for the user. A new
    // place that stores the path belongs in this list.
    QCOMPARE(db->GetRootFolder(), m_rootB);
    QCOMPARE(db->GetCloudFolder(), cloudOf(m_rootB));
    QCOMPARE(storedAccountFolder(), m_rootB);
    AccountInfo account;
    QString folder;
    bool a = false, s = false;
    QVERIFY(db->ReadDefaultAccount(account, folder, a, s));
    QCOMPARE(folder, m_rootB);
    QString registered;
    QVERIFY(db->GetGroupFolderPath(QString::fromLatin1(kUser), registered));
    QCOMPARE(registered, cloudOf(m_rootB));
    QVERIFY(boxTexts(&w).contains(QStringLiteral("修改文件夹成功，请继续使用")));
    // The mark is cleared a little after the exchange has ended, 50 ms with the override from
    // initTestCase, so it is waited for and not checked at once.
    QTRY_VERIFY(!db->GetMovingFolder());
    closeBoxes(&w);
}

void TestUiPrefs::moveAcrossFileSystems()
{
    const QString from = cloudOf(m_rootA);
    fillCloudFolder(from);
    const QMap<QString, QString> before = treeOf(from);
    CloudFolderMove::Faults faults;
    // Both roots lie in the same temporary folder, where a plain rename would do. This setting
    // makes the move treat them as separate file systems and copy the files instead.
    faults.crossDevice = true;
    QStringList copied;
    // Called for each regular file; returning true lets the copy go on, false makes it fail. The
    // link and the empty folder do not show up in the list, which holds just the four files.
    faults.copyHook = [&copied](const QString& file) {
        copied << QFileInfo(file).fileName();
        return true;
    };
    CloudFolderMove::setFaults(faults);

    ZelSettingWidget w;
    StubEngine engine;
    pickAndConfirm(w, engine, m_rootB);
    QTRY_VERIFY(m_order.contains(QStringLiteral("watch again")));
    QVERIFY(m_order.contains(QStringLiteral("command 6")));
    // The order in which the folder is walked is not fixed, so the names are sorted before they
    // are compared.
    copied.sort();
    QCOMPARE(copied, (QStringList{QStringLiteral(".hidden"), QStringLiteral("a.txt"), QStringLiteral("b.bin"),
                                  QStringLiteral("c.txt")}));
    QCOMPARE(treeOf(cloudOf(m_rootB)), before);
    QVERIFY(QFileInfo(cloudOf(m_rootB) + QStringLiteral("/link-to-a")).isSymLink());
    // The source went to the trash, not away; no staging folder is left.
    QVERIFY(!QFileInfo::exists(from));
    // Follows the desktop trash layout, where the trashed files lie in Trash/files below
    // XDG_DATA_HOME. The variable is read here to find the same trash the move used.
    const QString trashed = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Trash/files/")
                            + QFileInfo(from).fileName();
    QCOMPARE(treeOf(trashed), before);
    // Hidden entries are included, so a staging folder with a leading dot would be noticed. Only
    // the cloud folder itself may be in root B.
    QCOMPARE(QDir(m_rootB).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QFileInfo(from).fileName()});
    QCOMPARE(MyDatabase::instance()->GetRootFolder(), m_rootB);
    closeBoxes(&w);
}

void TestUiPrefs::moveCopyFailingMidwayKeepsSource()
{
    const QString from = cloudOf(m_rootA);
    fillCloudFolder(from);
    const QMap<QString, QString> before = treeOf(from);
    CloudFolderMove::Faults faults;
    faults.crossDevice = true;
    int files = 0;
    // Counts 1 and 2 return true, count 3 returns false. The counter standing at exactly 3
    // afterwards shows that the copy stops at the first failure and does not try the fourth file.
    faults.copyHook = [&files](const QString&) { return ++files < 3; }; // the third file fails
    CloudFolderMove::setFaults(faults);

    ZelSettingWidget w;
    StubEngine engine;
    pickAndConfirm(w, engine, m_rootB);
    QTRY_VERIFY(m_order.contains(QStringLiteral("watch again")));
    // The same sequence as a successful move except for command 7 in place of 6. Watching has to
    // resume after a failure too, or later changes in the unmoved folder would go unseen.
    QCOMPARE(m_order, (QStringList{QStringLiteral("stop watching"), QStringLiteral("command 8"),
                                   QStringLiteral("engine stopped"), QStringLiteral("command 7"),
                                   QStringLiteral("watch again")}));
    QCOMPARE(files, 3);
    QCOMPARE(treeOf(from), before);
    // What had been copied before the failure is removed again, down to an empty root B. Together
    // with the unchanged source tree this means a failed move leaves no trace on disk.
    QVERIFY(QDir(m_rootB).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    MyDatabase* db = MyDatabase::instance();
    QCOMPARE(db->GetRootFolder(), m_rootA);
    QCOMPARE(storedAccountFolder(), m_rootA);
    // The pick is given up after a failure: the edit returns to root A, so the next "确定" does not
    // start the same move again.
    QCOMPARE(w.m_edit_Location->text(), m_rootA);
    QVERIFY(boxTexts(&w).contains(QStringLiteral("修改文件夹失败")));
    QTRY_VERIFY(!db->GetMovingFolder());
    closeBoxes(&w);
}

void TestUiPrefs::moveRefusedTargets_data()
{
    QTest::addColumn<QString>("where");   // "occupied", "inside", "cloud"
    QTest::addColumn<QString>("text");
    QTest::newRow("target exists")
        << "occupied" << QStringLiteral("所选位置已有\"%1的Zel云盘\"，请选择其它位置").arg(QString::fromUtf8(kName));
    QTest::newRow("inside the cloud folder")
        << "inside" << QStringLiteral("不能移动到Zel云盘文件夹之内，请选择其它位置");
    QTest::newRow("the cloud folder itself") << "cloud" << QStringLiteral("不能移动到Zel云盘文件夹之内，请选择其它位置");
}

void TestUiPrefs::moveRefusedTargets()
{
    QFETCH(QString, where);
    QFETCH(QString, text);
    const QString from = cloudOf(m_rootA);
    fillCloudFolder(from);
    const QMap<QString, QString> before = treeOf(from);
    // "occupied" keeps root B but puts a folder of the target's name there. The other two rows
    // pick a place inside the folder that is to be moved, which can never hold it.
    QString pick = m_rootB;
    if (where == QLatin1String("occupied"))
        writeFile(cloudOf(m_rootB) + QStringLiteral("/theirs.txt"), "keep");
    else if (where == QLatin1String("inside"))
        pick = from + QStringLiteral("/sub");
    else
        pick = from;

    ZelSettingWidget w;
    StubEngine engine;
    pickAndConfirm(w, engine, pick);
    QCOMPARE(boxTexts(&w), QStringList{text});
    // Three times the 20 ms delay before the stop order, so an exchange started in spite of the
    // notice would have shown up in m_order by now.
    QTest::qWait(60);
    QVERIFY(m_order.isEmpty());
    QVERIFY(!MyDatabase::instance()->GetMovingFolder());
    QCOMPARE(treeOf(from), before);
    QCOMPARE(w.m_edit_Location->text(), m_rootA);
    // The folder that was already there must keep its content: it is neither merged with the cloud
    // folder nor replaced by it.
    if (where == QLatin1String("occupied"))
        QCOMPARE(readAll(cloudOf(m_rootB) + QStringLiteral("/theirs.txt")), QStringLiteral("keep"));
    closeBoxes(&w);
}

void TestUiPrefs::moveWithoutEngineAnswerTimesOut()
{
    // Limits the wait for the engine to 200 ms. The time must still leave room for the second "确定"
    // below, which has to happen while the answer is outstanding.
    ZelConfig::setOverride(QStringLiteral("folder_move_answer_ms"), QStringLiteral("200"));
    const QString from = cloudOf(m_rootA);
    fillCloudFolder(from);
    ZelSettingWidget w;
    StubEngine engine;
    engine.answers = false;
    pickAndConfirm(w, engine, m_rootB);
    // While the engine is silent nothing moves and "确定" is refused.
    QTRY_VERIFY(m_order.contains(QStringLiteral("command 8")));
    // The first "确定" hid the window, so it is shown again before the second attempt.
    w.show();
    confirmGeneral(w);
    QVERIFY(boxTexts(&w).contains(QStringLiteral("上一个移动任务正在进行中,请稍后")));
    QTRY_VERIFY(m_order.contains(QStringLiteral("watch again")));
    // No "engine stopped" and command 7: without the answer the move is given up before any file
    // is touched, and the engine and the watcher are still set going again.
    QCOMPARE(m_order, (QStringList{QStringLiteral("stop watching"), QStringLiteral("command 8"),
                                   QStringLiteral("command 7"), QStringLiteral("watch again")}));
    QVERIFY(QFileInfo(from).isDir());
    QVERIFY(!QFileInfo::exists(cloudOf(m_rootB)));
    QTRY_VERIFY(!MyDatabase::instance()->GetMovingFolder());

    // The engine's late answer moves nothing.
    w.slot_from_SyncThread(QString::fromLatin1(kStopped));
    QVERIFY(QFileInfo(from).isDir());
    QVERIFY(!QFileInfo::exists(cloudOf(m_rootB)));
    // The late answer adds no step: the four entries from the timeout stay the only ones. The
    // window must forget the pending move when the time runs out, or this call would move the
    // folder under a running engine.
    QCOMPARE(m_order.size(), 4);
    QCOMPARE(MyDatabase::instance()->GetRootFolder(), m_rootA);
    closeBoxes(&w);
}

void TestUiPrefs::moveWaitsForRunningChoice()
{
    fillCloudFolder(cloudOf(m_rootA));
    MyDatabase* db = MyDatabase::instance();
    // The mark belongs to another key than the personal "0". The move must look at all marks,
    // since the account's root also holds the group disks' folders.
    db->SetFileInDownLoad(QStringLiteral("5100000142"), true); // a group space's choice
    ZelSettingWidget w;
    StubEngine engine;
    pickAndConfirm(w, engine, m_rootB);
    QCOMPARE(boxTexts(&w), QStringList{QStringLiteral("有个人盘或群盘文件在下载中，请稍后再试")});
    QVERIFY(!db->GetMovingFolder());
    QVERIFY(m_order.isEmpty());
    QVERIFY(QFileInfo(cloudOf(m_rootA)).isDir());
    closeBoxes(&w);
}

void TestUiPrefs::moveNothingPending()
{
    fillCloudFolder(cloudOf(m_rootA));
    ZelSettingWidget w;
    StubEngine engine;
    wire(w, engine);
    w.LoadSettings();
    confirmGeneral(w);                  // nothing picked
    // The same folder written with a trailing slash. Comparing the texts alone would take it for a
    // new place and start a move of the folder onto itself.
    m_picks << m_rootA + QStringLiteral("/");
    w.show();
    w.m_btn_Move->click();              // the current root again
    confirmGeneral(w);
    m_picks << QString();
    w.show();
    w.m_btn_Move->click();              // dialog cancelled
    // The cancelled dialog leaves the previous pick in the edit, slash included; an empty path
    // from the dialog must not overwrite it.
    QCOMPARE(w.m_edit_Location->text(), m_rootA + QStringLiteral("/"));
    QTest::qWait(60);
    QVERIFY(m_order.isEmpty());
    QVERIFY(boxTexts(&w).isEmpty());
    QVERIFY(!MyDatabase::instance()->GetMovingFolder());
}

// ---- storage and folder chooser ------------------------------------------------------

namespace {

QStringList treeTexts(QTreeWidget* tree)
{
    QStringList texts;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        QString indent;
        for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent())
            indent += QLatin1Char('-');
        // One dash per ancestor, then the text, then the check state as a number: 0 unticked, 1
        // partly ticked, 2 ticked. A ticked child of a top-level folder thus reads "-name [2]".
        texts << indent + (*it)->text(0) + QStringLiteral(" [%1]").arg(int((*it)->checkState(0)));
    }
    return texts;
}

QTreeWidgetItem* itemStartingWith(QTreeWidget* tree, const QString& text)
{
    // Returns the first match from the top of the tree, or null if there is none. Callers pass the
    // name with " (", as in "A (", so that a longer name with the same beginning does not match.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if ((*it)->text(0).startsWith(text))
            return *it;
    }
    return nullptr;
}

// Re-polls of unfinished listings still allowed. The tests expect 50 after a new grant and -1 once
// the budget has run out.
int listBudget()
{
    return MyDatabase::instance()->Listing()->ReadBudget();
}

} // namespace

bool TestUiPrefs::startService(DevService& svc, const QString& seed)
{
    if (!svc.start(seed.isEmpty() ? QStringLiteral("r.txt=hi, A/a1:4, A/B/b1:16, D/d1:8") : seed))
        return false;
    // Set after the start, because the address is known only once the service is running. The
    // delays below drop to 10 ms, so the retry tests finish quickly and short waits suffice to
    // show that nothing more is sent.
    ZelConfig::setOverride(QStringLiteral("api_baseurl"), svc.baseUrl());
    ZelConfig::setOverride(QStringLiteral("listing_reread_ms"), QStringLiteral("10"));
    ZelConfig::setOverride(QStringLiteral("chooser_next_ms"), QStringLiteral("10"));
    ZelConfig::setOverride(QStringLiteral("listing_release_ms"), QStringLiteral("10"));
    ZelConfig::setOverride(QStringLiteral("chooser_token_retry_ms"), QStringLiteral("10"));
    const QString user = svc.model().signInUser();
    QString access, refresh;
    if (!svc.model().issueTokens(user, &access, &refresh))
        return false;
    // The result is used without a check; issueTokens has just succeeded for the same user, so the
    // service knows it.
    const DevUser u = *svc.model().user(user);
    MyDatabase* db = MyDatabase::instance();
    // Replaces the account from init with the service's user and its real tokens. The name stays
    // kName and the root stays A, so cloudOf and the expected captions remain valid.
    db->SetSignedInUser(u.userNumber, u.userName, QString::fromUtf8(kName), QString(), u.email, access, refresh,
                        int(u.userGroupNumber), u.userType);
    db->SetUserFolders(m_rootA);
    // The listing state is shared by all tests and survives each of them. Without this, the budget
    // that chooserBudgetRunsOut uses up would end the first re-poll of a later test.
    db->Listing()->RestoreReadBudget();
    return db->SaveAccount(db->GetCurrentAccount(), m_rootA, false, false);
}

void TestUiPrefs::chooserShowsStoredStatesAndReleases()
{
    DevService svc;
    QVERIFY2(startService(svc), qPrintable(svc.errorString()));
    MyDatabase* db = MyDatabase::instance();
    const QString a = QString::number(numberOf(svc, QStringLiteral("A")));
    // Two entries for folder A that differ only in their third value, and none for its subfolder
    // B. That gap is what makes A appear partly ticked further down.
    QVERIFY(db->SaveSyncFolderChoice(db->GetUserNum(), db->GetUserGroupId(),
                                     {{a, QStringLiteral("/A"), 1, 2}, {a, QStringLiteral("/A"), 2, 2}}));
    ZelSettingWidget w;
    ZelSelectStorageWidget* chooser = openChooser(w);
    QVERIFY(chooser && chooser->isVisible());
    // At once: the folder page with an empty tree until both listings are read.
    QTreeWidget* tree = chooser->m_tree;
    QCOMPARE(chooser->m_stack->currentIndex(), 1);
    QCOMPARE(tree->topLevelItemCount(), 0);
    QCOMPARE(chooser->m_label_Size->text(), QStringLiteral("已选中0.0MB"));
    // Replies need the event loop, which has not run since the click, so the listings are certain
    // to be still under way here.
    QVERIFY(chooser->IsQueryRunning());
    // The disk page holds the personal row only.
    QCOMPARE(chooser->m_list_Personal->count(), 1);
    QCOMPARE(chooser->m_list_Group->count(), 0);
    const auto* personal =
        qobject_cast<listItem_CloudWidget*>(chooser->m_list_Personal->itemWidget(chooser->m_list_Personal->item(0)));
    QVERIFY(personal);
    QCOMPARE(personal->GetItemData().m_nKind, 0);
    QCOMPARE(personal->GetItemData().m_strTitle, QString::fromUtf8(kName) + QStringLiteral("的个人云盘"));
    QCOMPARE(personal->GetItemData().m_strLocation, db->GetRootFolder());
    QVERIFY(personal->GetItemData().m_strGroupNumber.isEmpty());
    QCOMPARE(personal->findChild<QLabel*>(QStringLiteral("label_Title"))->text(), personal->GetItemData().m_strTitle);

    QTRY_VERIFY(tree->topLevelItemCount() > 0);
    QVERIFY(!chooser->IsQueryRunning());
    const QStringList texts = treeTexts(tree);
    // The two bytes of r.txt, not "0.0KB".
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("根目录下的文件 (2B)"));
    // The tree has the choosers' look: its own tick images, no frame.
    QCOMPARE(tree->styleSheet(), QString::fromLatin1(SetupLooks::FolderTree));
    QCOMPARE(tree->frameWidth(), 0);
    {
        const QImage shot = tree->grab().toImage();
        int blue = 0; // the ticked image is blue; a plain check box is not
        // Counts pixels in the range of the tick image's blue: red below 40, green 91 to 124, blue
        // above 180. The colour (0, 106, 223) would count, while grey and black lines do not. More
        // than 50 such pixels are needed, so a few stray ones are not enough.
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.blue() > 180 && c.red() < 40 && c.green() > 90 && c.green() < 125)
                    ++blue;
            }
        QVERIFY2(blue > 50, "no tick image drawn in the tree");
        shot.save(QStringLiteral(ZEL_TEST_BINARY_DIR) + QStringLiteral("/tests/ui/setup/storage-tree.png"));
    }
    const QString problem = elidedPathProblem(chooser->m_edit_Location, db->GetCloudFolder());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // A's own files are stored as ticked, B beneath it is not: A shows partly ticked.
    QVERIFY2(itemStartingWith(tree, QStringLiteral("\"A\"中的文件"))->checkState(0) == Qt::Checked,
             qPrintable(texts.join('|')));
    QCOMPARE(itemStartingWith(tree, QStringLiteral("A ("))->checkState(0), Qt::PartiallyChecked);
    QCOMPARE(itemStartingWith(tree, QStringLiteral("D ("))->checkState(0), Qt::Unchecked);
    QCOMPARE(chooser->m_label_Caption->text(),
             QStringLiteral("同步 %1的Zel云盘 中的所有文件和文件夹").arg(QString::fromUtf8(kName)));
    // Both listings are released afterwards, which resets the re-poll budget.
    QTRY_COMPARE(svc.faults().count(QStringLiteral("folder/content_file/delete")), 2);
    // One opening reads two listings, and each takes one request to start it, one to fetch it and
    // one to release it. Every count is therefore 2 here, and the next opening raises the first
    // one to 4.
    QCOMPARE(svc.faults().count(QStringLiteral("folder/content_new")), 2);
    QCOMPARE(svc.faults().count(QStringLiteral("folder/content_file/get")), 2);
    // Checks that the listing is fetched with the session's current token in the header.
    QCOMPARE(svc.faults().lastRequest(QStringLiteral("folder/content_file/get")).header("X-auth-token"),
             MyDatabase::instance()->GetXToken().toLatin1());

    // Closing empties the tree; the next opening fetches anew.
    chooser->m_btn_Close->click();
    QVERIFY(!chooser->isVisible());
    QCOMPARE(tree->topLevelItemCount(), 0);
    QCOMPARE(openChooser(w), chooser);
    QTRY_VERIFY(tree->topLevelItemCount() > 0);
    QCOMPARE(svc.faults().count(QStringLiteral("folder/content_new")), 4);
    closeBoxes(chooser);
}

void TestUiPrefs::chooserRepollsUnfinishedListing_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("203") << 203;
    QTest::newRow("4017") << 4017;
}

void TestUiPrefs::chooserRepollsUnfinishedListing()
{
    QFETCH(int, code);
    DevService svc;
    QVERIFY2(startService(svc), qPrintable(svc.errorString()));
    // The refusals hit one of the two listings only. The other one must wait for it, since the
    // tree is built from both.
    svc.model().setListingNotReady(3, code, 1); // one listing answers "not ready" three times
    ZelSettingWidget w;
    ZelSelectStorageWidget* chooser = openChooser(w);
    QTRY_VERIFY(chooser->m_tree->topLevelItemCount() > 0);
    // Two fetches that every opening needs plus the three that were answered "not ready", so 5 in
    // all.
    QCOMPARE(svc.faults().count(QStringLiteral("folder/content_file/get")), 2 + 3);
    QTRY_COMPARE(svc.faults().count(QStringLiteral("folder/content_file/delete")), 2);
    // The budget had dropped by the re-polls and returns to 50 once the listings are released.
    // That happens after the tree is shown, hence the wait.
    QTRY_COMPARE(listBudget(), 50);
    QVERIFY(boxTexts(chooser).isEmpty());
}

void TestUiPrefs::chooserBudgetRunsOut()
{
    DevService svc;
    QVERIFY2(startService(svc), qPrintable(svc.errorString()));
    // With 2 re-polls allowed and 100 refusals set up, the budget is what ends the chain and not
    // the service.
    MyDatabase::instance()->Listing()->SetReadBudget(2);
    svc.model().setListingNotReady(100, 203, 1);
    ZelSettingWidget w;
    ZelSelectStorageWidget* chooser = openChooser(w);
    // Two re-polls, then the chain ends: the mark is cleared and the user told.
    QTRY_VERIFY(!chooser->IsQueryRunning());
    QCOMPARE(boxTexts(chooser), QStringList{QStringLiteral("获取云盘目录失败，请稍后再试")});
    // Five times the 10 ms between re-polls, long enough for a further request to show up in the
    // count of 2 + 2 = 4.
    QTest::qWait(50);
    QCOMPARE(svc.faults().count(QStringLiteral("folder/content_file/get")), 2 + 2);
    QCOMPARE(chooser->m_tree->topLevelItemCount(), 0);
    QCOMPARE(listBudget(), -1);
    closeBoxes(chooser);

    // The next opening grants a new budget and fetches again.
    svc.model().setListingNotReady(0, 203, 0);
    openChooser(w);
    QCOMPARE(listBudget(), 50);
    QTRY_VERIFY(chooser->m_tree->topLevelItemCount() > 0);
}

void TestUiPrefs::chooserTokenRetriesCapped()
{
    DevService svc;
    QVERIFY2(startService(svc), qPrintable(svc.errorString()));
    ZelConfig::setOverride(QStringLiteral("chooser_token_retries"), QStringLiteral("2"));
    // The service refuses every such request with 401 until clear() is called below, so the chain
    // can end only by its own limit.
    svc.faults().forceStatus(QStringLiteral("folder/content_new"), 401, -1);
    ZelSettingWidget w;
    QSignalSpy refresh(&w, &ZelSettingWidget::sig_FromReSelectToMyWindow);
    ZelSelectStorageWidget* chooser = openChooser(w);
    QTRY_VERIFY(!chooser->IsQueryRunning());
    QCOMPARE(boxTexts(chooser), QStringList{QStringLiteral("登录已过期，请重新登录")});
    // Each refusal asks the main window for a new token. Nothing answers in this test, so the
    // retries go out with the old one and are refused as well.
    QVERIFY(refresh.count() >= 3);
    QCOMPARE(refresh.first().first().toString(), QStringLiteral("Refresh_Token"));
    QTest::qWait(100);
    // The two first requests and two retries: nothing goes out after the end.
    const int sent = svc.faults().count(QStringLiteral("folder/content_new"));
    QVERIFY2(sent <= 4, qPrintable(QString::number(sent)));
    closeBoxes(chooser);

    // Once the token is taken again a new opening builds the tree.
    svc.faults().clear();
    openChooser(w);
    QTRY_VERIFY(chooser->m_tree->topLevelItemCount() > 0);
    ZelConfig::setOverride(QStringLiteral("chooser_token_retries"), QString());
}

void TestUiPrefs::chooserEncodesSearchNumber()
{
    DevService svc;
    QVERIFY2(startService(svc), qPrintable(svc.errorString()));
    // Every part would change the query if it were pasted in as it is: "&disk_type=backup" would
    // become a parameter of its own, "+" would be read as a space, "%2F" as a slash, and "#" would
    // cut off the rest. The service must get back exactly this text.
    const QString odd = QStringLiteral("7&disk_type=backup+x %2F/?#");
    QJsonObject entity;
    entity.insert(QStringLiteral("search_file_number"), odd);
    QJsonObject reply;
    reply.insert(QStringLiteral("status_code"), 200);
    reply.insert(QStringLiteral("entity"), entity);
    // Both requests that start a listing receive this prepared reply, so both fetches carry the
    // odd number.
    svc.faults().forceRaw(QStringLiteral("folder/content_new"), QJsonDocument(reply).toJson(), 200, 2);
    // The listing requests are held until both are in: the first failure ends
    // the chain, and a listing request not yet sent by then never goes out.
    svc.faults().stall(QStringLiteral("folder/content_file/get"), -1, 2);
    ZelSettingWidget w;
    ZelSelectStorageWidget* chooser = openChooser(w);
    QTRY_COMPARE(svc.faults().count(QStringLiteral("folder/content_file/get")), 2);
    const QList<DevRequest> gets = svc.faults().requests(QStringLiteral("folder/content_file/get"));
    QCOMPARE(gets.size(), 2);
    for (const DevRequest& get : gets) {
        QCOMPARE(get.queryValue(QStringLiteral("search_file_number")), odd);
        // The fetch has no such parameter of its own, so finding one would mean that the search
        // number was split at its "&".
        QVERIFY(!get.hasQuery(QStringLiteral("disk_type")));
    }
    svc.faults().releaseStalls();
    // The service knows no such number: the chain ends with a notice.
    QTRY_VERIFY(!chooser->IsQueryRunning());
    QVERIFY(boxTexts(chooser).contains(QStringLiteral("获取云盘目录失败，请稍后再试")));
    closeBoxes(chooser);
}

void TestUiPrefs::chooserConfirmQueuesNewlyTicked()
{
    DevService svc;
    QVERIFY2(startService(svc), qPrintable(svc.errorString()));
    MyDatabase* db = MyDatabase::instance();
    const QString user = db->GetUserNum();
    const int group = db->GetUserGroupId();
    const QString a = QString::number(numberOf(svc, QStringLiteral("A")));
    QVERIFY(db->SaveSyncFolderChoice(user, group, {{a, QStringLiteral("/A"), 1, 2}, {a, QStringLiteral("/A"), 2, 2}}));
    ZelSettingWidget w;
    QSignalSpy commands(&w, &ZelSettingWidget::sig_StopSync);
    ZelSelectStorageWidget* chooser = openChooser(w);
    QTRY_VERIFY(chooser->m_tree->topLevelItemCount() > 0);
    QTRY_VERIFY(chooser->IsCountReady());

    // No change: nothing is emitted and the running mark is cleared again
    // (once the folder's bytes are summed, off the window's thread).
    chooser->m_btn_Confirm->click();
    // The button is locked at once because the work goes on in the background, and a second click
    // must not start it again. The chooser closes when that work is done, so it is waited for.
    QVERIFY(!chooser->m_btn_Confirm->isEnabled());
    QTRY_VERIFY(!chooser->isVisible());
    QCOMPARE(commands.count(), 0);
    QVERIFY(!db->IsFileInDownLoad(QStringLiteral("0")));

    openChooser(w);
    QTRY_VERIFY(chooser->m_tree->topLevelItemCount() > 0);
    itemStartingWith(chooser->m_tree, QStringLiteral("D ("))->setCheckState(0, Qt::Checked);
    // Ticking D makes the size count run again. Confirming waits until it is ready.
    QTRY_VERIFY(chooser->IsCountReady());
    chooser->m_btn_Confirm->click();
    QTRY_COMPARE(commands.count(), 1);
    QCOMPARE(commands.first().first().toInt(), int(SyncCmd_SelectionChanging));
    // The mark stays set after a confirmed change, unlike after the unchanged one above. It stands
    // for a choice still being applied, and it is what makes the second confirmation below fail.
    QVERIFY(db->IsFileInDownLoad(QStringLiteral("0")));
    int init = -1;
    QVERIFY(db->ReadInitState(init, user, group));
    QCOMPARE(init, 4);
    const QList<QVariantList> rows = StoreQueries::rows(
        db->Runner(), QStringLiteral("select name from TDownFiles where user_number = ? and group_number = ?"),
        {user, group});
    // Only d1 is queued. The files of A were ticked before, so confirming again does not queue
    // them a second time.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().first().toString(), QStringLiteral("d1"));
    const QString d = QString::number(numberOf(svc, QStringLiteral("D")));
    QCOMPARE(db->GetFolderStateByType(d, 1, 1, QStringLiteral("0")), 3);

    // A second confirmation while that choice is applied is refused.
    openChooser(w);
    QTRY_VERIFY(chooser->m_tree->topLevelItemCount() > 0);
    QTRY_VERIFY(chooser->IsCountReady());
    chooser->m_btn_Confirm->click();
    QTRY_VERIFY(boxTexts(chooser).contains(QStringLiteral("有文件同步中，请稍后再试")));
    // The refused confirmation must not send another command, so the count stays at the 1 from the
    // accepted one.
    QCOMPARE(commands.count(), 1);
    closeBoxes(chooser);
}

void TestUiPrefs::chooserDiskRowsFillBothLists()
{
    // Makes the pictures reachable under their ":/" paths. They are checked right after loading:
    // missing or identical pictures would make the icon comparison at the end meaningless.
    initZelResources();
    const QImage personalImage = QPixmap(QStringLiteral(":/Image/install_bg_personal.png")).toImage();
    const QImage groupImage = QPixmap(QStringLiteral(":/Image/install_bg_group.png")).toImage();
    QVERIFY(!personalImage.isNull() && !groupImage.isNull() && personalImage != groupImage);

    ZelSelectStorageWidget chooser;
    // Kind 7 is unknown: it is shown as a personal disk.
    struct Case { int kind; const char* title; bool group; };
    const Case cases[] = {{0, "P", false}, {1, "G1", true}, {7, "X", false}, {1, "G2", true}};
    // Only rows of kind 1 get a group number. The order P, G1, X, G2 mixes the two lists on
    // purpose, so each row has to find its list by its kind.
    for (const Case& c : cases)
        chooser.m_vec_DiskRows.append({c.kind, QString::fromLatin1(c.title), QStringLiteral("/loc"),
                                       c.kind == 1 ? QStringLiteral("9") : QString()});
    // Filled twice: the second filling replaces the rows of the first.
    chooser.ShowDiskRows();
    chooser.ShowDiskRows();

    // Every row goes to row 0 of its list, so each list shows its rows last first.
    const auto rowsOf = [](QListWidget* list) {
        QVector<listItem_CloudWidget*> rows;
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem* item = list->item(i);
            // A wrong size hint returns an empty list, which then fails the size check of 2 below.
            if (item->sizeHint() != QSize(638, 78))
                return QVector<listItem_CloudWidget*>();
            rows << qobject_cast<listItem_CloudWidget*>(list->itemWidget(item));
        }
        return rows;
    };
    const QVector<listItem_CloudWidget*> personal = rowsOf(chooser.m_list_Personal);
    const QVector<listItem_CloudWidget*> group = rowsOf(chooser.m_list_Group);
    QCOMPARE(personal.size(), 2);
    QCOMPARE(group.size(), 2);
    // Brings the rows back into the order of cases. The personal list shows X then P, the group
    // list G2 then G1, so P is personal[1], G1 is group[1], X is personal[0] and G2 is group[0].
    const QVector<listItem_CloudWidget*> shown = {personal[1], group[1], personal[0], group[0]};
    for (int i = 0; i < shown.size(); ++i) {
        listItem_CloudWidget* row = shown[i];
        QVERIFY(row);
        QCOMPARE(row->size(), QSize(638, 78));
        QCOMPARE(row->GetItemData().m_nKind, cases[i].kind);
        QCOMPARE(row->findChild<QLabel*>(QStringLiteral("label_Title"))->text(), QString::fromLatin1(cases[i].title));
        const QLabel* icon = row->findChild<QLabel*>(QStringLiteral("label_Icon"));
        QVERIFY(icon);
        QVERIFY2(icon->pixmap(Qt::ReturnByValue).toImage() == (cases[i].group ? groupImage : personalImage), cases[i].title);
    }
}

// ---- the group disks ------------------------------------------------------------------

namespace {

// The group's number in the seed below. Appended to the user number it forms the key of the group
// disk, "20230001" + "2001" = "202300012001", which cleanup also spells out.
const qint64 kGroupSpace = 2001;

// The signed-in user with a small personal tree, and a group shared with
// another member.
QString groupSeed()
{
    // The user number and the group number must agree with kGroupSpace and with the keys in
    // cleanup. r.txt holds two bytes and x.txt one, so "(2B)" in a tree can only come from the
    // personal disk.
    return QString::fromUtf8(R"({"sign_in_user": "20230001",
        "users": [{"user_number": "20230001", "username": "zhangsan", "name": "张三", "email": "zs@zel.example",
                   "user_group_number": 1001, "user_type": 1, "cloud": "r.txt=hi"},
                  {"user_number": "20230002", "username": "lisi", "name": "李四", "email": "ls@zel.example",
                   "user_group_number": 1002, "user_type": 1}],
        "groups": [{"group_number": 2001, "group_name": "课题组", "members": ["20230001", "20230002"],
                    "total_space": 1073741824,
                    "cloud": "共享/论文.docx:4096, 共享/数据/a.csv:120, 其它/x.txt=x"}]})");
}

// The choice the group's engine stores in the group's own database.
bool storeGroupStates(const QString& user, const QList<GroupFolderState>& states)
{
    // Gives each call a name of its own, prefs-group-1, prefs-group-2 and so on, so that no store
    // is opened under the name of an earlier one.
    static int opened = 0;
    GroupSyncStore store(SqlStore::qtSqlite(GroupDatabaseFile(QString::number(kGroupSpace)),
                                            QStringLiteral("prefs-group-%1").arg(++opened)));
    if (!store.Open())
        return false;
    store.SetOwnIdentity(user, int(kGroupSpace));
    const bool stored =
        store.states().ReplaceSelection(user, user + QString::number(kGroupSpace), int(kGroupSpace), states);
    // Closed before the result is returned, so the chooser later reads the finished file and no
    // second writer keeps it open.
    store.Close();
    return stored;
}

} // namespace

ZelSelectStorageWidget* TestUiPrefs::openGroupTree(ZelSettingWidget& w, const QString& groupNumber,
                                                   const std::function<void()>& beforeNext)
{
    ZelSelectStorageWidget* chooser = openChooser(w);
    // The personal listing runs first; the group list arrives beside it.
    if (!QTest::qWaitFor([chooser] { return !chooser->IsQueryRunning() && chooser->m_list_Group->count() > 0; }))
        return nullptr;
    // Leads from the folder page back to the disk page, which must be index 0; a null result tells
    // the caller that this step failed.
    chooser->m_btn_Pre->click();
    if (chooser->m_stack->currentIndex() != 0)
        return nullptr;
    QListWidget* list = chooser->m_list_Group;
    for (int i = 0; i < list->count(); ++i) {
        const auto* row = qobject_cast<listItem_CloudWidget*>(list->itemWidget(list->item(i)));
        // Clicks the row by emitting the list's signal, which selects the disk without needing a
        // mouse position.
        if (row && row->GetItemData().m_strGroupNumber == groupNumber)
            emit list->itemClicked(list->item(i));
    }
    // The personal tree is still shown at this point. Clearing it first means that the wait below
    // for a non-empty tree can be ended only by the newly fetched one.
    chooser->m_tree->clear();
    // Runs when the personal chain has ended and the group's has not begun. Faults armed here meet
    // the group's requests only, and counts taken here leave the personal ones out.
    if (beforeNext)
        beforeNext();
    chooser->m_btn_Next->click();
    if (!QTest::qWaitFor([chooser] { return chooser->m_tree->topLevelItemCount() > 0 && chooser->IsCountReady(); }))
        return nullptr;
    return chooser;
}

void TestUiPrefs::chooserGroupTreeShowsStoredStates()
{
    DevService svc;
    QVERIFY2(startService(svc, groupSeed()), qPrintable(svc.errorString()));
    MyDatabase* db = MyDatabase::instance();
    const QString user = db->GetUserNum();
    const QString key = user + QString::number(kGroupSpace);
    const auto number = [&svc](const char* path) {
        return QString::number(svc.model().numberOf(kGroupSpace, QString::fromUtf8(path)));
    };
    // 共享 and everything below it was chosen earlier; 其它 was not.
    QVERIFY(storeGroupStates(user, {{number("共享"), 1, 2}, {number("共享"), 2, 2},
                                    {number("共享/数据"), 1, 2}, {number("共享/数据"), 2, 2}}));
    ZelSettingWidget w;
    ZelSelectStorageWidget* chooser = openChooser(w);
    // One row per group; "上一步" leads to them.
    QTRY_COMPARE(chooser->m_list_Group->count(), 1);
    QVERIFY(!chooser->m_btn_Pre->isHidden());
    const auto* row = qobject_cast<listItem_CloudWidget*>(chooser->m_list_Group->itemWidget(chooser->m_list_Group->item(0)));
    QVERIFY(row);
    QCOMPARE(row->GetItemData().m_nKind, 1);
    QCOMPARE(row->GetItemData().m_strTitle, QStringLiteral("课题组"));
    QCOMPARE(row->GetItemData().m_strGroupNumber, QStringLiteral("2001"));
    QCOMPARE(row->GetItemData().m_strLocation, db->GetRootFolder() + QStringLiteral("/课题组"));
    closeBoxes(chooser);

    QVERIFY(openGroupTree(w, QStringLiteral("2001")) == chooser);
    QCOMPARE(chooser->DiskKey(), key);
    // The group's root request names the group by its own number.
    const DevRequest root = svc.faults().lastRequest(QStringLiteral("folder/content_new"));
    QCOMPARE(root.queryValue(QStringLiteral("group_number")), QStringLiteral("2001"));
    QCOMPARE(root.queryValue(QStringLiteral("disk_type")), QStringLiteral("cloud"));
    QCOMPARE(chooser->m_label_Caption->text(), QStringLiteral("同步 群盘课题组 中的所有文件和文件夹"));
    QCOMPARE(chooser->m_edit_Location->text().isEmpty(), false);
    QTreeWidget* tree = chooser->m_tree;
    const QStringList texts = treeTexts(tree);
    QVERIFY2(itemStartingWith(tree, QStringLiteral("共享 (")), qPrintable(texts.join('|')));
    QCOMPARE(itemStartingWith(tree, QStringLiteral("共享 ("))->checkState(0), Qt::Checked);
    QCOMPARE(itemStartingWith(tree, QStringLiteral("数据 ("))->checkState(0), Qt::Checked);
    QCOMPARE(itemStartingWith(tree, QStringLiteral("其它 ("))->checkState(0), Qt::Unchecked);
    // The personal folders are not part of the group's tree.
    QVERIFY2(!texts.join('|').contains(QStringLiteral("(2B)")), qPrintable(texts.join('|')));
    // The group's listing is released too.
    const QString searchNumber = db->Listing()->GroupSearchNumber(key);
    QVERIFY(!searchNumber.isEmpty());
    const auto released = [&svc, &searchNumber] {
        // Looks for the group's search number among all releases, because the personal listings
        // were released through the same request and a mere count could not tell them apart.
        for (const DevRequest& r : svc.faults().requests(QStringLiteral("folder/content_file/delete")))
            if (r.queryValue(QStringLiteral("search_file_number")) == searchNumber)
                return true;
        return false;
    };
    QTRY_VERIFY(released());

    // The personal row leads back to the personal tree.
    chooser->m_btn_Pre->click();
    emit chooser->m_list_Personal->itemClicked(chooser->m_list_Personal->item(0));
    // The key changes to the personal "0" with the click on the row, before "下一步" fetches
    // anything.
    QCOMPARE(chooser->DiskKey(), QStringLiteral("0"));
    chooser->m_tree->clear();
    chooser->m_btn_Next->click();
    QTRY_VERIFY(tree->topLevelItemCount() > 0);
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("根目录下的文件 (2B)"));
    QVERIFY(chooser->m_label_Caption->text().endsWith(QStringLiteral("的Zel云盘 中的所有文件和文件夹")));
    QVERIFY(boxTexts(chooser).isEmpty());
}

void TestUiPrefs::chooserGroupConfirm()
{
    DevService svc;
    QVERIFY2(startService(svc, groupSeed()), qPrintable(svc.errorString()));
    MyDatabase* db = MyDatabase::instance();
    const QString user = db->GetUserNum();
    const QString key = user + QString::number(kGroupSpace);
    ZelSettingWidget w;
    ZelSelectStorageWidget* chooser = openGroupTree(w, QStringLiteral("2001"));
    QVERIFY(chooser);
    QSignalSpy chosen(chooser, &ZelSelectStorageWidget::Sync_Group_Files1);
    QSignalSpy personal(chooser, &ZelSelectStorageWidget::SyncFiles1);

    // No change: nothing is handed on and the group's mark is cleared again.
    chooser->m_btn_Confirm->click();
    QTRY_VERIFY(!chooser->isVisible());
    QCOMPARE(chosen.count(), 0);
    QVERIFY(!db->IsFileInDownLoad(key));
    // Confirming without a change does not even store the folders as unticked: the group still has
    // no states.
    QVERIFY(db->GetGroupFolderStates(key).isEmpty());

    // 其它 newly ticked: its state, its file queued for the group, the signal
    // with the group's own number.
    QVERIFY(openGroupTree(w, QStringLiteral("2001")));
    itemStartingWith(chooser->m_tree, QStringLiteral("其它 ("))->setCheckState(0, Qt::Checked);
    QTRY_VERIFY(chooser->IsCountReady());
    chooser->m_btn_Confirm->click();
    QTRY_COMPARE(chosen.count(), 1);
    QCOMPARE(chosen.first(), (QList<QVariant>{user, QStringLiteral("2001")}));
    QCOMPARE(personal.count(), 0);
    QVERIFY(db->IsFileInDownLoad(key));
    QVERIFY(!db->IsFileInDownLoad(QStringLiteral("0")));
    const QString other = QString::number(svc.model().numberOf(kGroupSpace, QStringLiteral("其它")));
    // Maps a folder and its scope to the stored state. The lookups use -1 as default, so a missing
    // entry cannot be mistaken for the state 0 that the unticked 共享 must have.
    QMap<QPair<QString, int>, int> states;
    for (const FolderStateEntry& e : db->GetGroupFolderStates(key))
        states.insert({e.m_strFolderId, e.m_nScope}, e.m_nState);
    QCOMPARE(states.value({other, 1}, -1), 2);
    QCOMPARE(states.value({other, 2}, -1), 2);
    QCOMPARE(states.value({QString::number(svc.model().numberOf(kGroupSpace, QStringLiteral("共享"))), 1}, -1), 0);
    QCOMPARE(db->GetFolderStateByType(other, 1, 1, key), 3);
    // The personal choice is not touched.
    QCOMPARE(db->GetFolderStateByType(other, 1, 1, QStringLiteral("0")), 0);
    // Taking the queue also empties it, which the second call below confirms. The files must be
    // collected from this one result.
    const DownFileMap queue = db->TakeGroupDownFileMap(key);
    QStringList queued;
    for (const QVector<CloudFileInfo>& files : queue)
        for (const CloudFileInfo& f : files)
            queued << f.m_strNumber;
    QCOMPARE(queued, QStringList{QString::number(svc.model().numberOf(kGroupSpace, QStringLiteral("其它/x.txt")))});
    QVERIFY(db->TakeGroupDownFileMap(key).isEmpty());

    // While that choice is applied the group's tree is not fetched again.
    ZelSelectStorageWidget* again = openChooser(w);
    QTRY_VERIFY(!again->IsQueryRunning() && again->m_list_Group->count() > 0);
    again->m_btn_Pre->click();
    emit again->m_list_Group->itemClicked(again->m_list_Group->item(0));
    // Counted after the personal listing is done. The refused "下一步" must leave it unchanged, which
    // shows that the check comes before any request.
    const int roots = svc.faults().count(QStringLiteral("folder/content_new"));
    again->m_btn_Next->click();
    QTRY_VERIFY(boxTexts(again).contains(QStringLiteral("该群盘有文件同步中，请稍后再试")));
    QCOMPARE(svc.faults().count(QStringLiteral("folder/content_new")), roots);
    closeBoxes(again);
}

void TestUiPrefs::chooserGroupChainRetries_data()
{
    QTest::addColumn<int>("tokenRefusals"); // of the group's root request
    QTest::addColumn<int>("notReady");      // answers "not ready" of the group's listing
    QTest::addColumn<int>("code");
    QTest::newRow("token refused twice") << 2 << 0 << 203;
    QTest::newRow("listing not ready (203)") << 0 << 3 << 203;
    QTest::newRow("listing not ready (4017)") << 0 << 2 << 4017;
}

void TestUiPrefs::chooserGroupChainRetries()
{
    QFETCH(int, tokenRefusals);
    QFETCH(int, notReady);
    QFETCH(int, code);
    DevService svc;
    QVERIFY2(startService(svc, groupSeed()), qPrintable(svc.errorString()));
    ZelSettingWidget w;
    QSignalSpy refresh(&w, &ZelSettingWidget::sig_FromReSelectToMyWindow);
    int roots = 0;
    int listings = 0;
    ZelSelectStorageWidget* chooser = openGroupTree(w, QStringLiteral("2001"), [&] {
        // Armed once the personal tree is read: only the group's chain meets them.
        roots = svc.faults().count(QStringLiteral("folder/content_new"));
        listings = svc.faults().count(QStringLiteral("folder/content_file/get"));
        refresh.clear();
        if (tokenRefusals > 0)
            svc.faults().forceStatus(QStringLiteral("folder/content_new"), 401, tokenRefusals);
        if (notReady > 0)
            svc.model().setListingNotReady(notReady, code, 1);
    });
    // The tree stands after the retries, each request asked again as often.
    QVERIFY(chooser);
    QVERIFY(itemStartingWith(chooser->m_tree, QStringLiteral("共享 (")));
    // For "token refused twice" this is 1 + 2 = 3 root requests with one fetch; for the first "not
    // ready" row it is one root request with 1 + 3 = 4 fetches.
    QCOMPARE(svc.faults().count(QStringLiteral("folder/content_new")) - roots, 1 + tokenRefusals);
    QCOMPARE(svc.faults().count(QStringLiteral("folder/content_file/get")) - listings, 1 + notReady);
    // One request for a new token per refusal, and none for a listing that is merely not ready.
    QCOMPARE(refresh.count(), tokenRefusals);
    QVERIFY(boxTexts(chooser).isEmpty());
}

void TestUiPrefs::chooserReopenedDropsGroupReplies()
{
    DevService svc;
    QVERIFY2(startService(svc, groupSeed()), qPrintable(svc.errorString()));
    ZelSettingWidget w;
    ZelSelectStorageWidget* chooser = openChooser(w);
    QTRY_VERIFY(!chooser->IsQueryRunning() && chooser->m_list_Group->count() > 0);
    chooser->m_btn_Pre->click();
    emit chooser->m_list_Group->itemClicked(chooser->m_list_Group->item(0));
    // The group's listing is held by the service while the user opens the
    // chooser anew: its late answer must not join the personal listing.
    const int listings = svc.faults().count(QStringLiteral("folder/content_file/get"));
    svc.faults().stall(QStringLiteral("folder/content_file/get"), -1, 1);
    chooser->m_btn_Next->click();
    // Makes sure the held request has reached the service before the chooser is opened anew.
    // Otherwise the chain might end before it was sent, and no late answer would exist.
    QTRY_COMPARE(svc.faults().count(QStringLiteral("folder/content_file/get")), listings + 1);
    openChooser(w);
    svc.faults().releaseStalls();
    QTRY_VERIFY(chooser->m_tree->topLevelItemCount() > 0 && !chooser->IsQueryRunning());
    // The held fetch of the group plus the two of the new personal listing. A fourth would mean
    // that the ended chain went on.
    QTRY_COMPARE(svc.faults().count(QStringLiteral("folder/content_file/get")), listings + 3);
    QCOMPARE(chooser->DiskKey(), QStringLiteral("0"));
    const QStringList texts = treeTexts(chooser->m_tree);
    QVERIFY2(!texts.join('|').contains(QStringLiteral("共享")), qPrintable(texts.join('|')));
    QCOMPARE(chooser->m_tree->topLevelItem(0)->text(0), QStringLiteral("根目录下的文件 (2B)"));
    QVERIFY(boxTexts(chooser).isEmpty());
    // The late answer changed nothing: no group tree, no further request of
    // the ended chain (its listing is not released, only the personal ones).
    const QString key = MyDatabase::instance()->GetUserNum() + QString::number(kGroupSpace);
    // Two personal listings from each of the two openings. A release of the group's listing would
    // be a fifth.
    QTRY_COMPARE(svc.faults().count(QStringLiteral("folder/content_file/delete")), 4);
    QVERIFY(MyDatabase::instance()->CloudFolders(key).isEmpty());
}

void TestUiPrefs::chooserRefusesHostileGroups()
{
    DevService svc;
    QVERIFY2(startService(svc, groupSeed()), qPrintable(svc.errorString()));
    // Four of the five entries must be dropped: a name of only dots, a name with slashes, a number
    // with slashes and a negative number. The group's name becomes part of its folder's path below
    // the root, and its number part of its database's name, so neither may lead elsewhere. The
    // last entry is well formed and must stay, so one bad entry does not discard the whole reply.
    const QByteArray body(R"({"status_code": 200, "entity": {"datas": [
        {"group_name": "..", "group_number": "3001"},
        {"group_name": "a/../../b", "group_number": "3002"},
        {"group_name": "好名字", "group_number": "30/../../1"},
        {"group_name": "好名字", "group_number": "-3004"},
        {"group_name": "课题组", "group_number": "2001"}]}})");
    svc.faults().forceRaw(QStringLiteral("groups"), body, 200, 1);
    ZelSettingWidget w;
    ZelSelectStorageWidget* chooser = openChooser(w);
    // The list is filled at once from the whole reply.
    QTRY_VERIFY(chooser->m_list_Group->count() > 0);
    QCOMPARE(chooser->m_list_Group->count(), 1);
    const auto* row = qobject_cast<listItem_CloudWidget*>(chooser->m_list_Group->itemWidget(chooser->m_list_Group->item(0)));
    QCOMPARE(row->GetItemData().m_strGroupNumber, QStringLiteral("2001"));
    // The stored group list must be filtered like the rows shown, since other code reads the
    // groups from there.
    QVERIFY(MyDatabase::instance()->Listing()->Groups().size() == 1);
}

// Supplies main with a QApplication, which the widgets need. The generated moc file is included
// after it because the classes with Q_OBJECT are declared in this source file and not in a header.
QTEST_MAIN(TestUiPrefs)
#include "TestUiPrefs.moc"
