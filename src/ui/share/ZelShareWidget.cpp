/*
 * Shows four stacked pages over background pictures and turns clicks on those pictures into
 * actions. FillShareList reads a local folder into one page's list through AddShareRow, which
 * connects the row's signals back to the window's slots. A change of a row's check leads to a
 * recount, and the count decides between the plain and the selection look. A click goes from
 * mouseReleaseEvent through HitTest to SetPageState or HandleAction. The ShareItemType value
 * indexes lists, labels and stack pages alike, so their order must stay the same.
 */
#include "ui/share/ZelShareWidget.h"
#include "ui/common/UiState.h"

#include "core/GlobalData.h"
#include "resources/ZelResources.h"
#include "store/MyDatabase.h"
#include "ui/common/MyPushButton.h"
#include "ui/share/ShareLog.h"
#include "ui/share/ShareSamples.h"
#include "ui/share/listItem_ShareMeWidget.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QTreeWidget>

#include <memory>

namespace {

constexpr int WindowWidth = 740;
constexpr int WindowHeight = 700;
constexpr int SampleViewCount = 1234567;

QFont LinkFont()
{
    QFont font(QStringLiteral("Microsoft YaHei"), 10);
    font.setLetterSpacing(QFont::PercentageSpacing, 105);
    return font;
}

// Covers the whole page, so it has to be created before the page's other children, which then lie
// above it. The label ignores mouse presses, so they reach the window's own handlers.
QLabel* PictureLabel(QWidget* parent, const QString& picture)
{
    auto* label = new QLabel(parent);
    label->setGeometry(0, 0, WindowWidth, WindowHeight);
    label->setPixmap(QPixmap(picture));
    return label;
}

QListWidget* ShareList(QWidget* parent, const QRect& geometry)
{
    auto* list = new QListWidget(parent);
    list->setGeometry(geometry);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setWindowFlag(Qt::FramelessWindowHint);
    list->setStyleSheet(QStringLiteral("QWidget{border:0px solid rgb(100,100,100);}"));
    return list;
}

// The href is an action name, not an address: QLabel passes it to linkActivated, and Click_Label
// compares it with fixed strings.
QLabel* LinkLabel(QWidget* parent, const QString& href, const QString& text, const QPoint& pos)
{
    auto* label = new QLabel(parent);
    label->setText(QStringLiteral("<a style='text-decoration: none;color: #2677e1;'; href='%1'>%2</a>")
                       .arg(href, text));
    label->setFont(LinkFont());
    label->setCursor(Qt::PointingHandCursor);
    label->move(pos);
    return label;
}

bool InRange(int v, int low, int high)
{
    return v >= low && v <= high;
}

} // namespace

// Compares only the last four characters, and their case: "a.png" gets the built-in picture, while
// "a.PNG" and "a.jpeg" get the platform's icon. With a built-in picture savePath has no effect.
QPixmap FileTypePixmap(const QString& path, const QString& savePath)
{
    static const struct {
        const char* suffix;
        const char* picture;
    } pictures[] = {
        {".bmp", ":/Image/FileSuffixIcon/bmp.png"}, {".eps", ":/Image/FileSuffixIcon/eps.png"},
        {".gif", ":/Image/FileSuffixIcon/gif.png"}, {".png", ":/Image/FileSuffixIcon/png.png"},
        {".psd", ":/Image/FileSuffixIcon/psd.png"}, {".tif", ":/Image/FileSuffixIcon/unknow.png"},
    };
    const QString last4 = path.right(4);
    for (const auto& entry : pictures) {
        if (last4 == QLatin1String(entry.suffix))
            return QPixmap(QString::fromLatin1(entry.picture));
    }
    QString clean = path;
    clean.replace(QStringLiteral("//"), QStringLiteral("/"));
    const QIcon icon = QFileIconProvider().icon(QFileInfo(clean));
    const QPixmap pixmap = icon.pixmap(QSize(64, 64), QIcon::Normal, QIcon::Off);
    if (!savePath.isEmpty())
        pixmap.save(savePath);
    return pixmap;
}

