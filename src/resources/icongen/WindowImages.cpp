/*
 * Paints the background pictures, icons and small controls of the client's windows and writes them
 * as image files into a folder. One table pairs a file name with the function that paints it;
 * writeWindowImages() runs the entries in order, and save() encodes a result and reports failure,
 * which ends the run. Page painters work in layers: a base that fills the whole canvas, then
 * motifs shared between pages, then captions. Coordinates are pixels of the finished picture, so
 * parts of one page depend on each other's numbers.
 */
#include "WindowImages.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <QtMath>

#include <functional>

namespace {

// The palette. The header blue is the colour of the panel's image buttons, so
// they sit on the header without a visible edge.
const QColor kBlue(0, 106, 223);
const QColor kBlueDeep(0, 84, 184);
const QColor kBlueSoft(232, 242, 253);
const QColor kBluePale(244, 249, 255);
const QColor kInk(51, 51, 51);
const QColor kMuted(120, 120, 120);
const QColor kLine(226, 230, 236);
const QColor kFrame(205, 212, 222);
// Shared by the window footers, the list header strips, the form bands and the preferences
// navigation column, so a change here shows in several windows.
const QColor kFooter(247, 248, 250);
const QColor kGreen(46, 164, 79);
// Also passed as the arrow colour of a mark that lies on a folder, which makes the arrows look
// like holes in the white cloud.
const QColor kFolder(255, 190, 60);
const QColor kFolderBack(240, 160, 30);

// Sizes are in pixels, not points, so the result does not depend on the screen's resolution.
// Fractions are rounded: 120 * 0.66 = 79.2 becomes 79. If the named family is not installed, Qt
// substitutes another one and the captions come out with different widths.
QFont cjkFont(qreal px, bool bold = false)
{
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(qRound(px));
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// A new QImage holds uninitialised pixels, so the fill is needed even for a transparent picture.
QImage canvas(int w, int h, const QColor& fill = Qt::transparent)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

// Render hints belong to the painter, and a new painter starts without these, so call this right
// after creating one. Helpers that need hard pixel edges switch antialiasing off again.
void smooth(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

// Leaves its font and pen set on the painter. A caller that draws shapes afterwards must set its
// own pen, or they get an outline in the text colour.
void text(QPainter& p, const QRectF& r, const QString& s, qreal px, const QColor& colour, int flags = Qt::AlignCenter,
          bool bold = false)
{
    p.setFont(cjkFont(px, bold));
    p.setPen(colour);
    p.drawText(r, flags, s);
}

// A cloud filling the width of r; its height is 0.64 of the width.
QPainterPath cloudPath(const QRectF& r)
{
    // Everything is scaled by the width and the height of r is ignored, so callers may pass a
    // height of 0. The main circle starts at 0.02 u and the base ends at 0.34 + 0.30 = 0.64 u;
    // with a width of 180 the lower edge lies 115.2 below r.top().
    const qreal u = r.width();
    auto at = [&](qreal x, qreal y) { return QPointF(r.left() + x * u, r.top() + y * u); };
    QPainterPath base;
    base.addRoundedRect(QRectF(at(0.0, 0.34), QSizeF(u, 0.30 * u)), 0.15 * u, 0.15 * u);
    QPainterPath left;
    left.addEllipse(at(0.30, 0.37), 0.19 * u, 0.19 * u);
    QPainterPath main;
    main.addEllipse(at(0.56, 0.28), 0.26 * u, 0.26 * u);
    QPainterPath right;
    right.addEllipse(at(0.80, 0.43), 0.16 * u, 0.16 * u);
    // The parts are united instead of being added to one path: under the default odd-even fill
    // rule, overlapping parts of a single path would turn into holes.
    return base.united(left).united(main).united(right).simplified();
}

// Two curved arrows chasing each other round a circle: the sync mark.
void drawSyncArrows(QPainter& p, const QPointF& c, qreal radius, const QColor& colour, qreal width)
{
    // Pen and brush change for each arrow, so the caller's state is saved here and restored at the
    // end.
    p.save();
    const QRectF box(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
    // The flat cap ends the line exactly at the arc's end; a longer cap would show beside the
    // arrowhead.
    QPen pen(colour, width, Qt::SolidLine, Qt::FlatCap);
    const qreal head = width * 1.6;
    // Two arcs of 120 degrees, 35 to 155 and 215 to 335, leave gaps of 60 degrees for the heads.
    // Qt counts angles counter-clockwise from three o'clock.
    for (qreal start : {35.0, 215.0}) {
        const qreal sweep = 120.0;
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // drawArc() takes sixteenths of a degree, so 35 degrees is passed as 560 and the sweep as
        // 1920.
        p.drawArc(box, qRound(start * 16), qRound(sweep * 16));
        const qreal end = qDegreesToRadians(start + sweep);
        // Image y grows downwards, hence the negated sine. radial points from the centre to the
        // arc's end and dir is the direction of travel there; at 155 degrees they are about
        // (-0.91, -0.42) and (-0.42, 0.91), which is left and down.
        const QPointF radial(qCos(end), -qSin(end));
        const QPointF dir(-qSin(end), -qCos(end));
        const QPointF tip = c + radial * radius + dir * head * 1.1;
        // The base of the head sits a little before the arc's end, so head and line overlap and no
        // gap shows. With a width of 9, head is 14.4: the tip lies 15.84 beyond the end and the
        // base 3.6 before it.
        const QPointF back = c + radial * radius - dir * head * 0.25;
        QPolygonF arrow;
        arrow << tip << back + radial * head << back - radial * head;
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPolygon(arrow);
    }
    p.restore();
}

// The product mark: a cloud with the sync arrows cut into it.
void drawMark(QPainter& p, const QRectF& r, const QColor& cloud, const QColor& arrows)
{
    // The arrows are painted over the cloud, not removed from it. They look cut out when the
    // caller passes the colour of the ground behind the cloud. Only the left, top and width of r
    // count, because cloudPath() and the arrow measures use nothing else.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(cloud);
    p.drawPath(cloudPath(r));
    const qreal u = r.width();
    drawSyncArrows(p, QPointF(r.left() + 0.53 * u, r.top() + 0.40 * u), 0.145 * u, arrows, 0.055 * u);
    p.restore();
}

// Paints the back with its tab first and the front over it, so the back stays visible only above
// 26 percent of the height. Both are sized from r, and the caller's painter state is kept.
void drawFolder(QPainter& p, const QRectF& r, const QColor& front = kFolder, const QColor& back = kFolderBack)
{
    p.save();
    p.setPen(Qt::NoPen);
    // The corner radius is 8 percent of the shorter side, so small icons keep their shape: 18 x 14
    // gives 1.12.
    const qreal w = r.width(), h = r.height(), k = qMin(w, h) * 0.08;
    QPainterPath tab;
    tab.moveTo(r.left(), r.top() + k);
    tab.quadTo(r.left(), r.top(), r.left() + k, r.top());
    tab.lineTo(r.left() + 0.38 * w, r.top());
    tab.lineTo(r.left() + 0.48 * w, r.top() + 0.14 * h);
    tab.lineTo(r.right() - k, r.top() + 0.14 * h);
    tab.quadTo(r.right(), r.top() + 0.14 * h, r.right(), r.top() + 0.14 * h + k);
    // The back ends k above the bottom, where the front's rounded corners begin. Drawn down to the
    // bottom, its square corners would show beside them.
    tab.lineTo(r.right(), r.bottom() - k);
    tab.lineTo(r.left(), r.bottom() - k);
    tab.closeSubpath();
    p.setBrush(back);
    p.drawPath(tab);
    p.setBrush(front);
    p.drawRoundedRect(QRectF(r.left(), r.top() + 0.26 * h, w, 0.74 * h), k, k);
    p.restore();
}

// The accent colours the outline, the fold and the lines, while the paper stays white. The fold is
// 30 percent of the width, so r should be higher than that.
void drawSheet(QPainter& p, const QRectF& r, const QColor& accent)
{
    p.save();
    const qreal w = r.width(), fold = w * 0.30;
    QPainterPath sheet;
    sheet.moveTo(r.topLeft());
    sheet.lineTo(r.right() - fold, r.top());
    sheet.lineTo(r.right(), r.top() + fold);
    sheet.lineTo(r.bottomRight());
    sheet.lineTo(r.bottomLeft());
    sheet.closeSubpath();
    // The lower limit keeps the outline visible on small icons: a sheet 12 wide would otherwise
    // get a line of 0.36.
    p.setPen(QPen(accent.darker(115), qMax<qreal>(1.0, w * 0.03)));
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    QPainterPath corner;
    corner.moveTo(r.right() - fold, r.top());
    corner.lineTo(r.right() - fold, r.top() + fold);
    corner.lineTo(r.right(), r.top() + fold);
    corner.closeSubpath();
    p.setBrush(accent.lighter(150));
    p.drawPath(corner);
    p.setPen(QPen(accent, qMax<qreal>(1.0, w * 0.06), Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        // The lines lie at 45, 60 and 75 percent of the height, below the fold. The last one ends
        // at 60 percent of the width instead of 80, like the end of a paragraph.
        const qreal y = r.top() + r.height() * (0.45 + 0.15 * i);
        p.drawLine(QPointF(r.left() + w * 0.2, y), QPointF(r.right() - w * (i == 2 ? 0.4 : 0.2), y));
    }
    p.restore();
}

// The tick's corners are fractions of r, but the stroke width is in pixels and does not scale. A
// caller that changes the box must choose the width anew.
void drawCheckMark(QPainter& p, const QRectF& r, const QColor& colour, qreal width)
{
    p.save();
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(r.left() + 0.22 * r.width(), r.top() + 0.52 * r.height());
    tick.lineTo(r.left() + 0.43 * r.width(), r.top() + 0.72 * r.height());
    tick.lineTo(r.left() + 0.78 * r.width(), r.top() + 0.32 * r.height());
    p.drawPath(tick);
    p.restore();
}

// The height is shared out completely: the case takes 78 percent, the neck 14 and the foot 8. The
// border round the display is 5 percent of the width on all four sides.
void drawMonitor(QPainter& p, const QRectF& r)
{
    p.save();
    p.setPen(Qt::NoPen);
    const qreal w = r.width(), h = r.height();
    p.setBrush(QColor(60, 72, 88));
    p.drawRoundedRect(QRectF(r.left(), r.top(), w, h * 0.78), w * 0.04, w * 0.04);
    p.setBrush(QColor(225, 238, 253));
    p.drawRect(QRectF(r.left() + w * 0.05, r.top() + w * 0.05, w * 0.90, h * 0.78 - w * 0.10));
    p.setBrush(QColor(150, 160, 172));
    p.drawRect(QRectF(r.left() + w * 0.44, r.top() + h * 0.78, w * 0.12, h * 0.14));
    p.drawRoundedRect(QRectF(r.left() + w * 0.28, r.top() + h * 0.92, w * 0.44, h * 0.08), 2, 2);
    p.restore();
}

// Repeats the display rectangle painted by drawMonitor(), so that callers can place things on it;
// both must change together. A monitor at (250, 250) of 240 x 190 gives (262, 262) and 216 x
// 124.2, since 0.78 * 190 - 24 = 124.2.
QRectF monitorScreen(const QRectF& r)
{
    const qreal w = r.width(), h = r.height();
    return QRectF(r.left() + w * 0.05, r.top() + w * 0.05, w * 0.90, h * 0.78 - w * 0.10);
}

// Borders and corners are measured by the width alone, so they stay the same for a taller phone.
// The display loses 0.20 w at the top and at the bottom, so the height must exceed 0.40 w.
void drawPhone(QPainter& p, const QRectF& r)
{
    p.save();
    p.setPen(Qt::NoPen);
    const qreal w = r.width();
    p.setBrush(QColor(60, 72, 88));
    p.drawRoundedRect(r, w * 0.16, w * 0.16);
    p.setBrush(QColor(225, 238, 253));
    p.drawRoundedRect(r.adjusted(w * 0.08, w * 0.20, -w * 0.08, -w * 0.20), w * 0.04, w * 0.04);
    p.setBrush(QColor(150, 160, 172));
    p.drawRoundedRect(QRectF(r.center().x() - w * 0.15, r.top() + w * 0.08, w * 0.30, w * 0.05), 2, 2);
    p.restore();
}

void drawPerson(QPainter& p, const QRectF& r, const QColor& colour)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const qreal w = r.width(), h = r.height();
    p.drawEllipse(QRectF(r.left() + w * 0.32, r.top() + h * 0.10, w * 0.36, h * 0.36));
    QPainterPath body;
    // The body reaches down to 1.12 h and is cut at 0.90 h, which gives round shoulders and a flat
    // lower edge. The cut is made on the path, so a clip already set on the painter, as in
    // dropDown(), stays in force while drawing.
    body.addRoundedRect(QRectF(r.left() + w * 0.16, r.top() + h * 0.52, w * 0.68, h * 0.60), w * 0.30, w * 0.30);
    QPainterPath clip;
    clip.addRect(QRectF(r.left(), r.top(), w, h * 0.90));
    p.drawPath(body.intersected(clip));
    p.restore();
}

// Draws over the outermost pixels, so it has to come after any fill that reaches the picture's
// edge.
void drawFrame(QPainter& p, int w, int h)
{
    p.save();
    // Without antialiasing the one-pixel pen fills whole pixels instead of blurring over two.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(kFrame);
    p.setBrush(Qt::NoBrush);
    // A rectangle outlined with a one-pixel pen covers one pixel more than its width and height,
    // hence the -1; otherwise the right and lower edges would fall outside the picture.
    p.drawRect(0, 0, w - 1, h - 1);
    p.restore();
}

void dashedLink(QPainter& p, const QPointF& a, const QPointF& b)
{
    p.save();
    QPen pen(QColor(150, 190, 240), 2.5, Qt::CustomDashLine, Qt::RoundCap);
    // The pattern is in units of the pen width: dashes of 0.25 pixels and gaps of 7.5. The round
    // caps turn the tiny dashes into dots about 2.5 across.
    pen.setDashPattern({0.1, 3});
    p.setPen(pen);
    p.drawLine(a, b);
    p.restore();
}

// ---- The tray panel -------------------------------------------------------

const int kPanelW = 500, kPanelH = 800, kHeaderH = 91;

// Paints the whole panel, so call it before anything else is drawn on the picture.
void panelBase(QPainter& p)
{
    p.fillRect(0, 0, kPanelW, kPanelH, Qt::white);
    QLinearGradient header(0, 0, kPanelW, kHeaderH);
    // Both stops have the same blue, so the header comes out flat, as the image buttons on it
    // require.
    header.setColorAt(0, kBlue);
    header.setColorAt(1, kBlue);
    p.fillRect(0, 0, kPanelW, kHeaderH, header);
}

QImage mainInterface()
{
    QImage image = canvas(kPanelW, kPanelH, Qt::white);
    QPainter p(&image);
    smooth(p);
    panelBase(p);

    // Fades from pale blue at the header's lower edge to white at y 410, where it meets the white
    // panel without a visible line.
    QLinearGradient hero(0, kHeaderH, 0, 410);
    hero.setColorAt(0, QColor(234, 243, 254));
    hero.setColorAt(1, Qt::white);
    p.fillRect(QRectF(0, kHeaderH, kPanelW, 410 - kHeaderH), hero);

    // Soft circles behind the picture.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(214, 232, 252));
    p.drawEllipse(QPointF(250, 262), 118, 118);
    p.setBrush(QColor(226, 239, 253));
    p.drawEllipse(QPointF(96, 150), 20, 20);
    p.drawEllipse(QPointF(420, 360), 14, 14);
    p.drawEllipse(QPointF(440, 140), 9, 9);

    // A laptop screen and a phone linked to the cloud.
    const QRectF monitor(56, 268, 104, 82);
    const QRectF phone(372, 258, 50, 92);
    // The links are drawn before the devices and the cloud, which then cover their ends. The first
    // one starts at x 150, inside the monitor's right edge at 160, and ends at (186, 262), inside
    // the cloud.
    dashedLink(p, QPointF(150, 282), QPointF(186, 262));
    dashedLink(p, QPointF(372, 280), QPointF(330, 262));
    drawMonitor(p, monitor);
    // The display here is 93.6 x 53.56; taking 34 off both sides and 10 off the top and bottom
    // leaves a sheet of about 25.6 x 33.6 in its middle.
    drawSheet(p, monitorScreen(monitor).adjusted(34, 10, -34, -10), kBlue);
    drawPhone(p, phone);
    drawFolder(p, QRectF(383, 288, 28, 22));

    // Gradient points are painter coordinates, not relative to the shape. They enclose the cloud,
    // which spans y 179.6 to 291.2, and must move along with it.
    QLinearGradient cloud(0, 170, 0, 320);
    cloud.setColorAt(0, QColor(64, 150, 240));
    cloud.setColorAt(1, kBlue);
    p.setBrush(cloud);
    p.setPen(Qt::NoPen);
    const QRectF c(160, 176, 180, 0);
    p.drawPath(cloudPath(QRectF(c.left(), c.top(), c.width(), c.width() * 0.64)));
    // drawMark() takes plain colours and cannot fill with a gradient, so cloud and arrows are
    // drawn separately here. The centre uses the same fractions, 0.53 and 0.40 of the width.
    drawSyncArrows(p, QPointF(c.left() + 0.53 * 180, c.top() + 0.40 * 180), 26, Qt::white, 9);

    p.setPen(QPen(kLine, 1));
    p.drawLine(QPointF(60, 660), QPointF(440, 660));
    // Comes last because the gradient fill above runs over the full width and would cover the
    // frame at the sides.
    drawFrame(p, kPanelW, kPanelH);
    return image;
}

// The bare list page, with header and frame but no rows. The menu and settings pictures are
// painted on top of it.
QImage syncList()
{
    QImage image = canvas(kPanelW, kPanelH, Qt::white);
    QPainter p(&image);
    smooth(p);
    panelBase(p);
    drawFrame(p, kPanelW, kPanelH);
    return image;
}

// A small white menu card that fills its rectangle.
void menuCard(QPainter& p, const QRect& r)
{
    // The outline lies inside r, so the card takes up exactly the pixels of its rectangle.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(r, Qt::white);
    p.setPen(kFrame);
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.restore();
}

// With onList false the menu stands on plain white without header or frame. The picture keeps the
// panel's full size, so the menu has the same position in both cases.
QImage syncListWithMenu(int menuHeight, bool onList)
{
    QImage image = onList ? syncList() : canvas(kPanelW, kPanelH, Qt::white);
    QPainter p(&image);
    smooth(p);
    menuCard(p, QRect(333, 191, 150, menuHeight));
    return image;
}

void dropDown(QPainter& p, const QRect& r)
{
    p.save();
    // The card is drawn before the move of the origin, because r is in panel coordinates.
    // Everything after the translate() counts from the card's upper left corner.
    menuCard(p, r);
    p.translate(r.topLeft());
    // Default avatar, replaced by the user's picture once it is downloaded.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(222, 232, 246));
    p.drawEllipse(QRectF(20, 27, 42, 42));
    QPainterPath clip;
    clip.addEllipse(QRectF(20, 27, 42, 42));
    // The figure's shoulders are wider than the avatar circle allows, so the circle clips them.
    p.setClipPath(clip);
    drawPerson(p, QRectF(22, 31, 38, 38), QColor(140, 170, 210));
    // The clip must be off before the separators: they lie at y 88 and 228, outside the circle
    // that ends at y 69, and would not appear.
    p.setClipping(false);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(kLine);
    p.drawLine(12, 88, 227, 88);
    // Runs from x 1 to 238, so it touches the card's outline at 0 and 239 without painting over
    // it.
    p.drawLine(1, 228, 238, 228);
    p.restore();
}

// Only the height of the drop-down varies between the pictures made from this page. At the larger
// height in use, 490, the card ends at 82 + 490 = 572, well above the tip strip at 727.
QImage zelSetting(int menuHeight)
{
    QImage image = syncList();
    QPainter p(&image);
    smooth(p);
    // The tip strip at the foot of the list page.
    const QRect strip(0, 727, 490, 73);
    p.fillRect(strip, QColor(240, 246, 254));
    p.setPen(QColor(208, 224, 245));
    p.drawLine(strip.topLeft(), strip.topRight());
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawEllipse(QPointF(40, 764), 19, 19);
    drawSyncArrows(p, QPointF(40, 764), 10, Qt::white, 3.2);
    // Drawn last, so that it lies over the header, whose lower edge at 91 is 9 pixels below the
    // card's top.
    dropDown(p, QRect(247, 82, 240, menuHeight));
    return image;
}

QImage allSync()
{
    QImage image = canvas(150, 150);
    QPainter p(&image);
    smooth(p);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(226, 244, 231));
    p.drawEllipse(QRectF(2, 2, 146, 146));
    p.setBrush(kGreen);
    p.drawEllipse(QRectF(22, 22, 106, 106));
    // Takes the same box as the inner disc, which keeps the tick centred on it.
    drawCheckMark(p, QRectF(22, 22, 106, 106), Qt::white, 12);
    return image;
}

// Gives draw a transparent 60 x 60 picture with the painter hints already set. The glyph functions
// passed to it use fixed coordinates for that size, so the canvas cannot be changed without them.
QImage headerIcon(const std::function<void(QPainter&)>& draw)
{
    QImage image = canvas(60, 60);
    QPainter p(&image);
    smooth(p);
    draw(p);
    return image;
}

// Drawn in outline, so the ground shows through the folder. The stroke of 4 reaches 2 beyond the
// path, from x 6 to 54.
void folderGlyph(QPainter& p)
{
    QPainterPath outline;
    outline.moveTo(8, 14);
    outline.lineTo(23, 14);
    outline.lineTo(28, 19);
    outline.lineTo(52, 19);
    outline.lineTo(52, 47);
    outline.lineTo(8, 47);
    outline.closeSubpath();
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    p.drawLine(QPointF(8, 26), QPointF(52, 26));
}

void worldGlyph(QPainter& p)
{
    p.setPen(QPen(Qt::white, 3.6));
    p.setBrush(Qt::NoBrush);
    const QRectF globe(9, 9, 42, 42);
    p.drawEllipse(globe);
    p.drawEllipse(QRectF(21, 9, 18, 42));
    p.drawLine(QPointF(9, 30), QPointF(51, 30));
    p.setPen(QPen(Qt::white, 2.6));
    // The two smaller parallels lie 11 from the centre of a circle of radius 21, where half the
    // chord is about 17.9. Running from 13 to 47, 17 to each side, they end on the globe's outline
    // without crossing it.
    p.drawLine(QPointF(13, 19), QPointF(47, 19));
    p.drawLine(QPointF(13, 41), QPointF(47, 41));
}

void gearGlyph(QPainter& p)
{
    const QPointF c(30, 30);
    QPainterPath gear;
    gear.addEllipse(c, 16, 16);
    for (int i = 0; i < 8; ++i) {
        QTransform t;
        // The rotation acts on the tooth first and the translation moves it to the centre
        // afterwards. Calling them in the other order would swing the teeth round the picture's
        // corner.
        t.translate(c.x(), c.y());
        t.rotate(i * 45.0);
        QPainterPath tooth;
        // The tooth spans 11 to 23 from the centre while the disc's radius is 16, so they overlap
        // by 5 and the union has no gaps.
        tooth.addRoundedRect(QRectF(-5, -23, 10, 12), 2, 2);
        gear = gear.united(t.map(tooth));
    }
    QPainterPath hole;
    hole.addEllipse(c, 7.5, 7.5);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The hole is taken out of the path instead of being painted, so the ground shows through it.
    p.drawPath(gear.subtracted(hole));
}

QImage operateIcon()
{
    QImage image = canvas(32, 32);
    QPainter p(&image);
    smooth(p);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(110, 110, 110));
    // Centres at x 7, 16 and 25, which puts the middle dot at the centre of the 32-pixel picture.
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(7 + i * 9, 16), 2.8, 2.8);
    return image;
}

QImage unknownFileIcon()
{
    QImage image = canvas(48, 48);
    QPainter p(&image);
    smooth(p);
    drawSheet(p, QRectF(8, 3, 32, 42), QColor(140, 150, 165));
    return image;
}

// All measures are fractions of size, so another icon size needs no other change.
QImage trayIcon(int size)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    smooth(p);
    const qreal s = size;
    QLinearGradient g(0, 0, 0, s);
    g.setColorAt(0, QColor(40, 140, 240));
    g.setColorAt(1, kBlueDeep);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(s * 0.03, s * 0.03, s * 0.94, s * 0.94), s * 0.22, s * 0.22);
    const qreal cw = s * 0.76;
    // At size 128 the mark is 97.28 wide and starts at x 15.36 and y 33.28; its cloud ends near y
    // 95.5. The arrows use one blue close to the gradient behind them.
    drawMark(p, QRectF((s - cw) / 2, s * 0.26, cw, cw * 0.64), Qt::white, kBlue);
    return image;
}

