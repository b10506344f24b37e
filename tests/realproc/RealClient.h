#pragma once
// The real ZelSync program against the dev service of this test process:
// one folder per case (home, XDG folders, Documents with the store, data
// folder with qlog.txt, the location of the cloud folder), a stored default
// account so that every start signs in by itself, and the program started,
// killed with SIGKILL and started again on the same folders.

#include "DevService.h"
#include "SyncHarness.h"

#include <QProcess>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class RealClient
{
public:
    // The case's folders under `dir`; the account is the service's sign-in user.
    RealClient(DevService& service, const QString& dir);
    ~RealClient();

    // Writes the store as a finished first sign-in leaves it: the account
    // and the default account with fresh tokens, the folder location, the
    // first sync marked done and the sync numbers at zero. False with error().
    bool prepareAccount();
    // The user's earlier choice of a group space, as the client finds it at a
    // start: its stored row in the store, and the group's own database with
    // the whole group chosen (the group folder's files and every folder).
    // After prepareAccount; false with error().
    bool storeGroupChoice(qint64 groupNumber, const QString& groupName);
    // The local folder of that group space.
    QString groupDir(const QString& groupName) const;
    // A client setting for every later start (ZELSYNC_<KEY>).
    void setSetting(const QString& key, const QString& value);

    bool start();
    // SIGKILL, then waits for the end.
    void kill();
    bool isRunning() const;
    // The end of this start's own output and of qlog.txt, for a failure message.
    QString tail() const;
    QString error() const { return m_error; }
    // Whether this start's own output holds the text.
    bool saidSoFar(const QString& text) const;

    // The folder settings of every start (documents_dir, data_dir, cloud_root).
    QList<QPair<QString, QString>> settings() const
    {
        return {{QStringLiteral("documents_dir"), m_documents},
                {QStringLiteral("data_dir"), m_data},
                {QStringLiteral("cloud_root"), m_root}};
    }
    QString cloudDir() const { return m_root + QStringLiteral("/") + m_name + QStringLiteral("的Zel云盘"); }
    QString conflictDir() const { return cloudDir() + QStringLiteral("_冲突"); }
    QString tempDir() const { return conflictDir() + QStringLiteral("/") + m_name + QStringLiteral("的Zel云盘Temp"); }
    QString dbFile() const { return m_documents + QStringLiteral("/ZelCloud/Storage.db"); }
    QString logFile() const { return m_data + QStringLiteral("/qlog.txt"); }
    qint64 group() const { return m_group; }

    // The service's tree of the personal space, as SyncHarness compares trees.
    SyncTree serverTree() const;
    SyncTree localTree() const { return SyncHarness::localTree(cloudDir()); }
    // Names in the cloud folder (or in dir) that are a transfer's or a
    // rename's temporary name.
    QStringList temporaryNames(const QString& dir = QString()) const;
    // Files left in the download folder of the temporary copies.
    QStringList leftDownloads() const;
    // Files (not folders) in the conflict folder outside the temporary folder.
    QStringList conflictFiles() const;

    // Polls pred (events processed) until it holds or timeoutMs passed.
    static bool waitFor(const std::function<bool()>& pred, int timeoutMs, int pollMs = 50);

private:
    DevService& m_service;
    QString m_dir;
    QString m_root;
    QString m_documents;
    QString m_data;
    QString m_user;
    QString m_name;
    qint64 m_group = 0;
    QProcessEnvironment m_env;
    std::unique_ptr<QProcess> m_proc;
    int m_nStarts = 0;
    QString m_error;
};
