// The sharing window, its rows and forms, the local folder chooser and the
// progress label, on a small fixture folder (offscreen).

#include "../UiTestFolders.h"
#include "ui/common/UiState.h"
#include "core/GlobalData.h"
#include "core/ZelConfig.h"
#include "resources/ZelResources.h"
#include "store/MyDatabase.h"
#include "ui/share/FileInfo.h"
#include "ui/share/MyLabel.h"
#include "ui/share/SelectFoldersWidget.h"
#include "ui/share/UserMyShare_FolderItemData.h"
#include "ui/share/ZelShareWidget.h"
#include "ui/share/listItem_ShareMeWidget.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QMouseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

// The content is irrelevant, since the tests look at names and sizes alone. A QVERIFY that fails
// here records the failure but returns from this helper only, so the calling test goes on.
void writeFile(const QString& path, qint64 size)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QVERIFY(file.resize(size)); // sparse where the file system allows
}

// Compares pixels rather than pixmap handles, because the label holds its own QPixmap.
// Qt::ReturnByValue picks the pixmap() overload that returns a copy instead of a pointer.
bool sameImage(const QLabel* label, const QString& resource)
{
    return label->pixmap(Qt::ReturnByValue).toImage() == QPixmap(resource).toImage();
}

// Lists the tree depth first, parents before children, with one "-" for each ancestor. A folder B
// in a folder A under the top item comes out as "--B", so plain string lists can check the nesting
// as well as the names.
QStringList itemTexts(QTreeWidget* tree)
{
    QStringList texts;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        QString indent;
        for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent())
            indent += QLatin1Char('-');
        texts << indent + (*it)->text(0);
    }
    return texts;
}

} // namespace

// Window tests build a fresh ZelShareWidget, drive it by clicks, row menus or direct calls, and
// then read its members, so page and selection never carry over between tests. What they do share
// is the fixture folder and the process-wide settings made in initTestCase(): the "sample_folder"
// override and the user folder in MyDatabase. A test that changes one of these must put it back
// before it ends.
class TestUiShare : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void hitTest_data();
    void hitTest();
    void pageStates();
    void newWindowListsSampleFolder();
    void checkingRowsFollowsState();
    void selectAllAndDeleteByClicks();
    void enterFoldersAndGoBack();
    void maskBlocksTabsButNotCalendar();
    void removeShareFromMenu();
    void windowLeavesWindowList();
    void dragMovesFramelessWindow();

    void rowMenus_data();
    void rowMenus();
    void rowOutsideTypesIsSilent();
    void rowDoubleClickSelectsThenEnters();
    void rowIcons();
    void fileTypePictures();

    void chooserTreeSkipsShortcutsAndLinks();
    void createShareForm();
    void reportForm();

    void folderChooserSizes();
    void folderChooserSelectAll();

    void progressLabelPixels_data();
    void progressLabelPixels();

    void screenshots();

private:
    // Clicks the window at p as a user would: on the widget that lies there.
    static void clickAt(ZelShareWidget& w, const QPoint& p);
    static listItem_ShareMeWidget* rowAt(QListWidget* list, int i);
    static QStringList rowNames(QListWidget* list);
    static int state(const ZelShareWidget& w) { return w.m_nState; }

    // Deletes the folder with everything in it when the test object goes, so all shared fixture
    // files are created below it.
    QTemporaryDir m_home;
    QString m_sample; // sample folder: docs/inner/deep.txt, photos/, a.txt, b.tif
    QString m_root;   // cloud root for the share chooser
};

void TestUiShare::initTestCase()
{
    initZelResources();
    // QSignalSpy can record arguments of custom types only when they are registered with the
    // meta-object system, so this comes before any spy is made.
    qRegisterMetaType<FileInfo>();
    qRegisterMetaType<ShareItemType>();
    QVERIFY(m_home.isValid());
    pointFoldersAt(m_home.path());
    QDir().mkpath(m_home.path() + QStringLiteral("/Documents"));

    m_sample = m_home.path() + QStringLiteral("/sample");
    QVERIFY(QDir().mkpath(m_sample + QStringLiteral("/docs/inner")));
    QVERIFY(QDir().mkpath(m_sample + QStringLiteral("/photos")));
    writeFile(m_sample + QStringLiteral("/a.txt"), 10);
    writeFile(m_sample + QStringLiteral("/b.tif"), 10);
    writeFile(m_sample + QStringLiteral("/docs/inner/deep.txt"), 10);
    // Windows read this folder for their first fill, so the override has to be in place before any
    // window is built.
    ZelConfig::setOverride(QStringLiteral("sample_folder"), m_sample);

    // Share chooser root: folders, a shortcut-named folder, a symlink loop.
    m_root = m_home.path() + QStringLiteral("/root");
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/A/B")));
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/old.lnk")));
    // The upper-case twin of old.lnk shows that the suffix is matched by case: only the lower-case
    // one is left out of the tree.
    QVERIFY(QDir().mkpath(m_root + QStringLiteral("/KEEP.LNK")));
    // The link leads back to its own ancestor, so a walk that followed links would never reach an
    // end.
    QVERIFY(QFile::link(m_root + QStringLiteral("/A"), m_root + QStringLiteral("/A/B/loop")));
    MyDatabase::instance()->SetSignedInUser(QStringLiteral("u1"), QStringLiteral("u1"), QStringLiteral("tester"),
                                            QString(), QString(), QString(), QString(), 0, 0);
    MyDatabase::instance()->SetUserFolders(m_root);
}

// ---- sharing window ---------------------------------------------------------

void TestUiShare::clickAt(ZelShareWidget& w, const QPoint& p)
{
    // childAt() skips hidden widgets and returns the innermost one at the point. The mask
    // therefore receives the click while it is shown, just as it would from a real mouse. With no
    // child there, the window itself is the target.
    QWidget* target = w.childAt(p);
    if (!target)
        target = &w;
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(&w, p));
}

// Gives a borrowed pointer, owned by the list, which dies when its row is removed or the list is
// refilled. It is null when row i does not exist, for instance in an empty list, and callers that
// use it directly must know the row is there.
listItem_ShareMeWidget* TestUiShare::rowAt(QListWidget* list, int i)
{
    return qobject_cast<listItem_ShareMeWidget*>(list->itemWidget(list->item(i)));
}

QStringList TestUiShare::rowNames(QListWidget* list)
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names << rowAt(list, i)->GetFileInfo().m_strFileName;
    return names;
}