// The mark beside the product name; light on the panel's blue header, dark on
// the white windows.
QImage wordmark(int w, int h, bool onBlue)
{
    QImage image = canvas(w, h);
    QPainter p(&image);
    smooth(p);
    // The height fixes both parts. For 560 x 120 the mark is 150 wide and 96 high, its box starts
    // at (120 - 96) / 2 - 2.4 = 9.6, and the name starts at x 171.6 in a 79-pixel font.
    const qreal markW = h * 1.25;
    drawMark(p, QRectF(0, (h - markW * 0.64) / 2 - h * 0.02, markW, 0), onBlue ? Qt::white : kBlue,
             onBlue ? kBlue : Qt::white);
    text(p, QRectF(markW + h * 0.18, 0, w - markW, h), QStringLiteral("Zel云盘"), h * 0.66,
         onBlue ? Qt::white : kInk, Qt::AlignLeft | Qt::AlignVCenter, true);
    return image;
}

// ---- Small controls -------------------------------------------------------

// The close mark: a grey cross filling `box`.
void drawCloseMark(QPainter& p, const QRectF& box)
{
    p.save();
    p.setPen(QPen(QColor(130, 130, 130), 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(box.topLeft(), box.bottomRight());
    p.drawLine(box.topRight(), box.bottomLeft());
    p.restore();
}

QImage closeIcon()
{
    QImage image = canvas(20, 20);
    QPainter p(&image);
    smooth(p);
    drawCloseMark(p, QRectF(5, 5, 10, 10));
    return image;
}

QImage checkBox(int state) // 0 unticked, 1 ticked, 2 partly ticked
{
    QImage image = canvas(20, 20);
    QPainter p(&image);
    smooth(p);
    const QRectF box(2.5, 2.5, 15, 15);
    // The empty box is outlined and returned early; the two other states share the filled blue box
    // below.
    if (state == 0) {
        p.setPen(QPen(QColor(160, 166, 176), 1.2));
        p.setBrush(Qt::white);
        p.drawRoundedRect(box, 2.5, 2.5);
        return image;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawRoundedRect(box, 2.5, 2.5);
    if (state == 1) {
        drawCheckMark(p, box, Qt::white, 2.0);
    } else {
        // Every state other than 0 and 1 gets the bar, 8 x 2 and centred on the box's middle at
        // (10, 10).
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(6, 9, 8, 2), 1, 1);
    }
    return image;
}

// Ring and dot have the same centre in both states, so switching between the two pictures does not
// make the control jump. selectionBar() uses the checked picture as well.
QImage radio(bool checked)
{
    QImage image = canvas(20, 20);
    QPainter p(&image);
    smooth(p);
    p.setPen(QPen(checked ? kBlue : QColor(160, 166, 176), 1.3));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(10, 10), 7.5, 7.5);
    if (checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawEllipse(QPointF(10, 10), 4, 4);
    }
    return image;
}

QImage listFolder(int size)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    smooth(p);
    // The margins are equal on opposite sides, 6 percent left and right and 14 percent above and
    // below, so the folder is centred at any size.
    drawFolder(p, QRectF(size * 0.06, size * 0.14, size * 0.88, size * 0.72));
    return image;
}

