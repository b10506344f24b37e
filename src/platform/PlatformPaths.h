#pragma once
// Where the client keeps things on this system.

#include <QString>

class PlatformPaths
{
public:
    // The folders the process was told to use instead of the defaults below
    // (the settings "documents_dir", "program_dir" and "data_dir"), given once
    // at start by the program's entry point, or by a test; an empty one means
    // the default. Any thread.
    static void setDocumentsFolder(const QString& dir);
    static void setProgramFolder(const QString& dir);
    static void setDataFolder(const QString& dir);

    // The user's Documents folder (the one given, else the desktop's
    // documents location, else $HOME/Documents).
    static QString documentsFolder();

    // Folder of the installed programs (the one given, else the folder of
    // the running executable). ZelSync and ZelUpdate live here.
    static QString programFolder();

    // Writable per-user data folder (the one given, else
    // $XDG_DATA_HOME/ZelSync). It takes the place of the writable program
    // folder: the log, the group databases, the updater's scratch folder and
    // "res/tempNetCloudPath.txt" live here. Created with mode 0700.
    static QString dataFolder();

    // Creates a folder (and its parents) and restricts it to the owner.
    static bool makePrivateDir(const QString& path);
};
