/*
 * Draws one row of the version list and passes its menu choices on. The constructor lays out the
 * icon, three labels and a menu button; btn_Menu opens a frameless pop-up whose three push buttons
 * hide it and then call the matching slot. Switching and deleting go straight to the window, which
 * asks the user first, while a download first lets the user pick a folder here. The row sends
 * nothing itself, and without a window its actions have no effect.
 */
#include "ui/setup/ListItem_FileHistoryWidget.h"

#include "core/FormatSize.h"
#include "core/ZelLog.h"
#include "ui/setup/FolderPicker.h"
#include "ui/setup/ZelFileHistoryWidget.h"
#include "ui/setup/SetupLooks.h"

#include <QCursor>
#include <QDebug>
#include <QFont>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

namespace {

const char* const kFontFamily = SetupLooks::FontFamily;

const char* const kEntryStyle =
    "QPushButton{text-align:left;background-color:white;border:none;}"
    "QPushButton:hover{background-color:rgba(244,244,244,255);}"
    "QPushButton:pressed{background-color:rgba(234,234,234,255);}";

// Makes a label just large enough for its text. The font and style are set before adjustSize(),
// because the fitted size depends on them. Plain text keeps Qt from reading markup into times or
// user names.
QLabel* RowLabel(const QString& text, int points, const char* style, QWidget* parent, int x, int y)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(QFont(QString::fromLatin1(kFontFamily), points));
    label->setStyleSheet(QString::fromLatin1(style));
    label->adjustSize();
    label->move(x, y);
    return label;
}

} // namespace

ListItem_FileHistoryWidget::ListItem_FileHistoryWidget(ZelFileHistoryWidget* window, const FileVersion_Info& info,
                                                       const QString& accountName, const QString& folder,
                                                       const QString& fileName, const QPixmap& icon, QWidget* parent)
    : QWidget(parent)
    , m_pWindow(window)
    , m_info(info)
    , m_strAccountName(accountName)
    , m_strFolder(folder)
    , m_strFileName(fileName)
    , m_pixIcon(icon)
{
    // The window gives each list item the same size hint, 483 x 105; the two must change together
    // or rows are cut off or leave gaps.
    setFixedSize(483, 105);

    m_label_Icon = new QLabel(this);
    m_label_Icon->setObjectName(QStringLiteral("m_label_Icon"));
    m_label_Icon->setGeometry(20, 30, 45, 45);
    m_label_Icon->setStyleSheet(QStringLiteral("QLabel {background-color: transparent;}"));
    // A null pixmap leaves the icon place empty; the text positions do not depend on it.
    if (!icon.isNull())
        m_label_Icon->setPixmap(icon.scaled(45, 45, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));

    const char* const greyStyle = "QLabel {background-color: transparent; color:rgb( 102, 102, 102);}";
    m_label_Time = RowLabel(info.m_strEditTime, 12,
                            "QLabel {background-color: transparent; color:rgb( 51, 51, 51);}", this, 72, 26);
    m_label_Time->setObjectName(QStringLiteral("m_label_Time"));
    m_label_Size = RowLabel(SizeText(info.m_nFileSize), 10, greyStyle, this, 72, 45);
    m_label_Size->setObjectName(QStringLiteral("m_label_Size"));
    m_label_Editor = RowLabel(QStringLiteral("已由 %1 修改").arg(info.m_strEditUserName), 10, greyStyle, this, 72, 60);
    m_label_Editor->setObjectName(QStringLiteral("m_label_Editor"));

    m_btn_Menu = new QPushButton(this);
    m_btn_Menu->setObjectName(QStringLiteral("m_btn_Menu"));
    m_btn_Menu->setGeometry(418, 37, 30, 30);
    m_btn_Menu->setIcon(QIcon(QStringLiteral(":/Image/system_icon_operat.png")));
    m_btn_Menu->setStyleSheet(QStringLiteral("QPushButton {background-color: transparent;}"));
    connect(m_btn_Menu, &QPushButton::clicked, this, [this](bool) { btn_Menu(); });

    // The pop-up menu: a picture with the three entries lying on it.
    m_menu = std::make_unique<QMenu>();
    m_menu->setObjectName(QStringLiteral("historyRowMenu"));
    m_menu->setWindowFlags(m_menu->windowFlags() | Qt::FramelessWindowHint);
    m_menu->setAttribute(Qt::WA_TranslucentBackground);
    m_menu->setStyleSheet(
        QStringLiteral("QMenu { background-color : rgba(0,0,0,0); padding:0px; border-radius:0px;}"));
    // The picture is a child of the menu and the entry buttons are children of the picture, so all
    // of them go when m_menu is destroyed.
    auto* picture = new QLabel(m_menu.get());
    // Cuts a 150 x 136 piece, the exact size of the menu, out of a larger image.
    picture->setPixmap(QPixmap(QStringLiteral(":/Image/SyncList3.png")).copy(333, 191, 150, 136));
    picture->move(0, 0);
    picture->resize(150, 136);
    m_menu->setFixedSize(150, 136);
    struct Entry
    {
        const char* text;
        const char* name;
        int y;
        void (ListItem_FileHistoryWidget::*slot)();
    };
    // Each entry starts 35 px below the one before (18, 53, 88), which is the button height set
    // below; a new entry needs a y of 123 and a taller menu.
    const Entry entries[] = {
        {"    切换到此版本", "btn_switch", 18, &ListItem_FileHistoryWidget::btn_switch_thisVersion_clicked},
        {"    下载", "btn_download", 53, &ListItem_FileHistoryWidget::btn_downLoad_clicked},
        {"    删除", "btn_delete", 88, &ListItem_FileHistoryWidget::btn_delete_clicked},
    };
    for (const Entry& entry : entries) {
        auto* button = new QPushButton(QString::fromUtf8(entry.text), picture);
        button->setObjectName(QString::fromLatin1(entry.name));
        button->setGeometry(1, entry.y, 150, 35);
        button->setFont(QFont(QString::fromLatin1(kFontFamily), 12));
        button->setStyleSheet(QString::fromLatin1(kEntryStyle));
        // The member pointer is copied for the lambda, since the entries array is gone once the
        // constructor returns.
        const auto slot = entry.slot;
        // The entries are plain buttons and not menu actions, so a click does not close the menu
        // by itself. It is hidden before the slot runs, so that it does not stay open over the
        // question or the folder dialog.
        connect(button, &QPushButton::clicked, this, [this, slot](bool) {
            m_menu->hide();
            (this->*slot)();
        });
    }
}