// Bitmaps carry no transparency: drawn on the white of the trees.
QImage bitmapIcon(bool folder)
{
    // The white fill matters for the conversion at the end: transparent pixels would become black
    // once the alpha channel is dropped.
    QImage image = canvas(20, 20, Qt::white);
    QPainter p(&image);
    smooth(p);
    if (folder)
        drawFolder(p, QRectF(1, 3, 18, 14));
    else
        drawSheet(p, QRectF(4, 1.5, 12, 17), QColor(120, 140, 170));
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage diskBadge(bool group)
{
    QImage image = canvas(48, 48);
    QPainter p(&image);
    smooth(p);
    p.setPen(Qt::NoPen);
    p.setBrush(group ? QColor(0, 150, 136) : kBlue);
    p.drawRoundedRect(QRectF(1, 1, 46, 46), 10, 10);
    if (group) {
        // The paler person is drawn first and the white one over it, so the white one appears to
        // stand in front.
        drawPerson(p, QRectF(18, 10, 24, 28), QColor(178, 223, 219));
        drawPerson(p, QRectF(6, 13, 26, 30), Qt::white);
    } else {
        // With a width of 34 the cloud is about 21.8 high, so starting at y 13 centres it on the
        // 48-pixel badge.
        drawMark(p, QRectF(7, 13, 34, 0), Qt::white, kBlue);
    }
    return image;
}

// ---- Wizard and chooser windows (740 x 700) -------------------------------

const int kWinW = 740, kWinH = 700;

// Fills the whole window, so it must come first on a page. The footer is the strip from y 578 down
// to 700; the sharing pages leave it out to have room for their lists.
void windowBase(QPainter& p, bool footer)
{
    p.fillRect(0, 0, kWinW, kWinH, Qt::white);
    if (footer) {
        p.fillRect(0, 578, kWinW, kWinH - 578, kFooter);
        p.setPen(kLine);
        p.drawLine(0, 578, kWinW, 578);
    }
    drawMark(p, QRectF(22, 20, 30, 0), kBlue, Qt::white);
    text(p, QRectF(60, 14, 200, 30), QStringLiteral("Zel云盘"), 15, kInk, Qt::AlignLeft | Qt::AlignVCenter, true);
    drawFrame(p, kWinW, kWinH);
}

void heading(QPainter& p, const QString& s, qreal y = 60)
{
    text(p, QRectF(0, y, kWinW, 50), s, 30, kInk, Qt::AlignCenter);
}

// Lines are 32 apart in boxes 30 high, each one centred in the window. Two lines from y 468 end at
// 530, clear of the footer at 578. Longer texts are not wrapped, so the caller splits them.
void paragraph(QPainter& p, const QStringList& lines, qreal y)
{
    for (int i = 0; i < lines.size(); ++i)
        text(p, QRectF(40, y + i * 32, kWinW - 80, 30), lines.at(i), 17, kMuted);
}

// A folder with the product mark on it, over a soft disc.
void cloudFolder(QPainter& p, const QPointF& centre, qreal width)
{
    // Changes pen and brush without restoring them, so callers set their own before drawing more
    // shapes.
    p.setPen(Qt::NoPen);
    p.setBrush(kBluePale);
    p.drawEllipse(centre, width * 0.85, width * 0.85);
    p.setBrush(kBlueSoft);
    p.drawEllipse(centre, width * 0.68, width * 0.68);
    // The folder is centred on the point given. A width of 150 makes it 150 x 114, with discs of
    // radius 127.5 and 102 behind it and a mark 66 wide on its front.
    const QRectF folder(centre.x() - width / 2, centre.y() - width * 0.38, width, width * 0.76);
    drawFolder(p, folder);
    drawMark(p, QRectF(centre.x() - width * 0.22, centre.y() - width * 0.06, width * 0.44, 0), Qt::white,
             kFolder);
}

// Paints the same page for both pictures and adds the dialog at the end, so the page behind it is
// identical in each.
QImage guideLocation(bool withDialog)
{
    QImage image = canvas(kWinW, kWinH, Qt::white);
    QPainter p(&image);
    smooth(p);
    windowBase(p, true);
    heading(p, QStringLiteral("设置您的Zel云盘文件夹"), 70);
    const QRectF monitor(250, 250, 240, 190);
    drawMonitor(p, monitor);
    const QRectF screen = monitorScreen(monitor);
    // The display's centre is taken from monitorScreen(), so folder and mark follow when the
    // monitor is moved.
    drawFolder(p, QRectF(screen.center().x() - 50, screen.center().y() - 38, 100, 76));
    drawMark(p, QRectF(screen.center().x() - 22, screen.center().y() - 6, 44, 0), Qt::white, kFolder);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawPath(cloudPath(QRectF(448, 220, 90, 0)));
    drawSyncArrows(p, QPointF(448 + 0.53 * 90, 220 + 0.40 * 90), 13, Qt::white, 4.5);
    text(p, QRectF(50, 540, 600, 30), QStringLiteral("您的Zel云盘文件夹将位于："), 16, kMuted,
         Qt::AlignLeft | Qt::AlignVCenter);

    if (withDialog) {
        // The "folder already in use" dialog, shown over the dimmed page.
        const QRect d(119, 189, 500, 320);
        // Dialog positions are offsets from d, which was not made the origin, so new parts must
        // add d.left() and d.top() as well.
        p.setPen(kFrame);
        p.setBrush(Qt::white);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.drawRect(d.adjusted(0, 0, -1, -1));
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 170, 0));
        p.drawEllipse(QPointF(d.left() + 46, d.top() + 52), 16, 16);
        // The box for the exclamation mark, 32 square at (149, 225), encloses the disc of radius
        // 16 round (165, 241) exactly, which centres the sign on it.
        text(p, QRectF(d.left() + 30, d.top() + 36, 32, 32), QStringLiteral("!"), 22, Qt::white, Qt::AlignCenter,
             true);
        text(p, QRectF(d.left() + 76, d.top() + 34, 380, 36), QStringLiteral("此电脑上已有Zel云盘文件夹"), 20, kInk,
             Qt::AlignLeft | Qt::AlignVCenter, true);
        text(p, QRectF(d.left() + 76, d.top() + 92, 400, 28), QStringLiteral("所选位置已存在一个Zel云盘文件夹。"), 15,
             kMuted, Qt::AlignLeft | Qt::AlignVCenter);
        text(p, QRectF(d.left() + 76, d.top() + 122, 400, 28),
             QStringLiteral("您可以继续使用该文件夹，或选择一个新的位置。"), 15, kMuted, Qt::AlignLeft | Qt::AlignVCenter);
    }
    return image;
}

