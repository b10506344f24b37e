#pragma once
// What one change notification of a watched group folder amounts to: the
// folder's new listing compared with its snapshot, without disk access.
//
// - Nothing added or deleted: nothing to do.
// - One name gone and one new, of the same kind: a rename, reported at once
//   (a file renamed to a ".tmp" name is not reported; one renamed from such
//   a name was never reported, so it counts as added; a shortcut replaced by
//   the file of the same name without ".lnk" is not reported).
// - Otherwise every deleted and every added name is a delete or an add of
//   its own, for the move pairing and the settle pass; a ".tmp" file is
//   never reported.

#include <QString>
#include <QStringList>
#include <QVector>

struct GroupListEntry
{
    QString m_strName;
    bool m_bDir = false;
};

class GroupDirDiff
{
public:
    enum Shape { Unchanged, Renamed, Changed };
    enum RenameReport { ReportRename, ReportNothing, ReportAsAdd };

    struct Item
    {
        QString m_strName;
        bool m_bDir = false;
        bool m_bFiltered = false; // a ".tmp" file: watched never, reported never
    };

    Shape m_shape = Unchanged;
    // Renamed:
    Item m_from;
    Item m_to;
    RenameReport m_renameReport = ReportRename;
    // Changed:
    QVector<Item> m_deleted;
    QVector<Item> m_added;

    // oldNames: the snapshot; oldDirs: those of them that were folders (they
    // had a snapshot of their own); oldFiles: those known to have been files
    // (watched or polled as files); now: the current listing. A name that
    // stayed but changed its kind (a file replaced by a folder of its name,
    // or the reverse) is a delete of the old item and an add of the new.
    static GroupDirDiff compare(const QStringList& oldNames, const QStringList& oldDirs,
                                const QVector<GroupListEntry>& now, const QStringList& oldFiles = QStringList());

    // The suffix (text after the last ".") is exactly "tmp".
    static bool isFiltered(const QString& name);
    // A path whose last four characters are ".lnk" is a shortcut: a file.
    static bool isShortcut(const QString& path) { return path.endsWith(QLatin1String(".lnk"), Qt::CaseSensitive); }
};
