/*
 * Turns percent ratios into pixel sizes and scales smoothly to exactly that size, without keeping
 * the aspect ratio.
 */
#include "ui/main/PixmapScaling.h"

#include <QPixmapCache>

QPixmap PixmapScaling::LoadScaledPixmap(const QString& path, int w, int h, int wRatio, int hRatio)
{
    const bool unscaled = wRatio == 100 && hRatio == 100;
    // The target size is part of the key, so one image can be cached at several sizes: "a.png" at
    // 20 x 20 with ratios of 150 becomes "a.png@30x30".
    const QString key = unscaled ? path
                                 : QStringLiteral("%1@%2x%3").arg(path).arg(w * wRatio / 100).arg(h * hRatio / 100);
    QPixmap made;
    if (!unscaled && QPixmapCache::find(key, &made))
        return made;
    QPixmap pixmap(path); // the file's own image is cached under its path
    // An image that failed to load is returned null before the insert, so no empty result is
    // stored under the scaled key.
    if (unscaled || pixmap.isNull())
        return pixmap;
    made = pixmap.scaled(w * wRatio / 100, h * hRatio / 100, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPixmapCache::insert(key, made);
    return made;
}

QPixmap PixmapScaling::ScalePixmap(const QPixmap& pixmap, int wRatio, int hRatio)
{
    if ((wRatio == 100 && hRatio == 100) || pixmap.isNull())
        return pixmap;
    return pixmap.scaled(pixmap.width() * wRatio / 100, pixmap.height() * hRatio / 100,
                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
