#include "watch/MyThreadCheckFile.h"
#include "core/ZelLog.h"

#include "core/CheckFileBoard.h"
#include "watch/ChangeClassifier.h"
#include "watch/TreeScanner.h"

#include <QDebug>
#include <QFileInfo>
#include <QTimer>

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
    if (!m_listQueue.isEmpty())
        Check_Next();
    else
        m_bBusy = false;
}

void MyThreadCheckFile::Check_Next()
{
    // Iterative, so a long queue never deepens the stack.
    while (!m_listQueue.isEmpty()) {
        m_strCurKey = m_listQueue.takeFirst();
        if (!m_pBoard->GetInfo(m_strCurKey, m_info)) {
            qCDebug(lcWatch) << "12.21 这应该是不可能的 key:" << m_strCurKey;
            continue;
        }
        Build_StoredPaths();
        Scan_Root();
    }
    Check_Continue();
}

void MyThreadCheckFile::Build_StoredPaths()
{
    m_map_StoredFiles.clear();
    m_map_StoredFolders.clear();
    m_set_StoredFilePaths.clear();
    m_set_StoredFolderPaths.clear();
    for (auto it = m_info.m_map_Files.constBegin(); it != m_info.m_map_Files.constEnd(); ++it) {
        const SyncFile_IdRow& row = it.value();
        auto folder = m_info.m_map_FolderPath.constFind(row.c_pid);
        if (folder == m_info.m_map_FolderPath.constEnd()) {
            qCDebug(lcWatch) << "12.22 出现错误  folderId 11 找不到 路径 :" << row.c_pid << "  " << row.c_name;
            continue;
        }
        const QString path = joinPath(m_info.m_strRootPath, folder.value(), row.c_name);
        m_map_StoredFiles.insert(path, row);
        m_set_StoredFilePaths.insert(path);
    }
    for (auto it = m_info.m_map_Folders.constBegin(); it != m_info.m_map_Folders.constEnd(); ++it) {
        const SyncFolder_IdRow& row = it.value();
        auto folder = m_info.m_map_FolderPath.constFind(row.c_pid);
        if (folder == m_info.m_map_FolderPath.constEnd()) {
            qCDebug(lcWatch) << "12.22 出现错误  folderId 22 找不到 路径 :" << row.c_pid;
            continue;
        }
        const QString path = joinPath(m_info.m_strRootPath, folder.value(), row.c_name);
        m_map_StoredFolders.insert(path, row);
        m_set_StoredFolderPaths.insert(path);
    }
}

void MyThreadCheckFile::Scan_Root()
{
    m_map_AddDirs.clear();
    m_map_AddFiles.clear();
    m_map_EditFiles.clear();
    m_set_SeenFiles.clear();
    m_set_SeenFolders.clear();
    m_listUnreadable.clear();

    QString root = m_info.m_strRootPath;
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    const QString key = m_info.m_strUserNum + m_info.m_strGroupNum;
    const bool hasRecords = !m_set_StoredFilePaths.isEmpty() || !m_set_StoredFolderPaths.isEmpty();
    WatchSnapshot tree;
    if (root.isEmpty() || !TreeScanner::scan(root, tree, nullptr, nullptr, &m_listUnreadable)) {
        qCDebug(lcWatch) << "12.22 出现错误，根目录不存在   :" << m_info.m_strRootPath;
        if (hasRecords && !root.isEmpty())
            Wait_For_Root(key, root);
        return;
    }
    if (hasRecords && tree.m_dirs.isEmpty() && tree.m_files.isEmpty()) {
        // Everything gone at once is far likelier a disk that is not there
        // than a user who emptied the folder: nothing is reported deleted.
        qCDebug(lcWatch) << "12.22 根目录为空, 而记录中有文件, 暂不检查:" << root;
        Wait_For_Root(key, root);
        return;
    }
    m_setToldMissing.remove(key);
    m_tree = std::move(tree);
    Scan_Dir(root);
    Find_Deleted();

    CheckFile_Result result;
    result.m_strUserNum = m_info.m_strUserNum;
    result.m_strGroupNum = m_info.m_strGroupNum;
    result.m_strRootPath = m_info.m_strRootPath;
    result.m_map_AddDirs = m_map_AddDirs;
    result.m_map_AddFiles = m_map_AddFiles;
    result.m_map_EditFiles = m_map_EditFiles;
    result.m_map_DeleteDirs = m_map_DeleteDirs;
    result.m_map_DeleteFiles = m_map_DeleteFiles;
    m_tree.clear();
    m_pBoard->SetResult(key, result);
    emit sig_CheckFile_Complete(key);
}

