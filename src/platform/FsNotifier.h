#pragma once
// Change notifications for a set of folders and files (inotify), shaped like
// QFileSystemWatcher: a folder is reported when an entry in it is created,
// deleted or renamed, a file when its content or attributes change or it goes
// away. Unlike QFileSystemWatcher it never follows a symbolic link, keeps its
// paths in hashes (QFileSystemWatcher's lists make large sets quadratic to
// build), and tells a refused watch because of the watch limit from other
// failures, so the caller can fall back to listing.
//
// Lives on the thread that creates it; notifications arrive from that
// thread's event loop.

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

class QSocketNotifier;

class FsNotifier : public QObject
{
    Q_OBJECT
public:
    enum class AddResult {
        Added,          // now watched
        AlreadyWatched, // the path was watched already
        Missing,        // nothing of that kind at the path
        LimitReached,   // the watch limit (or no notification service at all)
        Failed          // another refusal (permissions, ...)
    };

    // maxWatches > 0 caps the number of watches this notifier holds below
    // the system's own limit; a watch beyond it is refused as LimitReached.
    explicit FsNotifier(int maxWatches = -1, QObject* parent = nullptr);
    ~FsNotifier() override;

    // False when the system gave no notification service (every add is
    // then refused as LimitReached).
    bool isAvailable() const { return m_nFd >= 0; }

    // A folder: never through a link; `followLink` allows only the path
    // itself to be a link to a folder (a watched root that the user placed
    // elsewhere), never anything below it.
    AddResult addDirectory(const QString& path, bool followLink = false);
    // A file (a link is not followed: its own inode would be watched).
    AddResult addFile(const QString& path);
    // False when the path was not watched.
    bool removePath(const QString& path);
    void removeAll();

    bool isWatched(const QString& path) const { return m_hashPaths.contains(path); }
    bool isWatchedDirectory(const QString& path) const;
    QStringList directories() const;
    QStringList files() const;
    // The watched paths equal to `path` or below it ("/" follows the prefix).
    QStringList pathsUnder(const QString& path) const;
    int watchCount() const { return m_hashWdPaths.size(); }

    // Reads and delivers what is queued right now (as the event loop would).
    void processPending();

    static QString resultText(AddResult r);

signals:
    void directoryChanged(const QString& path);
    void fileChanged(const QString& path);
    // Events were lost (the kernel queue overflowed): anything may have changed.
    void overflowed();

private:
    struct PathEntry
    {
        int wd = -1;
        bool dir = false;
    };
    AddResult add(const QString& path, bool dir, bool followLink);
    void dropWd(int wd);
    void readEvents();

    int m_nFd = -1;
    int m_nMaxWatches = -1;
    QSocketNotifier* m_pNotifier = nullptr;
    QHash<QString, PathEntry> m_hashPaths;
    QHash<int, QStringList> m_hashWdPaths; // one inode may be reached by several paths
};
