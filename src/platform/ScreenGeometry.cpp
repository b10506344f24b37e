/*
 * Looks up screen rectangles in Qt and computes window positions from rectangles. The two placing
 * functions use nothing but their arguments, so they also work without a screen. The lookups then
 * return an invalid rectangle, which placeBesideIcon accepts.
 */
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

QRect ScreenGeometry::screenGeometryAt(const QPoint& globalPos)
{
    QScreen* screen = QGuiApplication::screenAt(globalPos);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

QPoint ScreenGeometry::placeBesideIcon(const QRect& icon, const QSize& size, const QRect& screen,
                                       const QRect& available)
{
    const QRect area = available.isValid() ? available : screen;
    const QPoint c(icon.x() + icon.width() / 2, icon.y() + icon.height() / 2);
    const int w = size.width();
    const int h = size.height();
    if (!area.isValid())
        return QPoint(c.x() - w / 2, icon.top() - h);
    const QRect bounds = screen.isValid() ? screen : area;

    // The edge the icon sits on: the nearest one.
    enum Edge { Bottom, Right, Top, Left };
    // Listed in the order of Edge, which indexes it. On a 1920 x 1080 screen at (0, 0), an icon
    // centred at (1800, 1065) gives 14, 119, 1065 and 1800, so Bottom wins.
    const int distance[] = {bounds.bottom() - c.y(), bounds.right() - c.x(), c.y() - bounds.top(),
                            c.x() - bounds.left()};
    Edge edge = Bottom;
    for (int e = Right; e <= Left; ++e) {
        // The strict comparison keeps the earlier edge on a tie.
        if (distance[e] < distance[edge])
            edge = static_cast<Edge>(e);
    }

    // Keeps one coordinate of a span of `length` inside [lo, hi].
    auto clamp = [](int v, int length, int lo, int hi) { return std::max(std::min(v, hi + 1 - length), lo); };
    int x = 0;
    int y = 0;
    switch (edge) {
    case Bottom:
        // A pop-up 300 wide centred on x = 1800 would start at 1650 and run past the right edge
        // 1919, so it moves to 1919 + 1 - 300 = 1620. The lower bound is applied last and wins
        // when the pop-up is wider than the area.
        x = clamp(c.x() - w / 2, w, area.left(), area.right());
        y = clamp(icon.top() - h, h, area.top(), area.bottom());
        break;
    case Top:
        x = clamp(c.x() - w / 2, w, area.left(), area.right());
        // bottom() is the icon's last row, so the pop-up starts one below it.
        y = clamp(icon.bottom() + 1, h, area.top(), area.bottom());
        break;
    case Right:
        x = clamp(icon.left() - w, w, area.left(), area.right());
        y = clamp(c.y() - h / 2, h, area.top(), area.bottom());
        break;
    case Left:
        x = clamp(icon.right() + 1, w, area.left(), area.right());
        y = clamp(c.y() - h / 2, h, area.top(), area.bottom());
        break;
    }
    return QPoint(x, y);
}

QPoint ScreenGeometry::centred(const QSize& size, const QRect& area)
{
    // A window larger than the area sticks out on both sides: 1000 in 800 gives an offset of -100.
    return QPoint(area.left() + (area.width() - size.width()) / 2,
                  area.top() + (area.height() - size.height()) / 2);
}
