#pragma once
// The updater's worker, run in a thread of its own: checks that the client
// lies next to the updater, asks the service for the client information,
// compares the package's file list with the local program files, downloads
// every differing file into the scratch folder where it is checked, and only
// when all of them are in puts them in place together (ProgramFileSwap).
// Reports one UpdateResult to the window.

#include <QMap>
#include <QObject>
#include <QString>

#include "UpdateFileEntry.h"
#include "UpdatePackage.h"
#include "UpdaterOptions.h"

class MyThreadDownOldVersionFile;
class QNetworkAccessManager;
class QNetworkReply;

class ZelUpdate : public QObject
{
    Q_OBJECT
public:
    explicit ZelUpdate(const UpdaterOptions& options, QObject* parent = nullptr);
    ~ZelUpdate() override;

    // The request body: always the same 81 bytes.
    static QByteArray requestBody();

public slots:
    // 1 (UC_Start) starts a check unless one is running.
    void slot_fromMainWindow(int command);
    void finishedSlot(QNetworkReply* reply);
    // (DownFileState, task number) from the downloader.
    void slot_Down_Complete(int state, int taskNum);

signals:
    void sig_ToMainWindow(int result);

private:
    void compareFiles(const QString& packageText);
    void startDownloads();
    void downloadReported(int state, int taskNum);
    void finishCheck(int result);
    void reportFailure(int result);
    // The result of a failure: a refused connection's own, else `result`.
    int failureResult(int result) const;
    void removeScratchFolder();
    QString stagedPath(int taskNum, const UpdateFileEntry& entry) const;

    UpdaterOptions m_options;
    QNetworkAccessManager* m_manager = nullptr;  // child, created on the first start request
    MyThreadDownOldVersionFile* m_downloader = nullptr; // child, likewise
    bool m_bBusy = false;
    bool m_bFailed = false;                      // a download of this check failed
    int m_nRefused = 0;                          // ZelTls::Failure of this check's last refused connection
    UpdateFileMap m_mapService;
    UpdateFileMap m_mapLocal;
    UpdateFileMap m_mapDownload;
    int m_nTaskCount = 0;
    QMap<int, UpdateFileEntry> m_mapPending;     // task number -> entry still downloading
    QMap<int, UpdateFileEntry> m_mapStaged;      // task number -> entry downloaded and checked
};
