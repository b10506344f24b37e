/*
 * Turns one operation record into a list row and lets the user act on it. The constructor does
 * most of the work once: it copies the record, places and fills the labels, starts the age timer
 * and builds the pop-up menu. Afterwards the row changes through AgeTick, which adds to the age
 * and rewrites its text, and through the flag that allows one retry. The folder link and the open
 * command ask RowFolder at the moment of the click, while the history command passes the record's
 * identifiers to a separate window.
 */
#include "ui/main/listItemWidget.h"
#include "ui/common/UiState.h"
#include "core/ZelLog.h"

#include "ui_listItemWidget.h"

#include "core/GlobalData.h"
#include "core/ZelCodes.h"
#include "core/ZelSettings.h"
#include "platform/DesktopOpener.h"
#include "store/MyDatabase.h"
#include "ui/main/MenuButtonStyle.h"
#include "ui/common/PanelText.h"
#include "ui/main/PixmapScaling.h"
#include "ui/main/myWindow.h"
#include "ui/setup/ZelFileHistoryWidget.h"

#include <QCursor>
#include <QDebug>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

namespace {

const char* const kFontFamily = "Microsoft YaHei";


} // namespace

listItemWidget::listItemWidget(listItemMes record, QString key, myWindow* window, QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::listItemWidget)
    , m_pWindow(window)
{
    ui->setupUi(this);
    // The layout units are percentages and the division drops the fraction: with w at 125, W(50)
    // is 50 * 125 / 100 = 62.
    const int w = UiState::instance()->m_nWratio;
    const int h = UiState::instance()->m_nHratio;
    auto W = [w](int v) { return v * w / 100; };
    auto H = [h](int v) { return v * h / 100; };

    // The record the row shows.
    m_item = record;
    m_strKey = key;
    m_strDirPath = record.m_strDirPath;
    m_strFileName = record.m_strFileName;
    m_nChangeType = record.m_nChangeType;
    m_strRelDirPath = record.m_strRelDirPath;
    m_nSeconds = record.m_nSeconds;

    // Layout by the layout units.
    ui->piclabel->setGeometry(W(30), H(20), W(50), H(50));
    ui->label_Title->setGeometry(W(120), H(8), W(301), H(30));
    ui->label_Hint->setGeometry(W(120), H(20), W(291), H(41));
    ui->label_Time->setGeometry(W(120), H(63), W(291), H(20));
    ui->pushButton->setGeometry(W(440), H(30), W(30), H(30));
    ui->label_Title->setFont(QFont(QString::fromLatin1(kFontFamily), 14 * w / 100));
    ui->label_Hint->setFont(QFont(QString::fromLatin1(kFontFamily), 12 * w / 100));
    ui->label_Time->setFont(QFont(QString::fromLatin1(kFontFamily), 12 * w / 100));

    // A failed download shows its name in red.
    if (record.m_nChangeType == List_Download && record.m_nDownState != Down_Success)
        ui->label_Title->setStyleSheet(QStringLiteral("QLabel{color:rgba(255, 0, 0, 255);}"));

    // The icon: full strength for a file on disk, faded for one that is not.
    if (record.m_nIconState == 2 || record.m_nIconState == 3) {
        m_pixIcon = QPixmap::fromImage(record.m_pixIcon);
        // Half of the percentage equals W(50) and H(50), so the icon fills its label. The
        // full-size icon stays in m_pixIcon for the history window.
        const QSize size(w / 2, h / 2);
        QPixmap scaled = m_pixIcon.isNull()
            ? QPixmap()
            : m_pixIcon.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (record.m_nIconState == 3 && !scaled.isNull()) {
            // The buffer starts transparent and takes the icon in Source mode. The DestinationIn
            // fill then multiplies its opacity by 96/255, so an opaque pixel keeps about 38
            // percent and a transparent one stays transparent.
            QPixmap faded(size);
            faded.fill(Qt::transparent);
            QPainter painter(&faded);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawPixmap(0, 0, scaled);
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            painter.fillRect(faded.rect(), QColor(0, 0, 0, 96));
            painter.end();
            scaled = faded;
        }
        ui->piclabel->setPixmap(scaled);
    }

    // The name is shown as it is, never as markup; one too long for the row
    // ends in "…" and the tool tip holds it whole.
    ui->label_Title->setTextFormat(Qt::PlainText);
    // The width passed here comes from the label, so its geometry has to be set before this call.
    PanelText::SetElidedText(ui->label_Title, m_strFileName, ui->label_Title->width());
    ui->label_Hint->setTextFormat(Qt::RichText);
    // Qt's rich text ignores the template's unitless line height, which
    // spaces the line below the name; a top margin does that instead.
    ui->label_Hint->setContentsMargins(0, H(12), 0, 0);
    // So is a folder name too long for the line.
    QString folderName;
    ui->label_Hint->setText(
        PanelText::FitLinkText(record.m_strHtml, ui->label_Hint->font(), ui->label_Hint->width(), &folderName));
    ui->label_Hint->setToolTip(folderName);
    ui->label_Time->setText(formatAge(m_nSeconds));
    ui->label_Time->setStyleSheet(QStringLiteral("QLabel{color:rgba( 155, 155, 155, 255);}"));
    connect(ui->label_Hint, &QLabel::linkActivated, this, &listItemWidget::slot_click_label);

    // A deleted file has nothing to open.
    if (m_nChangeType == List_Delete)
        ui->pushButton->hide();

    // The age counts on by itself.
    m_pAgeTimer = new QTimer(this);
    connect(m_pAgeTimer, &QTimer::timeout, this, &listItemWidget::AgeTick);
    // AgeTick adds 15 seconds per timeout whatever this interval is, so the age keeps pace with
    // the clock when the setting is 15000 ms.
    m_pAgeTimer->start(ZelSettings::current(ZelKeys::ListRowAgeMs));

    // The row's menu.
    m_pMenu = std::make_unique<QMenu>();
    m_pMenu->setWindowFlags(m_pMenu->windowFlags() | Qt::FramelessWindowHint);
    m_pMenu->setAttribute(Qt::WA_TranslucentBackground);
    m_pMenu->setStyleSheet(
        QStringLiteral("QMenu { background-color : rgba(0,0,0,0); padding:0px; border-radius:0px;}"));
    const QPixmap picture = PixmapScaling::ScalePixmap(
        QPixmap(QStringLiteral(":/Image/SyncList2.png")).copy(333, 191, 150, 101), w, h);
    const QSize menuSize = picture.isNull() ? QSize(W(150), H(101)) : picture.size();
    m_pMenu->resize(menuSize);
    auto* back = new QLabel(m_pMenu.get());
    back->setGeometry(0, 0, menuSize.width(), menuSize.height());
    back->setPixmap(picture);
    // A QRect made from two points includes both corners. With h at 100 the step is 35: the first
    // button covers y 16 to 50 and the second 51 to 85, 35 rows each without a gap.
    const int step = 35 * h / 100;
    auto* open = new QPushButton(back);
    open->setObjectName(QStringLiteral("btnOpen"));
    open->setFont(QFont(QString::fromLatin1(kFontFamily), 12));
    open->setStyleSheet(QString::fromLatin1(S11));
    open->setText(QStringLiteral("    打开"));
    open->setGeometry(QRect(QPoint(1, 16), QPoint(133, step + 15)));
    auto* history = new QPushButton(back);
    history->setObjectName(QStringLiteral("btnHistory"));
    history->setFont(QFont(QString::fromLatin1(kFontFamily), 12));
    history->setStyleSheet(QString::fromLatin1(S11));
    history->setText(QStringLiteral("    版本历史记录"));
    history->setGeometry(QRect(QPoint(1, step + 16), QPoint(133, 2 * step + 15)));
    connect(open, &QPushButton::clicked, this, [this](bool) { btn_open_clicked(); });
    connect(history, &QPushButton::clicked, this, [this](bool) { btn_history_clicked(); });
}

