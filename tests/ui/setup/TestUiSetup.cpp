// The first-run wizard, the choice of the local location, the sync-folder
// chooser and the file-history window (offscreen). The chooser reads a small
// cloud tree put into the store; the history window runs against the dev
// service through the main window.

#include "fixtures/StoreQueries.h"
#include "../UiTestFolders.h"
#include "../UiTestTexts.h"
#include "core/CloudFileInfo.h"
#include "core/FormatSize.h"
#include "core/GlobalData.h"
#include "ui/common/UiState.h"
#include "core/UserVisibleItemData.h"
#include "core/ZelConfig.h"
#include "core/ZelMetaTypes.h"
#include "platform/DesktopOpener.h"
#include "platform/FolderAccess.h"
#include "platform/FreeSpace.h"
#include "store/MyDatabase.h"
#include "ui/main/myWindow.h"
#include "ui/setup/CloudFolderTree.h"
#include "ui/setup/SetupLooks.h"
#include "ui/setup/FolderPicker.h"
#include "ui/setup/ListItem_FileHistoryWidget.h"
#include "ui/setup/ZelFileHistoryWidget.h"
#include "ui/setup/ZelSelectSyncWidget.h"
#include "ui/setup/qLoginWidget.h"

#include "DevContent.h"
#include "DevService.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <memory>

namespace {

// Account number that the fixture signs in with. The SQL helpers below bind it together with
// kGroup, so rows of another account never enter their results, and cleanup() deletes by it.
const char* const kUser = "51000001";
const int kGroup = 7;
// The display name becomes part of the cloud folder's name, root + "/张三的Zel云盘". Several expected
// paths and box texts spell that folder out, so they have to change together with this value.
const char* const kName = "张三";

// One item of a cloud listing: type, name, number, parent number, ancestors'
// numbers ("/" in the root), bytes.
struct Node
{
    const char* type;
    const char* name;
    // Unique within a tree: loadTree() derives the listing key from it as "A" + number, so folder
    // 14 is stored under "A14".
    const char* number;
    const char* parent;
    // Runs from the outermost folder down to the direct parent. b.bin lies in B (12) inside A
    // (11), hence "/11/12", whose last part repeats the parent number.
    const char* ancestors;
    // Stays 0 for folders in kTree. The sizes shown beside folder names are therefore sums of the
    // files below them, not values taken from the listing.
    qint64 bytes;
};

// 1.5 × 1073741824 bytes. The half makes a lost fraction visible: a size cut to whole units would
// not read "1.5GB".
const qint64 kOneAndHalfGiB = 1610612736;

// r.txt in the root; A holds a.txt and the folders B (a 1.5 GiB file) and C
// (empty); D holds d.txt.
const QList<Node> kTree = {
    {"file", "r.txt", "101", "0", "/", 40},
    {"folder", "A", "11", "0", "/", 0},
    {"file", "a.txt", "102", "11", "/11", 1000},
    {"folder", "B", "12", "11", "/11", 0},
    {"file", "b.bin", "103", "12", "/11/12", kOneAndHalfGiB},
    {"folder", "C", "13", "11", "/11", 0},
    {"folder", "D", "14", "0", "/", 0},
    {"file", "d.txt", "104", "14", "/14", 2048},
};

// Replaces the cloud listing in the store with the given nodes and builds the folder tree from it.
// init() runs this before every test, so a test may alter or drop the listing without affecting
// the next one.
void loadTree(const QList<Node>& nodes)
{
    MyDatabase* db = MyDatabase::instance();
    // The reset comes first so that folders added by an earlier test do not stay beside the new
    // nodes.
    db->ResetFolderListing();
    QList<CloudFileInfo> items;
    for (const Node& n : nodes) {
        CloudFileInfo c;
        c.m_strType = QString::fromLatin1(n.type);
        c.m_strName = QString::fromUtf8(n.name);
        c.m_strNumber = QString::fromLatin1(n.number);
        c.m_strParentNumber = QString::fromLatin1(n.parent);
        c.m_strParentPathNumber = QString::fromLatin1(n.ancestors);
        c.m_strDiskType = QStringLiteral("cloud");
        c.m_nBytes = n.bytes;
        c.m_nVersion = 1;
        c.m_strUserNum = QString::fromLatin1(kUser);
        c.m_nGroupNum = kGroup;
        // Key format that chooserLeavesOutUnsafeFolderNames relies on when it looks up "A14" and
        // adds folders of its own.
        c.m_strKey = QStringLiteral("A") + c.m_strNumber;
        items.append(c);
    }
    db->Listing()->AddListing(QString::fromLatin1(kUser), kGroup, 1, items);
    // Both listings are marked as read, although every item put in here has the disk type "cloud".
    db->SetListingRead(CloudListing::Cloud);
    db->SetListingRead(CloudListing::Backup);
    // Runs last, because the items have to be in the listing before the tree can be built from the
    // root id "0".
    db->BuildFolderTree(QStringLiteral("0"));
}

// Flattens the tree into one string per item, parents before their children, with one hyphen per
// ancestor. The loose-files item of B, which lies in A, gives "--" before its text, so a single
// list comparison checks order, nesting and labels together.
QStringList itemTexts(QTreeWidget* tree)
{
    QStringList texts;
    // The iterator walks collapsed branches too, so nothing has to be expanded first.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        QString indent;
        for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent())
            indent += QLatin1Char('-');
        texts << indent + (*it)->text(0);
    }
    return texts;
}

// Returns the first item whose text in column 0 matches exactly, or nullptr. The text includes the
// size, as in "D (2.0KB)", so a change in kTree or in the size format also changes the strings
// that callers pass. Most callers use the result without a null check.
QTreeWidgetItem* itemByText(QTreeWidget* tree, const QString& text)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if ((*it)->text(0) == text)
            return *it;
    }
    return nullptr;
}

// (folder id, scope) -> stored tick state of the user's sync-folder rows.
QMap<QPair<QString, int>, int> storedStates()
{
    const QList<QVariantList> rows = StoreQueries::rows(
        MyDatabase::instance()->Runner(), QStringLiteral("select folder_Id, scope, visible from TPersonalSyncFolderState where user_number = ? and "
                       "group_number = ?"),
        {QString::fromLatin1(kUser), kGroup});
    // Keyed by folder and scope because one folder has several rows: in the expected data scope 1
    // is the folder itself, 2 its loose files and 3 the loose files of the root.
    QMap<QPair<QString, int>, int> states;
    // A later row with the same folder and scope would replace the earlier one, so the map shows
    // final states and not the number of rows.
    for (const QVariantList& row : rows)
        states.insert(qMakePair(row.at(0).toString(), row.at(1).toInt()), row.at(2).toInt());
    return states;
}

// Folder id to stored path for the test account. The map holds one path per id, and a second row
// for the same id would replace the first.
QMap<QString, QString> storedIdPaths()
{
    const QList<QVariantList> rows = StoreQueries::rows(
        MyDatabase::instance()->Runner(), QStringLiteral("select folder_id, path from TSync_Folder_IdPath_Map where user_number = ? and group_number = ?"),
        {QString::fromLatin1(kUser), kGroup});
    QMap<QString, QString> map;
    for (const QVariantList& row : rows)
        map.insert(row.at(0).toString(), row.at(1).toString());
    return map;
}

// Names of the files queued for download. The query sorts them, so tests can compare with a fixed
// list whatever the order of insertion, and a name queued twice would appear twice.
QStringList storedDownloads()
{
    const QList<QVariantList> rows = StoreQueries::rows(
        MyDatabase::instance()->Runner(), QStringLiteral("select name from TDownFiles where user_number = ? and group_number = ? order by name"),
        {QString::fromLatin1(kUser), kGroup});
    QStringList names;
    for (const QVariantList& row : rows)
        names << row.at(0).toString();
    return names;
}

// Gives -1 when ReadInitState() finds nothing to read. The tests use -1 as "no choice stored yet"
// and expect 1 after a confirmed choice.
int storedInitState()
{
    int code = -1;
    if (!MyDatabase::instance()->ReadInitState(code, QString::fromLatin1(kUser), kGroup))
        return -1;
    return code;
}

// Finds descendants at any depth by object name and keeps those on screen. Boxes that were
// answered but not yet deleted are still children of their parent, and the visibility test keeps
// them out of the count.
template <typename T>
QList<T*> visibleChildren(QWidget* parent, const QString& name)
{
    QList<T*> found;
    for (T* w : parent->findChildren<T*>(name)) {
        if (w->isVisible())
            found << w;
    }
    return found;
}

