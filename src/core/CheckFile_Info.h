#pragma once
// Request of one offline-change check: what the personal sync engine has
// recorded of a space, left in MyDatabase's check map under the key
// user number + decimal group number.

#include "core/SyncFile_IdRow.h"
#include "core/SyncFolder_IdRow.h"

#include <QMap>
#include <QMetaType>
#include <QString>

class CheckFile_Info
{
public:
    QString m_strUserNum;
    QString m_strGroupNum;   // decimal text
    QString m_strRootPath;   // absolute path of the local folder to check
    // folder id -> stored path below the root, beginning with "/", without ":"
    QMap<QString, QString> m_map_FolderPath;
    QMap<QString, SyncFile_IdRow> m_map_Files;       // file id -> row
    QMap<QString, SyncFolder_IdRow> m_map_Folders;   // folder id -> row
};

Q_DECLARE_METATYPE(CheckFile_Info)
