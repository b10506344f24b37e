#pragma once
// A folder of files served as the client's program package: every file below
// the folder is put into DevProgramFiles under its relative path (served at
// /download/client/<path>) and listed with its digest, size and address;
// every subfolder is listed as a folder entry (size 0).

#include "DevModel.h"

#include <QList>
#include <QString>

class DevPackageFolder
{
public:
    // The package entries ("/"-separated paths beginning with "/"), folders
    // first; false with a message when the folder cannot be read.
    static bool load(const QString& folder, const QString& baseUrl, QList<DevPackageFile>* package,
                     QString* error = nullptr);
};