void MyThreadCheckFile::Scan_Dir(const QString& dir)
{
    Q_UNUSED(dir);
    // The picture holds every folder and file below the root (links never
    // followed, hidden entries not seen, ".lnk" paths as files).
    for (auto it = m_tree.m_dirs.constBegin(); it != m_tree.m_dirs.constEnd(); ++it) {
        const QString& path = it.key();
        m_set_SeenFolders.insert(path);
        if (!m_set_StoredFolderPaths.contains(path)) {
            QString parent, name;
            Split_Dir_And_Name(path, parent, name);
            m_map_AddDirs.insert(PathDepthKey(path), qMakePair(parent, name));
        }
    }
    for (auto it = m_tree.m_files.constBegin(); it != m_tree.m_files.constEnd(); ++it) {
        const QString& path = it.key();
        m_set_SeenFiles.insert(path);
        if (TreeScanner::isShortcutPath(path))
            continue;
        QString parent, name;
        Split_Dir_And_Name(path, parent, name);
        auto stored = m_map_StoredFiles.constFind(path);
        if (stored == m_map_StoredFiles.constEnd()) {
            m_map_AddFiles.insert(PathDepthKey(path), qMakePair(parent, name));
            continue;
        }
        const SyncFile_IdRow& row = stored.value();
        if (row.c_edit == 1)
            continue; // a local edit is already pending
        if (row.c_last_modify_time < 1) {
            qCDebug(lcWatch) << "12.22 filepath last_modify_time  <=  0 filePath:" << path << "    time:"
                     << row.c_last_modify_time;
            continue;
        }
        const WatchEntry& e = it.value();
        if (e.m_bHasTime && e.m_nTime != qint64(row.c_last_modify_time))
            m_map_EditFiles.insert(PathDepthKey(path), qMakePair(parent, name));
    }
}

void MyThreadCheckFile::Find_Deleted()
{
    m_map_DeleteDirs.clear();
    m_map_DeleteFiles.clear();
    // Nothing is known below a folder that could not be listed: none of it
    // is reported deleted.
    for (const QString& path : qAsConst(m_set_StoredFilePaths)) {
        if (m_set_SeenFiles.contains(path) || underAny(path, m_listUnreadable))
            continue;
        QString parent, name;
        Split_Dir_And_Name(path, parent, name);
        m_map_DeleteFiles.insert(PathDepthKey(path), qMakePair(parent, name));
    }
    for (const QString& path : qAsConst(m_set_StoredFolderPaths)) {
        if (m_set_SeenFolders.contains(path) || underAny(path, m_listUnreadable))
            continue;
        QString parent, name;
        Split_Dir_And_Name(path, parent, name);
        m_map_DeleteDirs.insert(PathDepthKey(path), qMakePair(parent, name));
    }
    // One entry per deleted subtree: its top folder. Paths are compared on
    // "/" boundaries ("/a/bc" is not inside "/a/b").
    QStringList tops;
    for (auto it = m_map_DeleteDirs.begin(); it != m_map_DeleteDirs.end();) {
        bool inside = false;
        for (const QString& t : qAsConst(tops))
            if (ChangeClassifier::liesUnder(it.key().path(), t)) {
                inside = true;
                break;
            }
        if (inside) {
            it = m_map_DeleteDirs.erase(it);
        } else {
            tops.append(it.key().path());
            ++it;
        }
    }
    for (auto it = m_map_DeleteFiles.begin(); it != m_map_DeleteFiles.end();) {
        bool inside = false;
        for (const QString& t : qAsConst(tops))
            if (ChangeClassifier::liesUnder(it.key().path(), t)) {
                inside = true;
                break;
            }
        if (inside)
            it = m_map_DeleteFiles.erase(it);
        else
            ++it;
    }
}

void MyThreadCheckFile::Wait_For_Root(const QString& key, const QString& root)
{
    if (!m_setToldMissing.contains(key)) {
        m_setToldMissing.insert(key);
        emit sig_CloudFolderUnavailable(key, root);
    }
    if (m_setWaiting.contains(key))
        return;
    m_setWaiting.insert(key);
    QTimer::singleShot(m_settings.value(ZelKeys::CheckRootWaitMs), this, [this, key]() {
        m_setWaiting.remove(key);
        slot_CheckFile(key);
    });
}

void MyThreadCheckFile::Check_Continue()
{
    if (!m_listQueue.isEmpty())
        Check_Next();
    else
        m_bBusy = false;
}
