#include "watch/MyThreadCheckFile.h"
#include "core/ZelLog.h"

#include "core/CheckFileBoard.h"
#include "platform/FreedMemory.h"
#include "watch/ChangeClassifier.h"
#include "watch/TreeScanner.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QHash>
#include <QTimer>
#include <QVector>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

QString joinPath(const QString& root, const QString& folder, const QString& name)
{
    QString p = root + QLatin1Char('/') + folder + QLatin1Char('/') + name;
    p.replace(QLatin1String("//"), QLatin1String("/"));
    p.replace(QLatin1String("//"), QLatin1String("/"));
    return p;
}

bool underAny(const QString& path, const QStringList& folders)
{
    for (const QString& f : folders)
        if (path == f || ChangeClassifier::liesUnder(path, f))
            return true;
    return false;
}

void addChange(CheckFile_Result::ChangeList& list, const QString& path)
{
    QString parent, name;
    ChangeClassifier::splitDirAndName(path, parent, name);
    list.insert(PathDepthKey(path), qMakePair(parent, name));
}

// One space's records compared with its folder on disk, one folder at a
// time. The disk is read as the watcher's tree scanner reads it: hidden
// entries are not seen, links are never followed, special files are left
// out, a ".lnk" path is a shortcut file and never entered, and a folder that
// cannot be listed (or an entry that cannot be examined) leaves everything
// recorded below it as it is.
class FolderComparison
{
public:
    // With `consume` the request's rows leave it as they are grouped, so
    // the records are never held twice; without it the request is kept
    // whole (it is needed once more).
    FolderComparison(CheckFile_Info& info, bool consume, CheckFile_Result& result)
        : m_result(result)
    {
        Group_Records(info, consume);
    }

    bool HasRecords() const { return m_bHasRecords; }
    int EntriesSeen() const { return m_nSeen; }

    // False when the root cannot be listed.
    bool Walk(const QString& root)
    {
        const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        Walk_Dir(fd, root);
        return true;
    }

    // Recorded items not met on disk, one entry per deleted subtree.
    void Finish_Deleted()
    {
        // Folders never reached: all they recorded is missing.
        for (auto it = m_records.constBegin(); it != m_records.constEnd(); ++it)
            Leftovers(it.key(), it.value());
        m_records.clear();
        Drop_Unknown(m_result.m_map_DeleteFiles);
        Drop_Unknown(m_result.m_map_DeleteDirs);
        // One entry per deleted subtree: its top folder. Paths are compared
        // on "/" boundaries ("/a/bc" is not inside "/a/b").
        QStringList tops;
        auto& dirs = m_result.m_map_DeleteDirs;
        for (auto it = dirs.begin(); it != dirs.end();) {
            if (underAny(it.key().path(), tops)) {
                it = dirs.erase(it);
            } else {
                tops.append(it.key().path());
                ++it;
            }
        }
        auto& files = m_result.m_map_DeleteFiles;
        for (auto it = files.begin(); it != files.end();) {
            if (underAny(it.key().path(), tops))
                it = files.erase(it);
            else
                ++it;
        }
    }

private:
    // What the comparison needs of a recorded file.
    struct FileMark
    {
        int edit = 0;
        int modified = 0; // seconds since the epoch, UTC
    };

    // What the records hold in one folder, by name.
    struct Recorded
    {
        QHash<QString, FileMark> files; // equal paths: the last row by id
        QSet<QString> folders;
    };

