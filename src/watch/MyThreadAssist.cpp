/*
 * Runs one background job per thread object; the mode number given at construction picks it in
 * run(). The jobs replace a placeholder by its real file, apply the folder selection, move the
 * personal folder, look for edits made while the client was closed, or record one reported change.
 * They reach the database through the shared context and answer with signals or log lines. The
 * selection and move jobs each raise a flag in the database object and give up when either flag is
 * already set. File records are written with the modification time and the MD5 of the content.
 */
#include "watch/MyThreadAssist.h"
#include "core/ZelLog.h"

#include "platform/FileMover.h"
#include "store/MyDatabase.h"
#include "watch/ChangeClassifier.h"
#include "watch/MythreadCreateFiles.h"
#include "watch/TreeScanner.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {
// Root "/data" and name "u1" give "/data/u1的Zel云盘".
QString cloudFolderOf(const QString& root, const QString& name)
{
    return QStringLiteral("%1/%2的Zel云盘").arg(root, name);
}

// An empty canonical path, which Qt returns for something that does not exist, counts as outside.
// The folder itself is not within itself either, so a caller that accepts it compares for equality
// as well.
bool within(const QString& canonical, const QString& canonicalFolder)
{
    return !canonical.isEmpty() && !canonicalFolder.isEmpty()
        && ChangeClassifier::liesUnder(canonical, canonicalFolder);
}

// lstat looks at the link and not at its target, so a link to a regular file is refused.
bool isRegularNoLink(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// A dangling link counts as existing here, while QFileInfo::exists would report it as missing.
bool existsNoFollow(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Removes a folder tree without following links; false when anything stayed.
bool removeTreeNoFollow(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // A link to a folder is no directory for lstat, so it ends here and only the link is removed,
    // not what it points to.
    if (!S_ISDIR(st.st_mode))
        return QFile::remove(path);
    bool ok = true;
    const QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                   | QDir::NoDotAndDotDot);
    // The recursive call stands before "&& ok", so the remaining entries are still removed after
    // one has failed.
    for (const QString& n : names)
        ok = removeTreeNoFollow(path + QLatin1Char('/') + n) && ok;
    return QDir().rmdir(path) && ok;
}

// A path built from names of the service stays inside the cloud folder:
// no "..", no "." and no empty component, and its existing part resolves
// inside the folder (a link inside cannot lead out).
bool safeUnder(const QString& path, const QString& folder)
{
    // cleanPath turns "/c/a/../b" into "/c/b", so any path it would change is refused rather than
    // repaired.
    if (QDir::cleanPath(path) != path || !ChangeClassifier::liesUnder(path, folder))
        return false;
    const QString canonFolder = QFileInfo(folder).canonicalFilePath();
    // The parent must exist already, because a missing one has an empty canonical path. Folders
    // therefore have to be created from the top down for their children to pass.
    const QString canonParent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    if (canonFolder.isEmpty() || canonParent.isEmpty())
        return false;
    return canonParent == canonFolder || ChangeClassifier::liesUnder(canonParent, canonFolder);
}
} // namespace

// This form carries a single path, which mode 0 takes as the placeholder to replace. Modes 1 and 3
// need only the names and the cloud folder derived from them.
MyThreadAssist::MyThreadAssist(const AssistContext& context, int mode, QString name, QString userNum,
                               int userGroupId, QString rootFolder, QString path, QObject* parent)
    : QThread(parent), m_context(context), m_nMode(mode), m_strPath(path), m_strName(name), m_strUserNum(userNum),
      m_nUserGroupId(userGroupId), m_strRootFolder(rootFolder), m_strCloudFolder(cloudFolderOf(rootFolder, name))
{
}

// This form carries the change record that mode 4 reads.
MyThreadAssist::MyThreadAssist(const AssistContext& context, int mode, QString name, QString userNum,
                               int userGroupId, QString rootFolder, FileChangeMes changeMes, QObject* parent)
    : QThread(parent), m_context(context), m_nMode(mode), m_strName(name), m_strUserNum(userNum), m_nUserGroupId(userGroupId),
      m_strRootFolder(rootFolder), m_strCloudFolder(cloudFolderOf(rootFolder, name)), m_FileChangeMes(changeMes)
{
}

