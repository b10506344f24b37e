// The sharing window's overlay forms: share details, the folder chooser, the
// create-share form with its calendar, and the report form.

#include "ui/share/ZelShareWidget.h"

#include "ui/common/MyPushButton.h"
#include "ui/share/FolderWalk.h"
#include "ui/share/ShareLog.h"
#include "ui/share/ShareSamples.h"
#include "ui/share/UserMyShare_FolderItemData.h"
#include "ui/share/listItem_ShareMeWidget.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTextEdit>
#include <QTreeWidget>

namespace {

// The white and grey looks share their hover and pressed colours and differ only in the normal
// state, so a change to one of those two states has to be made in both strings to keep the buttons
// alike.
const char* const WhiteButtonStyle =
    "QPushButton{background-color:rgba(255,255,255,255);border:1px solid rgb(221,221,221);}"
    "QPushButton:hover{background-color:rgba(229,241,251,255);border:1px solid rgb(0,120,215);}"
    "QPushButton:pressed{background-color:rgba(205,228,247,255);border:1px solid rgb(0,86,157);}";
const char* const GreyButtonStyle =
    "QPushButton{background-color:rgba(249,249,249,255);border:1px solid rgb(153,153,153);}"
    "QPushButton:hover{background-color:rgba(229,241,251,255);border:1px solid rgb(0,120,215);}"
    "QPushButton:pressed{background-color:rgba(205,228,247,255);border:1px solid rgb(0,86,157);}";
// The blue button; %1 is the border of its normal look.
const char* const BlueButtonStyle =
    "QPushButton{color:white;background-color:rgba(0,120,212,255);border:1px solid %1;}"
    "QPushButton:hover{color:white;background-color:rgba(16,110,190,255);border:1px solid rgb(16,110,190);}"
    "QPushButton:pressed{color:white;background-color:rgba(0,69,120,255);border:1px solid rgb(0,69,120);}";

// The 24 pixel rows leave room for the 20 pixel indicator; a larger indicator needs taller rows.
const char* const TreeStyle =
    "QTreeWidget{    border:0px solid rgb(120,120,120);    font-size:14px;    font-family: Microsoft YaHei}"
    "QTreeWidget::indicator { width: 20px; height: 20px;}"
    "QTreeView::item {    height: 24px;}";

// Plain files are listed too, so the walk relies on FolderWalk::SubFolders to pick out the
// folders. NoDotAndDotDot keeps "." and ".." out of the list the recursive walk is given, and
// without QDir::Hidden hidden entries do not appear.
const QDir::Filters EntryFilter = QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot;

QFont YaHei(int points)
{
    return QFont(QStringLiteral("Microsoft YaHei"), points);
}

// A form: a piece of a full-window picture, placed where that piece lies.
QLabel* FormLabel(QWidget* window, const QString& picture, const QRect& piece, const QPoint& closeAt,
                  ZelShareWidget* owner, void (ZelShareWidget::*closeSlot)())
{
    auto* form = new QLabel(window);
    // The picture shows a whole window, and the same rectangle serves as the cut and as the
    // label's geometry. A piece at (120,174) sized 501 by 351 therefore covers x 120 to 620 and y
    // 174 to 524 of the window.
    form->setPixmap(QPixmap(picture).copy(piece));
    form->setGeometry(piece);
    auto* close = new MyPushButton(QStringLiteral(":/Image/set_icon_close.png"), 1, form);
    // closeAt counts from the form's own corner and not from the window's, because the button is a
    // child of the form.
    close->move(closeAt);
    QObject::connect(close, &QPushButton::clicked, owner, closeSlot);
    // A child that is not hidden explicitly would appear together with its parent, so each form
    // starts hidden and waits for a slot to show it.
    form->hide();
    return form;
}

// The label is a child of the form: pos is relative to the form, and the label is shown, hidden
// and deleted with it.
QLabel* DetailLabel(QWidget* form, const QString& text, const QPoint& pos)
{
    auto* label = new QLabel(text, form);
    label->move(pos);
    label->setFont(YaHei(10));
    label->setStyleSheet(QStringLiteral("QLabel{color:rgb(95,95,95);}"));
    return label;
}

// An empty style leaves the button with the platform's own look; the report form's cancel button
// uses this.
QPushButton* FormButton(QWidget* form, const QString& text, const QRect& geometry, const QString& style)
{
    auto* button = new QPushButton(text, form);
    button->setGeometry(geometry);
    if (!style.isEmpty())
        button->setStyleSheet(style);
    return button;
}

// With a null parent the item belongs to no tree yet, and the caller must add it with
// addTopLevelItem, which also hands over ownership. With a parent it is attached and owned at
// once.
QTreeWidgetItem* ChooserItem(QTreeWidgetItem* parent, const QString& text)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem();
    // The checkable flag alone draws no box; one appears only after a check state is set.
    // Auto-tristate then derives a parent's state from its children.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsAutoTristate);
    item->setIcon(0, QIcon(QStringLiteral(":/Image/share_list_folder.png")));
    item->setText(0, text);
    return item;
}

} // namespace

