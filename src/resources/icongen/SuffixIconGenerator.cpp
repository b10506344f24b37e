// Draws the file-type icons of the recent-operations list: a sheet of paper
// with a folded corner, tinted by the kind of file, with the suffix written
// across a band. Run once when the suffix list changes; the PNGs it writes are
// committed under src/resources/Image/FileSuffixIcon/.
//
//   zel_icongen <output folder>
//
// With --windows it draws the window pictures instead (WindowImages.cpp):
//
//   zel_icongen --windows <output folder>
#include "WindowImages.h"

#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <QTextStream>

namespace {

struct Kind
{
    const char* name;
    QColor colour;
    QStringList suffixes;
};

// Kinds and their colours; every suffix of the icon table belongs to one.
QList<Kind> kinds()
{
    return {
        {"document", QColor(0x2b, 0x6c, 0xd9), {"doc", "docx", "wps", "txt", "tex", "umd", "wki", "hlp", "msg", "lst"}},
        {"sheet", QColor(0x1e, 0x8e, 0x3e), {"xls", "xlsx", "dat"}},
        {"slides", QColor(0xe0, 0x6a, 0x1b), {"ppt", "pptx"}},
        {"pdf", QColor(0xd3, 0x2f, 0x2f), {"pdf", "eps", "ai"}},
        {"image", QColor(0x8e, 0x44, 0xad), {"webp", "bmp", "cdr", "exif", "fpx", "gif", "jpeg", "jpg", "pcd", "pcx",
                                             "png", "psd", "svg", "tga", "ufo", "dxf"}},
        {"audio", QColor(0x00, 0x89, 0x7b), {"wma", "acc", "amr", "ape", "flac", "mid", "mp3", "ra", "wave"}},
        {"video", QColor(0xc2, 0x18, 0x5b), {"wmv", "asf", "avi", "flv", "mkv", "mov", "mp4", "mpeg", "rm", "rmvb",
                                             "swf"}},
        {"archive", QColor(0x8d, 0x6e, 0x63), {"7z", "arj", "gzip", "jar", "rar", "tar", "zip"}},
        {"code", QColor(0x45, 0x5a, 0x64), {"adt", "asm", "bas", "c", "for", "gp", "html", "int", "obj", "pas",
                                            "ios", "ios-jx", "lib"}},
        {"program", QColor(0x37, 0x47, 0x4f), {"exe", "bat", "cmd", "com", "dll", "sys"}},
        {"other", QColor(0x9e, 0x9e, 0x9e), {"bak", "tmp", "unknow"}},
    };
}

QImage drawIcon(const QString& suffix, const QColor& colour)
{
    const int size = 64;
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);

    // The sheet: 44 x 58, top-right corner folded by 14.
    const qreal left = 10, top = 3, right = 54, bottom = 61, fold = 14;
    QPainterPath sheet;
    sheet.moveTo(left + 3, top);
    sheet.lineTo(right - fold, top);
    sheet.lineTo(right, top + fold);
    sheet.lineTo(right, bottom - 3);
    sheet.quadTo(right, bottom, right - 3, bottom);
    sheet.lineTo(left + 3, bottom);
    sheet.quadTo(left, bottom, left, bottom - 3);
    sheet.lineTo(left, top + 3);
    sheet.quadTo(left, top, left + 3, top);
    p.setPen(QPen(colour.darker(130), 1.2));
    p.setBrush(QColor(0xfa, 0xfa, 0xfa));
    p.drawPath(sheet);

    QPainterPath corner;
    corner.moveTo(right - fold, top);
    corner.lineTo(right - fold, top + fold - 2);
    corner.quadTo(right - fold, top + fold, right - fold + 2, top + fold);
    corner.lineTo(right, top + fold);
    corner.closeSubpath();
    p.setBrush(colour.lighter(150));
    p.drawPath(corner);

    // Three text lines on the paper.
    p.setPen(QPen(colour.lighter(160), 2));
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(left + 7, top + 12 + i * 6), QPointF(right - fold - 2 + (i ? fold - 5 : 0), top + 12 + i * 6));

    // The band with the suffix, wider than the sheet so long suffixes fit.
    const QRectF band(4, 34, 56, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(band, 3, 3);

    QString text = suffix.toUpper();
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    int px = 14;
    for (; px > 6; --px) {
        font.setPixelSize(px);
        if (QFontMetrics(font).horizontalAdvance(text) <= band.width() - 4)
            break;
    }
    font.setPixelSize(px);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(band, Qt::AlignCenter, text);
    p.end();
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc == 3 && QByteArray(argv[1]) == "--windows") {
        const int count = writeWindowImages(QString::fromLocal8Bit(argv[2]), err);
        if (count < 0)
            return 1;
        err << count << " images written to " << QString::fromLocal8Bit(argv[2]) << "\n";
        return 0;
    }
    if (argc != 2) {
        err << "usage: zel_icongen [--windows] <output folder>\n";
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        err << "cannot create " << out.path() << "\n";
        return 1;
    }
    int written = 0;
    for (const Kind& kind : kinds()) {
        for (const QString& suffix : kind.suffixes) {
            const QString file = out.filePath(suffix + QStringLiteral(".png"));
            if (!drawIcon(suffix, kind.colour).save(file, "PNG")) {
                err << "cannot write " << file << "\n";
                return 1;
            }
            ++written;
        }
    }
    err << written << " icons written to " << out.path() << "\n";
    return 0;
}