// This form serves mode 2, which works on the folder pairs alone; names and cloud folder stay
// empty.
MyThreadAssist::MyThreadAssist(const AssistContext& context, int mode, QList<QPair<QString, QString>> moveDirs,
                               QObject* parent)
    : QThread(parent), m_context(context), m_nMode(mode)
{
    for (const auto& p : moveDirs)
        m_vecMoveDirs.append(p);
}

MyThreadAssist::~MyThreadAssist()
{
    // The object is deleted only after its thread has finished (finished()
    // -> deleteLater()); waiting here covers an early deletion.
    wait();
}

// Any other mode ends the thread without doing anything. The result of mode 0 is dropped here, so
// its outcome shows only on disk, in the database and in the log.
void MyThreadAssist::run()
{
    switch (m_nMode) {
    case 0: MaterializePlaceholder(m_strPath); break;
    case 1: DeleteFilesWithRetry(); break;
    case 2: MovePersonalFolder(); break;
    case 3: CheckClosedTimeChanges(); break;
    case 4: ProcessFileChanges(); break;
    default: break;
    }
}

// ---- placeholders ----------------------------------------------------------

QByteArray MyThreadAssist::EncodePlaceholder(const QString& realPath)
{
    // The path "/a" becomes "L2E=" and a newline. The bytes are in the local 8-bit encoding, which
    // the decoder has to share.
    return realPath.toLocal8Bit().toBase64() + '\n';
}

QString MyThreadAssist::DecodePlaceholder(const QByteArray& content)
{
    const QString text = QString::fromLatin1(content);
    // fromBase64 skips characters outside its alphabet by default, so the trailing newline does
    // not disturb the result. Whatever follows a NUL byte is cut off.
    QByteArray raw = QByteArray::fromBase64(text.toLocal8Bit());
    const int nul = raw.indexOf('\0');
    if (nul >= 0)
        raw.truncate(nul);
    return QString::fromLocal8Bit(raw);
}

QString MyThreadAssist::CreatePlaceholderFile(const QString& realPath)
{
    QString path;
    do {
        path = QStringLiteral("%1/%2.zelfile").arg(m_strPath).arg(Random_Id());
    } while (QFileInfo::exists(path));
    QFile f(path);
    // NewOnly makes the open fail if the name was taken after the check above, so an existing file
    // is not overwritten.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qCDebug(lcWatch) << "创建文件  文件已经存在你";
        return path;
    }
    f.write(EncodePlaceholder(realPath));
    return path;
}