QImage guideHowItWorks()
{
    QImage image = canvas(kWinW, kWinH, Qt::white);
    QPainter p(&image);
    smooth(p);
    windowBase(p, true);
    heading(p, QStringLiteral("Zel云盘文件夹如何工作"));
    const QColor kinds[] = {kBlue, kGreen, QColor(224, 106, 27)};
    for (int i = 0; i < 3; ++i)
        drawSheet(p, QRectF(120 + i * 26, 230 + i * 34, 62, 80), kinds[i]);
    p.setPen(QPen(QColor(150, 190, 240), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(270, 300), QPointF(350, 300));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(150, 190, 240));
    // The head's base at x 346 lies before the line's end at 350, so the two join without a gap;
    // the tip is at 362.
    p.drawPolygon(QPolygonF({QPointF(362, 300), QPointF(346, 290), QPointF(346, 310)}));
    cloudFolder(p, QPointF(500, 300), 150);
    paragraph(p, {QStringLiteral("将文件移动、复制或新建到Zel云盘文件夹中，"),
                  QStringLiteral("它们会自动同步到云端，并可在您的其他设备上访问。")},
              468);
    return image;
}

QImage guideMobile()
{
    QImage image = canvas(kWinW, kWinH, Qt::white);
    QPainter p(&image);
    smooth(p);
    windowBase(p, true);
    heading(p, QStringLiteral("随时随地访问您的文件"));
    p.setPen(Qt::NoPen);
    p.setBrush(kBluePale);
    p.drawEllipse(QPointF(370, 300), 150, 150);
    const QRectF phone(320, 185, 100, 190);
    drawPhone(p, phone);
    // This and drawPhone() restore the painter, so the absent pen set above still holds for the
    // bars below.
    drawMark(p, QRectF(338, 232, 64, 0), kBlue, Qt::white);
    for (int i = 0; i < 3; ++i) {
        p.setBrush(QColor(190, 210, 235));
        // The bars shrink by 12 at each step, to widths of 68, 56 and 44, and suggest lines of
        // text on the display.
        p.drawRoundedRect(QRectF(336, 290 + i * 18, 68 - i * 12, 8), 3, 3);
    }
    paragraph(p, {QStringLiteral("在手机上安装Zel云盘移动应用，"), QStringLiteral("外出时也能查看和分享您的文件。")},
              468);
    return image;
}

