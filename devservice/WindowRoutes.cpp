/*
 * Keeps program files as bytes in one map for the whole process and serves them by name over HTTP.
 * put() fills the map, the download route looks the file up anew on every request, and entry()
 * builds a listing whose address leads back to that route. The map has a single mutex, taken
 * before each access to it.
 */
#include "WindowRoutes.h"

#include "DevContent.h"
#include "DevHttp.h"

#include <QMap>
#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex& filesMutex()
{
    static QMutex m;
    return m;
}

QMap<QString, QByteArray>& files()
{
    static QMap<QString, QByteArray> f;
    return f;
}

} // namespace

void DevProgramFiles::put(const QString& name, const QByteArray& bytes)
{
    QMutexLocker lock(&filesMutex());
    files().insert(name, bytes);
}

void DevProgramFiles::clear()
{
    QMutexLocker lock(&filesMutex());
    files().clear();
}

bool DevProgramFiles::get(const QString& name, QByteArray* bytes)
{
    QMutexLocker lock(&filesMutex());
    const auto it = files().constFind(name);
    if (it == files().constEnd())
        return false;
    // Copied while the lock is held, since a later put() or clear() could invalidate the iterator.
    // A null pointer just asks whether the name is stored.
    if (bytes)
        *bytes = it.value();
    return true;
}

DevPackageFile DevProgramFiles::entry(const QString& baseUrl, const QString& name, const QString& listedPath)
{
    QByteArray bytes;
    get(name, &bytes);
    DevPackageFile f;
    // Only the listed path may differ; the address keeps name, the key the route looks up.
    f.path = listedPath.isEmpty() ? name : listedPath;
    f.md5 = DevContent::fromBytes(bytes).partsDigest();
    f.size = bytes.size();
    f.downloadUrl = baseUrl + QStringLiteral("/download/client/") + name;
    return f;
}

void registerWindowRoutes(DevHttp& http, DevModel& model)
{
    Q_UNUSED(model);
    // A name may carry folders ("platforms/libqxcb.so"); it is only a key of the stored files.
    http.route("GET", "/download/client/([A-Za-z0-9._+-]+(?:/[A-Za-z0-9._+-]+)*)", "client/download",
               [&http](const DevRequest& req, DevReply& rep) {
        QByteArray bytes;
        if (!DevProgramFiles::get(req.captures.value(0), &bytes))
            return rep.error(404, QStringLiteral("no such program file"));
        http.serveContent(req, rep, DevContent::fromBytes(bytes));
    });
}