    void Group_Records(CheckFile_Info& info, bool consume)
    {
        const QMap<QString, QString>& folders = info.m_map_FolderPath;
        const auto addFile = [&](const SyncFile_IdRow& row) {
            auto folder = folders.constFind(row.c_pid);
            if (folder == folders.constEnd()) {
                qCDebug(lcWatch) << "12.22 出现错误  folderId 11 找不到 路径 :" << row.c_pid << "  " << row.c_name;
                return;
            }
            const QString path = joinPath(info.m_strRootPath, folder.value(), row.c_name);
            const int slash = path.lastIndexOf(QLatin1Char('/'));
            m_records[path.left(slash)].files.insert(NameOf(path, slash, row.c_name),
                                                     FileMark{ row.c_edit, row.c_last_modify_time });
            m_bHasRecords = true;
        };
        const auto addFolder = [&](const SyncFolder_IdRow& row) {
            auto folder = folders.constFind(row.c_pid);
            if (folder == folders.constEnd()) {
                qCDebug(lcWatch) << "12.22 出现错误  folderId 22 找不到 路径 :" << row.c_pid;
                return;
            }
            const QString path = joinPath(info.m_strRootPath, folder.value(), row.c_name);
            const int slash = path.lastIndexOf(QLatin1Char('/'));
            m_records[path.left(slash)].folders.insert(NameOf(path, slash, row.c_name));
            m_bHasRecords = true;
        };
        if (consume) {
            for (auto it = info.m_map_Files.begin(); it != info.m_map_Files.end(); it = info.m_map_Files.erase(it))
                addFile(it.value());
            for (auto it = info.m_map_Folders.begin(); it != info.m_map_Folders.end();
                 it = info.m_map_Folders.erase(it))
                addFolder(it.value());
        } else {
            for (const SyncFile_IdRow& row : qAsConst(info.m_map_Files))
                addFile(row);
            for (const SyncFolder_IdRow& row : qAsConst(info.m_map_Folders))
                addFolder(row);
        }
        if (consume)
            info.m_map_FolderPath.clear();
    }

    // The last part of a record's path: nearly always the recorded name,
    // whose text is then shared rather than copied (a large space has
    // hundreds of thousands).
    static QString NameOf(const QString& path, int slash, const QString& recorded)
    {
        const QStringRef name = path.midRef(slash + 1);
        return name == recorded ? recorded : name.toString();
    }

    void Leftovers(const QString& dirPath, const Recorded& rec)
    {
        const QString prefix = dirPath + QLatin1Char('/');
        for (auto it = rec.files.constBegin(); it != rec.files.constEnd(); ++it)
            addChange(m_result.m_map_DeleteFiles, prefix + it.key());
        for (const QString& name : rec.folders)
            addChange(m_result.m_map_DeleteDirs, prefix + name);
    }

    // Nothing is known below a folder that could not be listed: none of it
    // is reported deleted.
    void Drop_Unknown(CheckFile_Result::ChangeList& list) const
    {
        if (m_listUnreadable.isEmpty())
            return;
        for (auto it = list.begin(); it != list.end();) {
            if (underAny(it.key().path(), m_listUnreadable))
                it = list.erase(it);
            else
                ++it;
        }
    }

    void File_Seen(Recorded& rec, const QString& name, const QString& path, qint64 time)
    {
        ++m_nSeen;
        auto stored = rec.files.find(name);
        if (stored == rec.files.end()) {
            addChange(m_result.m_map_AddFiles, path);
            return;
        }
        const FileMark mark = stored.value();
        rec.files.erase(stored);
        if (mark.edit == 1)
            return; // a local edit is already pending
        if (mark.modified < 1) {
            qCDebug(lcWatch) << "12.22 filepath last_modify_time  <=  0 filePath:" << path
                             << "    time:" << mark.modified;
            return;
        }
        if (time != qint64(mark.modified))
            addChange(m_result.m_map_EditFiles, path);
    }

    void Dir_Seen(Recorded& rec, const QString& name, const QString& path)
    {
        ++m_nSeen;
        if (!rec.folders.remove(name))
            addChange(m_result.m_map_AddDirs, path);
    }