// Defined here because the header only declares Ui::listItemWidget, and unique_ptr needs the
// complete type to delete it.
listItemWidget::~listItemWidget() = default;

QString listItemWidget::formatAge(int s)
{
    if (s < 15)
        return QStringLiteral("1秒前");
    // Rounded down to a multiple of 15, the amount AgeTick adds: 44 / 15 * 15 = 30.
    if (s < 60)
        return QStringLiteral("%1秒前").arg(s / 15 * 15);
    if (s < 3600)
        return QStringLiteral("%1分钟前").arg(s / 60);
    if (s < 86400)
        return QStringLiteral("%1小时前").arg(s / 3600);
    if (s < 604800)
        return QStringLiteral("%1天前").arg(s / 86400);
    if (s < 3024000)
        return QStringLiteral("%1周前").arg(s / 604800);
    // Years are tested before months, so the last return gets 35 to 364 days in months of 30 days:
    // 35 days gives 1, 364 days gives 12.
    if (s >= 31536000)
        return QStringLiteral("%1年前").arg(s / 31536000);
    return QStringLiteral("%1月前").arg(s / 2592000);
}

void listItemWidget::AgeTick()
{
    m_nSeconds += 15;
    ui->label_Time->setText(formatAge(m_nSeconds));
}

QString listItemWidget::RowFolder() const
{
    // Looked up at each call, so a row built earlier follows a folder moved later. The two parts
    // are joined without adding a separator, so one must already be in them.
    QString moved;
    if (MyDatabase::instance()->GetGroupFolderPath(m_strKey, moved) && !moved.isEmpty())
        return moved + m_strRelDirPath;
    return m_strDirPath;
}

