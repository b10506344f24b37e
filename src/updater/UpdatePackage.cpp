/*
 * Works without state: decode unpacks the reply's text, serviceList turns it into a map of paths
 * that have passed localPath, localList builds the same kind of map from the disk, and
 * downloadList returns the difference. The two maps meet by key, so a path must be spelled
 * identically in both, cleaned and below the same root. fileDigest and splitFilePath also serve
 * the later steps of an update.
 */
#include "UpdatePackage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>

#include "UpdaterLog.h"
#include "core/ZelFileUtil.h"

bool UpdatePackage::decode(const QString& packageText, QJsonObject* package)
{
    QByteArray bytes = packageText.toUtf8();
    for (int i = 0; i < 3; ++i) {
        // Decoding is strict: a character outside the alphabet, even a line break, ends it. Empty
        // text passes all three rounds and is then refused as JSON.
        const QByteArray::FromBase64Result r
            = QByteArray::fromBase64Encoding(bytes, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!r)
            return false;
        bytes = r.decoded;
    }
    // The parser takes bytes after the object for an error, so everything from the first NUL on is
    // cut.
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    *package = doc.object();
    return true;
}

// Example: "\lib\a.so" under "/opt/zel/" becomes "/lib/a.so" and then "/opt/zel/lib/a.so".
// fullPath is written only on success.
bool UpdatePackage::localPath(const QString& filePath, const QString& programFolder, QString* fullPath)
{
    QString rel = filePath;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (rel.contains(QChar(0)))
        return false;
    // "C:/..." and "//host/..." name places outside the program folder.
    static const QRegularExpression drive(QStringLiteral("^/*[A-Za-z]:"));
    if (drive.match(rel).hasMatch() || rel.startsWith(QLatin1String("//")))
        return false;
    // This has to come before cleanPath, which would resolve "/a/../b" to "/b" unnoticed. Whole
    // parts are compared, so "a..b" is allowed.
    for (const QString& part : rel.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return false;
    }
    // The added "/" lets "lib/a.so" and "/lib/a.so" give the same path; "", "/" and "." all end as
    // "/" and are refused.
    rel = QDir::cleanPath(QLatin1Char('/') + rel);
    if (rel == QLatin1String("/"))
        return false;
    const QString root = QDir::cleanPath(programFolder);
    const QString full = QDir::cleanPath(root + rel);
    // The "/" in the comparison keeps "/opt/zel2" from passing as inside "/opt/zel".
    if (!full.startsWith(root + QLatin1Char('/')))
        return false;
    *fullPath = full;
    return true;
}

bool UpdatePackage::isExcluded(const QString& fullPath)
{
    return fullPath.endsWith(QLatin1String("qlog.txt")) || fullPath.endsWith(QLatin1String("ZelUpdate"));
}

bool UpdatePackage::serviceList(const QJsonObject& package, const QString& programFolder, UpdateFileMap* list)
{
    list->clear();
    const QJsonValue array = package.value(QStringLiteral("client_package"));
    if (!array.isArray())
        return false;
    for (const QJsonValue& value : array.toArray()) {
        const QJsonObject o = value.toObject();
        const QString listed = o.value(QStringLiteral("file_path")).toString();
        UpdateFileEntry e;
        if (!localPath(listed, programFolder, &e.m_strPath)) {
            qCDebug(lcUpdater) << "refused file_path outside the program folder:" << listed;
            continue;
        }
        e.m_strMd5 = o.value(QStringLiteral("file_md5")).toString();
        e.m_strDownload = o.value(QStringLiteral("file_download")).toString();
        e.m_nSize = qint64(o.value(QStringLiteral("file_size")).toDouble());
        e.m_nKind = UpdateFileEntry::kindOfSize(e.m_nSize);
        // Such an entry stays in the list all the same; downloadList passes over it because it
        // takes entries of kind File only.
        if (e.m_nKind == UpdateFileEntry::Invalid)
            qCDebug(lcUpdater) << "negative file_size:" << listed << e.m_nSize;
        if (isExcluded(e.m_strPath))
            continue;
        list->insert(e.m_strPath, e);
    }
    return true;
}

QString UpdatePackage::fileDigest(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QString();
    const qint64 before = info.size();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const qint64 after = file.size();
    if (before != after) {
        qCDebug(lcUpdater) << "size changed while opening:" << path << before << after;
        return QString();
    }
    return Get_Parts_Md5(file);
}

UpdateFileMap UpdatePackage::localList(const QString& programFolder, const QStringList& knownFiles)
{
    QElapsedTimer timer;
    timer.start();
    UpdateFileMap list;
    const QString root = QDir::cleanPath(programFolder);
    for (const QString& known : knownFiles) {
        // Plain joining: a known path must begin with "/" and be clean already, or its key will
        // not match the one from localPath.
        const QString full = root + known;
        const QFileInfo info(full);
        if (!info.exists()) {
            qCDebug(lcUpdater) << "known file missing:" << full;
            continue;
        }
        UpdateFileEntry e;
        e.m_strPath = full;
        // An unreadable file keeps its entry with an empty digest, which differs from a non-empty
        // listed one, so the file is downloaded.
        e.m_strMd5 = fileDigest(full);
        e.m_nSize = info.size();
        e.m_nKind = UpdateFileEntry::kindOfSize(e.m_nSize);
        list.insert(full, e);
    }
    qCDebug(lcUpdater) << "local digests took" << timer.elapsed() << "ms";
    return list;
}

UpdateFileMap UpdatePackage::downloadList(const UpdateFileMap& serviceList, const UpdateFileMap& localList)
{
    UpdateFileMap list;
    for (auto it = serviceList.constBegin(); it != serviceList.constEnd(); ++it) {
        if (it->m_nKind != UpdateFileEntry::File)
            continue;
        const auto local = localList.constFind(it.key());
        if (local != localList.constEnd() && local->m_strMd5 == it->m_strMd5)
            continue;
        list.insert(it.key(), *it);
    }
    return list;
}

bool UpdatePackage::splitFilePath(const QString& path, QString* folder, QString* name)
{
    const int i = path.lastIndexOf(QLatin1Char('/'));
    // Covers both -1 (no "/") and 0 (as in "/a.so") and leaves the outputs untouched.
    if (i <= 0)
        return false;
    *folder = path.left(i);
    *name = path.mid(i + 1);
    return true;
}