// Each row gives a state, the visibility of the bars, a point and the code HitTest() must return,
// -1 meaning no hit. Points come in pairs around the edges, so they fix the bounds as inclusive
// and catch a shift by one pixel.
void TestUiShare::hitTest_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("bars"); // the page-1 and page-3 selection bars shown
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<int>("code");

    // The first tab covers x 275 to 355 and y 80 to 125. Both corners hit, while x 274 and y 126
    // miss. The hit in state 6 shows that tabs do not depend on the state.
    QTest::newRow("tab share-me corner") << 0 << false << QPoint(275, 80) << 0;
    QTest::newRow("tab share-me far corner, any state") << 6 << true << QPoint(355, 125) << 0;
    QTest::newRow("left of tab") << 0 << false << QPoint(274, 100) << -1;
    QTest::newRow("below tabs") << 0 << false << QPoint(300, 126) << -1;
    QTest::newRow("tab my-share") << 3 << false << QPoint(382, 125) << 1;
    QTest::newRow("between tabs") << 0 << false << QPoint(370, 100) << -1;

    // The state decides what one place means: (650, 160) is code 20 in states 4 and 5, code 21 in
    // state 1, and nothing in states 0 and 6.
    QTest::newRow("create share, state 4") << 4 << false << QPoint(610, 155) << 20;
    QTest::newRow("create share, state 5") << 5 << false << QPoint(690, 170) << 20;
    QTest::newRow("create share, state 0") << 0 << false << QPoint(650, 160) << -1;
    QTest::newRow("create share, state 6") << 6 << false << QPoint(650, 160) << -1;

    // Delete on page 2 needs state 5, the one with checked rows; in state 4 the same area gives
    // -1.
    QTest::newRow("delete page 2") << 5 << false << QPoint(588, 205) << 22;
    QTest::newRow("delete page 2 edge") << 5 << false << QPoint(667, 223) << 22;
    QTest::newRow("delete page 2, nothing checked") << 4 << false << QPoint(600, 210) << -1;
    QTest::newRow("select all page 2") << 5 << false << QPoint(57, 203) << 24;
    QTest::newRow("select all page 2 edge") << 5 << false << QPoint(77, 223) << 24;

    QTest::newRow("delete page 0") << 1 << false << QPoint(650, 160) << 21;
    // Row 167 is the last one that hits, and 168 already misses.
    QTest::newRow("delete page 0 bottom edge") << 1 << false << QPoint(667, 167) << 21;
    QTest::newRow("delete page 0 below") << 1 << false << QPoint(650, 168) << -1;
    QTest::newRow("delete page 0, state 0") << 0 << false << QPoint(650, 160) << -1;
    QTest::newRow("select all page 0") << 1 << false << QPoint(60, 160) << 23;
    QTest::newRow("select all page 0 state 0") << 0 << false << QPoint(60, 160) << -1;

    // Pages 1 and 3 use the same places, told apart by state 2 or 6. Here a hit needs the right
    // state and a visible bar together, as the rows with a hidden bar and with state 3 or 7 show.
    QTest::newRow("select all page 1") << 2 << true << QPoint(56, 205) << 25;
    QTest::newRow("select all page 1 edge") << 2 << true << QPoint(76, 225) << 25;
    QTest::newRow("select all page 1, bar hidden") << 2 << false << QPoint(60, 210) << -1;
    QTest::newRow("select all page 1, state 3") << 3 << true << QPoint(60, 210) << -1;
    QTest::newRow("delete page 1") << 2 << true << QPoint(591, 209) << 26;
    QTest::newRow("delete page 1 edge") << 2 << true << QPoint(667, 223) << 26;
    QTest::newRow("delete page 1, bar hidden") << 2 << false << QPoint(600, 215) << -1;

    QTest::newRow("select all page 3") << 6 << true << QPoint(56, 205) << 27;
    QTest::newRow("delete page 3") << 6 << true << QPoint(667, 223) << 28;
    QTest::newRow("delete page 3, bar hidden") << 6 << false << QPoint(600, 215) << -1;
    QTest::newRow("delete page 3, state 7") << 7 << true << QPoint(600, 215) << -1;

    // The symbol covers x 556 to 598 and y 440 to 478, and it answers in states of different
    // pages, with or without bars.
    QTest::newRow("calendar symbol") << 0 << false << QPoint(556, 440) << 29;
    QTest::newRow("calendar symbol far corner") << 5 << true << QPoint(598, 478) << 29;
    QTest::newRow("left of calendar symbol") << 4 << false << QPoint(555, 450) << -1;
    QTest::newRow("below calendar symbol") << 4 << false << QPoint(570, 479) << -1;
}

void TestUiShare::hitTest()
{
    QFETCH(int, state);
    QFETCH(bool, bars);
    QFETCH(QPoint, pos);
    QFETCH(int, code);
    ZelShareWidget w;
    // Written directly instead of through SetPageState(), which would also set the bars. That
    // allows combinations the window does not reach by itself, such as state 0 with visible bars.
    w.m_nState = state;
    w.m_barShareMe2->setVisible(bars);
    w.m_barMyShare2->setVisible(bars);
    QCOMPARE(w.HitTest(pos.x(), pos.y()), code);
}

// The states come in pairs, two per page: the even one is the base state and the odd one above it
// shows the count label or bar. State 5, for example, belongs to page 5 / 2 = 2.
void TestUiShare::pageStates()
{
    ZelShareWidget w;
    // The state table: page shown, background, count label or bar.
    struct Row {
        int state;
        int page;
        const char* background; // of pages 0 and 2, null for none
        bool countShown;
    };
    const Row rows[] = {
        {0, 0, ":/Image/ZelShare.png", false}, {1, 0, ":/Image/ZelShare5.png", true},
        {2, 1, nullptr, false},                {3, 1, nullptr, true},
        {4, 2, ":/Image/ZelShare2.png", false}, {5, 2, ":/Image/ZelShare6.png", true},
        {6, 3, nullptr, false},                {7, 3, nullptr, true},
    };
    // Clearing the lowest bit gives the base state, so 5 is entered through 4. Every odd state is
    // thus tested as a change on a page that is already open.
    for (const Row& row : rows) {
        // The unchanged-page states are reached from their base state.
        w.SetPageState(row.state & ~1);
        w.SetPageState(row.state);
        const QByteArray what = QByteArray::number(row.state);
        QCOMPARE(state(w), row.state);
        QCOMPARE(w.m_stack->currentIndex(), row.page);
        if (row.background)
            QVERIFY2(sameImage(w.m_background[row.page], QLatin1String(row.background)), what);
        // Pages 0 and 2 announce a selection with a count label, pages 1 and 3 with a bar. The
        // casts give the branches of the conditional one common pointer type.
        QWidget* shown = row.page == 1   ? static_cast<QWidget*>(w.m_barShareMe2)
                         : row.page == 3 ? static_cast<QWidget*>(w.m_barMyShare2)
                                         : w.m_countLabels[row.page];
        // isHidden() reads the widget's own flag, so it works although this test does not show the
        // window; isVisible() also depends on the parents.
        QVERIFY2(shown->isHidden() != row.countShown, what);
    }
    // Numbers outside the table change nothing.
    w.SetPageState(8);
    // The loop ended in state 7, so state 7 on page 3 must still stand after both calls.
    w.SetPageState(-1);
    QCOMPARE(state(w), 7);
    QCOMPARE(w.m_stack->currentIndex(), 3);
    // A base state with checked rows moves on to its selection state.
    w.SetPageState(0);
    rowAt(w.m_lists[ShareMe1], 0)->SetChecked(true);
    // Asking for 0 while a row is checked must give 1, otherwise the page would offer no delete
    // for rows that are visibly ticked.
    w.SetPageState(0);
    QCOMPARE(state(w), 1);
}

