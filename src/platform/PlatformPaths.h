#pragma once
// Where the client keeps things on this system.

#include <QString>

class PlatformPaths
{
public:
    // The user's Documents folder (setting "documents_dir", else the desktop's
    // documents location, else $HOME/Documents).
    static QString documentsFolder();

    // Folder of the installed programs (setting "program_dir", else the folder
    // of the running executable). ZelSync and ZelUpdate live here.
    static QString programFolder();

    // Writable per-user data folder (setting "data_dir", else
    // $XDG_DATA_HOME/ZelSync). It takes the place of the writable program
    // folder: the log, the group databases, the updater's scratch folder and
    // "res/tempNetCloudPath.txt" live here. Created with mode 0700.
    static QString dataFolder();

    // Creates a folder (and its parents) and restricts it to the owner.
    static bool makePrivateDir(const QString& path);
};
