/*
 * Supplies a thread whose run does nothing but emit CopyFilesFinish, plus helpers that pick an
 * icon by file suffix, draw a random number and hand an icon path to ShortcutFile.
 * Suffix_Icon_Path builds on the program folder read once at construction. Random_Id shares its
 * seed counter between calls, and the counter is atomic so that concurrent callers draw different
 * multipliers.
 */
#include "watch/MythreadCreateFiles.h"
#include "core/ZelLog.h"

#include "platform/PlatformPaths.h"
#include "platform/ShortcutFile.h"

#include <QDebug>
#include <QRandomGenerator>

#include <atomic>
#include <ctime>

namespace {
// Counter of the reseeds of Random_Id; the first seed uses 2.
std::atomic<int> s_nSeedCounter{1};
} // namespace

MythreadCreateFiles::MythreadCreateFiles(QString text1, QString text2, QObject* parent)
    : QThread(parent), m_strText1(text1), m_strText2(text2), m_strAppDir(PlatformPaths::programFolder())
{
}

MythreadCreateFiles::~MythreadCreateFiles()
{
    // Destroying a QThread that still runs is fatal, so this blocks until run() has returned.
    wait();
}

void MythreadCreateFiles::run()
{
    emit CopyFilesFinish();
}

QString MythreadCreateFiles::Suffix_Icon_Path(const QString& fileName) const
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // Without a dot the whole name counts as the suffix: "report" gets the unknown icon, "doc" the
    // doc one.
    const QString suffix = dot >= 0 ? fileName.mid(dot + 1) : fileName;
    QString icon;
    if (suffix == QLatin1String("doc") || suffix == QLatin1String("docx"))
        icon = QStringLiteral("system_icon_doc.ico");
    else if (suffix == QLatin1String("ppt") || suffix == QLatin1String("pptx"))
        icon = QStringLiteral("system_icon_ppt.ico");
    else if (suffix == QLatin1String("rar"))
        icon = QStringLiteral("system_icon_rar.ico");
    else if (suffix == QLatin1String("txt"))
        icon = QStringLiteral("system_icon_txt.ico");
    else if (suffix == QLatin1String("xls") || suffix == QLatin1String("xlsx"))
        icon = QStringLiteral("system_icon_xlc.ico");
    else
        icon = QStringLiteral("system_icon_unknown.ico");
    return QStringLiteral("%1/res/icon/%2").arg(m_strAppDir, icon);
}

QString MythreadCreateFiles::Unused_Text(const QString& a, const QString& b)
{
    Q_UNUSED(a);
    Q_UNUSED(b);
    qCDebug(lcWatch) << "3.29 enter here wrong";
    return QString();
}

int Random_Id()
{
    int r[3];
    for (int& v : r) {
        const int n = ++s_nSeedCounter;
        QRandomGenerator gen(quint32(std::time(nullptr)) * quint32(n));
        // Clearing the top bit keeps the value, and so its remainder below, non-negative.
        v = int(gen.generate() & 0x7fffffffU);
    }
    // Each draw fills three decimal digits: 12, 345 and 6 give 12345006. The largest result,
    // 999999999, fits an int.
    return (r[0] % 1000) * 1000000 + (r[1] % 1000) * 1000 + (r[2] % 1000);
}

bool Set_Shortcut_Icon(const QString& shortcutPath, const QString& iconPath)
{
    if (shortcutPath.isEmpty() || iconPath.isEmpty())
        return false;
    return ShortcutFile::setIcon(shortcutPath, iconPath);
}