QImage guideFinish()
{
    QImage image = canvas(kWinW, kWinH, Qt::white);
    QPainter p(&image);
    smooth(p);
    windowBase(p, true);
    heading(p, QStringLiteral("您的Zel云盘已准备就绪"));
    cloudFolder(p, QPointF(370, 300), 150);
    // The white outline separates the green badge from the folder's lower right corner, at (445,
    // 357), which it overlaps.
    p.setPen(QPen(Qt::white, 5));
    p.setBrush(kGreen);
    p.drawEllipse(QPointF(450, 360), 30, 30);
    drawCheckMark(p, QRectF(420, 330, 60, 60), Qt::white, 6);
    paragraph(p, {QStringLiteral("Zel云盘文件夹已设置完成，"), QStringLiteral("放入其中的文件将自动保持同步。")}, 468);
    return image;
}

// Holds just the title and two section captions; the areas under the captions at y 140 and 288
// stay blank.
QImage selectDisk()
{
    QImage image = canvas(kWinW, kWinH, Qt::white);
    QPainter p(&image);
    smooth(p);
    windowBase(p, true);
    drawMark(p, QRectF(60, 76, 62, 0), kBlue, Qt::white);
    text(p, QRectF(140, 66, 560, 60), QStringLiteral("选择要同步的云盘"), 30, kInk, Qt::AlignLeft | Qt::AlignVCenter);
    text(p, QRectF(49, 140, 400, 30), QStringLiteral("个人云盘"), 16, kInk, Qt::AlignLeft | Qt::AlignVCenter, true);
    text(p, QRectF(49, 288, 400, 30), QStringLiteral("群组云盘"), 16, kInk, Qt::AlignLeft | Qt::AlignVCenter, true);
    return image;
}

QImage selectFolders(bool group)
{
    QImage image = canvas(kWinW, kWinH, Qt::white);
    QPainter p(&image);
    smooth(p);
    windowBase(p, true);
    if (group) {
        QImage badge = diskBadge(true);
        // The badge is 48 pixels wide and is enlarged to 56 here; the smooth transform hint set
        // above keeps its edges from looking jagged.
        p.drawImage(QRectF(64, 76, 56, 56), badge);
    } else {
        drawFolder(p, QRectF(62, 80, 60, 46));
        drawMark(p, QRectF(78, 100, 28, 0), Qt::white, kFolder);
    }
    // Stays off to the end, because only straight one-pixel lines follow. Round shapes or text
    // added to this page belong above this line.
    p.setRenderHint(QPainter::Antialiasing, false);
    const QRect box(38, 210, 664, 296);
    p.fillRect(QRect(box.left(), box.top(), box.width(), 50), kFooter);
    p.setPen(kFrame);
    p.setBrush(Qt::NoBrush);
    p.drawRect(box.adjusted(0, 0, -1, -1));
    p.setPen(kLine);
    // QRect::right() is the last column inside the rectangle, so the line runs from x 39 to 700
    // and stops short of the frame at 38 and 701.
    p.drawLine(box.left() + 1, box.top() + 50, box.right() - 1, box.top() + 50);
    return image;
}

