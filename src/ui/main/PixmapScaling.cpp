#include "ui/main/PixmapScaling.h"

QPixmap PixmapScaling::LoadScaledPixmap(const QString& path, int w, int h, int wRatio, int hRatio)
{
    QPixmap pixmap(path);
    if (wRatio == 100 && hRatio == 100)
        return pixmap;
    if (pixmap.isNull())
        return pixmap;
    return pixmap.scaled(w * wRatio / 100, h * hRatio / 100, Qt::IgnoreAspectRatio,
                         Qt::SmoothTransformation);
}

QPixmap PixmapScaling::ScalePixmap(const QPixmap& pixmap, int wRatio, int hRatio)
{
    if ((wRatio == 100 && hRatio == 100) || pixmap.isNull())
        return pixmap;
    return pixmap.scaled(pixmap.width() * wRatio / 100, pixmap.height() * hRatio / 100,
                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