    void Walk_Dir(int dfd, const QString& dirPath)
    {
        // This folder's records leave the table: what is left of them once
        // the folder has been compared is missing on disk.
        Recorded rec = m_records.take(dirPath);
        DIR* d = ::fdopendir(dfd);
        if (!d) {
            ::close(dfd);
            m_listUnreadable.append(dirPath);
            Leftovers(dirPath, rec);
            return;
        }
        struct SubDir
        {
            QByteArray raw;
            QString name;
        };
        QVector<SubDir> subdirs;
        const QString prefix = dirPath + QLatin1Char('/');
        int listError = 0;
        for (;;) {
            errno = 0;
            struct dirent* de = ::readdir(d);
            if (!de) {
                listError = errno;
                break;
            }
            const char* raw = de->d_name;
            if (TreeScanner::skipsEntry(de))
                continue; // the watcher's rules: no hidden names, links or special files
            const QString name = QString::fromUtf8(raw);
            const QString path = prefix + name;
            struct statx sx;
            if (::statx(::dirfd(d), raw, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MODE | STATX_MTIME,
                        &sx)
                != 0) {
                if (errno != ENOENT)
                    m_listUnreadable.append(path); // cannot look at it now: nothing known of it
                continue;                          // vanished since the listing
            }
            const mode_t mode = sx.stx_mode;
            if (S_ISLNK(mode) || !(S_ISDIR(mode) || S_ISREG(mode)))
                continue;
            if (TreeScanner::isShortcutPath(path)) {
                // A shortcut is a file that is never taken in nor compared.
                ++m_nSeen;
                rec.files.remove(name);
                continue;
            }
            if (S_ISDIR(mode))
                subdirs.append({ QByteArray(raw), name });
            else
                File_Seen(rec, name, path, sx.stx_mtime.tv_sec);
        }
        if (listError != 0)
            m_listUnreadable.append(dirPath); // the listing broke off: the rest is not known
        const int parentFd = ::dirfd(d);
        for (const SubDir& sd : qAsConst(subdirs)) {
            const QString path = prefix + sd.name;
            const int cfd = ::openat(parentFd, sd.raw.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (cfd < 0) {
                if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
                    continue; // gone or replaced meanwhile
                Dir_Seen(rec, sd.name, path);
                m_listUnreadable.append(path);
                continue;
            }
            Dir_Seen(rec, sd.name, path);
            Walk_Dir(cfd, path);
        }
        ::closedir(d);
        Leftovers(dirPath, rec);
    }

    CheckFile_Result& m_result;
    QHash<QString, Recorded> m_records; // folder path -> its records not yet compared
    QStringList m_listUnreadable;       // folders (and entries) nothing is known below
    bool m_bHasRecords = false;
    int m_nSeen = 0;                    // folders and files met on disk
};

} // namespace

MyThreadCheckFile::MyThreadCheckFile(std::shared_ptr<CheckFileBoard> board, const ZelSettings& settings,
                                     QObject* parent)
    : QObject(parent)
    , m_pBoard(std::move(board))
    , m_settings(settings)
{
}

void MyThreadCheckFile::Split_Dir_And_Name(const QString& path, QString& dir, QString& name)
{
    ChangeClassifier::splitDirAndName(path, dir, name);
}

void MyThreadCheckFile::slot_CheckFile(QString key)
{
    m_listQueue.append(key);
    if (m_bBusy)
        return;
    m_bBusy = true;
    Check_Next();
    m_bBusy = false;
}

void MyThreadCheckFile::Check_Next()
{
    // Iterative, so a long queue never deepens the stack.
    bool checked = false;
    while (!m_listQueue.isEmpty()) {
        const QString key = m_listQueue.takeFirst();
        CheckFile_Info info;
        if (!Take_Request(key, info)) {
            qCDebug(lcWatch) << "12.21 这应该是不可能的 key:" << key;
            continue;
        }
        const bool whole = Check_Space(key, info);
        checked = true;
        // Asked for again, or waiting for its folder: the request is needed
        // once more. Otherwise it goes with this check.
        if (whole && (m_listQueue.contains(key) || m_setWaiting.contains(key)))
            m_mapHeld.insert(key, info);
    }
    if (checked)
        Release_Memory();
}

