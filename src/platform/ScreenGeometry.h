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

    // Top-left corner for a tray pop-up of `size` opened by a click at
    // `cursor`: centred on the cursor horizontally, against the task bar's
    // edge of `available` (the bottom, or the top when the cursor is in the
    // upper half), and clamped so the pop-up stays inside `available`.
    static QPoint placeNearTray(const QPoint& cursor, const QSize& size, const QRect& available);

    // Top-left corner that centres `size` in `area`.
    static QPoint centred(const QSize& size, const QRect& area);
};