// Creates the forms once as hidden children of the window. It has to run before any slot below,
// since those use the form and field pointers without testing them for null.
void ZelShareWidget::BuildForms()
{
    BuildDetailForms();
    BuildChooserForm();
    BuildCreateForm();
    BuildReportForm();
}

// Both detail forms lie on the same rectangle of the window. In the received-share form the name,
// time and sharer labels are kept in members, so their texts can be replaced later; the other
// labels keep the text given here.
void ZelShareWidget::BuildDetailForms()
{
    const QString sampleFile = QStringLiteral("2021年春季学期课程资料.zip");
    const QString sampleTime = QStringLiteral("2019-12-13 15:50:58");

    m_formShareMeDetail = FormLabel(this, QStringLiteral(":/Image/ZelShareMeDetail1.png"), QRect(120, 174, 501, 351),
                                    QPoint(461, 17), this, &ZelShareWidget::btn_ShareMe1Detail_Close_Clicked);
    m_formShareMeDetail->setObjectName(QStringLiteral("form_ShareMeDetail"));
    m_detailName = DetailLabel(m_formShareMeDetail, sampleFile, QPoint(87, 90));
    // The fixed width ends the name at x 467 (87 + 380), inside the 501 pixel form; a longer name
    // is cut off there instead of running over the edge.
    m_detailName->setFixedWidth(380);
    m_detailTime = DetailLabel(m_formShareMeDetail, sampleTime, QPoint(111, 148));
    m_detailSharer = DetailLabel(m_formShareMeDetail, ShareSamples::OwnerName(), QPoint(111, 185));
    DetailLabel(m_formShareMeDetail, QStringLiteral("不限制"), QPoint(111, 221));

    m_formMyShareDetail = FormLabel(this, QStringLiteral(":/Image/ZelMyShareDetail3.png"), QRect(120, 174, 501, 351),
                                    QPoint(461, 17), this, &ZelShareWidget::btn_MyShare3Detail_Close_Clicked);
    m_formMyShareDetail->setObjectName(QStringLiteral("form_MyShareDetail"));
    DetailLabel(m_formMyShareDetail, sampleFile, QPoint(87, 90))->setFixedWidth(380);
    DetailLabel(m_formMyShareDetail, sampleTime, QPoint(111, 148));
    DetailLabel(m_formMyShareDetail, QStringLiteral("https://pan.example.edu/s/8Fk2qLm"), QPoint(111, 184));
    DetailLabel(m_formMyShareDetail, QStringLiteral("李同学"), QPoint(111, 222));
    DetailLabel(m_formMyShareDetail, QStringLiteral("qmwz"), QPoint(111, 257));
    DetailLabel(m_formMyShareDetail, QStringLiteral("2019-12-13"), QPoint(111, 293));
}

// Builds an empty tree only. LoadFolderTree fills it, and a double click on an item leads on to
// the create form through MyShare_selectTreeItem.
void ZelShareWidget::BuildChooserForm()
{
    m_formChooser = FormLabel(this, QStringLiteral(":/Image/ZelMyShareChooseFolder.png"), QRect(120, 174, 499, 350),
                              QPoint(460, 17), this, &ZelShareWidget::btn_Close_MyShare_ChooseFolder);
    m_formChooser->setObjectName(QStringLiteral("form_ChooseFolder"));
    m_tree = new QTreeWidget(m_formChooser);
    m_tree->setObjectName(QStringLiteral("tree_ChooseFolder"));
    m_tree->setGeometry(41, 91, 417, 238);
    m_tree->clear();
    // The only column grows with its widest visible name, so deep or long entries can be scrolled
    // to. The header is needed for this rule even though it is hidden.
    m_tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_tree->header()->hide();
    m_tree->setStyleSheet(QLatin1String(TreeStyle));
    // A double click means "choose this folder" here; with the default setting it would also
    // expand or collapse the item.
    m_tree->setExpandsOnDoubleClick(false);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, &ZelShareWidget::MyShare_selectTreeItem);
}

