/*
 * Hashes a local file and looks for that digest among the contents known for it, reading the file
 * only when at least one known content carries a digest.
 */
#include "sync/common/LocalContentMatch.h"

#include "core/ZelFileUtil.h"

bool LocalContentMatch::LocalFileDigest(const QString& path, qint64 size, QString& digest, QFileInfo& info)
{
    info = QFileInfo(path);
    // A negative size switches the size test off; a wrong size is noticed here, before anything is
    // hashed.
    if (!info.isFile() || info.isSymLink() || (size >= 0 && info.size() != size))
        return false;
    return Get_File_Md5(path, info.size(), digest) == FileMd5_Ok;
}

bool LocalContentMatch::Find(const QString& path, const QList<ServiceContent>& known, ServiceContent& match,
                             QString& digest, QFileInfo& info)
{
    bool wanted = false;
    for (const ServiceContent& c : known)
        wanted = wanted || !c.digest.isEmpty();
    // Nothing to compare with: the file is not read.
    if (!wanted || !LocalFileDigest(path, -1, digest, info))
        return false;
    for (const ServiceContent& c : known) {
        if (!c.digest.isEmpty() && c.digest == digest) {
            match = c;
            return true;
        }
    }
    return false;
}