// ---- Preferences window (700 x 450) ---------------------------------------

QImage preferencesPage(int current)
{
    // current picks one of the four rows below and is not checked, so it must be 0 to 3.
    const int w = 700, h = 450, nav = 132;
    QImage image = canvas(w, h, Qt::white);
    QPainter p(&image);
    smooth(p);
    p.fillRect(0, 0, nav, h, kFooter);
    p.setPen(kLine);
    p.drawLine(nav, 0, nav, h);
    const int rows[] = {83, 131, 179, 227};
    // The highlight starts 9 above the row's position and is 40 high: page 1 gets y 122 to 161.
    // Rows are 48 apart, so neighbouring highlights do not touch.
    p.fillRect(QRect(0, rows[current] - 9, nav, 40), kBlueSoft);
    p.fillRect(QRect(0, rows[current] - 9, 3, 40), kBlue);
    // Page 3 shows the product's mark and name; the other pages get a rule at y 392 instead.
    if (current != 3) {
        p.setPen(kLine);
        p.drawLine(nav + 18, 392, w - 10, 392);
    } else {
        drawMark(p, QRectF(150, 270, 64, 0), kBlue, Qt::white);
        text(p, QRectF(226, 262, 400, 30), QStringLiteral("Zel云盘同步客户端"), 18, kInk,
             Qt::AlignLeft | Qt::AlignVCenter, true);
        text(p, QRectF(226, 290, 400, 24), QStringLiteral("让您的文件在每台设备上保持最新"), 13, kMuted,
             Qt::AlignLeft | Qt::AlignVCenter);
    }
    // The window has no close button: a release on the mark at the top
    // right (x 671 to 684, y 21 to 33) closes it.
    drawCloseMark(p, QRectF(672.5, 22, 11, 11));
    // Must follow the fills of the navigation column and its highlight, which reach the left edge.
    drawFrame(p, w, h);
    return image;
}

// ---- Sharing window (740 x 700) -------------------------------------------

// Places of the list row's columns, in window coordinates (the lists start at x 49).
const int kColumns[] = {143, 329, 429, 584};

void shareTabs(QPainter& p, int current)
{
    text(p, QRectF(278, 76, 72, 28), QStringLiteral("分享@我"), 16, current == 0 ? kBlue : kInk);
    text(p, QRectF(387, 76, 75, 28), QStringLiteral("我的分享"), 16, current == 1 ? kBlue : kInk);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(kLine);
    p.drawLine(20, 112, kWinW - 21, 112);
    // The underline covers the three pixel rows just above the rule at y 112 and is centred under
    // its caption: 282 to 346 under the box from 278 to 350. A moved caption needs its underline
    // moved too.
    p.fillRect(current == 0 ? QRect(282, 109, 64, 3) : QRect(391, 109, 67, 3), kBlue);
    p.restore();
}

// from is the second column's caption, which depends on whether the list shows received or own
// shares.
void listHeader(QPainter& p, int top, const QString& from)
{
    p.fillRect(QRect(49, top, 655, 46), kFooter);
    const QString captions[] = {QStringLiteral("名称"), from, QStringLiteral("分享时间"), QStringLiteral("浏览次数")};
    for (int i = 0; i < 4; ++i)
        text(p, QRectF(kColumns[i], top, 140, 46), captions[i], 14, kMuted, Qt::AlignLeft | Qt::AlignVCenter);
}

// Check-all circle at the left, the action at the right.
void selectionBar(QPainter& p, int top, const QString& action)
{
    // Covers the same 655 x 46 area as listHeader(), so the two can take each other's place at the
    // same top. All parts are offsets from top, because the bar appears at y 135 and at y 190.
    p.fillRect(QRect(49, top, 655, 46), kBlueSoft);
    p.drawImage(QPointF(57, top + 15), radio(true));
    p.save();
    p.setPen(QPen(kBlue, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // A small bin in front of the action's caption.
    p.drawRect(QRectF(592, top + 18, 10, 12));
    p.drawLine(QPointF(589, top + 16), QPointF(605, top + 16));
    p.drawLine(QPointF(595, top + 13), QPointF(599, top + 13));
    p.restore();
    text(p, QRectF(610, top, 80, 46), action, 14, kBlue, Qt::AlignLeft | Qt::AlignVCenter);
}

void createShareAction(QPainter& p)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    // Joins one dot on the left to two on the right, a common sign for sharing.
    const QPointF a(618, 161), b(630, 154), c(630, 168);
    for (const QPointF& pt : {a, b, c})
        p.drawEllipse(pt, 2.8, 2.8);
    p.setPen(QPen(kBlue, 1.4));
    p.drawLine(a, b);
    p.drawLine(a, c);
    p.restore();
    text(p, QRectF(636, 150, 60, 22), QStringLiteral("创建分享"), 14, kBlue, Qt::AlignLeft | Qt::AlignVCenter);
}

// Draws just the separators; the space for the names between them stays blank.
void breadcrumb(QPainter& p)
{
    text(p, QRectF(130, 150, 10, 20), QStringLiteral("|"), 13, kFrame);
    text(p, QRectF(178, 150, 14, 20), QStringLiteral(">"), 13, kMuted);
}

// Pages 0 and 1 belong to the first tab, 2 and 3 to the second. selected counts on pages 0 and 2
// alone, where the selection bar replaces the list header.
QImage sharePage(int page, bool selected)
{
    QImage image = canvas(kWinW, kWinH, Qt::white);
    QPainter p(&image);
    smooth(p);
    windowBase(p, false);
    shareTabs(p, page < 2 ? 0 : 1);
    const QString from = page < 2 ? QStringLiteral("分享自") : QStringLiteral("分享给");
    switch (page) {
    case 0:
        // The first page has no row of actions, so its header sits at y 135; on the others that
        // row lies near y 150 and the header moves down to 190.
        if (selected)
            selectionBar(p, 135, QStringLiteral("移除分享"));
        else
            listHeader(p, 135, from);
        break;
    case 2:
        createShareAction(p);
        if (selected)
            selectionBar(p, 190, QStringLiteral("取消分享"));
        else
            listHeader(p, 190, from);
        break;
    default: // folder pages 1 and 3
        breadcrumb(p);
        if (page == 3)
            createShareAction(p);
        listHeader(p, 190, from);
        break;
    }
    return image;
}

// A form over the dimmed sharing window; leaves the painter's origin at the form.
void formCard(QPainter& p, const QRect& r, const QString& title)
{
    // Half-transparent black turns white into a middle grey. It must be painted while the origin
    // is still the window's corner, so call this once per picture and before any form content.
    p.fillRect(0, 0, kWinW, kWinH, QColor(0, 0, 0, 128));
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(r, Qt::white);
    p.setPen(kFrame);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.restore();
    // Placed after the restore(), which would otherwise undo the move that the form's later
    // coordinates rely on.
    p.translate(r.topLeft());
    if (!title.isEmpty())
        text(p, QRectF(22, 12, 400, 34), title, 16, kInk, Qt::AlignLeft | Qt::AlignVCenter, true);
}

void fieldFrame(QPainter& p, const QRect& r)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(221, 221, 221));
    // The white fill lets a field be laid over another one: the button in the sharing form covers
    // the right end of the field beneath it.
    p.setBrush(Qt::white);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.restore();
}

void nameBox(QPainter& p)
{
    p.fillRect(QRect(20, 72, 461, 56), kFooter);
    drawFolder(p, QRectF(38, 86, 34, 28));
}

