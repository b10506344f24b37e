#pragma once
// The desktop's icon for a file, as the file manager would show it: the icon
// theme's image for the file's MIME type. Pixmaps are made on the GUI thread only.

#include <QPixmap>
#include <QString>

class SystemFileIcon
{
public:
    // The icon for the file at path, size x size pixels; null when the
    // desktop has none for its type.
    static QPixmap pixmapFor(const QString& path, int size);
};
