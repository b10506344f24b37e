#pragma once
// Result of one offline-change check, left in MyDatabase's result map under
// the key user number + decimal group number.

#include "core/PathDepthKey.h"

#include <QMap>
#include <QMetaType>
#include <QPair>
#include <QString>

class CheckFile_Result
{
public:
    // absolute local path -> (parent folder path, name), parents first
    using ChangeList = QMap<PathDepthKey, QPair<QString, QString>>;

    QString m_strUserNum;
    QString m_strGroupNum;
    QString m_strRootPath;
    ChangeList m_map_AddDirs;      // local folders without a record
    ChangeList m_map_AddFiles;     // local files without a record
    ChangeList m_map_EditFiles;    // recorded files whose time changed
    ChangeList m_map_DeleteDirs;   // recorded folders missing, top-most only
    ChangeList m_map_DeleteFiles;  // recorded files missing, none under a deleted folder
};

Q_DECLARE_METATYPE(CheckFile_Result)