// The fields start empty, and MyShare_selectTreeItem empties them again each time the form is
// opened from the chooser.
void ZelShareWidget::BuildCreateForm()
{
    m_formCreate = FormLabel(this, QStringLiteral(":/Image/ZelCreateMyShare1.png"), QRect(119, 142, 500, 416),
                             QPoint(461, 17), this, &ZelShareWidget::btn_Click_CreateMyShare_Close);
    m_formCreate->setObjectName(QStringLiteral("form_CreateShare"));

    m_editTitle = new QLineEdit(m_formCreate);
    m_editTitle->setGeometry(20, 158, 460, 40);
    m_editTitle->setPlaceholderText(QStringLiteral("  分享标题"));
    m_editTitle->setStyleSheet(
        QStringLiteral("QLineEdit{border:1px solid rgb(221, 221, 221);background: rgb(255,255,255);}"));

    m_editPassword = new QLineEdit(m_formCreate);
    // The field ends at x 395 and the generate button starts at 394, so their borders overlap by
    // one pixel. The button ends at 480 (394 + 86), level with the title field's right edge (20 +
    // 460).
    m_editPassword->setGeometry(20, 247, 375, 40);
    m_editPassword->setPlaceholderText(QStringLiteral("  密码"));

    auto* generate = FormButton(m_formCreate, QStringLiteral("自动生成"), QRect(394, 247, 86, 40),
                                QLatin1String(WhiteButtonStyle));
    connect(generate, &QPushButton::clicked, this, &ZelShareWidget::btn_Click_Generate_Password);

    m_editExpiry = new QLineEdit(m_formCreate);
    m_editExpiry->setGeometry(20, 297, 418, 40);
    m_editExpiry->setPlaceholderText(QStringLiteral("  有效期"));
    // Read-only stops typing but not setText, so the field holds either nothing or a date written
    // by SetEditeDataSlot in its fixed format.
    m_editExpiry->setReadOnly(true);

    for (QLineEdit* edit : {m_editTitle, m_editPassword, m_editExpiry})
        edit->setFont(YaHei(11));

    auto* cancel = FormButton(m_formCreate, QStringLiteral("取消"), QRect(290, 355, 90, 40),
                              QLatin1String(GreyButtonStyle));
    // The %1 in the style must be filled before use. Here the border is a darker blue, while the
    // report form passes the background's own colour, which makes the border invisible there.
    auto* confirm = FormButton(m_formCreate, QStringLiteral("确定"), QRect(390, 355, 90, 40),
                               QString::fromLatin1(BlueButtonStyle).arg(QStringLiteral("rgb(0,83,174)")));
    cancel->setFont(YaHei(10));
    confirm->setFont(YaHei(10));
    connect(cancel, &QPushButton::clicked, this, &ZelShareWidget::btn_Click_CreateMyShare_Close);
    connect(confirm, &QPushButton::clicked, this, &ZelShareWidget::btn_Click_CreateMyShare_Confirm);
}

void ZelShareWidget::BuildReportForm()
{
    m_formReport = FormLabel(this, QStringLiteral(":/Image/Zel_Report.png"), QRect(119, 174, 500, 350),
                             QPoint(461, 17), this, &ZelShareWidget::btn_Close_ShareMe_Report);
    m_formReport->setObjectName(QStringLiteral("form_Report"));

    m_reportPerson = new QLabel(ShareSamples::OwnerName(), m_formReport);
    m_reportPerson->move(101, 18);
    m_reportPerson->setFont(QFont(QStringLiteral("SimSun"), 11));

    m_reportText = new QTextEdit(m_formReport);
    m_reportText->setGeometry(22, 71, 458, 148);
    m_reportText->setStyleSheet(QStringLiteral(
        "QTextEdit{background-color:rgb(255,255,255);border:0px solid transparent;border-top:0px solid "
        "rgb(230,230,230);font: 14pt \"SimSun\";padding-top:10px;padding-left:10px;}"));
    m_reportText->setPlaceholderText(QStringLiteral("举报内容"));

    m_reportReason = new QComboBox(m_formReport);
    m_reportReason->setGeometry(22, 231, 458, 37);
    m_reportReason->addItems({QStringLiteral("传播侵害他人名誉、知识产权等内容"), QStringLiteral("传播不当内容"),
                              QStringLiteral("传播侵权内容"), QStringLiteral("传播涉密内容")});
    m_reportReason->setStyleSheet(QStringLiteral(
        "QComboBox {border:none;background:#ffffff;color:#000000;padding-left:10px;font-size:14px \"Microsoft "
        "YaHei\";} "));
    // Connected after addItems, so the automatic selection of the first entry does not reach the
    // slot. The signal has an int overload, which qOverload names, and the lambda turns the index
    // into the entry's text.
    connect(m_reportReason, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { MyShare_ComboBox_IndexChanged(m_reportReason->itemText(index)); });

    // This rectangle is one pixel larger on every side than 290,290,90,40, which would line up
    // exactly with the confirm button beside it.
    auto* cancel = FormButton(m_formReport, QStringLiteral("取消"), QRect(289, 289, 92, 42), QString());
    auto* confirm = FormButton(m_formReport, QStringLiteral("确定"), QRect(390, 290, 90, 40),
                               QString::fromLatin1(BlueButtonStyle).arg(QStringLiteral("rgb(0,120,212)")));
    cancel->setFont(YaHei(11));
    confirm->setFont(YaHei(11));
    connect(cancel, &QPushButton::clicked, this, &ZelShareWidget::btn_Close_ShareMe_Report);
    connect(confirm, &QPushButton::clicked, this, &ZelShareWidget::btn_Close_ShareMe_Report_Confirm);
}