// Copies the real file to the matching place in the cloud folder, then removes the shortcut and
// the placeholder. The placeholder goes last, so a refused or failed copy leaves it for another
// try. Once the copy stands the result is true, even if one of the deletions failed.
bool MyThreadAssist::MaterializePlaceholder(const QString& placeholder)
{
    qCDebug(lcWatch) << "placeholder:" << placeholder;
    // The path comes from another program start: only a placeholder file is
    // read and later deleted.
    if (!placeholder.endsWith(QLatin1String(".zelfile")) || !isRegularNoLink(placeholder)) {
        qCDebug(lcWatch) << "不是占位文件:" << placeholder;
        return false;
    }
    QByteArray content;
    {
        QFile f(placeholder);
        // A file above 64 KiB or one that cannot be opened leaves content empty; that decodes to
        // an empty path, which is refused below.
        if (f.open(QIODevice::ReadOnly) && f.size() <= 64 * 1024)
            content = f.readAll();
    }
    const QString realPath = DecodePlaceholder(content);
    qCDebug(lcWatch) << "content:" << content << "path:" << realPath;
    if (realPath.isEmpty() || !QFileInfo(realPath).isFile()) {
        qCDebug(lcWatch) << "不存在文件";
        return false;
    }
    const QString netFolder = m_context.netCloudFolder;
    // The folder stored in the database wins; the one built from root and name is the fallback.
    QString cloudFolder = m_context.db ? m_context.db->GetCloudFolder() : QString();
    if (cloudFolder.isEmpty())
        cloudFolder = m_strCloudFolder;
    qCDebug(lcWatch) << "存在文件";
    qCDebug(lcWatch) << "需要删除的文件1: " << placeholder;
    qCDebug(lcWatch) << "需要复制的文件: " << realPath;
    qCDebug(lcWatch) << "网盘地址: " << netFolder;
    qCDebug(lcWatch) << "个人盘地址: " << cloudFolder;

    // The real file must lie in the net-cloud folder and its place in the
    // cloud folder, both after resolving links and "..".
    const QString canonNet = QFileInfo(netFolder).canonicalFilePath();
    const QString canonCloud = QFileInfo(cloudFolder).canonicalFilePath();
    const QString canonSource = QFileInfo(realPath).canonicalFilePath();
    if (!within(canonSource, canonNet)) {
        qCDebug(lcWatch) << "拒绝复制: 文件不在网盘文件夹内" << realPath;
        return false;
    }
    // The tail keeps its leading slash: with "/net" and "/cloud", the source "/net/a/b.txt" gets
    // the place "/cloud/a/b.txt".
    const QString place = canonCloud + canonSource.mid(canonNet.size());
    const QString shortcut = place + QStringLiteral(".lnk");
    qCDebug(lcWatch) << "需要复制的路径: " << place;
    qCDebug(lcWatch) << "需要删除的文件2 :" << shortcut;
    // The place itself does not exist yet, so its parent is resolved instead. That parent has to
    // be there already, since no folder is created here; it may be the cloud folder itself, which
    // within() alone would refuse.
    const QString canonPlaceDir = QFileInfo(QFileInfo(place).absolutePath()).canonicalFilePath();
    if (canonCloud.isEmpty() || (canonPlaceDir != canonCloud && !within(canonPlaceDir, canonCloud))) {
        qCDebug(lcWatch) << "拒绝复制: 目标不在个人盘文件夹内" << place;
        return false;
    }

    // Without overwriting, a file already at the place ends the job and the placeholder stays.
    if (!Copy_File_To(canonSource, place, false))
        return false;
    const bool shortcutGone = isRegularNoLink(shortcut) && Delete_File(shortcut);
    RecordFile(place);
    QThread::msleep(100);
    const bool placeholderGone = Delete_File(placeholder);
    if (!placeholderGone)
        qCDebug(lcWatch) << "删除文件zelfile失败";
    if (!shortcutGone)
        qCDebug(lcWatch) << "删除文件lnk失败";
    return true;
}

// Backslashes in the destination are turned into slashes before any check, so the comparison with
// the source and the copy both use the converted path.
bool MyThreadAssist::Copy_File_To(const QString& source, const QString& dest, bool overwrite)
{
    QString d = dest;
    d.replace(QLatin1Char('\\'), QLatin1Char('/'));
    qCDebug(lcWatch) << d;
    if (source == d || !QFileInfo::exists(source))
        return false;
    if (existsNoFollow(d)) {
        if (!overwrite)
            return false;
        // Only a regular file is replaced; a link or a folder at the destination makes the copy
        // fail.
        if (!isRegularNoLink(d) || !QFile::remove(d))
            return false;
    }
    return FileMover::copyFileNoReplace(source, d);
}

bool MyThreadAssist::Delete_File(const QString& path)
{
    qCDebug(lcWatch) << "删除文件路径: " << path;
    return QFile::remove(path);
}

// Returns 32 lowercase hex digits, or an empty string when the file cannot be opened or read.
QString MyThreadAssist::GetFileMd5Hex(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        qCDebug(lcWatch) << "  不存在文件";
        return QString();
    }
    qCDebug(lcWatch) << "  存在文件";
    QCryptographicHash h(QCryptographicHash::Md5);
    if (!h.addData(&f))
        return QString();
    return QString::fromLatin1(h.result().toHex());
}

void MyThreadAssist::RecordFile(const QString& path)
{
    // A file that vanished before the job reached it is skipped without a record. The time is
    // stored in whole seconds.
    QFileInfo fi(path);
    if (!fi.exists())
        return;
    const qint64 secs = fi.lastModified().toSecsSinceEpoch();
    if (m_context.db)
        m_context.db->TreeFile_Stub(m_strUserNum, path, secs, GetFileMd5Hex(path));
}

