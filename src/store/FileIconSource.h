#pragma once
// The file-type icon table as the store fronts it. The table itself (pixmaps,
// the desktop's icons) lives with the windows (ui/common SuffixIconTable),
// which register it with MyDatabase::SetFileIconSource(), so the store hands
// the calls over without depending on any window code.

#include <QPixmap>
#include <QString>

class FileIconSource
{
public:
    virtual ~FileIconSource() = default;

    // Fills the table with the built-in suffix icons.
    virtual void InitSuffixIcons() = 0;
    // The icon of the name's suffix (compared case-sensitively), the
    // ".unknow" one when the table has none; found is set to true.
    virtual QPixmap GetSuffixIcon(const QString& fileName, bool& found) = 0;
    // GetSuffixIcon of the name in lower case.
    virtual QPixmap GetFileIcon(const QString& fileName) = 0;
    // Adds an icon for the path's suffix when the table has none; callable
    // from any thread (the icon is made on the GUI thread).
    virtual void AddSuffixIcon(const QString& path, bool force) = 0;
};
