/*
 * Shows one share entry as a row and turns clicks, check marks and menu choices into signals for
 * the window to act on. The stored entry's item type steers everything: it selects the menu's
 * contents and which signal a check or a double click sends. The constructor must therefore store
 * the entry before it builds the menu. The menu belongs to the row and is placed beside the
 * operation button each time that is clicked. Saving is the exception among the actions, as the
 * row opens a folder dialog itself.
 */
#include "ui/share/listItem_ShareMeWidget.h"

#include "ui/share/ShareLog.h"
#include "ui/share/ShareSamples.h"
#include "ui_listItem_ShareMeWidget.h"

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QPainter>
#include <QPushButton>

namespace {

const char* const CheckBoxStyle =
    "QCheckBox::indicator {width: 20px;height: 20px;}"
    "QCheckBox::indicator::unchecked {image: url(:/Image/share_radio_default.png);}"
    "QCheckBox::indicator::checked {image: url(:/Image/share_radio_checked.png);}";

const char* const MenuStyle =
    "QMenu {    background-color : rgb(253,253,254); padding:5px; border-radius:15px;}"
    "QMenu::item {    font-size:10pt;    color: rgb(0,0,0);    background-color:rgb(253,253,254);"
    "    padding: 5px 25px 6px 25px;    margin: 4px 1px;}"
    "QMenu::item:selected {    background-color : rgb(236,236,237);}"
    "QMenu::icon:checked {    background: rgb(253,253,254);    position: absolute;    top: 1px;"
    "    right: 1px;    bottom: 1px;    left: 1px;}"
    "QMenu::icon:checked:selected {    background-color : rgb(236,236,237);}"
    "QMenu::separator {    height: 2px;    background: rgb(235,235,236);    margin-left: 10px;"
    "    margin-right: 10px;}";

// Without an AM/PM part, hh counts from 00 to 23, so ten to four in the afternoon reads 15:50:00.
const char* const TimeFormat = "yyyy-MM-dd hh:mm:ss";

} // namespace

listItem_ShareMeWidget::listItem_ShareMeWidget(const FileInfo& info, QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::listItem_ShareMeWidget>())
{
    m_ui->setupUi(this);
    // Must come before FillMenu and before the check box can report a change, since both read the
    // item type from this copy.
    m_FileInfo = info;
    setWindowFlag(Qt::FramelessWindowHint);
    SetupCheckBox();
    connect(m_ui->checkBox, &QCheckBox::toggled, this, &listItem_ShareMeWidget::onCheckBoxStateChanged);

    // Other type values keep the icon set up by the form. An entry with a file path has its icon
    // replaced further down, whatever was chosen here.
    switch (m_FileInfo.m_nFolderType) {
    case 0:
        m_ui->label_FileTypeIcon->setPixmap(QPixmap(QStringLiteral(":/Image/share_list_folder.png")));
        break;
    case 1:
        m_ui->label_FileTypeIcon->setPixmap(QPixmap(QStringLiteral(":/Image/share_list_folder_group.png")));
        break;
    case 2:
        m_ui->label_FileTypeIcon->setPixmap(QPixmap(QStringLiteral(":/Image/share_list_folder_link.png")));
        break;
    default:
        break;
    }
    m_ui->label_FileName->setText(m_FileInfo.m_strFileName);
    m_ui->label_Name->setText(m_FileInfo.m_strOwnerName);
    m_ui->label_Time->setText(m_FileInfo.m_dateTime.toString(QLatin1String(TimeFormat)));
    m_ui->label_ViewCount->setText(QString::number(m_FileInfo.m_nViewCount));
    // A row of a local item shows its file-type picture at its own size.
    if (!m_FileInfo.m_strFilePath.isEmpty())
        m_ui->label_FileTypeIcon->setPixmap(m_FileInfo.m_pixIcon);

    // The menu gets no parent, so the unique_ptr is its only owner.
    m_menu = std::make_unique<QMenu>();
    m_menu->setStyleSheet(QLatin1String(MenuStyle));
    FillMenu();
    // Shown and hidden once, so the menu's size is known before its first use.
    m_menu->show();
    m_menu->hide();
}

// Leaves m_FileInfo default-constructed and m_menu null, and does not connect the check box, so
// ticking a sample row sends no selection signal.
listItem_ShareMeWidget::listItem_ShareMeWidget(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::listItem_ShareMeWidget>())
{
    m_ui->setupUi(this);
    setWindowFlag(Qt::FramelessWindowHint);
    SetupCheckBox();
    m_ui->label_FileTypeIcon->setPixmap(QPixmap(QStringLiteral(":/Image/share_list_folder_group.png")));
    m_ui->label_FileName->setText(ShareSamples::FolderName());
    m_ui->label_Name->setText(ShareSamples::OwnerName());
    m_ui->label_Time->setText(QDateTime::currentDateTime().toString(QLatin1String(TimeFormat)));
    m_ui->label_ViewCount->setText(QStringLiteral("1234568"));
}

// Defaulted here and not in the header, because deleting the form and the menu needs their
// complete types, which the header only declares.
listItem_ShareMeWidget::~listItem_ShareMeWidget() = default;

void listItem_ShareMeWidget::SetupCheckBox()
{
    m_ui->checkBox->setStyleSheet(QLatin1String(CheckBoxStyle));
}