// Checks the first fill of both first-level lists: which rows there are, their order by kind, and
// the FileInfo each row carries.
void TestUiShare::newWindowListsSampleFolder()
{
    ZelShareWidget w;
    QCOMPARE(state(w), 0);
    // File rows above folder rows, as every row is inserted at the top.
    for (ShareItemType type : {ShareMe1, MyShare1}) {
        QListWidget* list = w.m_lists[type];
        const QStringList names = rowNames(list);
        QCOMPARE(names.size(), 4);
        // Sets are compared because only the grouping is fixed, files at rows 0 and 1 and folders
        // at 2 and 3, not the order inside a group.
        QCOMPARE(QSet<QString>(names.begin(), names.begin() + 2),
                 (QSet<QString>{QStringLiteral("a.txt"), QStringLiteral("b.tif")}));
        QCOMPARE(QSet<QString>(names.begin() + 2, names.end()),
                 (QSet<QString>{QStringLiteral("docs"), QStringLiteral("photos")}));
        for (int i = 0; i < list->count(); ++i) {
            const FileInfo info = rowAt(list, i)->GetFileInfo();
            QCOMPARE(info.m_nViewCount, 1234567);
            QCOMPARE(info.m_nShareItemType, type);
            // Holds because the two file rows lie above the two folder rows.
            QCOMPARE(info.m_bIsFolder, i >= 2);
            QCOMPARE(info.m_strFilePath, m_sample + QLatin1Char('/') + info.m_strFileName);
            QCOMPARE(list->item(i)->sizeHint(), QSize(637, 70));
            QCOMPARE(rowAt(list, i)->findChild<QLabel*>(QStringLiteral("label_ViewCount"))->text(),
                     QStringLiteral("1234567"));
        }
    }
    // The sample fill runs once per window.
    w.btn_AddFile_ShareMe_Clicked();
    w.btn_AddFile_MyShare_Clicked();
    QCOMPARE(w.m_lists[ShareMe1]->count(), 4);
    QCOMPARE(w.m_lists[MyShare1]->count(), 4);
    // Unlike the two fill calls above, this one adds a row each time it runs. The new row goes to
    // the top, so it is found at index 0, and its path is empty.
    w.btn_Add_Clicked();
    QCOMPARE(w.m_lists[ShareMe1]->count(), 5);
    QCOMPARE(rowAt(w.m_lists[ShareMe1], 0)->GetFileInfo().m_strFilePath, QString());
}

// Follows the signal path from a row's check box to the window: the first tick moves the page to
// its selection state, further ticks only change the count, and the last untick returns to the
// base state.
void TestUiShare::checkingRowsFollowsState()
{
    ZelShareWidget w;
    listItem_ShareMeWidget* row = rowAt(w.m_lists[ShareMe1], 1);
    row->SetChecked(true);
    QCOMPARE(state(w), 1);
    QVERIFY(sameImage(w.m_background[ShareMe1], QStringLiteral(":/Image/ZelShare5.png")));
    QVERIFY(!w.m_countLabels[ShareMe1]->isHidden());
    QCOMPARE(w.m_countLabels[ShareMe1]->text(), QStringLiteral("已选择1项"));
    rowAt(w.m_lists[ShareMe1], 2)->SetChecked(true);
    QCOMPARE(w.m_countLabels[ShareMe1]->text(), QStringLiteral("已选择2项"));
    // One row remains checked after this line, so it is the next line that brings the count to
    // zero and the page back to state 0.
    rowAt(w.m_lists[ShareMe1], 2)->SetChecked(false);
    row->SetChecked(false);
    QCOMPARE(state(w), 0);
    QVERIFY(w.m_countLabels[ShareMe1]->isHidden());
    QVERIFY(sameImage(w.m_background[ShareMe1], QStringLiteral(":/Image/ZelShare.png")));

    // Page 2 the same way, with its own states; page 0 is left alone.
    w.SetPageState(4);
    rowAt(w.m_lists[MyShare1], 0)->SetChecked(true);
    QCOMPARE(state(w), 5);
    QCOMPARE(w.m_countLabels[MyShare1]->text(), QStringLiteral("已选择1项"));
    rowAt(w.m_lists[MyShare1], 0)->SetChecked(false);
    QCOMPARE(state(w), 4);
    QCOMPARE(w.m_stack->currentIndex(), 2);
}

// Runs the whole path from a mouse click through HitTest() to the action, with the same
// coordinates as in hitTest_data().
void TestUiShare::selectAllAndDeleteByClicks()
{
    ZelShareWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QListWidget* list = w.m_lists[ShareMe1];

    // State 0: the delete place does nothing.
    clickAt(w, QPoint(650, 160));
    QCOMPARE(list->count(), 4);

    // Select-all answers only in state 1, so one row has to be checked before the click at (60,
    // 160) can do anything.
    rowAt(list, 0)->SetChecked(true);
    QCOMPARE(state(w), 1);
    clickAt(w, QPoint(60, 160)); // select all: some unchecked, so all checked
    for (int i = 0; i < list->count(); ++i)
        QVERIFY(rowAt(list, i)->IsChecked());
    QCOMPARE(w.m_countLabels[ShareMe1]->text(), QStringLiteral("已选择4项"));
    clickAt(w, QPoint(60, 160)); // all checked: all unchecked
    for (int i = 0; i < list->count(); ++i)
        QVERIFY(!rowAt(list, i)->IsChecked());
    QCOMPARE(state(w), 0);

    // Check two rows and delete them.
    rowAt(list, 0)->SetChecked(true);
    rowAt(list, 3)->SetChecked(true);
    // The names are read before the delete, since afterwards the indexes have shifted and the
    // removed rows are gone. Of rows 0 to 3, rows 0 and 3 go, and 1 and 2 must remain in their
    // order.
    const QString kept1 = rowAt(list, 1)->GetFileInfo().m_strFileName;
    const QString kept2 = rowAt(list, 2)->GetFileInfo().m_strFileName;
    clickAt(w, QPoint(650, 160));
    QCOMPARE(rowNames(list), (QStringList{kept1, kept2}));
    QCOMPARE(state(w), 0);

    // The tab "我的分享" and then "创建分享" opens the chooser with the mask.
    clickAt(w, QPoint(420, 100));
    QCOMPARE(state(w), 4);
    QCOMPARE(w.m_stack->currentIndex(), 2);
    // The point that deleted rows in state 1 opens the chooser now, because the tab click moved
    // the window to state 4.
    clickAt(w, QPoint(650, 160));
    QVERIFY(!w.m_labelMask->isHidden());
    QVERIFY(!w.m_formChooser->isHidden());
    QVERIFY(w.m_tree->topLevelItemCount() == 1);
}

