#pragma once
// A stand-in for the tray icon on a desktop that has no system tray (a bare
// X display, a window manager without a notification area): a small
// always-on-top square with the client's icon at the bottom right of the
// screen. A left click reports QSystemTrayIcon::Trigger and a right click
// QSystemTrayIcon::Context, so the panel and the tray menu open as from the
// tray icon; hovering shows the tray icon's tool tip.

#include <QSystemTrayIcon>
#include <QWidget>

class QLabel;

class TrayStandIn : public QWidget
{
    Q_OBJECT
public:
    // Side of the square in pixels.
    static constexpr int Side = 36;

    explicit TrayStandIn(QSystemTrayIcon* icon, QWidget* parent = nullptr);

    // Whether the client should show a stand-in: no system tray is there and
    // the platform draws real windows (not the offscreen test platform).
    // The setting "tray_stand_in" (default true) turns it off.
    static bool Needed();

    // Puts the square in the bottom-right corner of the primary screen's
    // usable area.
    void PlaceAtCorner();

signals:
    void activated(QSystemTrayIcon::ActivationReason reason);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    QSystemTrayIcon* m_pIcon = nullptr;
    QLabel* m_pPicture = nullptr;
};