bool MyThreadCheckFile::Take_Request(const QString& key, CheckFile_Info& info)
{
    if (m_pBoard->TakeInfo(key, info)) {
        m_mapHeld.remove(key); // a newer request replaces the one kept
        return true;
    }
    auto held = m_mapHeld.find(key);
    if (held == m_mapHeld.end())
        return false;
    info = held.value();
    m_mapHeld.erase(held);
    return true;
}

bool MyThreadCheckFile::Check_Space(const QString& key, CheckFile_Info& info)
{
    QString root = info.m_strRootPath;
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    // The request is used up while it is compared, unless it will be
    // needed again: asked for once more, or (by the look of the root) the
    // check will wait for its folder.
    const bool consume = !m_listQueue.contains(key) && !root.isEmpty() && Root_Shows_Entries(root);
    CheckFile_Result result;
    {
        FolderComparison cmp(info, consume, result);
        if (root.isEmpty() || !cmp.Walk(root)) {
            qCDebug(lcWatch) << "12.22 出现错误，根目录不存在   :" << info.m_strRootPath;
            if (cmp.HasRecords() && !root.isEmpty())
                Wait_For_Root(key, root, consume);
            return !consume;
        }
        if (cmp.HasRecords() && cmp.EntriesSeen() == 0) {
            // Everything gone at once is far likelier a disk that is not
            // there than a user who emptied the folder: nothing is reported
            // deleted.
            qCDebug(lcWatch) << "12.22 根目录为空, 而记录中有文件, 暂不检查:" << root;
            Wait_For_Root(key, root, consume);
            return !consume;
        }
        cmp.Finish_Deleted();
    }
    m_setToldMissing.remove(key);
    result.m_strUserNum = info.m_strUserNum;
    result.m_strGroupNum = info.m_strGroupNum;
    result.m_strRootPath = info.m_strRootPath;
    const int found = result.m_map_AddDirs.size() + result.m_map_AddFiles.size() + result.m_map_EditFiles.size()
                      + result.m_map_DeleteDirs.size() + result.m_map_DeleteFiles.size();
    m_pBoard->SetResult(key, std::move(result));
    qCDebug(lcWatch).noquote() << QStringLiteral("离线检查完成: %1, %2 项").arg(key).arg(found);
    emit sig_CheckFile_Complete(key);
    return !consume;
}

bool MyThreadCheckFile::Root_Shows_Entries(const QString& root)
{
    DIR* d = ::opendir(QFile::encodeName(root).constData());
    if (!d)
        return false;
    bool shows = false;
    while (struct dirent* de = ::readdir(d)) {
        if (de->d_name[0] == '.')
            continue;
        if (de->d_type == DT_DIR || de->d_type == DT_REG || de->d_type == DT_UNKNOWN) {
            shows = true;
            break;
        }
    }
    ::closedir(d);
    return shows;
}

void MyThreadCheckFile::Wait_For_Root(const QString& key, const QString& root, bool requestUsed)
{
    if (!m_setToldMissing.contains(key)) {
        m_setToldMissing.insert(key);
        emit sig_CloudFolderUnavailable(key, root);
    }
    if (requestUsed) {
        // The root emptied while it was compared and the request is gone:
        // the next request of the engine checks it again.
        qCDebug(lcWatch) << "12.22 根目录在检查中变空, 等待下次请求:" << key;
        return;
    }
    if (m_setWaiting.contains(key))
        return;
    m_setWaiting.insert(key);
    QTimer::singleShot(m_settings.value(ZelKeys::CheckRootWaitMs), this, [this, key]() {
        m_setWaiting.remove(key);
        slot_CheckFile(key);
    });
}

void MyThreadCheckFile::Release_Memory()
{
    // A check of a large space allocates and frees much; the allocator
    // keeps freed pages unless asked to hand them back.
    FreedMemory::giveBack();
}