// Defined here, where QMenu is a complete type: the unique_ptr member needs that to delete the
// menu.
ListItem_FileHistoryWidget::~ListItem_FileHistoryWidget() = default;

// The cast expects a size of zero or more; a negative one would turn into a huge number.
QString ListItem_FileHistoryWidget::SizeText(qint64 bytes)
{
    return FormatSize(quint64(bytes), 2);
}

void ListItem_FileHistoryWidget::btn_Menu()
{
    // Opens 120 px left of the cursor: a click at x = 600 puts the 150 px wide menu at 480 to 630.
    // show() returns at once, so the choice arrives later through the buttons.
    const QPoint at = QCursor::pos() - QPoint(120, 0);
    m_menu->move(at);
    m_menu->show();
    m_menu->activateWindow();
}

void ListItem_FileHistoryWidget::btn_switch_thisVersion_clicked()
{
    if (m_pWindow)
        m_pWindow->AskSwitchVersion(m_info);
}

void ListItem_FileHistoryWidget::btn_delete_clicked()
{
    if (m_pWindow)
        m_pWindow->AskDeleteVersion(m_info);
}

void ListItem_FileHistoryWidget::btn_downLoad_clicked()
{
    // An empty path means that the dialog was cancelled, and nothing is requested then.
    const QString folder = FolderPicker::existingDirectory(this, QStringLiteral("请选择下载文件的位置"), QString());
    if (folder.isEmpty() || !m_pWindow)
        return;
    m_pWindow->DownloadVersion(m_info, folder);
    qCDebug(lcUiSetup) << "12.20 文件下载位置: " << folder;
}