// ---- the modes nothing in the client starts ---------------------------------

void MyThreadAssist::DeleteFilesWithRetry()
{
    MyDatabase* db = m_context.db;
    if (!db)
        return;
    // Only a running selection update is told to the user; a running folder move ends this job
    // silently.
    if (db->m_b_SelectionUpdating || db->m_b_FolderMovedByJob) {
        if (db->m_b_SelectionUpdating)
            emit ShowQMessageBox(QStringLiteral("更新同步进行中,请稍后再试"));
        return;
    }
    db->m_b_SelectionUpdating = true;
    QThread::msleep(ulong(m_context.settings.value(ZelKeys::AssistStartDelayMs)));

    // The personal space's folders by their state: deselected folders are
    // removed (links inside are removed, never followed), selected ones are
    // created when missing.
    const QString spaceKey = QStringLiteral("0");
    const QMap<QString, CloudFileInfo> folders = db->CloudFolders(spaceKey);
    QMap<PathDepthKey, QString> byPath; // relative path -> folder id, parents first
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
        QString rel = it.value().m_strParentPathNumber + QLatin1Char('/') + it.value().m_strName;
        // Parent "/" and name "a" join to "//a", which becomes "/a"; parent "/a" and name "b" need
        // no change.
        rel.replace(QLatin1String("//"), QLatin1String("/"));
        // The entry with id "0" gets no path, so it is neither deleted nor created.
        if (it.key() == QLatin1String("0"))
            continue;
        byPath.insert(PathDepthKey(rel), it.key());
    }
    for (auto it = byPath.constBegin(); it != byPath.constEnd(); ++it) {
        const QString path = m_strCloudFolder + it.key().path();
        // Children of a folder removed earlier in this loop also end here, because their parent no
        // longer resolves. If the cloud folder itself is missing, every entry is skipped.
        if (!safeUnder(path, m_strCloudFolder)) {
            qCDebug(lcWatch) << "文件夹名不可用,跳过:" << path;
            continue;
        }
        // State 2 removes the folder and state 1 creates it when missing; any other state leaves
        // the disk as it is.
        const int state = db->GetSyncFolderState(it.value(), spaceKey);
        if (state == 2) {
            if (!existsNoFollow(path))
                continue;
            // A partly removed tree counts as failed and goes to the list that is worked off
            // below.
            const bool ok = removeTreeNoFollow(path);
            qCDebug(lcWatch) << "delete dirpath real: " << path << " isSuccess: " << (ok ? "true" : "false");
            if (ok)
                db->AddDeletedDir(path);
            else
                m_vecFailedDirs.append(path);
        } else if (state == 1 && !QFileInfo(path).isDir()) {
            if (!QDir().mkpath(path)) {
                qCDebug(lcWatch) << "创建文件夹出错" << path;
                continue;
            }
            // The new folder's ids and name come from the cloud list, the path from the disk. The
            // record leaves by signal; this job does not write it to the database itself.
            CreateDir_SaveTSyncFolder rec;
            rec.m_strFolderId = it.value();
            rec.m_strParentId = folders.value(it.value()).m_strParentNumber;
            rec.m_strName = folders.value(it.value()).m_strName;
            rec.m_strDirPath = path;
            rec.m_strUserNum = m_strUserNum;
            rec.m_nGroupNum = m_nUserGroupId;
            emit sig_CreateNewDir_SaveSql(rec);
        }
    }
    // Failed deletions are tried again a bounded number of times.
    const int passes = m_context.settings.value(ZelKeys::AssistDeleteRetries);
    // An interruption is noticed between two passes, not inside one.
    for (int n = 1; n <= passes && !m_vecFailedDirs.isEmpty() && !isInterruptionRequested(); ++n) {
        qCDebug(lcWatch) << "第 " << n << " 次删除";
        // Running backwards keeps the indexes still to be visited valid when remove(i) shifts the
        // later entries down.
        for (int i = m_vecFailedDirs.size() - 1; i >= 0; --i) {
            // A folder that has disappeared in the meantime counts as done.
            if (!existsNoFollow(m_vecFailedDirs[i]) || removeTreeNoFollow(m_vecFailedDirs[i]))
                m_vecFailedDirs.remove(i);
        }
    }
    if (!m_vecFailedDirs.isEmpty())
        emit ShowQMessageBox(QStringLiteral("文件夹出错"));
    QThread::msleep(ulong(m_context.settings.value(ZelKeys::AssistSaveDelayMs)));
    // This goes out after the last single record and a pause, and the finish signal follows after
    // another one. Both are sent even when some folders could not be deleted.
    emit sig_CreateNewDir_SaveSql_All();
    QThread::msleep(ulong(m_context.settings.value(ZelKeys::AssistFinishDelayMs)));
    qCDebug(lcWatch) << "12.27 即将下载文件";
    emit UpdateSyncFileFinish();
}

