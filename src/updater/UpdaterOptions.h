#pragma once
// What the updater's worker works with: the service, the folders, the files
// it knows and its time limits. fromSettings() reads them from the settings.

#include <QString>
#include <QStringList>

#include <functional>

struct UpdaterOptions
{
    bool m_bTest = false;            // ask the test service's address
    QString m_strApiBaseUrl;         // the service, no trailing "/"
    QString m_strTlsCaFile;          // extra certificate authorities (PEM) besides the system's
    QString m_strProgramFolder;      // the folder of the installed programs
    QString m_strScratchFolder;      // where downloads wait until all are checked
    QStringList m_listKnownFiles;    // program files, relative, each beginning with "/"
    int m_nStartDelayMs = 2000;      // the window starts the check this much after it is built
    int m_nRequestTimeoutMs = 30000; // the client-information request
    int m_nSettleMs = 100;           // a download's report is handled this much later

    // Replaces `to` by `from` in one step (rename over); the default is the
    // file system's rename. Tests put in one that fails.
    std::function<bool(const QString& from, const QString& to)> m_replaceFile;

    static UpdaterOptions fromSettings(bool isTest);

    // The program files of the Linux build that the updater compares
    // (setting "updater_known_files": paths separated by ":").
    static QStringList knownFiles();
    static QStringList defaultKnownFiles();

    // Name of the client program next to the updater.
    static QString clientProgramName();
};
