#pragma once
// The sample data of the sharing window and the local folder chooser, which
// work on local folders only: the sample folder (setting "sample_folder",
// by default the user's Documents folder), and the sample names.

#include <QString>

class ShareSamples
{
public:
    static QString Folder();
    static QString OwnerName();
    static QString FolderName();
};