// m_labelMask is one label shared by all the forms, so whoever hides a form must hide the mask as
// well, or the window stays covered.
void ZelShareWidget::btn_ShareMe1Detail_Close_Clicked()
{
    m_formShareMeDetail->hide();
    m_labelMask->hide();
}

void ZelShareWidget::btn_MyShare3Detail_Close_Clicked()
{
    m_formMyShareDetail->hide();
    m_labelMask->hide();
}

// Closing the chooser this way leaves m_strShareFolder as it was and does not open the create
// form.
void ZelShareWidget::btn_Close_MyShare_ChooseFolder()
{
    m_formChooser->hide();
    m_labelMask->hide();
}

void ZelShareWidget::btn_Click_CreateMyShare_Close()
{
    m_formCreate->hide();
    m_labelMask->hide();
}

void ZelShareWidget::btn_Close_ShareMe_Report()
{
    m_formReport->hide();
    m_labelMask->hide();
}

// Reads the whole folder tree at once on the calling thread, so the time taken grows with the
// number of folders below root. The tree is not emptied first: each call appends one more top
// item.
void ZelShareWidget::LoadFolderTree(const QString& root)
{
    auto* top = ChooserItem(nullptr, QStringLiteral("我的云盘"));
    m_tree->addTopLevelItem(top);
    // No root chosen yet: an empty path would list the working folder.
    if (!root.isEmpty())
        AddFolderItems(root, QDir(root).entryList(EntryFilter, QDir::DirsFirst), top, m_tree);
    top->setExpanded(true);
}

// Adds one item per subfolder and calls itself for that folder's entries, so depth comes first; it
// ends at folders without subfolders. For root D:/cloud holding a, which holds b, it makes item a
// with path D:/cloud/a and below it item b with path D:/cloud/a/b.
void ZelShareWidget::AddFolderItems(const QString& folder, const QStringList& entries, QTreeWidgetItem* parent,
                                    QTreeWidget* tree)
{
    // Only real folders are walked: a symbolic link is never followed.
    for (const QString& name : FolderWalk::SubFolders(folder, entries)) {
        // Both values go into one arg call, which replaces the markers in a single pass. With two
        // chained calls, a folder called "x%2" would have its own "%2" replaced by the name.
        const QString path = QStringLiteral("%1/%2").arg(folder, name);
        QTreeWidgetItem* item = ChooserItem(parent, name);
        if (!parent)
            tree->addTopLevelItem(item);
        // The item's text is only the last part of the path, so the full path is stored as data in
        // column 0. MyShare_selectTreeItem reads it back with the same role and type; both places
        // must change together.
        item->setData(0, UserMyShare_FolderItemData::Role, QVariant::fromValue(UserMyShare_FolderItemData(path)));
        // entryList returns an empty list for a folder that cannot be read, so such a folder
        // simply becomes an item without children.
        AddFolderItems(path, QDir(path).entryList(EntryFilter, QDir::DirsFirst), item, tree);
    }
}

