#pragma once
// One file or folder of the service's package list or of the local program files.

#include <QString>

struct UpdateFileEntry
{
    enum Kind { Invalid = 0, File = 1, Folder = 2 };

    QString m_strPath;      // full local path
    QString m_strMd5;       // part digest (empty in the local list when it can't be computed)
    QString m_strDownload;  // download address (empty in the local list)
    qint64 m_nSize = 0;     // bytes; 0 marks a folder, below 0 an invalid entry
    int m_nKind = Invalid;

    static int kindOfSize(qint64 size) { return size > 0 ? File : (size == 0 ? Folder : Invalid); }
};
