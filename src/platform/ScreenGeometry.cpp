#include "ScreenGeometry.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

QRect ScreenGeometry::primaryGeometry()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

QRect ScreenGeometry::availableGeometryAt(const QPoint& globalPos)
{
    QScreen* screen = QGuiApplication::screenAt(globalPos);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QPoint ScreenGeometry::placeNearTray(const QPoint& cursor, const QSize& size, const QRect& available)
{
    if (!available.isValid())
        return QPoint(cursor.x() - size.width() / 2, cursor.y() - size.height());

    int x = cursor.x() - size.width() / 2;
    const bool upperHalf = cursor.y() < available.top() + available.height() / 2;
    int y = upperHalf ? available.top() : available.bottom() + 1 - size.height();

    // Clamp into the area; when the pop-up is larger than the area, its
    // top-left corner stays visible.
    x = std::min(x, available.right() + 1 - size.width());
    x = std::max(x, available.left());
    y = std::min(y, available.bottom() + 1 - size.height());
    y = std::max(y, available.top());
    return QPoint(x, y);
}

QPoint ScreenGeometry::centred(const QSize& size, const QRect& area)
{
    return QPoint(area.left() + (area.width() - size.width()) / 2,
                  area.top() + (area.height() - size.height()) / 2);
}
