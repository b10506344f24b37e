/*
 * Supports the folder-watching tests on both sides of a comparison. One half turns events, given
 * directly or caught by a signal spy, into short texts relative to a root, so that a test can
 * compare plain string lists. The other half makes the input: pictures parsed from a one-line
 * description without touching the disk, or real files, folders and modification times. A small
 * guard object lowers the process's open-file limit while it lives and puts the old soft limit
 * back when it is destroyed.
 */
#include "WatchTestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace WatchTestUtil {

static QString rel(const QString& p, const QString& root)
{
    // The slash is part of the test, so with root "/r" the path "/r/a" becomes "a" while "/rx/a"
    // stays whole.
    if (p.startsWith(root + QLatin1Char('/')))
        return p.mid(root.size() + 1);
    if (p == root)
        return QStringLiteral("<root>");
    // A path outside the root is shown in full, which makes a stray event stand out in a failed
    // comparison.
    return p;
}

QString eventText(int type, int change, const QString& oldPath, const QString& path, const QString& root)
{
    const QString k = type == FileObject_Dir ? QStringLiteral("d") : QStringLiteral("f");
    switch (change) {
    case FileChange_Add: return QStringLiteral("+") + k + QLatin1Char(' ') + rel(path, root);
    case FileChange_Delete: return QStringLiteral("-") + k + QLatin1Char(' ') + rel(path, root);
    case FileChange_Move:
        return QStringLiteral("m") + k + QLatin1Char(' ') + rel(oldPath, root) + QLatin1Char('>') + rel(path, root);
    case FileChange_Rename:
        return QStringLiteral("r") + k + QLatin1Char(' ') + rel(oldPath, root) + QLatin1Char('>') + rel(path, root);
    case FileChange_Edit: return QStringLiteral("e") + k + QLatin1Char(' ') + rel(path, root);
    // An unknown change still yields a text, so the comparison fails with the raw numbers in view
    // instead of losing the event.
    default: return QStringLiteral("?%1%2 %3").arg(type).arg(change).arg(path);
    }
}

QString eventText(const WatchEvent& e, const QString& root)
{
    return eventText(e.m_type, e.m_change, e.m_strOldPath, e.m_strPath, root);
}

QStringList eventTexts(const QSignalSpy& spy, const QString& root)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << eventText(args.at(0).value<FileObjectType>(), args.at(1).value<FileChangeType>(),
                         args.at(2).toString(), args.at(3).toString(), root);
    return out;
}

WatchSnapshot picture(const QString& root, const QString& description)
{
    WatchSnapshot s;
    s.m_strRoot = root;
    const QStringList items = description.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& item : items) {
        const bool dir = item.startsWith(QLatin1String("d:"));
        QString rest = item.mid(2);
        WatchEntry e;
        e.m_nDev = 1;
        // Cuts one mark and its number out of rest, wherever it stands, and hands the number back.
        // For "b#3@5~7^9", taking "#" gives 3 and leaves "b@5~7^9"; once all four marks are taken
        // only the path "b" remains. Paths in a description therefore cannot contain these marks
        // or spaces.
        auto take = [&rest](QChar mark, qint64& value) {
            const int i = rest.indexOf(mark);
            if (i < 0)
                return false;
            int j = i + 1;
            while (j < rest.size() && (rest.at(j).isDigit() || rest.at(j) == QLatin1Char('-')))
                ++j;
            value = rest.mid(i + 1, j - i - 1).toLongLong();
            rest.remove(i, j - i);
            return true;
        };
        qint64 v = 0;
        if (take(QLatin1Char('#'), v)) {
            e.m_nIno = quint64(v);
            e.m_bHasIdentity = true;
        }
        // The flag is set apart from the value, so "@0" is a known time of 0 and differs from a
        // missing "@".
        if (take(QLatin1Char('@'), v)) {
            e.m_nTime = v;
            e.m_bHasTime = true;
        }
        if (take(QLatin1Char('~'), v))
            e.m_nSize = v;
        if (take(QLatin1Char('^'), v))
            e.m_nBirthNs = v;
        const QString path = root + QLatin1Char('/') + rest;
        if (dir)
            s.m_dirs.insert(path, e);
        else
            s.m_files.insert(path, e);
    }
    return s;
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(content) == content.size();
}

bool makeDir(const QString& path)
{
    return QDir().mkpath(path);
}

bool setMtime(const QString& path, qint64 secs)
{
    struct utimbuf t;
    t.actime = time_t(secs);
    t.modtime = time_t(secs);
    return ::utime(QFile::encodeName(path).constData(), &t) == 0;
}

OneMoreFdOnly::OneMoreFdOnly()
{
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return;
    m_oldSoft = rl.rlim_cur;
    // open returns the lowest free descriptor, so a and b are the two lowest free ones. With a = 5
    // and b = 6 the limit becomes 6, which permits descriptors 0 to 5 and leaves just 5 to be
    // opened.
    const int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (a < 0 || b < 0)
        return;
    ::close(a);
    ::close(b);
    rl.rlim_cur = rlim_t(b); // only descriptor a (< b) is still free
    m_ok = ::setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

OneMoreFdOnly::~OneMoreFdOnly()
{
    // The limits are read again so that the hard limit is passed back unchanged; only the soft one
    // is replaced.
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        rl.rlim_cur = rlim_t(m_oldSoft);
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
}

} // namespace WatchTestUtil