// The step from the chooser to the create form: takes the folder from the item, remembers it for
// the confirm slot and opens the form with cleared fields.
void ZelShareWidget::MyShare_selectTreeItem(QTreeWidgetItem* item, int column)
{
    Q_UNUSED(column);
    m_labelMask->hide();
    m_formChooser->hide();
    QString path;
    // The top item was never given path data, so it yields a default-constructed value here. A
    // null item leaves the path empty.
    if (item)
        path = item->data(0, UserMyShare_FolderItemData::Role).value<UserMyShare_FolderItemData>().m_strFolderPath;
    qCDebug(zelShare) << path;
    m_strShareFolder = path;
    m_editTitle->clear();
    m_editPassword->clear();
    m_editExpiry->clear();
    // Only the flag is reset; m_dateExpiry keeps the date of an earlier share, so it may be read
    // only while the flag is true.
    m_bExpirySet = false;
    // The mask was hidden along with the chooser and is needed again behind the create form.
    m_labelMask->show();
    m_formCreate->show();
}

void ZelShareWidget::MyShare_ComboBox_IndexChanged(QString text)
{
    qCDebug(zelShare) << text;
}

// The text and reason go to the debug log, and are read only when that logging category is
// enabled. After that the form closes as it does on cancel.
void ZelShareWidget::btn_Close_ShareMe_Report_Confirm()
{
    qCDebug(zelShare) << m_reportText->toPlainText() << m_reportReason->currentText();
    m_labelMask->hide();
    m_formReport->hide();
}

void ZelShareWidget::ShareMe_Report()
{
    // When a row's signal calls this slot, sender() is that row and supplies the reported person's
    // name. On a direct call or with another kind of sender the cast gives null, and the label
    // keeps its previous name.
    if (auto* row = qobject_cast<listItem_ShareMeWidget*>(sender())) {
        const FileInfo info = row->GetFileInfo();
        qCDebug(zelShare) << info.m_strFileName << info.m_strFilePath;
        m_reportPerson->setText(info.m_strOwnerName);
    }
    m_labelMask->show();
    m_formReport->show();
    qCDebug(zelShare) << "发送举报";
}

void ZelShareWidget::btn_Click_Generate_Password()
{
    // Four lower-case letters from the system's secure generator.
    QString password;
    // bounded(26) gives 0 to 25, so 0 becomes a and 25 becomes z: the draws 0, 3, 3, 25 make
    // "addz". Letters may repeat.
    for (int i = 0; i < 4; ++i)
        password.append(QLatin1Char(char('a' + QRandomGenerator::system()->bounded(26))));
    // Replaces whatever was typed before; the field stays editable afterwards.
    m_editPassword->setText(password);
}

// The calendar is created on first use and kept, so later calls only switch its visibility and it
// remembers the month and day last shown.
void ZelShareWidget::ToggleCalendar()
{
    if (!m_calendar) {
        m_calendar = new QCalendarWidget(this);
        m_calendar->setObjectName(QStringLiteral("calendar_Expiry"));
        // Window coordinates: the create form starts at (119,142), so its expiry field ends at y
        // 479 (142 + 297 + 40), where the calendar begins. The right edge, 599, matches the title
        // field's (119 + 480). The calendar reaches y 676, below the form's end at 558, and would
        // be cut off there as a child of the form.
        m_calendar->setGeometry(296, 479, 303, 197);
        m_calendar->setGridVisible(false);
        m_calendar->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
        m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        m_calendar->setLocale(QLocale(QLocale::Chinese, QLocale::AnyCountry));
        connect(m_calendar, &QCalendarWidget::clicked, this, &ZelShareWidget::SetEditeDataSlot);
        // A new calendar is not on screen yet: the first call shows it.
        m_calendar->show();
        return;
    }
    // isHidden reports the calendar's own state, whereas isVisible would also be false while the
    // window itself is not on screen.
    m_calendar->setVisible(m_calendar->isHidden());
}

// Text, flag and date are set together, so the confirm slot finds them in agreement; 5 March 2024
// is shown as 2024-03-05. Another click on the calendar overwrites all three.
void ZelShareWidget::SetEditeDataSlot(QDate date)
{
    m_editExpiry->setText(date.toString(QStringLiteral("yyyy-MM-dd")));
    m_bExpirySet = true;
    m_dateExpiry = date;
}

void ZelShareWidget::btn_Click_CreateMyShare_Confirm()
{
    qCDebug(zelShare) << "文件夹路径:  " << m_strShareFolder;
    qCDebug(zelShare) << "分享标题:  " << m_editTitle->text();
    // The flag decides, not m_dateExpiry, which may still hold a date picked for an earlier share.
    if (m_bExpirySet) {
        qCDebug(zelShare) << "有效期:  " << m_editExpiry->text();
        qCDebug(zelShare) << "有效期2:  " << m_dateExpiry;
    } else {
        qCDebug(zelShare) << "未选则有效期";
    }
}