// Walks docs, inner, and back again on the share-me side, then docs on the my-share side. A
// double-click both checks the row and enters its folder, which is why going back to page 0 or 2
// ends in the selection state, not the base state.
void TestUiShare::enterFoldersAndGoBack()
{
    ZelShareWidget w;
    QListWidget* list0 = w.m_lists[ShareMe1];
    // Found by name, because the position of docs among the folder rows is not something the test
    // relies on.
    listItem_ShareMeWidget* docs = nullptr;
    for (int i = 0; i < list0->count(); ++i) {
        if (rowAt(list0, i)->GetFileInfo().m_strFileName == QLatin1String("docs"))
            docs = rowAt(list0, i);
    }
    QVERIFY(docs);
    QTest::mouseDClick(docs, Qt::LeftButton);
    QCOMPARE(state(w), 2);
    QCOMPARE(w.m_stack->currentIndex(), 1);
    QCOMPARE(w.m_folderNameShareMe2->text(), QStringLiteral("docs"));
    QCOMPARE(rowNames(w.m_lists[ShareMe2]), QStringList{QStringLiteral("inner")});
    // The double-click checked the page-0 row on its way.
    QVERIFY(docs->IsChecked());

    // One level further down, then back twice: the intermediate folder first.
    QTest::mouseDClick(rowAt(w.m_lists[ShareMe2], 0), Qt::LeftButton);
    QCOMPARE(w.m_folderNameShareMe2->text(), QStringLiteral("inner"));
    QCOMPARE(rowNames(w.m_lists[ShareMe2]), QStringList{QStringLiteral("deep.txt")});
    QVERIFY(w.m_barShareMe2->isHidden()); // the fill hid the bar the double-click showed
    // Click_Label() takes the name of a link: "BackPrevious" goes up one level on page 1,
    // "BackPrevious2" does so on page 3, and "All" toggles the rows. Unknown names do nothing, as
    // checked further down.
    w.Click_Label(QStringLiteral("BackPrevious"));
    QCOMPARE(w.m_folderNameShareMe2->text(), QStringLiteral("docs"));
    QCOMPARE(state(w), 2);
    w.Click_Label(QStringLiteral("BackPrevious"));
    QCOMPARE(w.m_stack->currentIndex(), 0);
    QCOMPARE(state(w), 1); // the page-0 row checked by the double-click

    // Select-all link of page 1 toggles its rows and shows the bar.
    w.shareMeFiles(docs->GetFileInfo());
    w.Click_Label(QStringLiteral("All"));
    QVERIFY(rowAt(w.m_lists[ShareMe2], 0)->IsChecked());
    QVERIFY(!w.m_barShareMe2->isHidden());
    // On this page the bar alone marks the selection; the state stays 2 even with every row
    // checked.
    QCOMPARE(state(w), 2);
    w.Click_Label(QStringLiteral("All"));
    QVERIFY(w.m_barShareMe2->isHidden());
    w.Click_Label(QStringLiteral("nothing"));
    QCOMPARE(state(w), 2);

    // Page 3 from a my-share folder row, back to page 2.
    listItem_ShareMeWidget* myDocs = nullptr;
    for (int i = 0; i < w.m_lists[MyShare1]->count(); ++i) {
        if (rowAt(w.m_lists[MyShare1], i)->GetFileInfo().m_strFileName == QLatin1String("docs"))
            myDocs = rowAt(w.m_lists[MyShare1], i);
    }
    // The window still shows page 1 here. The event is sent straight to the row, so its page does
    // not have to be the current one.
    QTest::mouseDClick(myDocs, Qt::LeftButton);
    QCOMPARE(state(w), 6);
    QCOMPARE(w.m_folderNameMyShare2->text(), QStringLiteral("docs"));
    w.Click_Label(QStringLiteral("BackPrevious2"));
    QCOMPARE(w.m_stack->currentIndex(), 2);
    QCOMPARE(state(w), 5);
}

// While a form is open, the mask must keep clicks from the page below, yet the calendar has to
// stay usable because the create-share form needs it.
void TestUiShare::maskBlocksTabsButNotCalendar()
{
    ZelShareWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Details of a page-0 row: its fields on the form, then the mask.
    listItem_ShareMeWidget* row = rowAt(w.m_lists[ShareMe1], 0);
    // Triggers the action without opening the menu. Index 0 is "分享详情" for rows of this list, see
    // rowMenus_data().
    row->Menu()->actions().at(0)->trigger();
    QVERIFY(!w.m_labelMask->isHidden());
    QVERIFY(!w.m_formShareMeDetail->isHidden());
    QCOMPARE(w.m_detailName->text(), row->GetFileInfo().m_strFileName);
    QCOMPARE(w.m_detailSharer->text(), row->GetFileInfo().m_strOwnerName);
    QCOMPARE(w.m_detailTime->text(), row->GetFileInfo().m_dateTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));

    clickAt(w, QPoint(420, 100)); // tab: blocked by the mask
    QCOMPARE(state(w), 0);
    QCOMPARE(w.m_stack->currentIndex(), 0);
    // The calendar is created on first use, so the pointer is null until the symbol is clicked
    // once. After that, each click only shows or hides it.
    QVERIFY(!w.m_calendar);
    clickAt(w, QPoint(570, 450)); // the calendar symbol still answers
    QVERIFY(w.m_calendar && !w.m_calendar->isHidden());
    clickAt(w, QPoint(570, 450));
    QVERIFY(w.m_calendar->isHidden());

    w.btn_ShareMe1Detail_Close_Clicked();
    QVERIFY(w.m_labelMask->isHidden());
    QVERIFY(w.m_formShareMeDetail->isHidden());
    // The same click as before, now without the mask. It proves that the mask was what stopped the
    // first one, not a wrong position.
    clickAt(w, QPoint(420, 100));
    QCOMPARE(state(w), 4);

    // My-share details show the form with the mask; hiding the mask keeps the form.
    rowAt(w.m_lists[MyShare1], 0)->Menu()->actions().at(0)->trigger();
    QVERIFY(!w.m_formMyShareDetail->isHidden());
    QVERIFY(!w.m_labelMask->isHidden());
    w.btn_MyShare3Detail_Close_Clicked();
    QVERIFY(w.m_formMyShareDetail->isHidden() && w.m_labelMask->isHidden());
}

void TestUiShare::removeShareFromMenu()
{
    ZelShareWidget w;
    QListWidget* list = w.m_lists[ShareMe1];
    listItem_ShareMeWidget* row = rowAt(list, 2);
    const QString name = row->GetFileInfo().m_strFileName;
    // The menu action runs inside the row's own signal, so the row must outlive the call. The
    // QPointer turns null on deletion, and QTRY_VERIFY runs the event loop until that has
    // happened.
    QPointer<listItem_ShareMeWidget> guard(row);
    row->Menu()->actions().at(1)->trigger(); // "移除分享"
    QCOMPARE(list->count(), 3);
    QVERIFY(!rowNames(list).contains(name));
    QTRY_VERIFY(guard.isNull()); // the row is deleted once its signal has returned

    listItem_ShareMeWidget* mine = rowAt(w.m_lists[MyShare1], 0);
    // Cancelling is index 2 here, because my-share rows have "编辑分享" between the details and the
    // cancel action.
    mine->Menu()->actions().at(2)->trigger(); // "取消分享"
    QCOMPARE(w.m_lists[MyShare1]->count(), 3);
}

void TestUiShare::windowLeavesWindowList()
{
    // Made with new so that the test can run the destructor itself and look at the window list
    // afterwards.
    auto* w = new ZelShareWidget;
    QVERIFY(UiState::instance()->m_vec_Windows.contains(w));
    delete w;
    QVERIFY(!UiState::instance()->m_vec_Windows.contains(static_cast<QWidget*>(w)));
}

