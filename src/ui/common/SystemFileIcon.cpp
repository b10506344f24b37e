/*
 * Finds the file's MIME type and loads its theme icon, falling back from the type's own icon name
 * to the generic one.
 */
#include "ui/common/SystemFileIcon.h"

#include <QIcon>
#include <QMimeDatabase>
#include <QMimeType>

QPixmap SystemFileIcon::pixmapFor(const QString& path, int size)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull())
        return QPixmap();
    return icon.pixmap(size, size);
}