QString FileNameOfPath(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The order matters: the pages come first because the label settings and SetPageState use them,
// and the root lists are filled last, when the forms and the mask exist.
ZelShareWidget::ZelShareWidget(QWidget* parent) : QWidget(parent)
{
    initZelResources();
    setWindowFlag(Qt::FramelessWindowHint);
    setFixedSize(WindowWidth, WindowHeight);
    setWindowIcon(QIcon(QStringLiteral(":/Image/zel.ico")));

    BuildPages();

    m_countLabels[ShareMe1]->setFont(LinkFont());
    m_countLabels[ShareMe1]->setFixedWidth(150);
    m_countLabels[ShareMe1]->setStyleSheet(QStringLiteral("color:rgb(105, 105, 105)"));
    m_countLabels[ShareMe2]->setFont(LinkFont());
    m_countLabels[ShareMe2]->hide();

    auto* close = new MyPushButton(QStringLiteral(":/Image/set_icon_close.png"), 1, this);
    close->move(701, 18);
    connect(close, &QPushButton::clicked, this, &ZelShareWidget::btn_Close_Clicked);

    // Sample buttons: hidden, kept for filling the lists by hand.
    auto sample = [this](const QString& text, const QRect& geometry, void (ZelShareWidget::*slot)()) {
        auto* button = new QPushButton(text, this);
        button->setGeometry(geometry);
        button->hide();
        connect(button, &QPushButton::clicked, this, slot);
    };
    sample(QStringLiteral("add"), QRect(50, 50, 30, 30), &ZelShareWidget::btn_Add_Clicked);
    sample(QStringLiteral("addFile ShareMe"), QRect(100, 50, 120, 30), &ZelShareWidget::btn_AddFile_ShareMe_Clicked);
    sample(QStringLiteral("addFile MyShare"), QRect(100, 90, 120, 30), &ZelShareWidget::btn_AddFile_MyShare_Clicked);

    SetPageState(0);
    // Empty means that no inner folder was opened yet; the first fill of an inner page then takes
    // the root.
    m_strShareMeParent = QStringLiteral("");
    m_strMyShareParent = QStringLiteral("");

    // The mask covers the pages and lies below the forms made after it.
    m_labelMask = new QLabel(this);
    m_labelMask->setObjectName(QStringLiteral("label_Mask"));
    m_labelMask->setGeometry(0, 0, WindowWidth, WindowHeight);
    m_labelMask->setStyleSheet(QStringLiteral("QLabel{background-color:rgba(0,0,0,128);}"));
    m_labelMask->hide();

    BuildForms();

    UiState::instance()->m_vec_Windows.append(this);

    // These calls also set the root paths that the inner pages need, and the filled flags, so
    // later clicks on the two sample buttons do nothing.
    btn_AddFile_ShareMe_Clicked();
    btn_AddFile_MyShare_Clicked();
}

ZelShareWidget::~ZelShareWidget()
{
    // Leave the window list, so that no one reaches a destroyed window.
    UiState::instance()->m_vec_Windows.removeAll(this);
}

// The addWidget order gives each page its stack index, and SetPageState uses the ShareItemType
// value as that index. A page added in between would shift the later ones.
void ZelShareWidget::BuildPages()
{
    m_stack = new QStackedWidget(this);
    m_stack->setGeometry(0, 0, WindowWidth, WindowHeight);
    QWidget* pages[4];
    for (int i = 0; i < 4; ++i) {
        pages[i] = new QWidget(m_stack);
        pages[i]->setGeometry(0, 0, WindowWidth, WindowHeight);
    }
    const QString designCount = QStringLiteral("已选择2项");

    // Page 0: shares made to the user.
    m_background[ShareMe1] = PictureLabel(pages[0], QStringLiteral(":/Image/ZelShare.png"));
    m_countLabels[ShareMe1] = new QLabel(designCount, pages[0]);
    m_countLabels[ShareMe1]->move(96, 150);
    m_lists[ShareMe1] = ShareList(pages[0], QRect(49, 186, 655, 425));
    m_stack->addWidget(pages[0]);

    // Page 1: contents of a folder shared to the user.
    const QPixmap barPicture(QStringLiteral(":/Image/ZelShare5.png"));
    m_background[ShareMe2] = PictureLabel(pages[1], QStringLiteral(":/Image/ZelShare3.png"));
    m_barShareMe2 = new QLabel(pages[1]);
    m_barShareMe2->setGeometry(49, 190, 640, 45);
    // The bar is cut from the selection picture of page 0, where it starts at y 135. The count
    // label at y 150 there becomes y 15 inside the bar, and as the bar's child it is shown and
    // hidden with it.
    m_barShareMe2->setPixmap(barPicture.copy(49, 135, 640, 45));
    m_barShareMe2->hide();
    m_countLabels[ShareMe2] = new QLabel(designCount, m_barShareMe2);
    m_countLabels[ShareMe2]->move(48, 15);
    m_lists[ShareMe2] = ShareList(pages[1], QRect(49, 236, 655, 375));
    auto* back = LinkLabel(pages[1], QStringLiteral("BackPrevious"), QStringLiteral("返回上一级"), QPoint(50, 150));
    auto* all = LinkLabel(pages[1], QStringLiteral("All"), QStringLiteral("全部"), QPoint(142, 150));
    m_folderNameShareMe2 = new QLabel(ShareSamples::FolderName(), pages[1]);
    m_stack->addWidget(pages[1]);

    // Page 2: the user's own shares.
    m_background[MyShare1] = PictureLabel(pages[2], QStringLiteral(":/Image/ZelShare2.png"));
    m_countLabels[MyShare1] = new QLabel(designCount, pages[2]);
    m_countLabels[MyShare1]->move(96, 204);
    m_lists[MyShare1] = ShareList(pages[2], QRect(49, 241, 655, 375));
    m_stack->addWidget(pages[2]);

    // Page 3: contents of a folder of one of the user's shares.
    m_background[MyShare2] = PictureLabel(pages[3], QStringLiteral(":/Image/ZelShare4.png"));
    m_barMyShare2 = new QLabel(pages[3]);
    m_barMyShare2->setGeometry(49, 190, 640, 51);
    m_barMyShare2->setPixmap(barPicture.copy(49, 135, 640, 51));
    m_countLabels[MyShare2] = new QLabel(designCount, m_barMyShare2);
    m_countLabels[MyShare2]->move(48, 15);
    m_lists[MyShare2] = ShareList(pages[3], QRect(49, 242, 655, 369));
    auto* back2 = LinkLabel(pages[3], QStringLiteral("BackPrevious2"), QStringLiteral("返回上一级"), QPoint(50, 150));
    auto* all2 = LinkLabel(pages[3], QStringLiteral("All2"), QStringLiteral("全部"), QPoint(142, 150));
    m_folderNameMyShare2 = new QLabel(ShareSamples::FolderName(), pages[3]);
    m_stack->addWidget(pages[3]);

    for (QLabel* name : {m_folderNameShareMe2, m_folderNameMyShare2}) {
        name->move(197, 150);
        name->setFixedWidth(300);
        name->setFont(LinkFont());
        name->setStyleSheet(QStringLiteral("color:rgb(110, 110, 110)"));
    }
    for (QLabel* link : {back, all, back2, all2})
        connect(link, &QLabel::linkActivated, this, &ZelShareWidget::Click_Label);

    static const char* const listNames[] = {"list_ShareMe1", "list_ShareMe2", "list_MyShare1", "list_MyShare2"};
    for (int i = 0; i < 4; ++i)
        m_lists[i]->setObjectName(QLatin1String(listNames[i]));
}

void ZelShareWidget::btn_Close_Clicked()
{
    hide();
}

// States outside 0 to 7 are ignored. For state 4 with two checked rows, page 2 comes to the front
// with its plain picture and hidden label; then the count of 2 leads to state 5, which swaps the
// picture and shows "已选择2项". An odd state makes no further call, so the recursion ends there.
void ZelShareWidget::SetPageState(int state)
{
    if (state < 0 || state > 7)
        return;
    m_nState = state;
    // Two states per page: the even one shows the page as it is, the odd one
    // (some rows checked) its selection look. Pages 0 and 2 change their
    // picture and show the count label; pages 1 and 3 show their bar.
    static const char* const plainPicture[4] = {":/Image/ZelShare.png", nullptr, ":/Image/ZelShare2.png", nullptr};
    static const char* const selectedPicture[4] = {":/Image/ZelShare5.png", nullptr, ":/Image/ZelShare6.png",
                                                   nullptr};
    const auto page = ShareItemType(state / 2);
    QWidget* selection = page == ShareMe2 ? m_barShareMe2 : page == MyShare2 ? m_barMyShare2 : m_countLabels[page];
    if (state % 2 == 0) {
        m_stack->setCurrentIndex(page);
        if (plainPicture[page])
            m_background[page]->setPixmap(QPixmap(QLatin1String(plainPicture[page])));
        selection->hide();
        if (CountCheckedRows(page) > 0)
            SetPageState(state + 1);
    } else {
        if (selectedPicture[page])
            m_background[page]->setPixmap(QPixmap(QLatin1String(selectedPicture[page])));
        // Called for its side effect, the new text of the count label. An odd state does not
        // switch the stack, so its page has to be in front already.
        CountCheckedRows(page);
        selection->show();
    }
}

int ZelShareWidget::CountCheckedRows(ShareItemType type)
{
    QListWidget* list = m_lists[type];
    int count = 0;
    for (int i = 0; i < list->count(); ++i) {
        auto* row = qobject_cast<listItem_ShareMeWidget*>(list->itemWidget(list->item(i)));
        if (row && row->IsChecked())
            ++count;
    }
    m_countLabels[type]->setText(QStringLiteral("已选择%1项").arg(count));
    return count;
}

void ZelShareWidget::AddShareRow(const FileInfo& info, ShareItemType type)
{
    QListWidget* list = m_lists[type];
    auto* item = new QListWidgetItem();
    // The view does not size an item by its widget, so the row height has to be given here.
    item->setSizeHint(QSize(637, 70));
    auto* row = new listItem_ShareMeWidget(info, list);
    // The item must be in the list before setItemWidget, which finds the place by the item's index
    // and makes the view the row's owner.
    list->insertItem(0, item);
    list->setItemWidget(item, row);

    using Row = listItem_ShareMeWidget;
    switch (type) {
    case ShareMe1:
        connect(row, &Row::enterShareMeFile, this, &ZelShareWidget::shareMeFiles);
        connect(row, &Row::SelectShareMe1Files, this, &ZelShareWidget::onShareMe1StateChange);
        connect(row, &Row::SetParentMaskVisible, this, &ZelShareWidget::SetMaskVisible);
        connect(row, &Row::CancelShare, this, &ZelShareWidget::Remove_Share);
        break;
    case ShareMe2:
        connect(row, &Row::enterShareMe2File, this, &ZelShareWidget::shareMe2Files);
        connect(row, &Row::SelectShareMe2Files, this, &ZelShareWidget::onShareMe2StateChange);
        connect(row, &Row::ShareMeReport, this, &ZelShareWidget::ShareMe_Report);
        connect(row, &Row::CancelShare, this, &ZelShareWidget::Remove_Share);
        break;
    case MyShare1:
        connect(row, &Row::enterMyShareFile, this, &ZelShareWidget::MyShareFiles);
        connect(row, &Row::SelectMyShare1Files, this, &ZelShareWidget::onMyShare1StateChange);
        connect(row, &Row::SetParentMaskVisible, this, &ZelShareWidget::SetMaskVisible);
        connect(row, &Row::CancelShare, this, &ZelShareWidget::Remove_Share);
        break;
    case MyShare2:
        connect(row, &Row::enterMyShare2File, this, &ZelShareWidget::MyShare2Files);
        connect(row, &Row::SelectMyShare2Files, this, &ZelShareWidget::onMyShare2StateChange);
        connect(row, &Row::CancelShare, this, &ZelShareWidget::Remove_Share);
        break;
    }
}

// Replaces the contents of one list. A path that is not a folder, or does not exist, gives a
// single row for itself. The time in each row is the time of filling, not the file's own date.
void ZelShareWidget::FillShareList(const QString& path, ShareItemType type)
{
    const bool isFolder = QFileInfo(path).isDir();
    switch (type) {
    case ShareMe1:
        m_strShareMeRoot = path;
        break;
    case ShareMe2:
        m_folderNameShareMe2->setText(FileNameOfPath(path));
        // After the first visit the last part is cut off, so "/docs/a/b" gives the parent
        // "/docs/a".
        m_strShareMeParent = m_strShareMeParent.isEmpty() ? m_strShareMeRoot
                                                          : path.left(path.lastIndexOf(QLatin1Char('/')));
        break;
    case MyShare1:
        m_strMyShareRoot = path;
        break;
    case MyShare2:
        m_folderNameMyShare2->setText(FileNameOfPath(path));
        m_strMyShareParent = m_strMyShareParent.isEmpty() ? m_strMyShareRoot
                                                          : path.left(path.lastIndexOf(QLatin1Char('/')));
        break;
    }

    // Clearing deletes the old items and their rows, so no checked row is left for the bar to
    // count.
    m_lists[type]->clear();
    if (type == ShareMe2)
        m_barShareMe2->hide();
    else if (type == MyShare2)
        m_barMyShare2->hide();

    FileInfo info;
    info.m_nFolderType = 0;
    info.m_strOwnerName = ShareSamples::OwnerName();
    info.m_nViewCount = SampleViewCount;
    info.m_nShareItemType = type;

    if (!isFolder) {
        info.m_strFileName = FileNameOfPath(path);
        info.m_dateTime = QDateTime::currentDateTime();
        info.m_strFilePath = path;
        info.m_pixIcon = FileTypePixmap(path, QString());
        info.m_bIsFolder = false;
        AddShareRow(info, type);
        return;
    }

    const QStringList entries =
        QDir(path).entryList(QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot, QDir::DirsFirst);
    QStringList folders;
    QStringList others;
    for (const QString& name : entries) {
        const QString full = QStringLiteral("%1/%2").arg(path, name);
        (QFileInfo(full).isDir() ? folders : others).append(name);
    }
    // Every row goes to the top, so the file rows end up above the folder rows.
    for (const QString& name : folders + others) {
        const QString full = QStringLiteral("%1/%2").arg(path, name);
        info.m_strFileName = name;
        info.m_dateTime = QDateTime::currentDateTime();
        info.m_strFilePath = full;
        info.m_pixIcon = FileTypePixmap(full, QString());
        info.m_bIsFolder = QFileInfo(full).isDir();
        AddShareRow(info, type);
    }
}

// The list is filled first, so that SetPageState counts the new rows and not those of an earlier
// folder.
void ZelShareWidget::shareMeFiles(FileInfo info)
{
    FillShareList(info.m_strFilePath, ShareMe2);
    SetPageState(2);
}

// The inner page is already in front, so only its list changes. info is a copy and stays usable
// although the fill removes the row that sent it.
void ZelShareWidget::shareMe2Files(FileInfo info)
{
    FillShareList(info.m_strFilePath, ShareMe2);
}

void ZelShareWidget::MyShareFiles(FileInfo info)
{
    FillShareList(info.m_strFilePath, MyShare2);
    SetPageState(6);
}

void ZelShareWidget::MyShare2Files(FileInfo info)
{
    FillShareList(info.m_strFilePath, MyShare2);
}

// str is the href of the clicked link and has to match a name given in BuildPages; other names are
// only logged.
void ZelShareWidget::Click_Label(QString str)
{
    qCDebug(zelShare) << str;
    if (str == QLatin1String("BackPrevious")) {
        if (m_strShareMeParent == m_strShareMeRoot)
            SetPageState(0);
        else
            FillShareList(m_strShareMeParent, ShareMe2);
    } else if (str == QLatin1String("All")) {
        ToggleSelectAll(ShareMe2);
    } else if (str == QLatin1String("BackPrevious2")) {
        if (m_strMyShareParent == m_strMyShareRoot)
            SetPageState(4);
        else
            FillShareList(m_strMyShareParent, MyShare2);
    } else if (str == QLatin1String("All2")) {
        ToggleSelectAll(MyShare2);
    }
}

// One row's new value says nothing about the others, so the whole list is counted again to choose
// between state 0 and state 1.
void ZelShareWidget::onShareMe1StateChange(bool checked)
{
    qCDebug(zelShare) << "enter stateC: " << (checked ? "true" : "false");
    SetPageState(CountCheckedRows(ShareMe1) > 0 ? 1 : 0);
}

// m_nState is left alone here and only the bar follows the count. HitTest relies on this: it looks
// for state 2 together with a shown bar, not for state 3.
void ZelShareWidget::onShareMe2StateChange(bool checked)
{
    Q_UNUSED(checked);
    m_barShareMe2->setVisible(CountCheckedRows(ShareMe2) > 0);
}

void ZelShareWidget::onMyShare1StateChange(bool checked)
{
    Q_UNUSED(checked);
    SetPageState(CountCheckedRows(MyShare1) > 0 ? 5 : 4);
}

void ZelShareWidget::onMyShare2StateChange(bool checked)
{
    Q_UNUSED(checked);
    m_barMyShare2->setVisible(CountCheckedRows(MyShare2) > 0);
}

// One unchecked row is enough to check them all. With three rows and two checked, the first call
// checks the third and the next one unchecks all three. The target is fixed before any row
// changes.
void ZelShareWidget::ToggleSelectAll(ShareItemType type)
{
    QListWidget* list = m_lists[type];
    QList<listItem_ShareMeWidget*> rows;
    bool anyUnchecked = false;
    for (int i = 0; i < list->count(); ++i) {
        if (auto* row = qobject_cast<listItem_ShareMeWidget*>(list->itemWidget(list->item(i)))) {
            rows.append(row);
            anyUnchecked = anyUnchecked || !row->IsChecked();
        }
    }
    for (listItem_ShareMeWidget* row : qAsConst(rows))
        row->SetChecked(anyUnchecked);
}

// Removes rows from the list only; the files they stand for are not touched. The loop runs from
// the end because takeItem moves later rows up: going forward, taking row 1 would put row 2 in its
// place and skip it.
void ZelShareWidget::DeleteCheckedRows(ShareItemType type)
{
    QListWidget* list = m_lists[type];
    for (int i = list->count() - 1; i >= 0; --i) {
        QListWidgetItem* item = list->item(i);
        auto* row = qobject_cast<listItem_ShareMeWidget*>(list->itemWidget(item));
        if (row && row->IsChecked()) {
            list->removeItemWidget(item);
            std::unique_ptr<QListWidgetItem> gone(list->takeItem(i));
        }
    }
    // The even state of each page, indexed by type; setting it recounts the rows and hides the
    // selection look.
    static const int pageStates[] = {0, 2, 4, 6};
    SetPageState(pageStates[type]);
}

// Finds the row through sender(), so it works only as a slot of a row's signal, and type must name
// the list that holds the row.
void ZelShareWidget::Remove_Share(ShareItemType type)
{
    QListWidget* list = m_lists[type];
    QObject* row = sender();
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        if (list->itemWidget(item) == row) {
            qCDebug(zelShare) << "找到了 :  " << static_cast<const void*>(row);
            // The row is the sender: the view deletes it later, not here.
            list->removeItemWidget(item);
            std::unique_ptr<QListWidgetItem> gone(list->takeItem(i));
            return;
        }
    }
}

