#pragma once
// One share as the share lists show it, and the list a row belongs to.

#include <QDateTime>
#include <QMetaType>
#include <QPixmap>
#include <QString>

// The list of a row; the value is also the index of the sharing window's page.
enum ShareItemType {
    ShareMe1 = 0, // shares made to the user
    ShareMe2 = 1, // contents of a folder shared to the user
    MyShare1 = 2, // the user's own shares
    MyShare2 = 3  // contents of a folder of one of the user's shares
};

struct FileInfo
{
    int m_nFolderType = 0;            // 0 plain folder, 1 group folder, 2 link folder
    QString m_strFileName;            // name shown in the row
    QString m_strOwnerName;           // who shared it, or to whom it was shared
    QDateTime m_dateTime;             // share time
    int m_nViewCount = 0;
    ShareItemType m_nShareItemType = ShareMe1;
    QString m_strFilePath = QStringLiteral(""); // local path; empty for no local item
    QPixmap m_pixIcon;                // file-type picture, used with a path
    bool m_bIsFolder = false;         // whether m_strFilePath is a folder
};

Q_DECLARE_METATYPE(FileInfo)
Q_DECLARE_METATYPE(ShareItemType)