// A frameless window has no title bar to drag, so the window moves itself on press, move and
// release. The events go to the background picture, as that is the widget under the mouse.
void TestUiShare::dragMovesFramelessWindow()
{
    ZelShareWidget w;
    w.move(100, 100);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Read back after showing, as the platform may not place the window exactly at (100, 100). The
    // later checks are relative to this point.
    const QPoint start = w.frameGeometry().topLeft();
    const QPoint grip(300, 20); // on the background picture
    QWidget* picture = w.childAt(grip);
    QVERIFY(picture);
    const QPoint local = picture->mapFrom(&w, grip);
    QTest::mousePress(picture, Qt::LeftButton, Qt::NoModifier, local);
    // Built by hand so that the event reports the left button as held. A move has no button that
    // caused it, hence Qt::NoButton first and Qt::LeftButton as the state.
    auto moveBy = [&](const QPoint& delta) {
        QMouseEvent move(QEvent::MouseMove, local + delta, picture->mapToGlobal(local) + delta, Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(picture, &move);
    };
    moveBy(QPoint(30, 40));
    QTRY_COMPARE(w.frameGeometry().topLeft(), start + QPoint(30, 40));
    QTest::mouseRelease(picture, Qt::LeftButton, Qt::NoModifier, local);
    const QPoint after = w.frameGeometry().topLeft();
    // This event still claims that the left button is held. The window can stay put only because
    // the release ended the drag, not because of what the event says.
    moveBy(QPoint(-50, 0)); // released: no more dragging
    QCOMPARE(w.frameGeometry().topLeft(), after);
    QCOMPARE(state(w), 0); // the release on the title area hit nothing
}

// ---- rows -------------------------------------------------------------------

void TestUiShare::rowMenus_data()
{
    // Passed as int so that a value outside the list types can be used too. The order of the texts
    // matters: other tests trigger these actions by index.
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("share-me") << int(ShareMe1) << QStringList{QStringLiteral("分享详情"), QStringLiteral("移除分享")};
    QTest::newRow("share-me folder")
        << int(ShareMe2) << QStringList{QStringLiteral("保存到"), QStringLiteral("下载"), QStringLiteral("举报")};
    QTest::newRow("my share") << int(MyShare1)
                              << QStringList{QStringLiteral("分享详情"), QStringLiteral("编辑分享"),
                                             QStringLiteral("取消分享")};
    QTest::newRow("my share folder") << int(MyShare2) << QStringList{QStringLiteral("下载")};
    // An unknown type still has a menu object, only an empty one, because rowMenus() goes through
    // its actions without a null check.
    QTest::newRow("outside the lists") << 5 << QStringList();
}

void TestUiShare::rowMenus()
{
    QFETCH(int, type);
    QFETCH(QStringList, texts);
    FileInfo info;
    info.m_nShareItemType = ShareItemType(type);
    listItem_ShareMeWidget row(info, nullptr);
    QStringList shown;
    for (QAction* action : row.Menu()->actions())
        shown << action->text();
    QCOMPARE(shown, texts);
    // Actions without a handler ("下载", "编辑分享") report nothing.
    QSignalSpy cancel(&row, &listItem_ShareMeWidget::CancelShare);
    QSignalSpy mask(&row, &listItem_ShareMeWidget::SetParentMaskVisible);
    QSignalSpy report(&row, &listItem_ShareMeWidget::ShareMeReport);
    for (QAction* action : row.Menu()->actions()) {
        if (action->text() == QLatin1String("下载") || action->text() == QLatin1String("编辑分享"))
            action->trigger();
    }
    QCOMPARE(cancel.count() + mask.count() + report.count(), 0);
}

// Collects the signals through the meta-object instead of naming them, so that signals added later
// are watched too.
void TestUiShare::rowOutsideTypesIsSilent()
{
    FileInfo info;
    info.m_nShareItemType = ShareItemType(5);
    listItem_ShareMeWidget row(info, nullptr);
    QList<QSignalSpy*> spies;
    // Starting at methodOffset() leaves out the methods inherited from the base classes, whose
    // signals are not the subject here.
    for (int i = row.metaObject()->methodOffset(); i < row.metaObject()->methodCount(); ++i) {
        const QMetaMethod m = row.metaObject()->method(i);
        // The text form of QSignalSpy expects what the SIGNAL() macro produces, which is the
        // signature with a "2" in front.
        if (m.methodType() == QMetaMethod::Signal)
            spies << new QSignalSpy(&row, QByteArray("2") + m.methodSignature());
    }
    // Guards against a loop that found nothing and would let the checks below pass. The number has
    // to be adapted when a signal is added to or removed from the row.
    QCOMPARE(spies.size(), 11);
    row.SetChecked(true);
    QTest::mouseDClick(&row, Qt::LeftButton);
    for (QSignalSpy* spy : qAsConst(spies))
        QCOMPARE(spy->count(), 0);
    qDeleteAll(spies);
}

void TestUiShare::rowDoubleClickSelectsThenEnters()
{
    qRegisterMetaType<FileInfo>();
    FileInfo info;
    info.m_nShareItemType = MyShare2;
    info.m_strFileName = QStringLiteral("x");
    listItem_ShareMeWidget row(info, nullptr);
    QStringList order;
    // Both handlers append to one list, so the list shows the order of the signals and not just
    // their number. The bool is formatted as a number, hence "select 1".
    connect(&row, &listItem_ShareMeWidget::SelectMyShare2Files, this,
            [&order](bool on) { order << QStringLiteral("select %1").arg(on); });
    connect(&row, &listItem_ShareMeWidget::enterMyShare2File, this,
            [&order](FileInfo f) { order << QStringLiteral("enter ") + f.m_strFileName; });
    QTest::mouseDClick(&row, Qt::LeftButton);
    QCOMPARE(order, (QStringList{QStringLiteral("select 1"), QStringLiteral("enter x")}));
    // Already checked: the second double-click only enters.
    order.clear();
    // The row stays checked, so a double-click does not act as a toggle; nothing about the
    // selection has changed and no select signal is due.
    QTest::mouseDClick(&row, Qt::LeftButton);
    QCOMPARE(order, QStringList{QStringLiteral("enter x")});
}

// Without a path, the folder type 0, 1 or 2 chooses one of three folder pictures. With a path, the
// icon carried in the FileInfo is shown, even though m_nFolderType is 1 in that case.
void TestUiShare::rowIcons()
{
    for (int type = 0; type < 3; ++type) {
        static const char* const pictures[] = {":/Image/share_list_folder.png", ":/Image/share_list_folder_group.png",
                                               ":/Image/share_list_folder_link.png"};
        FileInfo info;
        info.m_nFolderType = type;
        listItem_ShareMeWidget row(info, nullptr);
        QVERIFY(sameImage(row.findChild<QLabel*>(QStringLiteral("label_FileTypeIcon")),
                          QLatin1String(pictures[type])));
    }
    FileInfo withPath;
    withPath.m_nFolderType = 1;
    withPath.m_strFilePath = QStringLiteral("/x/y.png");
    withPath.m_pixIcon = QPixmap(QStringLiteral(":/Image/FileSuffixIcon/png.png"));
    withPath.m_dateTime = QDateTime(QDate(2021, 4, 20), QTime(9, 40, 39));
    withPath.m_nViewCount = 42;
    listItem_ShareMeWidget row(withPath, nullptr);
    QVERIFY(sameImage(row.findChild<QLabel*>(QStringLiteral("label_FileTypeIcon")),
                      QStringLiteral(":/Image/FileSuffixIcon/png.png")));
    QCOMPARE(row.findChild<QLabel*>(QStringLiteral("label_Time"))->text(), QStringLiteral("2021-04-20 09:40:39"));
    QCOMPARE(row.findChild<QLabel*>(QStringLiteral("label_ViewCount"))->text(), QStringLiteral("42"));
    QVERIFY(!row.IsChecked());

    // The constructor that takes only a parent makes a row without a menu, so Menu() is null here,
    // unlike for rows built from a FileInfo.
    listItem_ShareMeWidget sample(nullptr);
    QVERIFY(!sample.Menu());
    QCOMPARE(sample.findChild<QLabel*>(QStringLiteral("label_ViewCount"))->text(), QStringLiteral("1234568"));
}

void TestUiShare::fileTypePictures()
{
    // These paths do not exist, so the picture is chosen by the suffix alone. The suffix tif is
    // known but shares the picture for unknown files.
    QVERIFY(FileTypePixmap(QStringLiteral("/x/a.tif"), QString()).toImage()
            == QPixmap(QStringLiteral(":/Image/FileSuffixIcon/unknow.png")).toImage());
    QVERIFY(FileTypePixmap(QStringLiteral("/x/a.gif"), QString()).toImage()
            == QPixmap(QStringLiteral(":/Image/FileSuffixIcon/gif.png")).toImage());
    // Upper case is not matched: the platform's icon, saved when asked.
    const QString saved = m_home.path() + QStringLiteral("/icon.png");
    const QPixmap platform = FileTypePixmap(m_sample + QStringLiteral("//a.TIF"), saved);
    QVERIFY(platform.toImage() != QPixmap(QStringLiteral(":/Image/FileSuffixIcon/unknow.png")).toImage());
    QVERIFY(platform.width() <= 64 && platform.height() <= 64);
    // A platform without an icon for the file gives a null pixmap, and then no saved picture is
    // demanded.
    if (!platform.isNull())
        QVERIFY(QFile::exists(saved));
    QCOMPARE(FileNameOfPath(QStringLiteral("/a/b/c.txt")), QStringLiteral("c.txt"));
    QCOMPARE(FileNameOfPath(QStringLiteral("plain")), QStringLiteral("plain"));
}

// ---- share forms ------------------------------------------------------------

void TestUiShare::chooserTreeSkipsShortcutsAndLinks()
{
    ZelShareWidget w;
    w.SetPageState(4);
    // 20 is the code HitTest() returns for the create-share place, so this does the same as the
    // click without needing a shown window.
    w.HandleAction(20);
    QVERIFY(!w.m_formChooser->isHidden());
    // The loop A/B/loop -> A is not followed (nor listed); "old.lnk" is left out,
    // "KEEP.LNK" is a folder like any other.
    QStringList texts = itemTexts(w.m_tree);
    QCOMPARE(texts.first(), QStringLiteral("我的云盘"));
    texts.removeFirst();
    // Directory order is not fixed, so both lists are sorted before comparing. The dashes still
    // show the level of each folder.
    texts.sort();
    QStringList expected{QStringLiteral("-A"), QStringLiteral("-KEEP.LNK"), QStringLiteral("--B")};
    expected.sort();
    QCOMPARE(texts, expected);
    QTreeWidgetItem* top = w.m_tree->topLevelItem(0);
    QVERIFY(top->isExpanded());
    // Without a value for the check state, Qt draws no check box. The missing path below is what
    // makes a double-click on this item give an empty share folder.
    QVERIFY(!top->data(0, Qt::CheckStateRole).isValid());
    QVERIFY(!top->data(0, UserMyShare_FolderItemData::Role).isValid());

    // Opening it again empties the tree first.
    w.btn_Close_MyShare_ChooseFolder();
    w.HandleAction(20);
    QCOMPARE(w.m_tree->topLevelItemCount(), 1);
    // Four entries: the top item, A, B and KEEP.LNK. Leftovers from the first opening would raise
    // the number.
    QCOMPARE(itemTexts(w.m_tree).size(), 4);
    // Fetched again, because reopening the form deleted the earlier items and the old pointer with
    // them.
    top = w.m_tree->topLevelItem(0);

    // Double-clicking a folder opens the create-share form for its path.
    QTreeWidgetItem* a = nullptr;
    for (int i = 0; i < top->childCount(); ++i) {
        if (top->child(i)->text(0) == QLatin1String("A"))
            a = top->child(i);
    }
    QVERIFY(a);
    // Child 0 of A can only be B, and B has no children of its own since the link in it is not
    // listed.
    w.MyShare_selectTreeItem(a->child(0), 0);
    QCOMPARE(w.m_strShareFolder, m_root + QStringLiteral("/A/B"));
    QVERIFY(w.m_formChooser->isHidden());
    QVERIFY(!w.m_formCreate->isHidden() && !w.m_labelMask->isHidden());
    // The top item stands for no folder.
    w.MyShare_selectTreeItem(top, 0);
    QCOMPARE(w.m_strShareFolder, QString());

    // Without a chosen root only the top item is listed.
    MyDatabase::instance()->SetUserFolders(QString());
    w.HandleAction(20);
    QCOMPARE(itemTexts(w.m_tree), QStringList{QStringLiteral("我的云盘")});
    // The database object is shared by the whole run, so the root is restored for the tests that
    // follow.
    MyDatabase::instance()->SetUserFolders(m_root);
}

void TestUiShare::createShareForm()
{
    ZelShareWidget w;
    QSet<QString> seen;
    for (int i = 0; i < 20; ++i) {
        w.btn_Click_Generate_Password();
        const QString password = w.m_editPassword->text();
        QVERIFY2(QRegularExpression(QStringLiteral("^[a-z]{4}$")).match(password).hasMatch(), qPrintable(password));
        seen.insert(password);
    }
    // Not seeded by the clock: presses within one second differ.
    QVERIFY(seen.size() > 15);

    w.ToggleCalendar();
    QVERIFY(w.m_calendar);
    // The calendar starts at y 479, directly below the last row of its symbol at 478, and ends at
    // x 296 + 303 - 1 = 598, the symbol's last column. It therefore never covers the symbol that
    // closes it.
    QCOMPARE(w.m_calendar->geometry(), QRect(296, 479, 303, 197));
    // Emitting the signal stands in for a click on a day, so the test does not depend on the
    // calendar's inner layout.
    emit w.m_calendar->clicked(QDate(2030, 1, 2));
    QCOMPARE(w.m_editExpiry->text(), QStringLiteral("2030-01-02"));
    QVERIFY(w.m_bExpirySet);
    QVERIFY(!w.m_calendar->isHidden()); // stays open
    QVERIFY(w.m_editExpiry->isReadOnly());

    // Another folder clears the fields and the expiry flag, keeping the date.
    w.m_editTitle->setText(QStringLiteral("t"));
    w.btn_Click_CreateMyShare_Close();
    QVERIFY(w.m_formCreate->isHidden() && w.m_labelMask->isHidden());
    // A null item is accepted and opens the form without a folder.
    w.MyShare_selectTreeItem(nullptr, 0);
    QVERIFY(w.m_editTitle->text().isEmpty() && w.m_editPassword->text().isEmpty());
    QVERIFY(w.m_editExpiry->text().isEmpty());
    // The flag tells whether an expiry was chosen. The date by itself does not, since it keeps its
    // last value, as the next line shows.
    QVERIFY(!w.m_bExpirySet);
    QCOMPARE(w.m_dateExpiry, QDate(2030, 1, 2));
    // Confirming only logs; the form stays open.
    w.btn_Click_CreateMyShare_Confirm();
    w.btn_Click_CreateMyShare_Confirm();
    QVERIFY(!w.m_formCreate->isHidden());
}

void TestUiShare::reportForm()
{
    ZelShareWidget w;
    // Row 3 is the lower of the two folder rows. The folder must hold an entry for the test to go
    // on, as docs does and the empty photos does not; QVERIFY(row) stops the test otherwise.
    FileInfo folder = rowAt(w.m_lists[ShareMe1], 3)->GetFileInfo();
    w.shareMeFiles(folder);
    listItem_ShareMeWidget* row = rowAt(w.m_lists[ShareMe2], 0);
    QVERIFY(row);
    // A leftover text, so that the check below can pass only if opening the form really writes the
    // row's owner into the field.
    w.m_reportPerson->setText(QStringLiteral("someone else"));
    row->Menu()->actions().at(2)->trigger(); // "举报"
    QCOMPARE(w.m_reportPerson->text(), row->GetFileInfo().m_strOwnerName);
    QVERIFY(!w.m_formReport->isHidden() && !w.m_labelMask->isHidden());
    QCOMPARE(w.m_reportReason->count(), 4);
    QCOMPARE(w.m_reportReason->itemText(0), QStringLiteral("传播侵害他人名誉、知识产权等内容"));
    w.m_reportText->setPlainText(QStringLiteral("内容"));
    w.m_reportReason->setCurrentIndex(2);
    w.btn_Close_ShareMe_Report_Confirm();
    QVERIFY(w.m_formReport->isHidden() && w.m_labelMask->isHidden());
    // Text and reason stay for the next opening.
    QCOMPARE(w.m_reportText->toPlainText(), QStringLiteral("内容"));
    QCOMPARE(w.m_reportReason->currentText(), QStringLiteral("传播侵权内容"));
}

// ---- local folder chooser ----------------------------------------------------

void TestUiShare::folderChooserSizes()
{
    // root/
    //   own.bin 5          (root files: the top item's text stays "(0.0KB)")
    //   small/ 1048575     -> 1024.0KB
    //   mb/ 1048576        -> 1.0MB
    //   gb/ 1073741824     -> 1.0GB (sparse)
    //   tiny/ 51           -> 0.0KB
    //   loop/ x 100 + up -> root (symlink loop), big -> gb/g (symlink),
    //         sub/ y 200, sub/back -> loop (symlink)    -> 300 B = 0.3KB
    //   skip.lnk/ 4096     (neither listed nor counted)
    //   .hidden/ 4096      (neither listed nor counted)
    QTemporaryDir dir;
    // A folder of its own, because the sizes are checked to the byte and the shared sample must
    // not change.
    const QString root = dir.path();
    for (const char* sub : {"small", "mb", "gb", "tiny", "loop/sub", "skip.lnk", ".hidden"})
        QVERIFY(QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub)));
    writeFile(root + QStringLiteral("/own.bin"), 5);
    // The unit is chosen from the bytes before rounding. 1048575 is one byte short of 1 MB, so it
    // stays in KB and 1023.999 is rounded to 1024.0.
    writeFile(root + QStringLiteral("/small/s"), 1048575);
    writeFile(root + QStringLiteral("/mb/m"), 1048576);
    writeFile(root + QStringLiteral("/gb/g"), 1073741824);
    // 51 / 1024 is 0.0498, which rounds to 0.0 although the folder is not empty.
    writeFile(root + QStringLiteral("/tiny/t"), 51);
    writeFile(root + QStringLiteral("/loop/x"), 100);
    writeFile(root + QStringLiteral("/loop/sub/y"), 200);
    writeFile(root + QStringLiteral("/skip.lnk/z"), 4096);
    writeFile(root + QStringLiteral("/.hidden/h"), 4096);
    QVERIFY(QDir().mkpath(root + QStringLiteral("/loop/skip.lnk")));
    writeFile(root + QStringLiteral("/loop/skip.lnk/z"), 4096);
    // Three kinds of link: to an ancestor, to a large file and to the folder's own parent.
    // Following the first or last would never end, and following the second would add 1 GB to
    // loop.
    QVERIFY(QFile::link(root, root + QStringLiteral("/loop/up")));
    QVERIFY(QFile::link(root + QStringLiteral("/gb/g"), root + QStringLiteral("/loop/big")));
    QVERIFY(QFile::link(root + QStringLiteral("/loop"), root + QStringLiteral("/loop/sub/back")));

    // 100 bytes from x and 200 from sub/y. Neither the links nor the 4096 bytes in skip.lnk count.
    QCOMPARE(SelectFoldersWidget::GetDirSize(root + QStringLiteral("/loop")), quint64(300));
    QCOMPARE(SelectFoldersWidget::GetDirSize(root),
             quint64(5 + 1048575 + 1048576 + 1073741824ULL + 51 + 300));

    // The chooser reads the folder while it is being built, so the override can go back to the
    // sample folder right after the constructor.
    ZelConfig::setOverride(QStringLiteral("sample_folder"), root);
    SelectFoldersWidget w;
    ZelConfig::setOverride(QStringLiteral("sample_folder"), m_sample);
    QTreeWidget* tree = w.Tree();
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("根目录下的文件 (0.0KB)"));
    QStringList texts = itemTexts(tree);
    texts.removeFirst();
    texts.sort();
    // A leading "-" per level below the top.
    QStringList expected{
        QStringLiteral("gb (1.0GB)"),
        QStringLiteral("-\"gb\"中的文件 (1.0GB)"),
        QStringLiteral("loop (0.3KB)"),
        QStringLiteral("-\"loop\"中的文件 (0.3KB)"),
        QStringLiteral("-sub (0.2KB)"),
        QStringLiteral("--\"sub\"中的文件 (0.2KB)"),
        QStringLiteral("mb (1.0MB)"),
        QStringLiteral("-\"mb\"中的文件 (1.0MB)"),
        QStringLiteral("small (1024.0KB)"),
        QStringLiteral("-\"small\"中的文件 (1024.0KB)"),
        QStringLiteral("tiny (0.0KB)"),
        QStringLiteral("-\"tiny\"中的文件 (0.0KB)"),
    };
    expected.sort();
    // The files line of loop carries the same 0.3KB as the folder itself, 300 / 1024 = 0.29, with
    // sub included. sub alone has 200 / 1024 = 0.195, shown as 0.2KB.
    QCOMPARE(texts, expected);
    // Own-files items sit first under their folder; everything starts ticked.
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        QCOMPARE((*it)->checkState(0), Qt::Checked);
}

