/*
 * Moves a folder by a plain rename where possible and otherwise by copy, comparison, rename and
 * trash. Until the last rename the slow path writes only to a staging folder, so undoing a failure
 * means removing that folder and nothing else. The tree helpers work on lstat results, so links
 * are handled as links at each level. The fault switches are the only shared state; a move takes
 * one snapshot of them and uses it to its end.
 */
#include "platform/CloudFolderMove.h"

#include "core/ZelLog.h"
#include "platform/FileMover.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QMutex s_faultMutex;
CloudFolderMove::Faults s_faults;

// Hands out a copy, so the mutex is not held while a hook runs, and a hook may itself call
// setFaults without a deadlock.
CloudFolderMove::Faults currentFaults()
{
    QMutexLocker lock(&s_faultMutex);
    return s_faults;
}

bool lstatOf(const QString& path, struct stat* st)
{
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

QString linkTarget(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink(p.constData(), target.data(), size_t(target.size()));
    if (n < 0)
        return QString();
    // readlink adds no terminating zero and returns the number of bytes written, so the buffer is
    // cut to that count. An empty result stands for failure in copyItem.
    target.truncate(int(n));
    return QFile::decodeName(target);
}

// Every entry of a folder but "." and "..", hidden ones included, unsorted.
QStringList entriesOf(const QString& dir)
{
    // QDir::System brings in dangling links and special files. Without it they would be absent
    // from both lists in sameTree, and the comparison would not notice that they were left out of
    // the copy.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

// Recurses into folders and stops at the first failure, leaving the partial copy in place; move
// removes it through removeCopy.
bool copyItem(const QString& from, const QString& to, const CloudFolderMove::Faults& faults)
{
    struct stat st;
    if (!lstatOf(from, &st))
        return false;
    if (S_ISLNK(st.st_mode)) {
        const QString target = linkTarget(from);
        return !target.isEmpty()
               && ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(to).constData()) == 0;
    }
    if (S_ISREG(st.st_mode)) {
        if (faults.copyHook && !faults.copyHook(from))
            return false;
        return FileMover::copyFileNoReplace(from, to);
    }
    if (!S_ISDIR(st.st_mode))
        return false; // devices, sockets and pipes do not belong in the cloud folder
    // mkdir fails when something already has that name, so a copy is never merged into an existing
    // folder.
    if (::mkdir(QFile::encodeName(to).constData(), st.st_mode & 07777) != 0)
        return false;
    for (const QString& name : entriesOf(from)) {
        if (!copyItem(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name, faults))
            return false;
    }
    return true;
}

bool sameBytes(const QString& a, const QString& b)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    static const qint64 kChunk = 1 << 20;
    while (!fa.atEnd()) {
        const QByteArray x = fa.read(kChunk);
        const QByteArray y = fb.read(kChunk);
        // A failed read yields an empty block without reaching the end of the file. If both files
        // failed this way, the blocks would compare equal and the loop would not finish.
        if (x.isEmpty() && fa.error() != QFile::NoError)
            return false;
        if (x != y)
            return false;
    }
    return fb.atEnd();
}

// True when `copy` holds exactly what `orig` holds.
bool sameTree(const QString& orig, const QString& copy)
{
    struct stat a, b;
    // Only the kind of entry is compared, not permissions, owner or times.
    if (!lstatOf(orig, &a) || !lstatOf(copy, &b) || (a.st_mode & S_IFMT) != (b.st_mode & S_IFMT))
        return false;
    if (S_ISLNK(a.st_mode))
        return linkTarget(orig) == linkTarget(copy);
    if (S_ISREG(a.st_mode))
        return sameBytes(orig, copy);
    if (!S_ISDIR(a.st_mode))
        return false;
    // Both lists are sorted by name, so one comparison finds missing, extra and renamed entries
    // before the recursion starts.
    const QStringList names = entriesOf(orig);
    if (names != entriesOf(copy))
        return false;
    for (const QString& name : names) {
        if (!sameTree(orig + QLatin1Char('/') + name, copy + QLatin1Char('/') + name))
            return false;
    }
    return true;
}

// Removes a copy of ours; links inside it are removed, never followed.
void removeCopy(const QString& path)
{
    struct stat st;
    if (!lstatOf(path, &st))
        return;
    if (S_ISDIR(st.st_mode))
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// Stays in the target's parent so that the final step can be a rename within that folder. For
// /data/Cloud it yields /data/.Cloud.moving, then /data/.Cloud.moving1 and so on while the name is
// taken; lstat makes a dangling link count as taken too.
QString stagingPath(const QString& to)
{
    const QFileInfo info(to);
    QString base = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".moving");
    QString path = base;
    struct stat st;
    for (int n = 1; lstatOf(path, &st); ++n)
        path = base + QString::number(n);
    return path;
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

void CloudFolderMove::setFaults(const Faults& faults)
{
    QMutexLocker lock(&s_faultMutex);
    s_faults = faults;
}

CloudFolderMove::Outcome CloudFolderMove::move(const QString& from, const QString& to, QString* error)
{
    struct stat st;
    // A link that points to a folder is not accepted as the source, since lstat sees the link
    // itself.
    if (!lstatOf(from, &st) || !S_ISDIR(st.st_mode)) {
        setError(error, QStringLiteral("no folder at the source"));
        return SourceMissing;
    }
    if (lstatOf(to, &st)) {
        setError(error, QString::fromLocal8Bit(std::strerror(EEXIST)));
        return TargetExists;
    }
    const Faults faults = currentFaults();
    if (!faults.crossDevice) {
        const int err = FileMover::renameNoReplace(from, to);
        if (err == 0)
            return Moved;
        if (err == EEXIST || err == ENOTEMPTY) {
            setError(error, QString::fromLocal8Bit(std::strerror(err)));
            return TargetExists;
        }
        // EXDEV is the one error that leads on to the copy; any other would not be cured by
        // copying.
        if (err != EXDEV) {
            setError(error, QString::fromLocal8Bit(std::strerror(err)));
            return Failed;
        }
    }

    // Across file systems: copy beside the target, check, then put in place.
    const QString staging = stagingPath(to);
    qCDebug(lcPlatform) << "moving the cloud folder by a copy:" << from << "->" << to;
    if (!copyItem(from, staging, faults)) {
        removeCopy(staging);
        setError(error, QStringLiteral("the copy failed"));
        return Failed;
    }
    // Runs after the whole copy is done, so it also catches a source file whose content changed
    // after it was copied.
    if (!sameTree(from, staging)) {
        removeCopy(staging);
        setError(error, QStringLiteral("the copy differs from the folder"));
        return Failed;
    }
    // The target was free at the start, but a long copy leaves time for something to appear there,
    // so this rename must not replace either.
    const int err = FileMover::renameNoReplace(staging, to);
    if (err != 0) {
        removeCopy(staging);
        setError(error, QString::fromLocal8Bit(std::strerror(err)));
        return err == EEXIST || err == ENOTEMPTY ? TargetExists : Failed;
    }
    // The source goes to the trash, never deleted outright; what the trash
    // does not take stays where it was.
    if (!QFile::moveToTrash(from)) {
        qCWarning(lcPlatform) << "the old cloud folder could not be put into the trash; it stays at" << from;
        setError(error, QStringLiteral("the old folder could not be put into the trash"));
        return MovedSourceKept;
    }
    return Moved;
}