void MyThreadAssist::MovePersonalFolder()
{
    MyDatabase* db = m_context.db;
    if (!db)
        return;
    // The refusal also sends the result signal with false, besides the message.
    if (db->m_b_SelectionUpdating || db->m_b_FolderMovedByJob) {
        emit ShowQMessageBox_ZelSetting(QStringLiteral("有更新可见或更新同步进行中,请稍后再试"));
        emit MoveZelPersonalDirSuccess(false);
        return;
    }
    db->m_b_FolderMovedByJob = true;
    // The stop request precedes the pause and the first move, and ListenAgain follows the last
    // move and a second pause. Changing this order would let the moves overlap with listening.
    emit StopListen();
    QThread::msleep(ulong(m_context.settings.value(ZelKeys::AssistStartDelayMs)));
    const int retryMs = m_context.settings.value(ZelKeys::AssistMoveRetryMs);
    bool first = true;
    for (const auto& pair : qAsConst(m_vecMoveDirs)) {
        qCDebug(lcWatch) << "preFolder: " << pair.first << " curFolder: " << pair.second;
        // Repeats one pair until it has moved, its source is gone or the thread is interrupted.
        // The interruption is checked only after a failed attempt, so a move under way is not cut
        // short.
        for (;;) {
            QString error;
            if (FileMover::movePath(pair.first, pair.second, &error))
                break;
            if (!existsNoFollow(pair.first)) {
                // Nothing left to move: waiting would never end.
                qCDebug(lcWatch) << "文件夹不存在,放弃移动" << pair.first << error;
                break;
            }
            qCDebug(lcWatch) << "文件夹存在" << error;
            if (isInterruptionRequested())
                return;
            QThread::msleep(ulong(retryMs));
        }
        // The result is signalled once, after the first pair; the remaining pairs are handled
        // without a signal of their own.
        if (first) {
            first = false;
            emit MoveZelPersonalDirSuccess(true);
        }
    }
    qCDebug(lcWatch) << "剪切完成";
    QThread::msleep(ulong(m_context.settings.value(ZelKeys::AssistStartDelayMs)));
    emit ListenAgain();
}

// Walks the files now on disk and compares them with their records, time first and content second.
// A recorded file that is gone from disk does not come up here.
void MyThreadAssist::CheckClosedTimeChanges()
{
    MyDatabase* db = m_context.db;
    if (!db)
        return;
    WatchSnapshot tree;
    if (!TreeScanner::scan(m_strCloudFolder, tree))
        return;
    for (auto it = tree.m_files.constBegin(); it != tree.m_files.constEnd(); ++it) {
        if (TreeScanner::isShortcutPath(it.key()))
            continue;
        bool found = false;
        const QPair<int, QString> rec = db->FindFileEntry(it.key(), found);
        // Files without a record, without a known time or with the recorded time are passed over,
        // which spares hashing them.
        if (!found || !it.value().m_bHasTime || it.value().m_nTime == rec.first)
            continue;
        const QString md5 = GetFileMd5Hex(it.key());
        // A file with a new time but the same content is not reported. Its record keeps the old
        // time, so the next check hashes it again.
        if (md5 == rec.second)
            continue;
        // The record is updated before the signal, so a receiver finds the new time and hash in
        // the database.
        db->TreeFile_Stub(m_strUserNum, it.key(), it.value().m_nTime, md5);
        emit CloseTime_FileHasChanged(it.key(), m_strUserNum);
    }
}

