#pragma once
// Program files the client downloads outside the REST frame: the updater
// (and any other file of the client's package) at /download/client/<name>.
// Tests put the bytes in and list the file in the version answer with
// DevProgramFiles::entry().

#include "DevModel.h"

#include <QByteArray>
#include <QString>

class DevHttp;

class DevProgramFiles
{
public:
    // Shared by every service of the process; tests reset it with clear().
    static void put(const QString& name, const QByteArray& bytes);
    static void clear();
    static bool get(const QString& name, QByteArray* bytes);
    // The package entry for a stored file: its path as listed, the part
    // digest and size of the bytes and the download address under baseUrl.
    static DevPackageFile entry(const QString& baseUrl, const QString& name, const QString& listedPath = QString());
};

void registerWindowRoutes(DevHttp& http, DevModel& model);