void captions(QPainter& p, const QStringList& names, const QList<int>& rows)
{
    // rows gives one top position for each name, so both lists need the same length. The text box
    // starts 1 higher than the row.
    for (int i = 0; i < names.size(); ++i)
        text(p, QRectF(24, rows.at(i) - 1, 84, 22), names.at(i), 13, kMuted, Qt::AlignLeft | Qt::AlignVCenter);
}

QImage shareForm(int kind)
{
    // The page behind the form depends on the kind: 1, 2 and 3 lie over the user's own shares, 0
    // and 4 over the received ones. formCard() then darkens it.
    QImage image = sharePage(kind >= 1 && kind <= 3 ? 2 : 0, false);
    QPainter p(&image);
    smooth(p);
    switch (kind) {
    case 0:
        formCard(p, QRect(120, 174, 501, 351), QStringLiteral("用户分享详情"));
        nameBox(p);
        captions(p, {QStringLiteral("分享时间"), QStringLiteral("分享自"), QStringLiteral("有效期")}, {148, 185, 221});
        break;
    case 1:
        formCard(p, QRect(120, 174, 501, 351), QStringLiteral("链接分享详情"));
        nameBox(p);
        captions(p,
                 {QStringLiteral("分享时间"), QStringLiteral("分享链接"), QStringLiteral("分享项目"), QStringLiteral("密码"),
                  QStringLiteral("有效期")},
                 {148, 184, 222, 257, 293});
        break;
    case 2:
        formCard(p, QRect(120, 174, 499, 350), QStringLiteral("选择分享文件夹"));
        fieldFrame(p, QRect(40, 90, 419, 240));
        break;
    case 3: {
        // The title is empty because the three tabs take its place at the top of the form.
        formCard(p, QRect(119, 142, 500, 416), QString());
        const QString tabs[] = {QStringLiteral("链接分享"), QStringLiteral("用户分享"), QStringLiteral("群组分享")};
        for (int i = 0; i < 3; ++i)
            text(p, QRectF(22 + i * 96, 16, 80, 30), tabs[i], 15, i == 0 ? kBlue : kInk);
        // Centred at x 62 under the first tab, whose box runs from 22 to 102; this tab is the one
        // shown in blue.
        p.fillRect(QRect(30, 46, 64, 3), kBlue);
        p.fillRect(QRect(20, 72, 460, 66), kFooter);
        text(p, QRectF(32, 78, 440, 26), QStringLiteral("获得链接和密码的人都可以查看分享的文件。"), 13, kMuted,
             Qt::AlignLeft | Qt::AlignVCenter);
        text(p, QRectF(32, 104, 440, 26), QStringLiteral("请勿分享违法违规内容，否则须自行承担相应责任。"), 13,
             QColor(214, 48, 49), Qt::AlignLeft | Qt::AlignVCenter);
        fieldFrame(p, QRect(20, 158, 460, 40));
        text(p, QRectF(20, 210, 200, 28), QStringLiteral("设置策略"), 14, kInk, Qt::AlignLeft | Qt::AlignVCenter, true);
        fieldFrame(p, QRect(20, 247, 460, 40));
        // Shares its right edge with the field before it, 394 + 86 = 480, so it has to be drawn
        // after that field.
        fieldFrame(p, QRect(394, 247, 86, 40));
        text(p, QRectF(394, 247, 86, 40), QStringLiteral("自动生成"), 13, kInk);
        fieldFrame(p, QRect(20, 297, 460, 40));
        // The calendar symbol at the end of the expiry field.
        p.setPen(QPen(kMuted, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(449, 307, 20, 19), 2, 2);
        p.drawLine(QPointF(449, 313), QPointF(469, 313));
        p.drawLine(QPointF(454, 304), QPointF(454, 309));
        p.drawLine(QPointF(464, 304), QPointF(464, 309));
        break;
    }
    default:
        formCard(p, QRect(119, 174, 500, 350), QStringLiteral("被举报人:"));
        fieldFrame(p, QRect(21, 70, 460, 150));
        fieldFrame(p, QRect(21, 230, 460, 39));
        break;
    }
    return image;
}

// Badged folder of the share lists: plain, a group's, or shared by link.
QImage badgedFolder(int badge)
{
    // Badge 1 gets the person of a group; any other value gets the two links. The plain folder
    // comes from listFolder() itself.
    QImage image = listFolder(32);
    QPainter p(&image);
    smooth(p);
    // The white ring sets the badge off from the folder. With its outline the circle reaches x
    // 31.75 and so just fits the 32-pixel picture.
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(badge == 1 ? QColor(0, 150, 136) : kBlue);
    p.drawEllipse(QPointF(23, 22), 8, 8);
    if (badge == 1) {
        drawPerson(p, QRectF(17, 15, 12, 13), Qt::white);
    } else {
        p.setPen(QPen(Qt::white, 1.6));
        p.setBrush(Qt::NoBrush);
        // The two links overlap between x 21.5 and 24.5, which makes them read as a chain.
        p.drawRoundedRect(QRectF(17.5, 20, 7, 4), 2, 2);
        p.drawRoundedRect(QRectF(21.5, 20, 7, 4), 2, 2);
    }
    return image;
}

// The symbols are strokes in one grey without filling, so the ground shows through them.
QImage menuIcon(int kind) // 0 details, 1 report, 2 download, 3 delete
{
    QImage image = canvas(32, 32);
    QPainter p(&image);
    smooth(p);
    QPen pen(QColor(90, 100, 115), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case 0:
        p.drawRoundedRect(QRectF(8, 4, 16, 24), 2, 2);
        p.drawLine(QPointF(12, 11), QPointF(20, 11));
        p.drawLine(QPointF(12, 16), QPointF(20, 16));
        p.drawLine(QPointF(12, 21), QPointF(17, 21));
        break;
    case 1:
        p.drawLine(QPointF(9, 4), QPointF(9, 28));
        p.drawPolygon(QPolygonF({QPointF(9, 5), QPointF(24, 9), QPointF(9, 16)}));
        break;
    case 2:
        p.drawLine(QPointF(16, 4), QPointF(16, 19));
        p.drawPolyline(QPolygonF({QPointF(10, 14), QPointF(16, 20), QPointF(22, 14)}));
        p.drawPolyline(QPolygonF({QPointF(6, 20), QPointF(6, 27), QPointF(26, 27), QPointF(26, 20)}));
        break;
    default:
        p.drawLine(QPointF(6, 8), QPointF(26, 8));
        p.drawLine(QPointF(13, 4), QPointF(19, 4));
        p.drawPolyline(QPolygonF({QPointF(9, 8), QPointF(10, 28), QPointF(22, 28), QPointF(23, 8)}));
        p.drawLine(QPointF(14, 13), QPointF(14, 23));
        p.drawLine(QPointF(18, 13), QPointF(18, 23));
        break;
    }
    return image;
}

// The ICO writer leaves the padding at the end of each transparency-mask row
// uninitialised; clear it so that the same picture always gives the same file.
void clearIcoMaskPadding(QByteArray& ico, const QImage& image)
{
    const int w = image.width(), h = image.height();
    // An ICO file starts with a header of 6 bytes and a directory entry of 16; anything shorter
    // has no picture to correct.
    if (ico.size() < 22)
        return;
    auto le32 = [&](int at) {
        // The casts to quint8 come first because char may be signed: a byte of 0x80 or more would
        // otherwise be extended with ones and spoil the other bytes.
        return quint32(quint8(ico[at])) | quint32(quint8(ico[at + 1])) << 8 | quint32(quint8(ico[at + 2])) << 16
               | quint32(quint8(ico[at + 3])) << 24;
    };
    // The first entry's data offset is at 6 + 12 = 18. It leads to a bitmap header that starts
    // with its own size and holds the bits per pixel at byte 14. The sums below assume
    // uncompressed pixels without a colour table.
    const quint32 offset = le32(18);
    const quint32 headerSize = le32(int(offset));
    const quint16 bits = quint16(quint8(ico[int(offset) + 14]) | quint8(ico[int(offset) + 15]) << 8);
    const int colourRow = ((w * bits + 31) / 32) * 4;
    // Rows are padded to 4 bytes. A mask row for 48 pixels uses 6 bytes of 8, so 2 are cleared in
    // each; one for 128 pixels fills its 16 bytes and needs nothing.
    const int maskRow = ((w + 31) / 32) * 4, used = (w + 7) / 8;
    // The mask follows directly after the header and the colour rows.
    const int mask = int(offset + headerSize) + colourRow * h;
    for (int y = 0; y < h; ++y)
        for (int x = used; x < maskRow; ++x)
            if (mask + y * maskRow + x < ico.size())
                ico[mask + y * maskRow + x] = 0;
}

bool save(const QImage& image, const QDir& out, const QString& name, QTextStream& err)
{
    const QString path = out.filePath(name);
    // The name's suffix selects the encoder, so the names in the table decide the format. It must
    // be in lower case for the comparison with "ico" below to match.
    const QByteArray format = QFileInfo(name).suffix().toLatin1();
    // Encoding goes to memory first, so the ICO bytes can be corrected before they are written,
    // and a picture that fails to encode leaves an existing file as it was.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image)) {
        err << "cannot encode " << path << ": " << writer.errorString() << "\n";
        return false;
    }
    QByteArray bytes = buffer.data();
    if (format == "ico")
        clearIcoMaskPadding(bytes, image);
    QFile file(path);
    // A short write counts as a failure too. The file has been truncated by then, so its former
    // content is lost.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        err << "cannot write " << path << "\n";
        return false;
    }
    return true;
}

} // namespace