// Compares the complete button text and returns nullptr if none matches. Callers click the result
// directly, so a changed label in a box ends the test there.
QAbstractButton* buttonWithText(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Deletes all message boxes below the parent at once. Tests call it between two steps that open a
// box of the same name, so that the next search finds only the new one.
void closeBoxes(QWidget* parent)
{
    for (QMessageBox* box : parent->findChildren<QMessageBox*>())
        box->deleteLater();
    // deleteLater() only posts an event. Asking for the DeferredDelete type by name makes Qt
    // handle it here, without returning to the event loop. The null receiver means pending
    // deletions of other objects are carried out as well.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

// Drives the real widgets against a store in a temporary folder, with the folder dialog, the
// desktop opener and the free-space measurement replaced by handlers. Tests queue dialog answers
// in m_picks and set m_freeBytes, then click and compare the widgets, the recorded calls and the
// stored rows. The store, GlobalData, ZelConfig and the handlers are process-wide, so init() and
// cleanup() must bring them back to a known state around each test.
class TestUiSetup : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before all tests. init() and cleanup() run around every test
    // function, and for data-driven tests around every data row.
    void initTestCase();
    void init();
    void cleanup();

    // First-run wizard.
    void wizardResetCreatesWritableDefaultRoot();
    void wizardTutorialNavigation();
    void wizardCloseSignalsOnlyOnLocationPage();
    void wizardDrag_data();
    void wizardDrag();
    void wizardChangeLocationLink();

    // Choice of the local location.
    void locationCommitWritesAccountAndOpensChooser();
    void locationExistingNonEmptyFolderKeepsItsContent();
    void locationInUseOverlay();
    void locationNotUsableIsRefused_data();
    void locationNotUsableIsRefused();
    void locationSecondCommitReusesChooser();
    void locationChooserCancelReturnsToLocation();

    // Sync-folder chooser.
    void chooserTreeAndSizes();
    void chooserLongLocationElidedInTheMiddle();
    void chooserStoresLooseFilesOfOneFolder();
    void chooserConfirmWithin50msIgnored();
    void chooserFreeSpaceBoundary_data();
    void chooserFreeSpaceBoundary();
    void chooserShortageAsksOnceThenNotifies();
    void chooserCancelKeepsStoredState();
    void chooserEarlyReturnsClearInProgressMark();
    void chooserUnticksClearSelectAll();
    void chooserLeavesOutUnsafeFolderNames();
    void chooserWithoutListingSaysSo();

    // File history against the dev service.
    void historyMarksAndMenu();

    void chooserSizeTexts_data();
    void chooserSizeTexts();
    void formatSizeFractions_data();
    void formatSizeFractions();

    void screenshots();

private:
    void signInLocal();
    // The handler reads m_freeBytes when it is called, so a test can change the value at any
    // moment without installing it again. The value -2 asks the real disk, which leaves -1 free to
    // stand for a failed measurement.
    void installFreeSpace()
    {
        FreeSpace::setHandler([this](const QString& folder) {
            return m_freeBytes == -2 ? QStorageInfo(folder).bytesAvailable() : m_freeBytes;
        });
    }
    // Queues one answer for the folder dialog. Each opening uses up one entry, and an opening with
    // nothing queued counts as cancelled.
    void pick(const QString& folder) { m_picks.append(folder); }
    ZelSelectSyncWidget* confirmableChooser(qLoginWidget& wizard);
    // Needed after each change of ticks, because the size is counted with a delay and a
    // confirmation before that is ignored. A time-out marks the test as failed but returns only
    // from this helper.
    void waitCount(ZelSelectSyncWidget* chooser) { QTRY_VERIFY(chooser->IsCountReady()); }
    // Ticks the item with the text and waits until the choice is counted.
    void tick(ZelSelectSyncWidget* chooser, const QString& text)
    {
        // The text must contain the size as shown, for example "D (2.0KB)".
        QTreeWidgetItem* item = itemByText(chooser->findChild<QTreeWidget*>(QStringLiteral("m_tree")), text);
        QVERIFY2(item, qPrintable(text));
        item->setCheckState(0, Qt::Checked);
        // On return SelectedSize() covers the new tick and the confirm button is accepted.
        waitCount(chooser);
    }

    // Holds everything the tests create on disk, apart from the separate target folder of the
    // download test. It is removed together with the fixture.
    QTemporaryDir m_home;
    // The root folder, not the cloud folder, which lies one level below it and carries the user's
    // name.
    QString m_defaultRoot;
    // Addresses the program asked the desktop to open, in order. They are only recorded, so no
    // browser or file manager starts.
    QList<QUrl> m_opened;
    QStringList m_picks;         // answers of the folder dialog, in order ("" cancels)
    QStringList m_pickCaptions;  // captions the dialog was opened with
    qint64 m_freeBytes = -2;     // -2: measure the disk
};

void TestUiSetup::initTestCase()
{
    // Qt needs custom types registered before queued signals can carry them, so this precedes the
    // creation of any widget.
    registerZelMetaTypes();
    QVERIFY(m_home.isValid());
    // Redirects the program's folders before the first use of MyDatabase further down in this
    // function.
    pointFoldersAt(m_home.path());
    QDir().mkpath(m_home.path() + QStringLiteral("/Documents"));
    QDir().mkpath(m_home.path() + QStringLiteral("/program"));
    m_defaultRoot = m_home.path() + QStringLiteral("/roots/ZelCloud");
    // The wizard proposes this path as its default location. wizardResetCreatesWritableDefaultRoot
    // changes the override for a moment and puts it back.
    ZelConfig::setOverride(QStringLiteral("cloud_root"), m_defaultRoot);
    DesktopOpener::setHandler([this](const QUrl& url) {
        m_opened.append(url);
        return true;
    });
    FolderPicker::setHandler([this](QWidget*, const QString& caption, const QString&) {
        // The caption is recorded before the answer is chosen, so a cancelled dialog can be
        // checked as well.
        m_pickCaptions.append(caption);
        // An empty string is what a cancelled dialog returns. Tests that queue nothing therefore
        // exercise the cancel path.
        return m_picks.isEmpty() ? QString() : m_picks.takeFirst();
    });
    installFreeSpace();
    QVERIFY(MyDatabase::instance()->IsDbUsable());
    QVERIFY(MyDatabase::instance()->InitSchema());
}

void TestUiSetup::init()
{
    m_opened.clear();
    m_picks.clear();
    m_pickCaptions.clear();
    m_freeBytes = -2;
    // Signs in again before every test, which also repairs the account after
    // chooserEarlyReturnsClearInProgressMark has replaced it with one without a number.
    signInLocal();
    loadTree(kTree);
}

void TestUiSetup::cleanup()
{
    // chooserFreeSpaceBoundary installs a handler that refers to a local list of the test. It has
    // to be replaced before anything measures free space again.
    installFreeSpace();
    MyDatabase* db = MyDatabase::instance();
    db->DeleteUserRows(QString::fromLatin1(kUser));
    // The second account that locationInUseOverlay stores. Left behind, its row would claim the
    // default cloud folder and bring up the overlay in later wizard tests.
    db->DeleteUserRows(QStringLiteral("51000002"));
    // A confirmed choice leaves the mark "0" set. Without clearing it, the next confirmation would
    // be turned away with "有文件同步中，请稍后再试".
    db->SetFileInDownLoad(QStringLiteral("0"), false);
    GlobalData::instance()->m_b_FirstLogin = false;
    // Removes every root created during the test, so the next wizard finds neither an existing
    // cloud folder nor a leftover default root.
    QDir(m_home.path() + QStringLiteral("/roots")).removeRecursively();
}

void TestUiSetup::signInLocal()
{
    MyDatabase* db = MyDatabase::instance();
    db->SetSignedInUser(QString::fromLatin1(kUser), QStringLiteral("zhang.san"), QString::fromUtf8(kName), QString(),
                        QStringLiteral("zs@example.invalid"), QStringLiteral("access-1"), QStringLiteral("refresh-1"),
                        kGroup, 1);
    // Starts without a chosen root. Tests that open the chooser without going through the wizard
    // call SetUserFolders() themselves.
    db->SetUserFolders(QString());
}

// A wizard committed on its default root, its chooser counted and ready.
ZelSelectSyncWidget* TestUiSetup::confirmableChooser(qLoginWidget& wizard)
{
    wizard.InitFirstPage();
    wizard.StartGuide(QString::fromLatin1(kUser));
    // click() also works while the wizard is hidden, so callers may show it before or after this
    // step.
    wizard.findChild<QPushButton*>(QStringLiteral("m_btn_Next1"))->click();
    ZelSelectSyncWidget* chooser = wizard.SelectSyncWidget();
    // The null check comes first, since a refused location leaves no chooser to wait for. Callers
    // get nullptr both in that case and when counting takes longer than five seconds, and must
    // check for it.
    if (chooser && !QTest::qWaitFor([chooser] { return chooser->IsCountReady(); }, 5000))
        return nullptr;
    return chooser;
}

// ---- first-run wizard -------------------------------------------------------------

void TestUiSetup::wizardResetCreatesWritableDefaultRoot()
{
    QVERIFY(!QFileInfo::exists(m_defaultRoot));
    // Doubled slashes go in so that the comparison with m_defaultRoot below shows that the
    // proposed path was cleaned.
    ZelConfig::setOverride(QStringLiteral("cloud_root"), m_home.path() + QStringLiteral("//roots//ZelCloud"));
    qLoginWidget wizard;
    // Restored directly after construction, when the wizard has already taken its path. A failing
    // check below leaves the function at once and would otherwise pass the doubled slashes on to
    // later tests.
    ZelConfig::setOverride(QStringLiteral("cloud_root"), m_defaultRoot);
    // Created at construction, shown with single slashes, writable, and not
    // in the program's folder.
    QVERIFY(QFileInfo(m_defaultRoot).isDir());
    QCOMPARE(wizard.ProposedLocation(), m_defaultRoot);
    // The folder must accept new subfolders, since the cloud folder is created inside it.
    QVERIFY(FolderAccess::canHoldFolders(m_defaultRoot));
    QVERIFY(!wizard.ProposedLocation().startsWith(QCoreApplication::applicationDirPath()));
    QCOMPARE(wizard.CurrentPage(), 0);
    QCOMPARE(wizard.size(), QSize(740, 700));
    QVERIFY(wizard.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(UiState::instance()->m_vec_Windows.contains(&wizard));

    // A visible wizard started again keeps its label and only switches page.
    wizard.show();
    // ProposedLocation() reflects the label's text, so writing to the label stands for a location
    // the user picked.
    wizard.findChild<QLabel*>(QStringLiteral("m_label_Location"))->setText(QStringLiteral("/elsewhere"));
    wizard.StartGuide(QString::fromLatin1(kUser));
    QCOMPARE(wizard.ProposedLocation(), QStringLiteral("/elsewhere"));
    QCOMPARE(wizard.CurrentPage(), 1);
}

void TestUiSetup::wizardTutorialNavigation()
{
    qLoginWidget wizard;
    wizard.show();
    auto* pages = wizard.findChild<QStackedWidget*>(QStringLiteral("m_stacked_Pages"));
    auto* back2 = wizard.findChild<QPushButton*>(QStringLiteral("m_btn_Back2"));
    auto* mobile = wizard.findChild<QPushButton*>(QStringLiteral("m_btn_GetMobileApp"));
    auto* next2 = wizard.findChild<QPushButton*>(QStringLiteral("m_btn_Next2"));
    auto* back3 = wizard.findChild<QPushButton*>(QStringLiteral("m_btn_Back3"));
    auto* guide = wizard.findChild<QLabel*>(QStringLiteral("m_label_Guide"));
    const QImage first = QPixmap(QStringLiteral(":/Image/guide4.png")).toImage();
    const QImage second = QPixmap(QStringLiteral(":/Image/guide7.png")).toImage();
    QVERIFY(!first.isNull() && !second.isNull());

    // The help entry on a hidden wizard: the first tutorial picture.
    wizard.ShowGuidePage();
    // One row of the walk through the tutorial: the button to press and the complete state
    // expected afterwards.
    struct Step
    {
        // Null in the first row, which checks the state left by ShowGuidePage() before any click.
        QPushButton* click;
        int stackIndex;
        // CurrentPage() does not follow the stack index: the second tutorial picture and the
        // finish page both report 5, and the first picture reports 2.
        int page;
        // Whether the back button and the mobile-app button are shown. Both belong to the second
        // picture.
        bool extras;
        bool secondPicture;
    };
    // Forward to the second picture and the finish page, then back to the first picture. The last
    // row presses back once more on the first picture and expects no change.
    const QList<Step> steps = {
        {nullptr, 1, 2, false, false}, {next2, 1, 5, true, true}, {next2, 2, 5, true, true},
        {back3, 1, 5, true, true},     {back2, 1, 2, false, false}, {back2, 1, 2, false, false},
    };
    int n = 0;
    for (const Step& step : steps) {
        if (step.click)
            QTest::mouseClick(step.click, Qt::LeftButton);
        // Puts the row's index into the failure message, since all rows share the same four
        // checks.
        const QByteArray where = "step " + QByteArray::number(n++);
        QVERIFY2(pages->currentIndex() == step.stackIndex, where.constData());
        QVERIFY2(wizard.CurrentPage() == step.page, where.constData());
        // isHidden() asks for the widget's own state, while isVisible() would also be false when
        // its page is not the current one. On the finish page the buttons are covered but still
        // count as shown.
        QVERIFY2(!back2->isHidden() == step.extras && !mobile->isHidden() == step.extras, where.constData());
        // Compares pixels, because the label gives no name for the picture it displays.
        QVERIFY2(guide->pixmap(Qt::ReturnByValue).toImage() == (step.secondPicture ? second : first), where.constData());
    }

    // "获取移动应用" opens the download page; the wizard stays.
    QTest::mouseClick(next2, Qt::LeftButton);
    QTest::mouseClick(mobile, Qt::LeftButton);
    QCOMPARE(m_opened, QList<QUrl>{QUrl(Web_Site() + QStringLiteral("/download"))});
    QVERIFY(wizard.isVisible());

    // The finish page opens the cloud folder and hides the wizard.
    MyDatabase::instance()->SetUserFolders(m_defaultRoot);
    QTest::mouseClick(next2, Qt::LeftButton);
    QTest::mouseClick(wizard.findChild<QPushButton*>(QStringLiteral("m_btn_Next3")), Qt::LeftButton);
    QCOMPARE(m_opened.last(), QUrl::fromLocalFile(m_defaultRoot + QStringLiteral("/张三的Zel云盘")));
    QVERIFY(!wizard.isVisible());
}

// Closing on the location page means the set-up was given up and must be announced. Closing the
// tutorial only hides the window.
void TestUiSetup::wizardCloseSignalsOnlyOnLocationPage()
{
    qLoginWidget wizard;
    QSignalSpy closed(&wizard, &qLoginWidget::sig_ChooseRootDir_Close);
    auto* close = wizard.findChild<QPushButton*>(QStringLiteral("m_btn_Close"));

    wizard.StartGuide(QString::fromLatin1(kUser));
    // Two rounds show that a wizard shown again after closing reacts in the same way, with exactly
    // one signal for each close.
    for (int i = 1; i <= 2; ++i) {
        wizard.show();
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!wizard.isVisible());
        QCOMPARE(closed.count(), i);
    }
    // From here the count must stay at 2, although the window is hidden by the same button.
    wizard.ShowGuidePage();
    wizard.show();
    QTest::mouseClick(close, Qt::LeftButton);
    QVERIFY(!wizard.isVisible());
    QCOMPARE(closed.count(), 2);
}

// The frameless window is dragged by its content. A left press on the picture or on the location
// label moves it, while another button or a press on a push button does not.
void TestUiSetup::wizardDrag_data()
{
    QTest::addColumn<QString>("target"); // object name of the pressed widget
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("moves");
    QTest::newRow("picture, left button") << QStringLiteral("locationPicture") << int(Qt::LeftButton) << true;
    QTest::newRow("location label, left button") << QStringLiteral("m_label_Location") << int(Qt::LeftButton) << true;
    QTest::newRow("picture, right button") << QStringLiteral("locationPicture") << int(Qt::RightButton) << false;
    QTest::newRow("close button") << QStringLiteral("m_btn_Close") << int(Qt::LeftButton) << false;
}

void TestUiSetup::wizardDrag()
{
    QFETCH(QString, target);
    QFETCH(int, button);
    QFETCH(bool, moves);

    qLoginWidget wizard;
    wizard.move(100, 80);
    wizard.show();
    // The position is read only after the window is really on screen, since it may still change
    // while being shown.
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    auto* widget = wizard.findChild<QWidget*>(target);
    QVERIFY(widget);
    const QPoint start = wizard.pos();

    const QPoint press(10, 10);
    QTest::mousePress(widget, Qt::MouseButton(button), Qt::NoModifier, press);
    // Built by hand so that it carries both the held button and the global position. From (10, 10)
    // to (60, 40) inside the widget gives the shift of (50, 30) that the window has to follow.
    QMouseEvent move(QEvent::MouseMove, press + QPoint(50, 30), widget->mapToGlobal(press + QPoint(50, 30)),
                     Qt::MouseButton(button), Qt::MouseButtons(button), Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
    QTest::mouseRelease(widget, Qt::MouseButton(button), Qt::NoModifier, press + QPoint(50, 30));
    // Measured relative to the position read after showing, so the result does not depend on where
    // the window was placed.
    QCOMPARE(wizard.pos(), moves ? start + QPoint(50, 30) : start);

    // After the release a move no longer drags, whatever buttons it reports.
    QMouseEvent later(QEvent::MouseMove, press, widget->mapToGlobal(press), Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
    const QPoint after = wizard.pos();
    QApplication::sendEvent(widget, &later);
    QCOMPARE(wizard.pos(), after);
}

void TestUiSetup::wizardChangeLocationLink()
{
    qLoginWidget wizard;
    const QString other = m_home.path() + QStringLiteral("/roots/other");
    QDir().mkpath(other);
    // Only the exact link text opens the dialog; a cancelled dialog keeps the label.
    wizard.Click_Label(QStringLiteral("更改位置 "));
    QVERIFY(m_pickCaptions.isEmpty());
    // Nothing is queued in m_picks at this point, so the dialog opens and counts as cancelled.
    wizard.Click_Label(QStringLiteral("更改位置"));
    QCOMPARE(m_pickCaptions, QStringList{QStringLiteral("选择一个目录")});
    QCOMPARE(wizard.ProposedLocation(), m_defaultRoot);
    pick(other);
    wizard.Click_Label(QStringLiteral("更改位置"));
    QCOMPARE(wizard.ProposedLocation(), other);
    // Nothing is stored before "下一步".
    QVERIFY(MyDatabase::instance()->GetRootFolder().isEmpty());
}

// ---- choice of the local location --------------------------------------------------

void TestUiSetup::locationCommitWritesAccountAndOpensChooser()
{
    MyDatabase* db = MyDatabase::instance();
    // An earlier row with both flags set: the commit writes them false.
    QVERIFY(db->SaveAccount(db->GetCurrentAccount(), QStringLiteral("/old"), true, true));
    qLoginWidget wizard;
    wizard.show();
    wizard.StartGuide(QString::fromLatin1(kUser));
    // Starting the guide alone leaves the stored row as it was. Only "下一步" may change it.
    QVERIFY(db->GetAutoStart());
    QVERIFY(db->GetSyncAll());
    // Cleared beforehand so that the check after the click proves the commit set it.
    GlobalData::instance()->m_b_AutoStartPending = false;

    QTest::mouseClick(wizard.findChild<QPushButton*>(QStringLiteral("m_btn_Next1")), Qt::LeftButton);

    QString avatar, folder;
    // Set to the opposite of what is expected, so a value that ReadAccount() left untouched would
    // fail the checks below.
    bool autoStart = true, syncAll = true;
    int type = 0;
    QVERIFY(db->ReadAccount(QString::fromLatin1(kUser), avatar, folder, autoStart, syncAll, type));
    QCOMPARE(folder, m_defaultRoot); // the root, not the cloud folder
    QVERIFY(!autoStart);
    QVERIFY(!syncAll);
    QVERIFY(GlobalData::instance()->m_b_AutoStartPending);
    QCOMPARE(db->GetRootFolder(), m_defaultRoot);
    // The chooser covers the wizard, which shows its tutorial underneath.
    ZelSelectSyncWidget* chooser = wizard.SelectSyncWidget();
    QVERIFY(chooser && chooser->isVisible());
    QCOMPARE(chooser->parentWidget(), &wizard);
    // The same size as the whole wizard window, so nothing of the wizard can be clicked while the
    // chooser is open.
    QCOMPARE(chooser->geometry(), QRect(0, 0, 740, 700));
    QCOMPARE(chooser->Mode(), 0);
    QCOMPARE(wizard.CurrentPage(), 2);
    QVERIFY(wizard.ProposedLocation().isEmpty());
    // Nothing of the choice is stored yet, and no cloud folder was created.
    QCOMPARE(storedInitState(), -1);
    QVERIFY(!QFileInfo::exists(db->GetCloudFolder()));
}

void TestUiSetup::locationExistingNonEmptyFolderKeepsItsContent()
{
    MyDatabase* db = MyDatabase::instance();
    const QString cloud = m_defaultRoot + QStringLiteral("/张三的Zel云盘");
    // A subfolder with a file makes the cloud folder non-empty, which brings up the question
    // before the commit.
    QVERIFY(QDir().mkpath(cloud + QStringLiteral("/mine")));
    QFile own(cloud + QStringLiteral("/mine/notes.txt"));
    QVERIFY(own.open(QIODevice::WriteOnly));
    own.write("kept");
    own.close();

    qLoginWidget wizard;
    wizard.show();
    wizard.StartGuide(QString::fromLatin1(kUser));
    QSignalSpy success(&wizard, &qLoginWidget::LoginSuccess);
    auto* next = wizard.findChild<QPushButton*>(QStringLiteral("m_btn_Next1"));

    // The box names the folder twice; another folder needs another "下一步".
    next->click();
    QList<QMessageBox*> boxes = visibleChildren<QMessageBox>(&wizard, QStringLiteral("existBox"));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first()->text().count(QStringLiteral("\"张三的Zel云盘\"")), 2);
    QVERIFY(boxes.first()->text().startsWith(QStringLiteral("当前选择的目录下已经存在")));
    const QString other = m_home.path() + QStringLiteral("/roots/second");
    QDir().mkpath(other);
    pick(other);
    // Taking another folder through the box only changes the label. No chooser exists afterwards,
    // so the new location still needs its own "下一步".
    buttonWithText(boxes.first(), QStringLiteral("重新选择其它目录"))->click();
    QCOMPARE(m_pickCaptions.last(), QStringLiteral("请选择一个目录作为您的Zel云盘文件夹"));
    QCOMPARE(wizard.ProposedLocation(), other);
    QVERIFY(!wizard.SelectSyncWidget());
    // Removes the answered box so that the next search counts only the one opened by the second
    // click.
    closeBoxes(&wizard);

    // Back to the existing folder, used as it is.
    wizard.findChild<QLabel*>(QStringLiteral("m_label_Location"))->setText(m_defaultRoot);
    next->click();
    boxes = visibleChildren<QMessageBox>(&wizard, QStringLiteral("existBox"));
    QCOMPARE(boxes.size(), 1);
    buttonWithText(boxes.first(), QStringLiteral("使用当前目录"))->click();
    ZelSelectSyncWidget* chooser = wizard.SelectSyncWidget();
    QVERIFY(chooser && chooser->isVisible());

    // Confirming everything stores the choice; the user's own files stay.
    waitCount(chooser);
    chooser->findChild<QCheckBox*>(QStringLiteral("m_check_SelectAll"))->setCheckState(Qt::Checked);
    // 6 GiB, well above the whole tree of 1.5 GiB plus 3088 bytes. The confirmation therefore does
    // not depend on the disk of the machine running the test.
    m_freeBytes = 4 * kOneAndHalfGiB;
    waitCount(chooser);
    QTest::mouseClick(chooser->findChild<QPushButton*>(QStringLiteral("m_btn_Confirm")), Qt::LeftButton);
    QTRY_COMPARE(success.count(), 1);
    QCOMPARE(storedInitState(), 1);
    // Ticking everything is stored as "sync all". A partial choice leaves this flag false, as
    // chooserStoresLooseFilesOfOneFolder checks.
    QVERIFY(db->GetSyncAll());
    QVERIFY(own.open(QIODevice::ReadOnly));
    QCOMPARE(own.readAll(), QByteArray("kept"));
}

void TestUiSetup::locationInUseOverlay()
{
    MyDatabase* db = MyDatabase::instance();
    // Another account of this computer keeps the same cloud folder: its row
    // names the root and the same display name.
    AccountInfo other = db->GetCurrentAccount();
    other.m_strUserNum = QStringLiteral("51000002");
    QVERIFY(db->SaveAccount(other, m_defaultRoot, false, false));

    qLoginWidget wizard;
    wizard.show();
    wizard.StartGuide(QString::fromLatin1(kUser));
    auto* next = wizard.findChild<QPushButton*>(QStringLiteral("m_btn_Next1"));
    auto* overlay = wizard.findChild<QLabel*>(QStringLiteral("m_label_ExistFolder"));

    next->click();
    QVERIFY(overlay->isVisible());
    QVERIFY(!wizard.SelectSyncWidget());

    // "选择新文件夹" opens the dialog and hides the overlay, chosen or not.
    QTest::mouseClick(wizard.findChild<QPushButton*>(QStringLiteral("m_btn_ChooseNewFolder")), Qt::LeftButton);
    QCOMPARE(m_pickCaptions, QStringList{QStringLiteral("选择一个目录")});
    QVERIFY(!overlay->isVisible());
    QCOMPARE(wizard.ProposedLocation(), m_defaultRoot);

    next->click();
    QVERIFY(overlay->isVisible());
    // "Use this folder" only accepts the folder and hides the overlay. The chooser appears after
    // "下一步" is pressed once more.
    QTest::mouseClick(wizard.findChild<QPushButton*>(QStringLiteral("m_btn_UseThisFolder")), Qt::LeftButton);
    QVERIFY(!overlay->isVisible());
    QVERIFY(!wizard.SelectSyncWidget());
    next->click();
    QVERIFY(wizard.SelectSyncWidget());
    QVERIFY(!overlay->isVisible());
}

void TestUiSetup::locationNotUsableIsRefused_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("makeFileParent");
    // No folder can be created below a plain file, so this path fails when the root is made.
    QTest::newRow("below a file") << QStringLiteral("/roots/afile/sub") << true;
    QTest::newRow("a file itself") << QStringLiteral("/roots/afile") << true;
    // The leading "!" marks a path to be used as it is. The other rows are taken relative to the
    // test's home folder.
    QTest::newRow("read-only file system") << QStringLiteral("!/proc/zelcloud") << false;
}

void TestUiSetup::locationNotUsableIsRefused()
{
    QFETCH(QString, root);
    QFETCH(bool, makeFileParent);
    if (makeFileParent) {
        QDir().mkpath(m_home.path() + QStringLiteral("/roots"));
        QFile file(m_home.path() + QStringLiteral("/roots/afile"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
    }
    // "!/proc/zelcloud" becomes "/proc/zelcloud", while "/roots/afile" becomes that path below
    // m_home.
    root = root.startsWith(QLatin1Char('!')) ? root.mid(1) : m_home.path() + root;

    MyDatabase* db = MyDatabase::instance();
    qLoginWidget wizard;
    wizard.show();
    wizard.StartGuide(QString::fromLatin1(kUser));
    // Entered through the label after the guide has started, so the commit meets the unusable path
    // in the same way as one chosen by the user.
    wizard.findChild<QLabel*>(QStringLiteral("m_label_Location"))->setText(root);
    wizard.findChild<QPushButton*>(QStringLiteral("m_btn_Next1"))->click();

    // Told, nothing recorded, still on the location page.
    QCOMPARE(visibleChildren<QMessageBox>(&wizard, QStringLiteral("infoBox")).size(), 1);
    // A refused location must not leave an account row, because a row would name a root that
    // cannot be used.
    QVERIFY(!db->IsAccountExist(QString::fromLatin1(kUser)));
    QVERIFY(!wizard.SelectSyncWidget());
    QCOMPARE(wizard.CurrentPage(), 1);
}

// A second commit in the same wizard must reuse the chooser. A second instance, or a second
// connection to the first one, would announce the end of the set-up twice.
void TestUiSetup::locationSecondCommitReusesChooser()
{
    qLoginWidget wizard;
    QSignalSpy success(&wizard, &qLoginWidget::LoginSuccess);
    ZelSelectSyncWidget* first = confirmableChooser(wizard);
    QVERIFY(first);
    // The main window starts the wizard again while it is visible: the label
    // is empty, "下一步" keeps the stored root.
    wizard.show();
    wizard.StartGuide(QString::fromLatin1(kUser));
    QVERIFY(wizard.ProposedLocation().isEmpty());
    auto* next = wizard.findChild<QPushButton*>(QStringLiteral("m_btn_Next1"));
    next->click();
    // The account's own row now names that cloud folder: the overlay first.
    QVERIFY(wizard.findChild<QLabel*>(QStringLiteral("m_label_ExistFolder"))->isVisible());
    QTest::mouseClick(wizard.findChild<QPushButton*>(QStringLiteral("m_btn_UseThisFolder")), Qt::LeftButton);
    next->click();
    QCOMPARE(wizard.SelectSyncWidget(), first);
    QCOMPARE(wizard.findChildren<ZelSelectSyncWidget*>().size(), 1);
    QCOMPARE(MyDatabase::instance()->GetRootFolder(), m_defaultRoot);
    waitCount(first);
    // Calls the slot directly with nothing ticked. An empty choice is accepted and ends the set-up
    // too.
    first->btn_Confirm_Clicked();
    QTRY_COMPARE(success.count(), 1);
    // Leaves time for a second LoginSuccess to arrive before the count is compared again.
    QTest::qWait(50);
    QCOMPARE(success.count(), 1);
}

void TestUiSetup::locationChooserCancelReturnsToLocation()
{
    qLoginWidget wizard;
    wizard.show();
    QSignalSpy success(&wizard, &qLoginWidget::LoginSuccess);
    QSignalSpy closed(&wizard, &qLoginWidget::sig_ChooseRootDir_Close);
    ZelSelectSyncWidget* chooser = confirmableChooser(wizard);
    QVERIFY(chooser);
    QTest::mouseClick(chooser->findChild<QPushButton*>(QStringLiteral("m_btn_Cancel")), Qt::LeftButton);
    QVERIFY(!chooser->isVisible());
    QCOMPARE(wizard.CurrentPage(), 1);
    // The commit had emptied the label. Cancelling the chooser fills it again with the stored
    // root, so the user can carry on from there.
    QCOMPARE(wizard.ProposedLocation(), m_defaultRoot);
    QCOMPARE(storedInitState(), -1);
    // Closing there abandons the set-up.
    QTest::mouseClick(wizard.findChild<QPushButton*>(QStringLiteral("m_btn_Close")), Qt::LeftButton);
    QCOMPARE(closed.count(), 1);
    // Longer than the 200 ms delay with which a confirmed choice is announced, so a signal sent by
    // mistake would be seen.
    QTest::qWait(250);
    QCOMPARE(success.count(), 0);
}

// ---- sync-folder chooser ----------------------------------------------------------------

void TestUiSetup::chooserTreeAndSizes()
{
    // Opens the chooser on its own, without a wizard, so the root that a commit would have stored
    // is set here.
    MyDatabase::instance()->SetUserFolders(m_defaultRoot);
    ZelSelectSyncWidget chooser;
    chooser.InitData(1);
    auto* tree = chooser.findChild<QTreeWidget*>(QStringLiteral("m_tree"));
    // Small sizes: "1KB" for the 40 bytes in the root, "0B" for nothing.
    const QStringList expected = {
        QStringLiteral("根目录下的文件 (1KB)"),
        QStringLiteral("A (1.5GB)"),
        QStringLiteral("-\"A\"中的文件1.0KB"),
        QStringLiteral("-B (1.5GB)"),
        QStringLiteral("--\"B\"中的文件1.5GB"),
        QStringLiteral("-C (0B)"),
        QStringLiteral("--\"C\"中的文件0B"),
        QStringLiteral("D (2.0KB)"),
        QStringLiteral("-\"D\"中的文件2.0KB"),
    };
    // Each folder is followed by an item for its own loose files and then by its subfolders. A
    // shows 1000 bytes plus B's 1.5 GiB, while its loose-files item shows just the 1000 bytes,
    // which is 0.98 KiB and rounds to "1.0KB".
    QCOMPARE(itemTexts(tree), expected);
    QCOMPARE(tree->styleSheet(), QString::fromLatin1(SetupLooks::FolderTree));
    QCOMPARE(chooser.findChild<QLabel*>(QStringLiteral("m_label_Caption"))->text(),
             QStringLiteral("同步 张三的Zel云盘 中的所有文件和文件夹"));
    auto* location = chooser.findChild<QLineEdit*>(QStringLiteral("m_edit_Location"));
    const QString problem = elidedPathProblem(location, m_defaultRoot + QStringLiteral("/张三的Zel云盘"));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // The records of the items.
    const UserVisibleItemData root =
        tree->topLevelItem(0)->data(0, ZelSelectSyncWidget::ItemDataRole).value<UserVisibleItemData>();
    QCOMPARE(root.m_strFolderId, QStringLiteral("0"));
    QCOMPARE(root.m_strPath, QStringLiteral("/"));
    QCOMPARE(root.m_nScope, 3);
    QCOMPARE(root.m_nSize, qint64(40));
    const UserVisibleItemData b =
        itemByText(tree, QStringLiteral("B (1.5GB)"))->data(0, ZelSelectSyncWidget::ItemDataRole).value<UserVisibleItemData>();
    QCOMPARE(b.m_strFolderId, QStringLiteral("12"));
    // The path is put together from folder names and starts at the cloud root, whereas the id
    // stays the number from the listing.
    QCOMPARE(b.m_strPath, QStringLiteral("/A/B"));
    QCOMPARE(b.m_nScope, 1);

    // Ticking A ticks its subtree; the total is its loose-files items.
    waitCount(&chooser);
    itemByText(tree, QStringLiteral("A (1.5GB)"))->setCheckState(0, Qt::Checked);
    QCOMPARE(itemByText(tree, QStringLiteral("\"B\"中的文件1.5GB"))->checkState(0), Qt::Checked);
    waitCount(&chooser);
    // Only loose-files items count. Adding the folder items as well would count b.bin three times:
    // in B's files, in B and in A.
    QCOMPARE(chooser.SelectedSize(), qint64(1000) + kOneAndHalfGiB);
    QCOMPARE(chooser.findChild<QLabel*>(QStringLiteral("m_label_Size"))->text(), QStringLiteral("已选中1.5GB"));
    // The root's 40 bytes alone are not "0.0KB".
    itemByText(tree, QStringLiteral("A (1.5GB)"))->setCheckState(0, Qt::Unchecked);
    tree->topLevelItem(0)->setCheckState(0, Qt::Checked);
    waitCount(&chooser);
    QCOMPARE(chooser.findChild<QLabel*>(QStringLiteral("m_label_Size"))->text(), QStringLiteral("已选中1KB"));
}

void TestUiSetup::chooserLongLocationElidedInTheMiddle()
{
    // Both ends of a long location stay readable, the whole in the tool tip;
    // a short one is shown as it is.
    const QString deep = m_home.path() + QStringLiteral("/一个很长的文件夹名称/another rather long folder name/第三层");
    const QString shortRoot = QStringLiteral("/r");
    for (const QString& root : {deep, shortRoot}) {
        MyDatabase::instance()->SetUserFolders(root);
        ZelSelectSyncWidget chooser;
        chooser.InitData(1);
        auto* location = chooser.findChild<QLineEdit*>(QStringLiteral("m_edit_Location"));
        const QString path = root + QStringLiteral("/张三的Zel云盘");
        const QString problem = elidedPathProblem(location, path);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // Only the short path fits the field, so only there may the text equal the full path.
        QCOMPARE(location->text() == path, root == shortRoot);
    }
    MyDatabase::instance()->SetUserFolders(m_defaultRoot);
}

void TestUiSetup::chooserStoresLooseFilesOfOneFolder()
{
    MyDatabase* db = MyDatabase::instance();
    db->SetUserFolders(m_defaultRoot);
    ZelSelectSyncWidget chooser;
    QSignalSpy done(&chooser, &ZelSelectSyncWidget::BeforeLoginEnd);
    // Mode 0 announces a confirmed choice through BeforeLoginEnd. The tests that confirm after
    // InitData(1) wait for sig_ReSelect_LastInitFail instead.
    chooser.InitData(0);
    chooser.show();
    auto* tree = chooser.findChild<QTreeWidget*>(QStringLiteral("m_tree"));
    // Ticks the files lying directly in A but not A itself, which separates loose files from the
    // subtree in everything stored below.
    itemByText(tree, QStringLiteral("\"A\"中的文件1.0KB"))->setCheckState(0, Qt::Checked);
    waitCount(&chooser);
    QCOMPARE(chooser.SelectedSize(), qint64(1000));
    chooser.btn_Confirm_Clicked();
    QVERIFY(!chooser.isVisible());
    // The tree is emptied on confirmation, so item pointers taken before it must not be used
    // afterwards.
    QCOMPARE(tree->topLevelItemCount(), 0);
    QCOMPARE(done.count(), 0); // 200 ms later
    QTRY_COMPARE(done.count(), 1);
    QVERIFY(GlobalData::instance()->m_b_FirstLogin);

    // A is partly ticked (1) with its loose files ticked (2); every item has its row.
    using Key = QPair<QString, int>;
    // Nine rows: one for the root's loose files, and two each for the folders 11 to 14. Items
    // without a tick are stored as 0 and not left out.
    const QMap<Key, int> expected = {
        {Key("0", 3), 0},  {Key("11", 1), 1}, {Key("11", 2), 2}, {Key("12", 1), 0}, {Key("12", 2), 0},
        {Key("13", 1), 0}, {Key("13", 2), 0}, {Key("14", 1), 0}, {Key("14", 2), 0},
    };
    QCOMPARE(storedStates(), expected);
    QCOMPARE(db->GetFolderStateByType(QStringLiteral("11"), 2, MyDatabase::ModeSync, QStringLiteral("0")), 3);
    // The root's key is ":/", each folder once with its path.
    const QMap<QString, QString> paths = {{"0", ":/"}, {"11", ":/A"}, {"12", ":/A/B"}, {"13", ":/A/C"}, {"14", ":/D"}};
    QCOMPARE(storedIdPaths(), paths);
    // Only A's own files are queued, not those of its subfolders.
    QCOMPARE(storedDownloads(), QStringList{QStringLiteral("a.txt")});
    const DownFileMap queue = db->GetDownFileMap();
    // The queue is grouped by folder path, so the single key shows that neither B nor C was
    // queued.
    QCOMPARE(QStringList(queue.keys()), QStringList{QStringLiteral("/A")});
    QCOMPARE(db->m_n_SyncFolderCount.load(), 1);
    QCOMPARE(db->m_b_ShowFolderCount.load(), 1);
    QCOMPARE(storedInitState(), 1);
    QVERIFY(!db->GetSyncAll());
    // The mark outlasts the confirmation and is not cleared by the chooser here. cleanup() takes
    // it away.
    QVERIFY(db->IsFileInDownLoad(QStringLiteral("0")));
}

void TestUiSetup::chooserConfirmWithin50msIgnored()
{
    MyDatabase::instance()->SetUserFolders(m_defaultRoot);
    ZelSelectSyncWidget chooser;
    QSignalSpy done(&chooser, &ZelSelectSyncWidget::BeforeLoginEnd);
    chooser.InitData(0);
    chooser.show();
    waitCount(&chooser);
    auto* tree = chooser.findChild<QTreeWidget*>(QStringLiteral("m_tree"));
    // The tick starts a new count. The click follows without waCount() in between, so it arrives
    // while the total is not settled.
    itemByText(tree, QStringLiteral("D (2.0KB)"))->setCheckState(0, Qt::Checked);
    QTest::mouseClick(chooser.findChild<QPushButton*>(QStringLiteral("m_btn_Confirm")), Qt::LeftButton);
    // An ignored click leaves no trace: window open, no mark set and no init state stored.
    QVERIFY(chooser.isVisible());
    QVERIFY(!MyDatabase::instance()->IsFileInDownLoad(QStringLiteral("0")));
    QCOMPARE(storedInitState(), -1);
    // Once counted, the same click goes through.
    waitCount(&chooser);
    QTest::mouseClick(chooser.findChild<QPushButton*>(QStringLiteral("m_btn_Confirm")), Qt::LeftButton);
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(storedDownloads(), QStringList{QStringLiteral("d.txt")});
}

void TestUiSetup::chooserFreeSpaceBoundary_data()
{
    QTest::addColumn<qint64>("free");
    QTest::addColumn<bool>("fits");
    // The free space has to exceed the choice. With 2048 bytes chosen, 2048 free is too little and
    // 2049 is enough.
    QTest::newRow("exactly the choice") << qint64(2048) << false;
    QTest::newRow("one byte more") << qint64(2049) << true;
    // A failed measurement counts as a shortage, so nothing is downloaded on an unknown amount of
    // space.
    QTest::newRow("measurement failed") << qint64(-1) << false;
}

void TestUiSetup::chooserFreeSpaceBoundary()
{
    QFETCH(qint64, free);
    QFETCH(bool, fits);
    // Neither this folder nor its parents below the temporary home exist yet, because cleanup()
    // removes them after each test.
    MyDatabase::instance()->SetUserFolders(m_defaultRoot + QStringLiteral("/not/yet"));
    QStringList measured;
    // Takes the place of the fixture's handler so that the measured folder can be recorded. It
    // refers to a local list and must not outlive this test, which cleanup() ensures.
    FreeSpace::setHandler([&measured, free](const QString& folder) {
        measured << folder;
        return free;
    });
    ZelSelectSyncWidget chooser;
    QSignalSpy done(&chooser, &ZelSelectSyncWidget::sig_ReSelect_LastInitFail);
    chooser.InitData(1);
    chooser.show();
    tick(&chooser, QStringLiteral("D (2.0KB)"));
    QCOMPARE(chooser.SelectedSize(), qint64(2048));
    chooser.btn_Confirm_Clicked();
    // The missing root is measured where it would be created.
    QCOMPARE(measured.value(0), FreeSpace::nearestExistingFolder(m_defaultRoot));
    QCOMPARE(visibleChildren<QMessageBox>(&chooser, QStringLiteral("spaceBox")).size(), fits ? 0 : 1);
    QCOMPARE(chooser.isVisible(), !fits);
    QCOMPARE(storedInitState(), fits ? 1 : -1);
    QTRY_COMPARE(done.count(), fits ? 1 : 0);
}

void TestUiSetup::chooserShortageAsksOnceThenNotifies()
{
    MyDatabase* db = MyDatabase::instance();
    db->SetUserFolders(m_defaultRoot);
    QDir().mkpath(m_defaultRoot);
    ZelSelectSyncWidget chooser;
    chooser.InitData(1);
    chooser.show();
    tick(&chooser, QStringLiteral("D (2.0KB)"));
    // Below the 2048 chosen bytes. The handler returns this number for every folder, so space
    // stays short after the location changes too.
    m_freeBytes = 100;

    chooser.btn_Confirm_Clicked();
    QList<QMessageBox*> asks = visibleChildren<QMessageBox>(&chooser, QStringLiteral("spaceBox"));
    QCOMPARE(asks.size(), 1);
    QCOMPARE(asks.first()->text(), QStringLiteral("磁盘空间不足，请重新选择要同步的云盘文件夹或设置其它存储位置"));
    // Another location without a cloud folder: taken as the new root.
    const QString other = m_home.path() + QStringLiteral("/roots/bigger");
    QDir().mkpath(other);
    pick(other);
    // The root is stored as soon as the new location is picked. The choice itself still needs
    // another confirmation.
    buttonWithText(asks.first(), QStringLiteral("设置其它存储位置"))->click();
    QCOMPARE(db->GetRootFolder(), other);
    // The first question has to be gone, because the next step expects no visible "spaceBox" at
    // all.
    closeBoxes(&chooser);

    // The next shortage only notifies.
    chooser.btn_Confirm_Clicked();
    QCOMPARE(visibleChildren<QMessageBox>(&chooser, QStringLiteral("spaceBox")).size(), 0);
    const QList<QMessageBox*> notes = visibleChildren<QMessageBox>(&chooser, QStringLiteral("infoBox"));
    QCOMPARE(notes.size(), 1);
    QCOMPARE(notes.first()->text(), QStringLiteral("磁盘空间不足"));
    QCOMPARE(storedInitState(), -1);
}

void TestUiSetup::chooserCancelKeepsStoredState()
{
    MyDatabase* db = MyDatabase::instance();
    db->SetUserFolders(m_defaultRoot);
    ZelSelectSyncWidget chooser;
    QSignalSpy done(&chooser, &ZelSelectSyncWidget::sig_ReSelect_LastInitFail);
    chooser.InitData(1);
    chooser.show();
    tick(&chooser, QStringLiteral("D (2.0KB)"));
    // Confirms one real choice first, so there is stored state that a later cancel could damage.
    // The space is measured on the real disk here.
    chooser.btn_Confirm_Clicked();
    QTRY_COMPARE(done.count(), 1);
    // The confirmation left this mark set. Clearing it lets the last check show that cancelling
    // does not set it.
    db->SetFileInDownLoad(QStringLiteral("0"), false);
    const auto states = storedStates();
    const auto paths = storedIdPaths();
    const QStringList downloads = storedDownloads();
    QVERIFY(!states.isEmpty());

    // Both ways out, with and without ticks: nothing changes.
    for (const char* button : {"m_btn_Cancel", "m_btn_Close"}) {
        for (bool tick : {false, true}) {
            chooser.InitData(1);
            chooser.show();
            waitCount(&chooser);
            if (tick) {
                // The loop variable hides the member function tick(), so the item is ticked and
                // the count awaited by hand.
                itemByText(chooser.findChild<QTreeWidget*>(QStringLiteral("m_tree")), QStringLiteral("A (1.5GB)"))
                    ->setCheckState(0, Qt::Checked);
                waitCount(&chooser);
            }
            QTest::mouseClick(chooser.findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
            QVERIFY(!chooser.isVisible());
        }
    }
    // Waits longer than the 200 ms announcement delay, so a signal from any of the four rounds
    // would show in the count.
    QTest::qWait(250);
    QCOMPARE(done.count(), 1);
    QCOMPARE(storedStates(), states);
    QCOMPARE(storedIdPaths(), paths);
    QCOMPARE(storedDownloads(), downloads);
    QCOMPARE(storedInitState(), 1);
    QVERIFY(!db->IsFileInDownLoad(QStringLiteral("0")));
}

void TestUiSetup::chooserEarlyReturnsClearInProgressMark()
{
    MyDatabase* db = MyDatabase::instance();
    db->SetUserFolders(m_defaultRoot);
    ZelSelectSyncWidget chooser;
    chooser.InitData(1);
    chooser.show();
    waitCount(&chooser);
    auto* confirm = chooser.findChild<QPushButton*>(QStringLiteral("m_btn_Confirm"));

    // A choice being applied already: told, nothing written, mark left to its owner.
    db->SetFileInDownLoad(QStringLiteral("0"), true);
    chooser.btn_Confirm_Clicked();
    const QList<QMessageBox*> busy = visibleChildren<QMessageBox>(&chooser, QStringLiteral("infoBox"));
    QCOMPARE(busy.size(), 1);
    QCOMPARE(busy.first()->text(), QStringLiteral("有文件同步中，请稍后再试"));
    QVERIFY(confirm->isEnabled());
    QCOMPARE(storedInitState(), -1);
    // The outside mark is removed so that the next attempt gets past this check and reaches the
    // one for the user.
    db->SetFileInDownLoad(QStringLiteral("0"), false);

    // No signed-in user: the mark set for this attempt is cleared again.
    AccountInfo nobody = db->GetCurrentAccount();
    // An account without a number stands for nobody being signed in. init() signs the test account
    // in again before the next test.
    nobody.m_strUserNum.clear();
    db->SetCurrentAccount(nobody);
    chooser.btn_Confirm_Clicked();
    // A mark left behind here would block every later confirmation with the "sync in progress"
    // message.
    QVERIFY(!db->IsFileInDownLoad(QStringLiteral("0")));
    QVERIFY(confirm->isEnabled());
    QVERIFY(chooser.isVisible());
}

void TestUiSetup::chooserUnticksClearSelectAll()
{
    MyDatabase::instance()->SetUserFolders(m_defaultRoot);
    ZelSelectSyncWidget chooser;
    chooser.InitData(1);
    auto* all = chooser.findChild<QCheckBox*>(QStringLiteral("m_check_SelectAll"));
    auto* tree = chooser.findChild<QTreeWidget*>(QStringLiteral("m_tree"));
    all->setCheckState(Qt::Checked);
    // Ticking the box must reach every level, so the whole tree is walked and not just its
    // top-level items.
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        QCOMPARE((*it)->checkState(0), Qt::Checked);
    waitCount(&chooser); // the select-all guard has fallen back too (10 ms)
    // D has no other content than d.txt, so removing the tick from its loose files also removes it
    // from D. The items outside D keep theirs.
    itemByText(tree, QStringLiteral("\"D\"中的文件2.0KB"))->setCheckState(0, Qt::Unchecked);
    QCOMPARE(all->checkState(), Qt::Unchecked);
    QCOMPARE(itemByText(tree, QStringLiteral("D (2.0KB)"))->checkState(0), Qt::Unchecked);
    QCOMPARE(itemByText(tree, QStringLiteral("A (1.5GB)"))->checkState(0), Qt::Checked);
    QCOMPARE(tree->topLevelItem(0)->checkState(0), Qt::Checked);
    waitCount(&chooser);
    // The root's 40 bytes, A's 1000 and b.bin. D's 2048 bytes have left the total.
    QCOMPARE(chooser.SelectedSize(), qint64(40 + 1000) + kOneAndHalfGiB);
}

void TestUiSetup::chooserLeavesOutUnsafeFolderNames()
{
    MyDatabase* db = MyDatabase::instance();
    db->SetUserFolders(m_defaultRoot);
    {
        // Adds folders whose names would leave their parent or split into two path parts if used
        // on disk: "..", a name with a slash and one with a backslash.
        QMap<QString, CloudFileInfo> folders = db->CloudFolders(QStringLiteral("0"));
        for (const char* bad : {"..", "x/y", "back\\slash"}) {
            // Starts from D, a folder in the root, so the name is the only thing wrong with the
            // new entry.
            CloudFileInfo f = folders.value(QStringLiteral("A14"));
            f.m_strName = QString::fromLatin1(bad);
            // The map grows with every insert, so each number differs. With the four folders of
            // kTree in it, they are 94, 95 and 96.
            f.m_strNumber = QStringLiteral("9") + QString::number(folders.size());
            f.m_strKey = QStringLiteral("A") + f.m_strNumber;
            folders.insert(f.m_strKey, f);
        }
        // Changes were made to a copy, so the map has to be written back before the chooser reads
        // it.
        db->Listing()->SetFolders(QStringLiteral("0"), folders);
    }
    ZelSelectSyncWidget chooser;
    chooser.InitData(1);
    QStringList paths;
    for (QTreeWidgetItemIterator it(chooser.findChild<QTreeWidget*>(QStringLiteral("m_tree"))); *it; ++it)
        paths << (*it)->data(0, ZelSelectSyncWidget::ItemDataRole).value<UserVisibleItemData>().m_strPath;
    // A folder item and its loose-files item carry the same path, so each path is kept once before
    // comparing.
    paths.removeDuplicates();
    QCOMPARE(paths, (QStringList{"/", "/A", "/A/B", "/A/C", "/D"}));
}

void TestUiSetup::chooserWithoutListingSaysSo()
{
    // The chooser with no listing at all tells so and shows an empty tree.
    MyDatabase* db = MyDatabase::instance();
    // Drops the listing that init() has just loaded for the root id "0". The next init() loads it
    // again.
    db->Listing()->ForgetSpace(QStringLiteral("0"));
    ZelSelectSyncWidget chooser;
    chooser.InitData(1);
    QCOMPARE(chooser.findChild<QTreeWidget*>(QStringLiteral("m_tree"))->topLevelItemCount(), 0);
    // This chooser is never shown, so its boxes are looked up without asking whether they are
    // visible.
    QCOMPARE(chooser.findChildren<QMessageBox*>(QStringLiteral("infoBox")).first()->text(),
             QStringLiteral("云盘目录结构出错"));
}

// ---- file history -------------------------------------------------------------------

void TestUiSetup::historyMarksAndMenu()
{
    DevService svc;
    QVERIFY2(svc.start(QStringLiteral("A/a1:4")), qPrintable(svc.errorString()));
    // Set before the main window is built, so that its first requests already go to the local
    // service.
    ZelConfig::setOverride(QStringLiteral("api_baseurl"), svc.baseUrl());
    DevClientInfo info;
    // The service reports the client's own version as the current one, so the main window can
    // accept it and go on.
    info.currentVersion = QStringLiteral("windows_sync") + QString::fromLatin1(Client_Version);
    svc.model().setClientInfo(info);
    svc.model().setClientInfo(info, true);

    myWindow w;
    QVERIFY(w.IsBuilt());
    // Waits for the answer to the version check before the account is replaced and any file is
    // requested.
    QVERIFY(QTest::qWaitFor([&] { return w.m_bVersionAccepted; }, 10000));
    const QString user = svc.model().signInUser();
    QString access, refresh;
    QVERIFY(svc.model().issueTokens(user, &access, &refresh));
    const DevUser u = *svc.model().user(user);
    // Replaces the local test account with a user the service knows, together with tokens it has
    // issued, because the history requests must be accepted there.
    MyDatabase::instance()->SetSignedInUser(u.userNumber, u.userName, u.name, QString(), u.email, access, refresh,
                                            int(u.userGroupNumber), u.userType);
    const qint64 group = svc.personalGroup();
    // Writing the same path again keeps the file's id and adds a version. Three writes give one
    // current content and two older versions, and only the older ones are listed.
    const qint64 a = svc.model().writeFile(group, QStringLiteral("H/a.txt"), DevContent::fromBytes("one"));
    svc.model().writeFile(group, QStringLiteral("H/a.txt"), DevContent::fromBytes("two!"));
    svc.model().writeFile(group, QStringLiteral("H/a.txt"), DevContent::fromBytes("three"));
    const qint64 b = svc.model().writeFile(group, QStringLiteral("H/b.txt"), DevContent::fromBytes("bb"));
    svc.model().writeFile(group, QStringLiteral("H/b.txt"), DevContent::fromBytes(QByteArray(1536, 'x')));
    svc.model().writeFile(group, QStringLiteral("H/b.txt"), DevContent::fromBytes("b3"));

    // Built when first asked for, and registered process-wide.
    ZelFileHistoryWidget* history = w.FileHistoryWidget();
    QVERIFY(history);
    QCOMPARE(UiState::instance()->m_FileHistoryWidget, history);
    QSignalSpy asked(history, &ZelFileHistoryWidget::sig_GetHistoryFile_TomyWindow);
    const QPixmap icon(16, 16);

    // A, then B before A's answer: A's list comes back with an older mark
    // and is dropped; only B's versions are shown.
    history->OpenFileHistory(u.name, QStringLiteral("/x/H"), QStringLiteral("a.txt"), icon, u.userNumber,
                             QStringLiteral("0"), QString::number(a));
    history->OpenFileHistory(u.name, QStringLiteral("/x/H"), QStringLiteral("b.txt"), icon, u.userNumber,
                             QStringLiteral("0"), QString::number(b));
    QCOMPARE(asked.count(), 2);
    // Argument 3 is the mark, which rises by one with each opening. Answers return with the mark
    // of their request, and this is how a late one is recognised.
    QCOMPARE(asked.at(1).at(3).toInt(), asked.at(0).at(3).toInt() + 1);
    // The window waits for its list. It must not appear empty or with the content of the file
    // asked for before.
    QVERIFY(!history->isVisible());
    QTRY_VERIFY(history->isVisible());
    // Both requests really reached the service, so the missing list of a.txt is due to the mark
    // and not to an unsent request.
    QTRY_COMPARE(svc.faults().count(QStringLiteral("file_version_back/get_back_versions")), 2);
    QTest::qWait(100); // time for A's late answer to arrive too
    QCOMPARE(history->windowTitle(), QStringLiteral("版本历史记录\"b.txt\""));
    QListWidget* list = history->VersionList();
    // b.txt was written three times. Its current content "b3" is not part of the history, which
    // leaves two rows.
    QCOMPARE(list->count(), 2);
    // Looks the row up anew at each call, since the list is filled again after a delete or a
    // switch and an old row pointer could be stale.
    auto row = [list](int i) { return qobject_cast<ListItem_FileHistoryWidget*>(list->itemWidget(list->item(i))); };
    // Newest first: the 1536-byte version, then "bb".
    QCOMPARE(row(0)->findChild<QLabel*>(QStringLiteral("m_label_Size"))->text(), QStringLiteral("1.50KB"));
    QCOMPARE(row(1)->findChild<QLabel*>(QStringLiteral("m_label_Size"))->text(), QStringLiteral("2字节"));
    QVERIFY(row(0)->findChild<QLabel*>(QStringLiteral("m_label_Editor"))->text().startsWith(QStringLiteral("已由 ")));

    // An answer with a mark above the window's is ignored.
    history->ShowVersionList(QString::number(b), u.userNumber, QStringLiteral("0"), history->m_n_Mark + 1, {},
                             history->m_n_Mark + 1);
    QCOMPARE(list->count(), 2);

    // Delete asks first: "取消" sends nothing.
    const int version1 = row(1)->Info().m_nVersion;
    QTest::mouseClick(row(1)->Menu()->findChild<QPushButton*>(QStringLiteral("btn_delete")), Qt::LeftButton);
    QList<QMessageBox*> boxes = visibleChildren<QMessageBox>(history, QStringLiteral("deleteVersionBox"));
    QCOMPARE(boxes.size(), 1);
    buttonWithText(boxes.first(), QStringLiteral("取消"))->click();
    // Gives a request sent by mistake time to arrive before the service's counter is read.
    QTest::qWait(50);
    QCOMPARE(svc.faults().count(QStringLiteral("file_version_back/delete_back_version")), 0);
    closeBoxes(history);

    // Confirmed: deleted on the service, the list asked again with the same
    // mark and shown with one row.
    const int mark = history->m_n_Mark;
    QTest::mouseClick(row(1)->Menu()->findChild<QPushButton*>(QStringLiteral("btn_delete")), Qt::LeftButton);
    boxes = visibleChildren<QMessageBox>(history, QStringLiteral("deleteVersionBox"));
    buttonWithText(boxes.first(), QStringLiteral("删除"))->click();
    // Checks the service first and the window afterwards, since the list can only shrink once the
    // deletion has been answered.
    QTRY_COMPARE(svc.model().node(group, b)->history.size(), 1);
    QCOMPARE(svc.model().node(group, b)->history.first().version == version1, false);
    QTRY_COMPARE(list->count(), 1);
    QCOMPARE(asked.last().at(3).toInt(), mark);
    QCOMPARE(history->m_n_Mark, mark);
    closeBoxes(history);

    // Switch asks first too, then makes the version current.
    QTest::mouseClick(row(0)->Menu()->findChild<QPushButton*>(QStringLiteral("btn_switch")), Qt::LeftButton);
    boxes = visibleChildren<QMessageBox>(history, QStringLiteral("switchVersionBox"));
    QCOMPARE(boxes.size(), 1);
    buttonWithText(boxes.first(), QStringLiteral("切换"))->click();
    QTRY_COMPARE(svc.model().node(group, b)->content.bytes(), QByteArray(1536, 'x'));
    closeBoxes(history);

    // Download: a cancelled folder dialog sends nothing; a folder gets the file.
    QTRY_COMPARE(list->count(), 2);
    QSignalSpy downloads(history, &ZelFileHistoryWidget::sig_Down_BackVersion_TomyWindow);
    // No answer is queued for the dialog, so it opens and is cancelled, and no download is
    // requested.
    QTest::mouseClick(row(1)->Menu()->findChild<QPushButton*>(QStringLiteral("btn_download")), Qt::LeftButton);
    QCOMPARE(m_pickCaptions.last(), QStringLiteral("请选择下载文件的位置"));
    QCOMPARE(downloads.count(), 0);
    QTemporaryDir target;
    pick(target.path());
    QTest::mouseClick(row(1)->Menu()->findChild<QPushButton*>(QStringLiteral("btn_download")), Qt::LeftButton);
    QCOMPARE(downloads.count(), 1);
    // Argument 4 is the file name, which also names the file written into the chosen folder.
    QCOMPARE(downloads.first().at(4).toString(), QStringLiteral("b.txt"));
    QTRY_VERIFY(QFileInfo::exists(target.path() + QStringLiteral("/b.txt")));

    // Closing only hides; the next opening shows the window again.
    history->close();
    QVERIFY(!history->isVisible());
    history->OpenFileHistory(u.name, QStringLiteral("/x/H"), QStringLiteral("a.txt"), icon, u.userNumber,
                             QStringLiteral("0"), QString::number(a));
    QTRY_VERIFY(history->isVisible());
    // a.txt was written three times as well, so its history has two rows too.
    QTRY_COMPARE(list->count(), 2);
    history->hide();
    ZelConfig::setOverride(QStringLiteral("api_baseurl"), QString());
}

// ---- sizes ---------------------------------------------------------------------------------

void TestUiSetup::formatSizeFractions_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<int>("decimals");
    // The unit travels as int through the data table and is cast back to SizeUnit in the test.
    QTest::addColumn<int>("smallest");
    QTest::addColumn<QString>("text");
    // 64-bit on purpose: shifting a plain int by 40 is not defined, and G * 3 must be multiplied
    // before it is halved to keep the fraction.
    const quint64 G = quint64(1) << 30;
    const quint64 T = quint64(1) << 40;
    const int KB = int(SizeUnit::KB);
    const int B = int(SizeUnit::Byte);
    QTest::newRow("1.5 GiB") << G * 3 / 2 << 1 << KB << QStringLiteral("1.5GB");
    // 1.99 rounds up at one decimal, so the text reads "2.0GB" although the size is below 2 GiB.
    QTest::newRow("1.99 GiB") << G * 199 / 100 << 1 << KB << QStringLiteral("2.0GB");
    QTest::newRow("2.5 TiB") << T * 5 / 2 << 1 << KB << QStringLiteral("2.5TB");
    QTest::newRow("history 0") << quint64(0) << 2 << B << QStringLiteral("0字节");
    QTest::newRow("history 512") << quint64(512) << 2 << B << QStringLiteral("512字节");
    // With Byte as the smallest unit the count is written whole, without decimals. The number of
    // decimals applies from KB upwards.
    QTest::newRow("history 1 byte") << quint64(1) << 2 << B << QStringLiteral("1字节");
    QTest::newRow("history 1048576") << quint64(1048576) << 2 << B << QStringLiteral("1.00MB");
    QTest::newRow("history 5 TiB") << T * 5 << 2 << B << QStringLiteral("5.00TB");
    QTest::newRow("history 1.5 GiB") << G * 3 / 2 << 2 << B << QStringLiteral("1.50GB");
}

void TestUiSetup::chooserSizeTexts_data()
{
    // Bytes, then the text of the first-run chooser and of the storage chooser.
    QTest::addColumn<qint64>("bytes");
    // The two text columns differ only for 1 to 51 bytes, where one style writes "1KB" and the
    // other the exact number of bytes.
    QTest::addColumn<QString>("oneKB");
    QTest::addColumn<QString>("inBytes");
    const qint64 G = qint64(1) << 30;
    const qint64 T = qint64(1) << 40;
    QTest::newRow("nothing") << qint64(0) << "0B" << "0B";
    // A negative size is treated like an empty one.
    QTest::newRow("negative") << qint64(-5) << "0B" << "0B";
    QTest::newRow("1 byte") << qint64(1) << "1KB" << "1B";
    QTest::newRow("25 bytes") << qint64(25) << "1KB" << "25B";
    // 51 / 1024 is 0.0498, which would round to "0.0KB", so the small-size text is used. With 52
    // bytes the quotient is 0.0508 and "0.1KB" can be shown.
    QTest::newRow("51 bytes") << qint64(51) << "1KB" << "51B";
    QTest::newRow("52 bytes") << qint64(52) << "0.1KB" << "0.1KB";
    QTest::newRow("1023 bytes") << qint64(1023) << "1.0KB" << "1.0KB";
    QTest::newRow("1536 bytes") << qint64(1536) << "1.5KB" << "1.5KB";
    // The unit is picked before rounding. One byte below 1 MiB is still counted in KB, and
    // 1023.999 then rounds to "1024.0KB".
    QTest::newRow("under 1 MiB") << qint64(1048575) << "1024.0KB" << "1024.0KB";
    QTest::newRow("1 MiB") << qint64(1048576) << "1.0MB" << "1.0MB";
    QTest::newRow("1.5 GiB keeps its fraction") << G * 3 / 2 << "1.5GB" << "1.5GB";
    QTest::newRow("2.5 TiB keeps its fraction") << T * 5 / 2 << "2.5TB" << "2.5TB";
}

void TestUiSetup::chooserSizeTexts()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, oneKB);
    QFETCH(QString, inBytes);
    QCOMPARE(CloudFolderTree::SizeText(bytes, CloudFolderTree::SmallSizes::OneKB), oneKB);
    QCOMPARE(CloudFolderTree::SizeText(bytes, CloudFolderTree::SmallSizes::Bytes), inBytes);
}

void TestUiSetup::formatSizeFractions()
{
    QFETCH(quint64, bytes);
    QFETCH(int, decimals);
    QFETCH(int, smallest);
    QFETCH(QString, text);
    QCOMPARE(FormatSize(bytes, decimals, SizeUnit(smallest)), text);
    // The rows with two decimals are those of the history window, so its own SizeText() must give
    // the same text.
    if (decimals == 2)
        QCOMPARE(ListItem_FileHistoryWidget::SizeText(qint64(bytes)), text);
}

// ---- pictures of the pages (only when a folder is given) ----------------------------------

void TestUiSetup::screenshots()
{
    const QString dir = QString::fromLocal8Bit(qgetenv("ZEL_SHOTS_DIR"));
    if (dir.isEmpty())
        QSKIP("set ZEL_SHOTS_DIR to save the pictures of the pages");
    QDir().mkpath(dir);
    auto save = [&dir](QWidget* w, const char* name) {
        // Lets pending layout and paint work finish, so the picture shows the state that was just
        // set.
        QCoreApplication::processEvents();
        QVERIFY(w->grab().save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png")));
    };
    qLoginWidget wizard;
    wizard.show();
    wizard.StartGuide(QString::fromLatin1(kUser));
    save(&wizard, "wizard-1-location");
    // Shown directly, since no second account is stored here that would bring the overlay up.
    wizard.findChild<QLabel*>(QStringLiteral("m_label_ExistFolder"))->show();
    save(&wizard, "wizard-2-folder-in-use");
    wizard.findChild<QLabel*>(QStringLiteral("m_label_ExistFolder"))->hide();
    wizard.ShowGuidePage();
    save(&wizard, "wizard-3-tutorial-1");
    wizard.btn_Next2();
    save(&wizard, "wizard-4-tutorial-2");
    wizard.btn_Next2();
    save(&wizard, "wizard-5-finish");

    // Starts the same wizard again on its first page and commits it, which leaves the chooser
    // lying over the tutorial.
    ZelSelectSyncWidget* chooser = confirmableChooser(wizard);
    QVERIFY(chooser);
    auto* tree = chooser->findChild<QTreeWidget*>(QStringLiteral("m_tree"));
    tree->expandAll();
    itemByText(tree, QStringLiteral("\"A\"中的文件1.0KB"))->setCheckState(0, Qt::Checked);
    itemByText(tree, QStringLiteral("D (2.0KB)"))->setCheckState(0, Qt::Checked);
    waitCount(chooser);
    // The chooser is a child that covers the wizard, so a picture of the wizard shows the chooser.
    save(&wizard, "chooser");

    ZelFileHistoryWidget history;
    // Opening comes first because it sets the window's title and mark. No main window is connected
    // here, so the versions are supplied by hand below.
    history.OpenFileHistory(QString::fromUtf8(kName), QStringLiteral("/x"), QStringLiteral("报告.docx"),
                            QPixmap(QStringLiteral(":/Image/system_icon_file.png")), QString::fromLatin1(kUser),
                            QStringLiteral("0"), QStringLiteral("77"));
    QList<FileVersion_Info> versions;
    const QList<QPair<QString, qint64>> rows = {{"2026-12-16 10:02:11", 1536000}, {"2026-12-15 18:40:09", 512}};
    for (const auto& r : rows) {
        FileVersion_Info v;
        v.m_strEditTime = r.first;
        v.m_strEditUserName = QString::fromUtf8(kName);
        v.m_strFileId = QStringLiteral("77");
        // Counted before the entry is appended, so the rows get versions 1 and 2.
        v.m_nVersion = versions.size() + 1;
        v.m_nFileSize = r.second;
        versions << v;
    }
    // Passes the window's own current mark, because a list with a newer mark would be dropped.
    history.ShowVersionList(QStringLiteral("77"), QString::fromLatin1(kUser), QStringLiteral("0"), history.m_n_Mark,
                            versions, history.m_n_Mark);
    save(&history, "history");
    auto* row = qobject_cast<ListItem_FileHistoryWidget*>(history.VersionList()->itemWidget(history.VersionList()->item(0)));
    // The menu is a widget of its own and not part of the window's picture, so it is shown and
    // saved separately.
    row->Menu()->show();
    save(row->Menu(), "history-menu");
    row->Menu()->hide();
}

// Provides main() with a QApplication, which the widgets need. The generated moc code is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestUiSetup)
#include "TestUiSetup.moc"