// Hiding takes away the mask alone and leaves the forms as they are. For ShareMe1 the sender is
// the row whose details go into the form, so a direct call would show the form with its earlier
// texts.
void ZelShareWidget::SetMaskVisible(bool visible, ShareItemType type)
{
    if (!visible) {
        m_labelMask->hide();
        return;
    }
    if (type == ShareMe1) {
        if (auto* row = qobject_cast<listItem_ShareMeWidget*>(sender())) {
            const FileInfo info = row->GetFileInfo();
            m_detailName->setText(info.m_strFileName);
            m_detailTime->setText(info.m_dateTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
            m_detailSharer->setText(info.m_strOwnerName);
        }
        m_formShareMeDetail->show();
    } else if (type == MyShare1) {
        m_formMyShareDetail->show();
    }
    m_labelMask->show();
}

// Gives the action code for a point in the window, or -1. Range ends count as inside and the first
// match wins. Codes 0, 1 and 29 apply in every state; the others need a certain state, since pages
// use the same spots differently.
int ZelShareWidget::HitTest(int x, int y) const
{
    // isHidden tells the bar's own flag even while its page is behind another, so the state has to
    // be tested along with it.
    const bool bar1 = !m_barShareMe2->isHidden();
    const bool bar3 = !m_barMyShare2->isHidden();
    if (InRange(y, 80, 125) && InRange(x, 275, 355))
        return 0;
    if (InRange(y, 80, 125) && InRange(x, 382, 465))
        return 1;
    if ((m_nState == 4 || m_nState == 5) && InRange(x, 610, 690) && InRange(y, 155, 170))
        return 20;
    if (m_nState == 5 && InRange(x, 588, 667) && InRange(y, 205, 223))
        return 22;
    if (m_nState == 5 && InRange(x, 57, 77) && InRange(y, 203, 223))
        return 24;
    if (m_nState == 1 && InRange(x, 588, 667) && InRange(y, 150, 167))
        return 21;
    if (m_nState == 1 && InRange(x, 57, 77) && InRange(y, 150, 170))
        return 23;
    // This check box lies 55 pixels lower than in state 1, because the bar is drawn at y 190
    // instead of 135: 150 to 170 becomes 205 to 225.
    if (m_nState == 2 && bar1 && InRange(x, 56, 76) && InRange(y, 205, 225))
        return 25;
    if (m_nState == 2 && bar1 && InRange(x, 591, 667) && InRange(y, 209, 223))
        return 26;
    if (m_nState == 6 && bar3 && InRange(x, 56, 76) && InRange(y, 205, 225))
        return 27;
    if (m_nState == 6 && bar3 && InRange(x, 591, 667) && InRange(y, 209, 223))
        return 28;
    // No state is asked for here: mouseReleaseEvent uses this code for the calendar, even under
    // the mask.
    if (InRange(x, 556, 598) && InRange(y, 440, 478))
        return 29;
    return -1;
}

void ZelShareWidget::HandleAction(int code)
{
    switch (code) {
    case 20:
        m_labelMask->show();
        m_formChooser->show();
        m_tree->clear();
        LoadFolderTree(MyDatabase::instance()->GetRootFolder());
        break;
    case 21:
        qCDebug(zelShare) << "删除选中";
        DeleteCheckedRows(ShareMe1);
        break;
    case 22:
        DeleteCheckedRows(MyShare1);
        break;
    case 23:
        ToggleSelectAll(ShareMe1);
        break;
    case 24:
        ToggleSelectAll(MyShare1);
        break;
    case 25:
        ToggleSelectAll(ShareMe2);
        break;
    case 26:
        DeleteCheckedRows(ShareMe2);
        break;
    case 27:
        ToggleSelectAll(MyShare2);
        break;
    case 28:
        DeleteCheckedRows(MyShare2);
        break;
    default:
        break;
    }
}

// Only the left button starts a drag. Both positions are screen coordinates, since local ones
// would shift while the window moves.
void ZelShareWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_bPressed = true;
    m_pointPress = event->globalPos();
    m_pointWindow = frameGeometry().topLeft();
    qCDebug(zelShare).noquote() << "Mouse press Pos: " << event->pos().x() << "   " << event->pos().y();
}

