#pragma once
// Screen geometry for placing the tray panel and centring windows.

#include <QPoint>
#include <QRect>
#include <QSize>

class ScreenGeometry
{
public:
    // Full geometry of the primary screen (empty without a screen).
    static QRect primaryGeometry();

    // Area of the screen under `globalPos` that windows may use (without
    // panels and task bars); the primary screen's when no screen holds it.
    static QRect availableGeometryAt(const QPoint& globalPos);

    // Full geometry of the screen under `globalPos` (the primary screen's
    // when no screen holds it).
    static QRect screenGeometryAt(const QPoint& globalPos);

    // Top-left corner for a tray pop-up of `size` opened from the tray icon
    // at `icon` (global coordinates) on a screen of geometry `screen` with
    // the usable area `available`. The pop-up opens beside the icon, on the
    // side away from the screen edge the icon is nearest to (the task bar's
    // edge: bottom, top, left or right; the bottom on a tie), so it never
    // covers the icon and a click on the icon can close it again. Along
    // that edge it is centred on the icon; it is kept inside `available`,
    // and where it is larger than the room beside the icon its top-left
    // corner stays on the screen.
    static QPoint placeBesideIcon(const QRect& icon, const QSize& size, const QRect& screen, const QRect& available);

    // Top-left corner that centres `size` in `area`.
    static QPoint centred(const QSize& size, const QRect& area);
};
