#pragma once
// Scaling of the panel's images by the layout units (percent).

#include <QPixmap>
#include <QString>

class PixmapScaling
{
public:
    // The image at path, scaled to (w * wRatio / 100, h * hRatio / 100);
    // unscaled when both ratios are 100. The same image at the same size is
    // made once while the pixmap cache holds it: the pages that show it
    // share one copy.
    static QPixmap LoadScaledPixmap(const QString& path, int w, int h, int wRatio, int hRatio);
    // The pixmap scaled to (width * wRatio / 100, height * hRatio / 100);
    // unchanged when both ratios are 100.
    static QPixmap ScalePixmap(const QPixmap& pixmap, int wRatio, int hRatio);
};