void TestUiShare::folderChooserSelectAll()
{
    SelectFoldersWidget w;
    QTreeWidget* tree = w.Tree();
    // Makes sure that the checks below have several items to look at, as they would all pass on an
    // empty tree.
    QVERIFY(itemTexts(tree).size() > 3);
    auto all = [tree](Qt::CheckState state) {
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            if ((*it)->checkState(0) != state)
                return false;
        }
        return true;
    };
    // Everything starts ticked, so clearing comes first; setting the box to the state it already
    // has would emit no change.
    w.SelectAll()->setChecked(false);
    QVERIFY(all(Qt::Unchecked));
    w.SelectAll()->setCheckState(Qt::PartiallyChecked); // changes nothing
    QVERIFY(all(Qt::Unchecked));
    w.SelectAll()->setChecked(true);
    QVERIFY(all(Qt::Checked));

    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QList<QPushButton*> buttons = w.findChildren<QPushButton*>();
    // Both buttons close the window, so it is shown again before each click. The count after the
    // loop proves that the loop did run for two buttons.
    for (QPushButton* button : buttons) {
        w.show();
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY2(w.isHidden(), qPrintable(button->text()));
    }
    QCOMPARE(buttons.size(), 2);
}

// ---- progress label ---------------------------------------------------------

