/*
 * Shows the tray icon's picture in a small window that stays on top, and turns presses on it into
 * the activation reasons a tray icon would report. Needed tells whether the desktop calls for it,
 * and PlaceAtCorner moves it to the bottom right of the primary screen.
 */
#include "ui/main/TrayStandIn.h"

#include "core/ZelSettings.h"

#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QToolTip>

TrayStandIn::TrayStandIn(QSystemTrayIcon* icon, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
    , m_pIcon(icon)
{
    setObjectName(QStringLiteral("trayStandIn"));
    setWindowTitle(QStringLiteral("Zel云盘"));
    setFixedSize(Side, Side);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QWidget#trayStandIn{background-color:rgb(240,240,240);}"));
    m_pPicture = new QLabel(this);
    m_pPicture->setGeometry(2, 2, Side - 4, Side - 4);
    // The label covers nearly the whole window; letting the mouse through brings presses to this
    // widget's own handler.
    m_pPicture->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (m_pIcon)
        m_pPicture->setPixmap(m_pIcon->icon().pixmap(Side - 4, Side - 4));
}

bool TrayStandIn::Needed()
{
    if (!ZelSettings::current(ZelKeys::TrayStandIn))
        return false;
    // These two platforms draw on no real desktop, so a missing tray there does not call for the
    // window.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return false;
    return !QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayStandIn::PlaceAtCorner()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // QRect::right() is left + width - 1, hence the + 1. On an area 1920 wide starting at 0, x is
    // 1916 - Side, which leaves 4 pixels free at the right; the same sum leaves 2 at the bottom.
    move(area.right() - Side - 4 + 1, area.bottom() - Side - 2 + 1);
}

void TrayStandIn::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit activated(QSystemTrayIcon::Trigger);
    else if (event->button() == Qt::RightButton)
        emit activated(QSystemTrayIcon::Context);
}

bool TrayStandIn::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && m_pIcon) {
        auto* help = static_cast<QHelpEvent*>(event);
        // The text is read from the icon at each request, so it follows later changes of the
        // icon's tool tip.
        QToolTip::showText(help->globalPos(), m_pIcon->toolTip(), this);
        return true;
    }
    return QWidget::event(event);
}
