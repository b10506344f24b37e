#pragma once
// One row of the recent-operations list.

#include <QMetaType>
#include <QImage>
#include <QString>

class listItemMes
{
public:
    QString m_strFileName;           // name of the file or folder
    QString m_strHtml;               // rich text of the row
    int m_nSeconds = 0;              // initial age of the row in seconds
    QString m_strDirPath;            // folder of the item
    int m_nChangeType = 0;           // ListChangeType
    int m_nDownState = 0;            // DownLoadType of a download row
    // File-type icon. Held as an image, not a pixmap: rows are built on the
    // sync engines' threads, where pixmaps must not be created; the window
    // turns it into a pixmap with QPixmap::fromImage().
    QImage m_pixIcon;
    int m_nIconState = 1;            // 2: local file icon; 3: file not on disk (faded)
    QString m_strRelDirPath;         // folder relative to the personal cloud folder
    QString m_strGroupNum = QStringLiteral("-1");
    QString m_strFileId = QStringLiteral("-1");
    QString m_strUserNum;
    int m_nGroupNum = 0;
};

Q_DECLARE_METATYPE(listItemMes)
