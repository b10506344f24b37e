/*
 * Maps file suffixes to pixmaps, filled from built-in images first and then, one suffix at a time,
 * from the desktop. Lookups and additions pass through EnsureSuffixIcons, which refuses to work
 * off the GUI thread and fills the table if that has not happened yet. A suffix without an entry
 * is shown with the ".unknow" picture.
 */
#include "ui/common/SuffixIconTable.h"

#include "core/ZelLog.h"
#include "resources/ZelResources.h"
#include "ui/common/SystemFileIcon.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QThread>

namespace {

const char* const kSuffixes[] = {
    ".webp", ".wki",  ".wma",  ".wmv",  ".7z",  ".acc", ".adt",    ".ai",   ".amr",  ".ape",  ".arj",  ".asf",
    ".asm",  ".avi",  ".bak",  ".bas",  ".bat", ".bmp", ".c",      ".cdr",  ".cmd",  ".com",  ".dat",  ".dll",
    ".doc",  ".docx", ".dxf",  ".eps",  ".exe", ".wps", ".xls",    ".xlsx", ".zip",  ".exif", ".flac", ".flv",
    ".for",  ".fpx",  ".gif",  ".gp",   ".gzip", ".hlp", ".html",  ".int",  ".ios-jx", ".ios", ".jar", ".jpeg",
    ".jpg",  ".lib",  ".lst",  ".mid",  ".mkv", ".mov", ".mp3",    ".mp4",  ".mpeg", ".msg",  ".obj",  ".pas",
    ".pcd",  ".pcx",  ".pdf",  ".png",  ".ppt", ".pptx", ".psd",   ".ra",   ".rar",  ".rm",   ".rmvb", ".svg",
    ".swf",  ".sys",  ".tar",  ".tex",  ".tga", ".tmp", ".txt",    ".ufo",  ".umd",  ".unknow", ".wave"};

// Also the sign that the table is filled: EnsureSuffixIcons looks for this key, so it must stay in
// kSuffixes, or the built-in icons would be loaded again on later calls and the fallback would be
// a null pixmap.
const QString kUnknown = QStringLiteral(".unknow");

QString iconResource(const QString& suffix)
{
    // mid(1) drops the dot: ".pdf" gives ":/Image/FileSuffixIcon/pdf.png".
    return QStringLiteral(":/Image/FileSuffixIcon/") + suffix.mid(1) + QStringLiteral(".png");
}

// Pixmaps exist only in a GUI application and on its thread.
bool onGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object the cast yields null, so the test ends before app->thread() is
    // reached.
    return qobject_cast<QGuiApplication*>(app) && QThread::currentThread() == app->thread();
}

} // namespace

SuffixIconTable::SuffixIconTable(QObject* parent) : QObject(parent)
{
    // Off the GUI thread the table is filled on first use.
    InitSuffixIcons();
}

void SuffixIconTable::InitSuffixIcons()
{
    if (!onGuiThread())
        return; // filled on first use on the GUI thread
    initZelResources();
    for (const char* suffix : kSuffixes) {
        const QString s = QString::fromLatin1(suffix);
        m_map_SuffixIcon.insert(s, QPixmap(iconResource(s)));
    }
}

bool SuffixIconTable::EnsureSuffixIcons()
{
    if (!onGuiThread())
        return false;
    if (!m_map_SuffixIcon.contains(kUnknown))
        InitSuffixIcons();
    return true;
}

QPixmap SuffixIconTable::GetSuffixIcon(const QString& fileName, bool& found)
{
    found = true;
    if (!EnsureSuffixIcons())
        return QPixmap();
    // Only the last dot counts: "a.tar.gz" is looked up as ".gz", not ".tar.gz".
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return m_map_SuffixIcon.value(kUnknown);
    const auto it = m_map_SuffixIcon.constFind(fileName.mid(dot));
    return it != m_map_SuffixIcon.constEnd() ? it.value() : m_map_SuffixIcon.value(kUnknown);
}

QPixmap SuffixIconTable::GetFileIcon(const QString& fileName)
{
    bool found = false;
    // GetSuffixIcon compares the suffix as given, so "A.PDF" finds the ".pdf" entry only after
    // lower-casing.
    return GetSuffixIcon(fileName.toLower(), found);
}

void SuffixIconTable::AddSuffixIcon(const QString& path, bool force)
{
    // The lambda copies path because it runs after the caller has gone on. With this as its
    // context, a call still queued when the table is destroyed is dropped.
    if (QThread::currentThread() != thread()) {
        // Pixmaps are made on the GUI thread; hand the path over and go on.
        QMetaObject::invokeMethod(this, [this, path, force] { AddSuffixIconNow(path, force); }, Qt::QueuedConnection);
        return;
    }
    AddSuffixIconNow(path, force);
}

void SuffixIconTable::AddSuffixIconNow(const QString& path, bool force)
{
    if (!EnsureSuffixIcons())
        return;
    // force skips the look at the disk, so the path need not exist; otherwise folders and missing
    // files are turned away.
    if (!force && !QFileInfo(path).isFile())
        return;
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        qCDebug(lcUiMain) << "警告 , 文件名出错2";
        return;
    }
    const QString suffix = path.mid(dot);
    // The desktop is asked at most once per suffix: built-in suffixes are already in the table,
    // and the fallback icon is stored below like a real one.
    if (m_map_SuffixIcon.contains(suffix))
        return;
    QPixmap icon;
    if (path.endsWith(QLatin1String(".tif"))) {
        icon = QPixmap(QStringLiteral(":/Image/FileSuffixIcon/unknow.png"));
    } else {
        QString clean = path;
        clean.replace(QStringLiteral("//"), QStringLiteral("/"));
        icon = SystemFileIcon::pixmapFor(clean, 64);
        if (icon.isNull()) // the desktop has no icon for this type
            icon = m_map_SuffixIcon.value(kUnknown);
    }
    m_map_SuffixIcon.insert(suffix, icon);
}
