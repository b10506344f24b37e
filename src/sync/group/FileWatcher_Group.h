#pragma once
// The change watcher of one group space's local folder (the group folder).
// It watches every folder and every file below the group folder through the
// system's change notifications, keeps a snapshot of every folder's entry
// names, and reports each local change to the group engine of the same group
// as one FileChangeMes: renames at once, moves when a delete and an add of
// one name meet, adds and deletes after the settle pass, content changes per
// notification. Symbolic links are never followed, listed or watched.
//
// The main window creates one per group space in a thread of its own; every
// watcher receives every start order and acts only on its own key. All of
// its work runs from that thread's event loop. Folders that cannot be
// watched (the system's watch limit) are compared with their listing at a
// fixed period instead.

#include "core/FileChangeMes.h"
#include "sync/group/GroupDirDiff.h"
#include "sync/group/GroupSettleTable.h"
#include "sync/group/GroupWatchSettings.h"
#include "watch/WatchSnapshot.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class FsNotifier;
class QTimer;

class FileWatcher_Group : public QObject
{
    Q_OBJECT
public:
    FileWatcher_Group(const QString& userNumber, const QString& groupNumber, QObject* parent = nullptr);
    FileWatcher_Group(const QString& userNumber, const QString& groupNumber, const GroupWatchSettings& settings,
                      QObject* parent = nullptr);
    ~FileWatcher_Group() override;

    QString Key() const { return m_strKey; }

    // What is watched right now (watcher's thread only).
    QStringList watchedDirectories() const;
    QStringList watchedFiles() const;
    // Folders compared with their listing because they (or files in them)
    // could not be watched.
    QStringList polledDirectories() const;
    bool hasSnapshot(const QString& dir) const { return m_mapDirEntries.contains(dir); }
    bool settleTimersRunning() const;
    // Adds and deletes noted but not reported yet (waiting for the settle pass).
    bool hasPendingChanges() const;

signals:
    void FileChange_Mes(FileChangeMes changeMes);
    void sig_BackMyWindow(QString word);
    // A file with a suffix not seen before: the icon cache may want it.
    void sig_AddSuffixIcon(QString path, bool force);

public slots:
    void directoryUpdated(QString path);
    void fileUpdated(QString path);
    void directoryUpdated__Files(QString path);
    void fileUpdated__Files(QString path);
    void OpenTimer();
    void slot_AddListen(QString path, QString word, QString key);
    void slot_StopListen(QString word);
    void slot_DirFilesCeshi();
    void slot_DirRenameFail_To_FSWatch(QString DirOldPath, QString DirNewPath);

private:
    struct FileSignature
    {
        qint64 ino = 0;
        qint64 size = -1;
        qint64 mtimeNs = 0;
        qint64 ctimeNs = 0;
        bool operator!=(const FileSignature& o) const
        {
            return ino != o.ino || size != o.size || mtimeNs != o.mtimeNs || ctimeNs != o.ctimeNs;
        }
    };

    void Create_Watchers();
    void Add_Listen_Root(const QString& path);
    // Watches and lists everything below dir; what it finds goes to *found
    // (folder, entry) when given.
    struct FoundEntry
    {
        QString dir;
        QString name;
        bool isDir;
    };
    void Add_Listen_Recursive(const QString& dir, const QVector<GroupListEntry>& entries,
                              QVector<FoundEntry>* found = nullptr);
    void Stop_All_Watch();
    void Remove_Watch_Tree(const QString& path, bool isDir);
    void Remove_Snapshot_Tree(const QString& path);
    void Refresh_Snapshot(const QString& dir);
    // True when the change completed a move.
    // tag: the item's identity on disk (IdentityTag), when known.
    bool Note_Change(FileObjectType type, const QString& dir, const QString& name, bool isAdd,
                     const QString& tag = QString());
    void Flush_File_Events();
    void Flush_Dir_Events();
    void Poll_Unwatched();
    void Rescan_All();

    bool WatchDir(const QString& path, bool root = false);
    bool WatchFile(const QString& path);
    void UnwatchDir(const QString& path);
    void UnwatchFile(const QString& path);
    void NoteWatchLimit();
    bool IsListedFolder(const QString& path) const;
    bool ListedInParent(const QString& path) const;
    bool RenameAllowed(const QString& from, const QString& to) const;
    void After(int ms, std::function<void()> action);
    void Report(FileObjectType type, FileChangeType change, const QString& name, const QString& dir,
                const QString& oldName = QString(), const QString& oldDir = QString());
    void AskIcon(const QString& path);
    // Identity of a watched item (device, inode, birth time; for a file also
    // its size and time), taken when it is watched and after each of its
    // content changes.
    void NoteIdentity(const QString& path, bool isFile);
    static bool ReadIdentity(const QString& path, bool isFile, WatchEntry& entry);
    // The identity of a watched path as one text (empty: not known); equal
    // texts are the same item, as WatchEntry tells it.
    QString IdentityTag(const QString& path) const;
    // A deleted and an added name of the folder's change that are the same
    // item on disk are a rename, whatever else changed at the same time: they
    // leave the diff and are reported as renames.
    void Report_Renames_Among(const QString& path, GroupDirDiff& diff);
    qint64 Now() const;
    static FileSignature Signature(const QString& path, bool* exists = nullptr);

    QString m_strUserNum;
    QString m_strGroupNum;
    QString m_strKey;
    GroupWatchSettings m_settings;
    QElapsedTimer m_clock;

    QString m_strRoot;                           // the group folder of the current start
    bool m_bStarted = false;
    quint64 m_nRun = 0;                          // tells delayed actions of earlier starts apart
    QHash<QString, QStringList> m_mapDirEntries; // snapshot: folder path to its entry names
    GroupSettleTable m_table;                    // cut candidates and pending changes
    FsNotifier* m_pDirWatcher = nullptr;
    FsNotifier* m_pFileWatcher = nullptr;
    bool m_bCanCreateWatchers = true;
    QTimer* m_pFileTimer = nullptr;
    QTimer* m_pDirTimer = nullptr;
    bool m_bTimersClosed = false;                // "CloseProgram" deleted them for good

    // Fallback for what could not be watched.
    QTimer* m_pPollTimer = nullptr;
    QSet<QString> m_setPolledDirs;
    QHash<QString, FileSignature> m_hashPolledFiles;
    bool m_bLimitLogged = false;

    QSet<QString> m_setIconSuffixes;
    QHash<QString, WatchEntry> m_hashIdentity; // watched path to the item's identity
};