// The calendar comes before the mask test so that it works while the mask is up; the mask stops
// every other action.
void ZelShareWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_bPressed = false;
    const QPoint pos = event->pos();
    const int code = HitTest(pos.x(), pos.y());
    qCDebug(zelShare) << code;
    if (code == 29)
        ToggleCalendar();
    if (!m_labelMask->isHidden())
        return;
    // States 0 and 4 are the root lists; SetPageState goes on to 1 or 5 itself when rows there are
    // still checked.
    if (code == 0)
        SetPageState(0);
    else if (code == 1)
        SetPageState(4);
    else
        HandleAction(code);
}

// Each move is worked out from the start positions: pressed at (500, 300) with the window at (100,
// 100), a pointer at (520, 310) puts the window at (120, 110).
void ZelShareWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bPressed)
        move(m_pointWindow + (event->globalPos() - m_pointPress));
}

// Each call adds one more row, without a picture and with an empty path, and keeps the existing
// rows.
void ZelShareWidget::btn_Add_Clicked()
{
    FileInfo info;
    info.m_nFolderType = 0;
    info.m_strFileName = ShareSamples::FolderName();
    info.m_strOwnerName = ShareSamples::OwnerName();
    info.m_dateTime = QDateTime::currentDateTime();
    info.m_nViewCount = SampleViewCount;
    info.m_nShareItemType = ShareMe1;
    info.m_strFilePath = QStringLiteral("");
    info.m_bIsFolder = false;
    AddShareRow(info, ShareMe1);
}

// The flag allows one fill only; a second one would clear the list and bring back rows the user
// removed.
void ZelShareWidget::btn_AddFile_ShareMe_Clicked()
{
    if (m_bShareMeFilled)
        return;
    m_bShareMeFilled = true;
    FillShareList(ShareSamples::Folder(), ShareMe1);
}

// Uses the same folder as the other list, but its own flag and root path.
void ZelShareWidget::btn_AddFile_MyShare_Clicked()
{
    if (m_bMyShareFilled)
        return;
    m_bMyShareFilled = true;
    FillShareList(ShareSamples::Folder(), MyShare1);
}