// No connect call here names this slot: setupUi joins it to pushButton by its name, so renaming
// either one cuts the link.
void listItemWidget::on_pushButton_clicked()
{
    const QPoint cursor = QCursor::pos();
    m_pMenu->move(cursor.x() - 111, cursor.y());
    m_pMenu->show();
    m_pMenu->activateWindow();
}

void listItemWidget::slot_click_label(QString link)
{
    qCDebug(lcUiMain) << "row link:" << link;
    if (link == QLatin1String("ceshi7")) {
        DesktopOpener::openUrl(QUrl::fromLocalFile(RowFolder()));
    } else if (link == QLatin1String("retry")) {
        // One retry per row: the flag is cleared before the request, and further clicks on the
        // link do nothing.
        if (!m_bCanRetry)
            return;
        m_bCanRetry = false;
        MyDatabase::instance()->AddFailDownFile(m_item.m_strUserNum, m_item.m_nGroupNum, m_item.m_strFileId);
    }
}

void listItemWidget::btn_open_clicked()
{
    DesktopOpener::openUrl(QUrl::fromLocalFile(RowFolder() + QLatin1Char('/') + m_strFileName));
}

void listItemWidget::btn_history_clicked()
{
    // The text "-1" in either field ends the request before a history window is built for nothing.
    if (m_item.m_strGroupNum == QLatin1String("-1") || m_item.m_strFileId == QLatin1String("-1"))
        return;
    // The history window is built the first time a row asks for it.
    ZelFileHistoryWidget* history = m_pWindow ? m_pWindow->FileHistoryWidget() : UiState::instance()->m_FileHistoryWidget;
    if (!history) {
        qCDebug(lcUiMain) << "version history: no history window";
        return;
    }
    history->OpenFileHistory(MyDatabase::instance()->GetName(), m_strDirPath, m_strFileName, m_pixIcon, m_strKey,
                             m_item.m_strGroupNum, m_item.m_strFileId);
}

// Left empty on purpose of effect: without the base class's ignore() the press counts as handled
// and does not go on to the parent widget.
void listItemWidget::mousePressEvent(QMouseEvent*) {}

void listItemWidget::mouseDoubleClickEvent(QMouseEvent*)
{
    btn_open_clicked();
}

void listItemWidget::enterEvent(QEvent*) {}

void listItemWidget::leaveEvent(QEvent*) {}