void TestUiShare::progressLabelPixels_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("lastBlue"); // last blue column of the filled part, 19 for none
    QTest::newRow("0 %") << 0 << 19;
    QTest::newRow("50 %") << 50 << 106;
    QTest::newRow("100 %") << 100 << 193;
}

void TestUiShare::progressLabelPixels()
{
    QFETCH(int, percent);
    QFETCH(int, lastBlue);
    QWidget host;
    host.setStyleSheet(QStringLiteral("background:white;"));
    MyLabel label(&host);
    label.setGeometry(0, 0, 220, 140);
    label.setAutoFillBackground(true);
    label.setStyleSheet(QStringLiteral("background:rgb(255,255,255);"));
    label.setProgress(percent);
    // grab() renders the label without showing it on a screen. The fixed coordinates below assume
    // one image pixel per label pixel.
    const QImage image = label.grab().toImage();
    // The mask drops the alpha byte, so only red, green and blue are compared; the expected
    // colours are masked the same way.
    auto at = [&image](int x, int y) { return QColor(image.pixel(x, y)).rgb() & 0xffffff; };
    const QRgb grey = qRgb(238, 238, 238) & 0xffffff;
    const QRgb blue = qRgb(0, 106, 223) & 0xffffff;
    const QRgb white = qRgb(255, 255, 255) & 0xffffff;

    // L = 18, Y = 120, R = 194, X = (v + 23) * 90 / 100.
    const int value = percent * 193 / 100;
    // Integer division cuts off at both steps. 0 % gives 23 * 90 / 100 = 20, 50 % gives 96 and
    // then 119 * 90 / 100 = 107, and 100 % gives 193 and then 216 * 90 / 100 = 194. The last blue
    // column is x - 1, so 19, 106 and 193; 19 lies before the first column checked and means no
    // blue.
    const int x = (value + 23) * 90 / 100;
    for (int row = 120; row <= 124; ++row) {
        for (int col = 20; col <= 193; ++col)
            QCOMPARE(at(col, row), col <= lastBlue ? blue : grey);
        // The bar with its ends covers columns 18 to 195, so 17 and 196 are the first columns
        // outside it.
        QCOMPARE(at(17, row), white);
        QCOMPARE(at(196, row), white);
    }
    QCOMPARE(at(100, 119), white);
    QCOMPARE(at(100, 125), white);

    // The ends: grey without progress, shaded with it.
    const QRgb outer[5] = {qRgb(223, 236, 249), qRgb(65, 143, 228), qRgb(11, 112, 224), qRgb(65, 143, 228),
                           qRgb(223, 236, 249)};
    const QRgb inner[5] = {qRgb(66, 143, 228), blue, blue, blue, qRgb(65, 143, 228)};
    for (int r = 0; r < 5; ++r) {
        // Index r is the row within the bar, which is five rows high. The outer column is lighter
        // at the top and bottom, giving a rounded end.
        QCOMPARE(at(18, 120 + r), percent ? outer[r] & 0xffffff : grey);
        QCOMPARE(at(19, 120 + r), percent ? inner[r] & 0xffffff : grey);
    }
    if (percent == 100) {
        // The right end lies past the track: columns 194 and 195 show it.
        QCOMPARE(x, 194);
        for (int r = 0; r < 5; ++r) {
            // The right end mirrors the left one: the inner shades come first, at 194, and the
            // outer ones follow at 195.
            QCOMPARE(at(194, 120 + r), inner[r] & 0xffffff);
            QCOMPARE(at(195, 120 + r), outer[r] & 0xffffff);
        }
    } else {
        // Inside the track the right end is painted over; right of it, nothing.
        QCOMPARE(at(194, 122), white);
    }
}