// Returns the number of files written, or -1 after a message on err. Files written before a
// failure stay in the folder. The captions need fonts, so a QGuiApplication must exist before the
// call.
int writeWindowImages(const QString& folder, QTextStream& err)
{
    QDir out(folder);
    // Creates the folder itself together with missing parents, and also succeeds when it already
    // exists.
    if (!out.mkpath(QStringLiteral("."))) {
        err << "cannot create " << folder << "\n";
        return -1;
    }
    // Holds functions instead of finished pictures, so nothing is painted until the loop reaches
    // an entry. Lambdas fix the arguments where a painter takes some. Several names may stand for
    // the same picture, as with the three from selectFolders(false).
    const QList<QPair<QString, std::function<QImage()>>> images = {
        // Tray and panel.
        {QStringLiteral("zel.ico"), [] { return trayIcon(128); }},
        {QStringLiteral("logo.png"), [] { return wordmark(560, 120, true); }},
        {QStringLiteral("MainInterface.png"), mainInterface},
        {QStringLiteral("SyncList.png"), syncList},
        {QStringLiteral("SyncList2.png"), [] { return syncListWithMenu(101, true); }},
        {QStringLiteral("SyncList3.png"), [] { return syncListWithMenu(136, false); }},
        {QStringLiteral("ZelSetting.png"), [] { return zelSetting(490); }},
        {QStringLiteral("ZelSetting1.png"), [] { return zelSetting(456); }},
        {QStringLiteral("AllSync.png"), allSync},
        {QStringLiteral("system_icon_file.png"), [] { return headerIcon(folderGlyph); }},
        {QStringLiteral("system_icon_world.png"), [] { return headerIcon(worldGlyph); }},
        {QStringLiteral("system_icon_set.png"), [] { return headerIcon(gearGlyph); }},
        {QStringLiteral("system_icon_operat.png"), operateIcon},
        {QStringLiteral("system_icon_unknown.ico"), unknownFileIcon},
        // Small controls of the set-up windows.
        {QStringLiteral("set_icon_close.png"), closeIcon},
        {QStringLiteral("set_bg_check_default.png"), [] { return checkBox(0); }},
        {QStringLiteral("set_bg_check_checked.png"), [] { return checkBox(1); }},
        {QStringLiteral("set_bg_check_indeterminate.png"), [] { return checkBox(2); }},
        {QStringLiteral("set_bg_radio_default.png"), [] { return radio(false); }},
        {QStringLiteral("set_bg_radio_checked.png"), [] { return radio(true); }},
        {QStringLiteral("share_list_folder.png"), [] { return listFolder(32); }},
        {QStringLiteral("file1.bmp"), [] { return bitmapIcon(false); }},
        {QStringLiteral("folder1.bmp"), [] { return bitmapIcon(true); }},
        {QStringLiteral("install_bg_personal.png"), [] { return diskBadge(false); }},
        {QStringLiteral("install_bg_group.png"), [] { return diskBadge(true); }},
        {QStringLiteral("SetLogo.png"), [] { return wordmark(480, 104, false); }},
        // Wizard, chooser and preferences pages.
        {QStringLiteral("guide1.png"), [] { return guideLocation(false); }},
        {QStringLiteral("guide2.png"), [] { return guideLocation(true); }},
        {QStringLiteral("guide4.png"), guideHowItWorks},
        {QStringLiteral("guide7.png"), guideMobile},
        {QStringLiteral("guide8.png"), guideFinish},
        {QStringLiteral("ZelSelectCloud.png"), selectDisk},
        {QStringLiteral("ZelSelectCloud2Sync.png"), [] { return selectFolders(false); }},
        {QStringLiteral("ZelSelectCloud2SyncFrist.png"), [] { return selectFolders(false); }},
        {QStringLiteral("ZelSelectCloud2Visible.png"), [] { return selectFolders(false); }},
        {QStringLiteral("ZelSelectCloud_Group.png"), [] { return selectFolders(true); }},
        {QStringLiteral("zelSetCommon.png"), [] { return preferencesPage(0); }},
        {QStringLiteral("zelSetSync.png"), [] { return preferencesPage(1); }},
        {QStringLiteral("zelSetNet.png"), [] { return preferencesPage(2); }},
        {QStringLiteral("zelSetAbout.png"), [] { return preferencesPage(3); }},
        // Sharing window.
        {QStringLiteral("ZelShare.png"), [] { return sharePage(0, false); }},
        {QStringLiteral("ZelShare5.png"), [] { return sharePage(0, true); }},
        {QStringLiteral("ZelShare3.png"), [] { return sharePage(1, false); }},
        {QStringLiteral("ZelShare2.png"), [] { return sharePage(2, false); }},
        {QStringLiteral("ZelShare6.png"), [] { return sharePage(2, true); }},
        {QStringLiteral("ZelShare4.png"), [] { return sharePage(3, false); }},
        {QStringLiteral("ZelShareMeDetail1.png"), [] { return shareForm(0); }},
        {QStringLiteral("ZelMyShareDetail3.png"), [] { return shareForm(1); }},
        {QStringLiteral("ZelMyShareChooseFolder.png"), [] { return shareForm(2); }},
        {QStringLiteral("ZelCreateMyShare1.png"), [] { return shareForm(3); }},
        {QStringLiteral("Zel_Report.png"), [] { return shareForm(4); }},
        {QStringLiteral("share_radio_default.png"), [] { return radio(false); }},
        {QStringLiteral("share_radio_checked.png"), [] { return radio(true); }},
        {QStringLiteral("share_list_folder_group.png"), [] { return badgedFolder(1); }},
        {QStringLiteral("share_list_folder_link.png"), [] { return badgedFolder(2); }},
        {QStringLiteral("share_icon_file.png"), [] { return menuIcon(0); }},
        {QStringLiteral("share_icon_jvbao.png"), [] { return menuIcon(1); }},
        {QStringLiteral("share_icon_download.png"), [] { return menuIcon(2); }},
        {QStringLiteral("Zel_Delete.png"), [] { return menuIcon(3); }},
    };
    int written = 0;
    for (const auto& entry : images) {
        // Paints, encodes and writes one picture before the next is begun, so they are not all
        // held in memory at once.
        if (!save(entry.second(), out, entry.first, err))
            return -1;
        ++written;
    }
    return written;
}