void MyThreadAssist::ProcessFileChanges()
{
    MyDatabase* db = m_context.db;
    if (!db)
        return;
    const FileChangeMes& c = m_FileChangeMes;
    if (c.m_FileType == FileObject_None || c.m_FileChangeType == FileChange_None) {
        qCDebug(lcWatch) << "出错: " << " m_FileType: " << c.m_FileType << "m_FileChangeType:  " << c.m_FileChangeType;
        return;
    }
    // Folder and name are joined again here; for an add or a delete only the new path is used.
    const QString path = c.m_strDirPath + QLatin1Char('/') + c.m_strName;
    const QString oldPath = c.m_strOldDirPath + QLatin1Char('/') + c.m_strOldName;
    if (c.m_FileType == FileObject_File) {
        switch (c.m_FileChangeType) {
        case FileChange_Add:
        case FileChange_Edit:
            qCDebug(lcWatch) << "file Change : " << path;
            RecordFile(path);
            break;
        case FileChange_Delete:
            qCDebug(lcWatch) << "file Change : " << path;
            db->FileChange_Stub(m_strUserNum, path);
            break;
        // Move and rename both land here: the old path is reported as changed, then the file is
        // recorded under its new path.
        default:
            qCDebug(lcWatch) << "file Rename delete : " << oldPath;
            db->FileChange_Stub(m_strUserNum, oldPath);
            qCDebug(lcWatch) << "file Rename add : " << path;
            RecordFile(path);
            break;
        }
        return;
    }
    switch (c.m_FileChangeType) {
    case FileChange_Add: {
        // A folder can arrive with content, so its whole tree is scanned and each folder and file
        // in it is handled as an addition.
        WatchSnapshot tree;
        TreeScanner::scan(path, tree);
        // With the cloud folder "/c", "/c/a/b" gives "/a/b". The cloud folder itself and anything
        // outside it give an empty string, which is logged and not stored.
        auto relOf = [this](const QString& p) {
            return ChangeClassifier::liesUnder(p, m_strCloudFolder) ? p.mid(m_strCloudFolder.size()) : QString();
        };
        if (relOf(path).isEmpty())
            qCDebug(lcWatch) << "出错" << path;
        else
            db->AddLocalFolderPath(relOf(path));
        for (auto it = tree.m_dirs.constBegin(); it != tree.m_dirs.constEnd(); ++it) {
            const QString rel = relOf(it.key());
            if (rel.isEmpty())
                qCDebug(lcWatch) << "出错" << it.key();
            else
                db->AddLocalFolderPath(rel);
        }
        for (auto it = tree.m_files.constBegin(); it != tree.m_files.constEnd(); ++it) {
            // Each file is hashed and recorded on this thread before its signal goes out, so a
            // large folder keeps the job busy for long.
            RecordFile(it.key());
            FileChangeMes added;
            QString dir, name;
            // "/c/a/f.txt" splits into "/c/a" and "f.txt", the same two parts that are joined at
            // the top of this method. The old folder and name stay empty for an addition.
            ChangeClassifier::splitDirAndName(it.key(), dir, name);
            added.setValue(FileObject_File, FileChange_Add, dir, name, QString(), QString());
            added.m_strUserNum = m_strUserNum;
            added.m_nGroupNum = m_nUserGroupId;
            emit FileChange(QVariant::fromValue(added));
        }
        break;
    }
    case FileChange_Delete:
        qCDebug(lcWatch) << "文件夹删除: " << path;
        break;
    case FileChange_Move:
    case FileChange_Rename:
        // One call with both paths covers a move and a rename alike; the folder's content is not
        // scanned.
        db->FolderRename_Stub(m_strUserNum, oldPath, path);
        break;
    // An edit reported for a folder ends up here too, and is only logged.
    default:
        qCDebug(lcWatch) << "不可能的事情发生了";
        break;
    }
}