// Needs m_menu to exist and m_FileInfo to be set. It appends actions without clearing, so it is
// meant to run once per menu.
void listItem_ShareMeWidget::FillMenu()
{
    // Returns the new action, which the menu owns, so that it can be connected in the same
    // statement.
    auto add = [this](const char* icon, const QString& text) {
        return m_menu->addAction(QIcon(QString::fromLatin1(icon)), text);
    };
    switch (m_FileInfo.m_nShareItemType) {
    case ShareMe1:
        connect(add(":/Image/share_icon_file.png", QStringLiteral("分享详情")), &QAction::triggered, this,
                &listItem_ShareMeWidget::Action_ShareMeDetails1);
        connect(add(":/Image/Zel_Delete.png", QStringLiteral("移除分享")), &QAction::triggered, this,
                &listItem_ShareMeWidget::Action_ShareMeRemove1);
        break;
    case ShareMe2:
        connect(add(":/Image/share_icon_jvbao.png", QStringLiteral("保存到")), &QAction::triggered, this,
                &listItem_ShareMeWidget::Action_ShareMeSaveAt2);
        add(":/Image/share_icon_download.png", QStringLiteral("下载"));
        // Connected straight to the signal ShareMeReport, with no slot between. A receiver then
        // sees the row, not the action, as its sender.
        connect(add(":/Image/share_icon_file.png", QStringLiteral("举报")), &QAction::triggered, this,
                &listItem_ShareMeWidget::ShareMeReport);
        break;
    case MyShare1:
        connect(add(":/Image/share_icon_jvbao.png", QStringLiteral("分享详情")), &QAction::triggered, this,
                &listItem_ShareMeWidget::Action_MyShareDetails3);
        add(":/Image/share_icon_file.png", QStringLiteral("编辑分享"));
        connect(add(":/Image/share_icon_file.png", QStringLiteral("取消分享")), &QAction::triggered, this,
                &listItem_ShareMeWidget::Action_MyShareRemove3);
        break;
    case MyShare2:
        add(":/Image/share_icon_download.png", QStringLiteral("下载"));
        break;
    }
}

// Returns a copy, so the caller's data stays valid after the row is deleted.
FileInfo listItem_ShareMeWidget::GetFileInfo() const
{
    return m_FileInfo;
}

bool listItem_ShareMeWidget::IsChecked() const
{
    return m_ui->checkBox->isChecked();
}

// A real change fires toggled just as a click does, so the selection signal follows. Setting the
// state the box already has sends nothing.
void listItem_ShareMeWidget::SetChecked(bool checked)
{
    m_ui->checkBox->setChecked(checked);
}

// Each list has a selection signal of its own, so the receiver knows which list changed without
// asking the row.
void listItem_ShareMeWidget::onCheckBoxStateChanged(bool isCheck)
{
    switch (m_FileInfo.m_nShareItemType) {
    case ShareMe1:
        emit SelectShareMe1Files(isCheck);
        break;
    case ShareMe2:
        emit SelectShareMe2Files(isCheck);
        break;
    case MyShare1:
        emit SelectMyShare1Files(isCheck);
        break;
    case MyShare2:
        emit SelectMyShare2Files(isCheck);
        break;
    }
}

void listItem_ShareMeWidget::Action_ShareMeDetails1()
{
    emit SetParentMaskVisible(true, ShareMe1);
}

void listItem_ShareMeWidget::Action_ShareMeRemove1()
{
    emit CancelShare(ShareMe1);
}

// Blocks until the dialog closes; dir is empty if the user cancels.
void listItem_ShareMeWidget::Action_ShareMeSaveAt2()
{
    const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("目录  请选择一个云盘下的目录"),
                                                          ShareSamples::Folder(), QFileDialog::ShowDirsOnly);
    qCDebug(zelShare) << dir;
}

void listItem_ShareMeWidget::Action_MyShareRemove3()
{
    emit CancelShare(MyShare1);
}

void listItem_ShareMeWidget::Action_MyShareDetails3()
{
    emit SetParentMaskVisible(true, MyShare1);
}

// The name follows Qt's on_object_signal pattern for connecting by name, so renaming the slot or
// the button can break the link. It needs a widget as sender and returns early on a direct call or
// in a row without a menu.
void listItem_ShareMeWidget::on_btn_Opera_clicked()
{
    auto* button = qobject_cast<QWidget*>(sender());
    if (!button || !m_menu)
        return;
    // Screen coordinates, because the menu is a window of its own. With the button at x 1000 and a
    // menu 150 wide, the menu moves to x 877 and its last column is 1026.
    const QPoint pos = button->mapToGlobal(QPoint(0, 0));
    qCDebug(zelShare) << "btnPosX:  " << pos.x();
    qCDebug(zelShare) << "menuSelection width:   " << m_menu->width();
    // The menu's right edge 26 pixels right of the button, its top 45 below it.
    m_menu->move(pos.x() - m_menu->width() + 27, pos.y() + 45);
    m_menu->show();
    m_menu->activateWindow();
}

void listItem_ShareMeWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    qCDebug(zelShare) << "获得双击事件";
    // Comes before the enter signal: if the box was clear, the selection signal is sent first, and
    // if it was ticked already, only the enter signal goes out.
    m_ui->checkBox->setChecked(true);
    switch (m_FileInfo.m_nShareItemType) {
    case ShareMe1:
        emit enterShareMeFile(m_FileInfo);
        break;
    case ShareMe2:
        emit enterShareMe2File(m_FileInfo);
        break;
    case MyShare1:
        emit enterMyShareFile(m_FileInfo);
        break;
    case MyShare2:
        emit enterMyShare2File(m_FileInfo);
        break;
    }
}

void listItem_ShareMeWidget::paintEvent(QPaintEvent* event)
{
    {
        // The inner block ends the painter before the base class paints, as a widget can have only
        // one active painter. The line lies at y 69, so the row must be at least 70 pixels high to
        // show it.
        QPainter painter(this);
        painter.setPen(QColor(238, 238, 238, 255));
        painter.drawLine(0, 69, 636, 69);
    }
    QWidget::paintEvent(event);
}
