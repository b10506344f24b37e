#pragma once
// The package of the client-information reply and its comparison with the
// local program files: decoding, the service list, the local list and the
// list of files to download.

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include "UpdateFileEntry.h"

using UpdateFileMap = QMap<QString, UpdateFileEntry>; // full local path -> entry

class UpdatePackage
{
public:
    // "client_package" of the reply: JSON text encoded in Base64 three times.
    // False when it does not decode to a JSON object.
    static bool decode(const QString& packageText, QJsonObject* package);

    // The entries of the package's "client_package" array, keyed by full
    // local path; a later entry replaces an earlier one of the same path.
    // Entries outside the program folder, the updater itself and the client's
    // log are left out. False when the package has no such array.
    static bool serviceList(const QJsonObject& package, const QString& programFolder, UpdateFileMap* list);

    // The full local path of a listed "file_path" ("\" or "/" separators,
    // beginning with one), kept inside the program folder: false for "..",
    // a drive or host prefix, NUL, or nothing left after normalising.
    static bool localPath(const QString& filePath, const QString& programFolder, QString* fullPath);

    // True for the updater's own program and the client's log file, which
    // are never replaced (matched at the end of the path, case-sensitively).
    static bool isExcluded(const QString& fullPath);

    // The known program files that exist, with their digests and sizes.
    static UpdateFileMap localList(const QString& programFolder, const QStringList& knownFiles);

    // The listed files whose digest differs from the local one (or that are
    // not known locally), in key order.
    static UpdateFileMap downloadList(const UpdateFileMap& serviceList, const UpdateFileMap& localList);

    // The part digest of a file (empty when it is missing, cannot be read, or
    // its size changes while it is opened).
    static QString fileDigest(const QString& path);

    // Folder and name of a path at its last "/"; false when there is none or
    // it is the first character.
    static bool splitFilePath(const QString& path, QString* folder, QString* name);
};
