#pragma once
// One change found by comparing two pictures of a watched folder, with the
// arguments of FileSystemWatcher::FileChange_MesNew.

#include "core/ZelCodes.h"

#include <QString>

struct WatchEvent
{
    FileObjectType m_type = FileObject_None;
    FileChangeType m_change = FileChange_None;
    QString m_strOldPath; // empty for add, delete and edit
    QString m_strPath;

    bool operator==(const WatchEvent& o) const
    {
        return m_type == o.m_type && m_change == o.m_change && m_strOldPath == o.m_strOldPath
            && m_strPath == o.m_strPath;
    }
};