// ---- pictures for a look by eye -------------------------------------------

void TestUiShare::screenshots()
{
    // Only on demand: ZEL_SHOTS_DIR=<folder> saves the window and each form.
    const QString out = QString::fromLocal8Bit(qgetenv("ZEL_SHOTS_DIR"));
    if (out.isEmpty())
        QSKIP("set ZEL_SHOTS_DIR to save the pictures");
    QVERIFY(QDir().mkpath(out));
    // Pending layout and paint events are handled before the grab, so the picture shows the state
    // just set. A failed QVERIFY leaves only this lambda, and the remaining pictures are still
    // taken.
    auto save = [&out](QWidget* w, const char* name) {
        QCoreApplication::processEvents();
        QVERIFY(w->grab().save(out + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png")));
    };
    ZelShareWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    save(&w, "01_share_me");
    rowAt(w.m_lists[ShareMe1], 0)->SetChecked(true);
    rowAt(w.m_lists[ShareMe1], 2)->SetChecked(true);
    save(&w, "02_share_me_selected");
    QMenu* menu = rowAt(w.m_lists[ShareMe1], 0)->Menu();
    // popup() returns at once, whereas exec() would block here until someone closed the menu.
    menu->popup(w.mapToGlobal(QPoint(500, 260)));
    save(menu, "03_row_menu");
    menu->hide();
    rowAt(w.m_lists[ShareMe1], 0)->Menu()->actions().at(0)->trigger();
    save(&w, "04_share_me_detail");
    w.btn_ShareMe1Detail_Close_Clicked();
    // Entering the folder fills the second list and leaves this one alone, so the loop can go on
    // over its rows.
    for (int i = 0; i < w.m_lists[ShareMe1]->count(); ++i) {
        if (rowAt(w.m_lists[ShareMe1], i)->GetFileInfo().m_strFileName == QLatin1String("docs"))
            w.shareMeFiles(rowAt(w.m_lists[ShareMe1], i)->GetFileInfo());
    }
    w.Click_Label(QStringLiteral("All"));
    save(&w, "05_share_me_folder");
    w.shareMeFiles(rowAt(w.m_lists[ShareMe2], 0)->GetFileInfo());
    w.ShareMe_Report();
    save(&w, "06_report");
    w.btn_Close_ShareMe_Report();
    w.SetPageState(4);
    save(&w, "07_my_shares");
    rowAt(w.m_lists[MyShare1], 1)->SetChecked(true);
    save(&w, "08_my_shares_selected");
    rowAt(w.m_lists[MyShare1], 0)->Menu()->actions().at(0)->trigger();
    save(&w, "09_my_share_detail");
    w.btn_MyShare3Detail_Close_Clicked();
    w.HandleAction(20);
    w.m_tree->expandAll();
    save(&w, "10_choose_folder");
    w.MyShare_selectTreeItem(w.m_tree->topLevelItem(0)->child(0), 0);
    w.m_editTitle->setText(QStringLiteral("课程资料"));
    w.btn_Click_Generate_Password();
    w.ToggleCalendar();
    // Counted from today, so the date in this picture changes from day to day.
    emit w.m_calendar->clicked(QDate::currentDate().addDays(7));
    save(&w, "11_create_share");
    // Hides the calendar, which would otherwise stay open over the next picture.
    w.ToggleCalendar();
    w.btn_Click_CreateMyShare_Close();
    for (int i = 0; i < w.m_lists[MyShare1]->count(); ++i) {
        if (rowAt(w.m_lists[MyShare1], i)->GetFileInfo().m_strFileName == QLatin1String("docs"))
            w.MyShareFiles(rowAt(w.m_lists[MyShare1], i)->GetFileInfo());
    }
    save(&w, "12_my_share_folder");

    SelectFoldersWidget chooser;
    chooser.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chooser));
    chooser.Tree()->expandAll();
    save(&chooser, "13_select_folders");

    QWidget host;
    host.resize(220, 140);
    host.setStyleSheet(QStringLiteral("background:white;"));
    MyLabel label(&host);
    label.setGeometry(0, 0, 220, 140);
    label.setText(QStringLiteral("正在下载更新"));
    label.setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label.setProgress(50);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    save(&host, "14_progress_50");
}

// Supplies main() with a QApplication and runs the private slots. The moc file is included below
// because the Q_OBJECT class is declared in this source file rather than in a header.
QTEST_MAIN(TestUiShare)
#include "TestUiShare.moc"
