#pragma once
// Sends a local file to the service in 64 MiB parts with HTTP PUT to the part
// addresses of an upload, tells the service that the upload is complete and
// reports the outcome to its engine. When a part keeps failing, the file
// changes underneath or completion keeps failing, the parts already sent are
// deleted on the service and the task is reported as failed.
//
// One task at a time, one part at a time. Each part is streamed from the
// file as it is sent (PartPutSender), so no part is held in memory; the
// digest of a file up to 1 GiB is hashed ahead from the file on threads of
// its own. Lives in the owning engine's thread; the engine calls it directly.

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVector>

#include "core/FilePartsDigest.h"
#include "core/UpEditFile_BackInfo.h"
#include "core/UpNewFile_BackInfo.h"
#include "store/EngineContext.h"
#include "transfer/PartPutSender.h"
#include "transfer/UpLoadFile_Info.h"

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QUrl;

class MyHttpUpload_Files : public QObject
{
    Q_OBJECT
public:
    // A sync engine's uploader on the engine's context: its records in the
    // engine's store (none without one), the session's token and upload
    // limit, the settings' part size and timings.
    explicit MyHttpUpload_Files(const EngineContext& context, QObject* parent = nullptr);
    ~MyHttpUpload_Files() override;

    // Queues one task.
    void Add_UpLoadFile_Task(UpLoadFile_Info task);
    // Sends again what the service refused for an expired access token.
    void ResendPendingHttp();
    // Sign-out: the old session's uploads end here, unreported and with no
    // further request (nothing may go on under the next session's token).
    // The queue and the requests waiting for a new token are dropped, the
    // part and the requests in flight aborted; records stay as they are.
    void EndSession();

    bool isBusy() const { return m_bBusy; }
    int pendingCount() const { return m_vecPendingHttp.size(); }

public slots:
    void replyFinished2(QNetworkReply* reply);

signals:
    // The task with this request number has ended, successfully or not.
    void Sig_UpLoadFile_Finish(int httpnum);
    void sig_UpNew_File_Complete(UpNewFile_BackInfo info);
    void sig_UpEdit_File_Complete(UpEditFile_BackInfo info);
    // The service refused a request for an expired access token.
    void sig_token_OutOfData();

private:
    void StartNextUpLoadTask();
    void EndUpLoadTask();
    void UploadSlice(int part);
    void RetrySlice();
    // The answer to the current part's PUT: the next part or the completion
    // on success, a retry after a delay otherwise.
    void onPartSent(const PartPutSender::Outcome& outcome);
    bool CheckFileChanged(bool afterLastPart);
    QNetworkReply* CompleteUpload(UpLoadFile_Info task);
    void DeleteUploadedSlices(UpLoadFile_Info task);
    void ReportUpLoadFail();
    void CheckSnChange();
    bool Select_TSyncFiles_c_sn(const QString& fileId, const QString& userNum, int groupNum, int& cSn);
    bool Delete_TSync_file_tempForClient_CtoS(const QString& fileId, const QString& userNum, int groupNum);

    // Gives up the current task: deletes its sent parts, removes its staging
    // row and reports the failure; then the next task starts.
    void abandonTask(int uploadedParts);
    // Whether the parts of a task cover its file exactly.
    bool partsCoverFile(const UpLoadFile_Info& task, QString& why, ZelTls::Failure* refused = nullptr) const;
    // POST of a JSON body to a path below the API base.
    QNetworkReply* postJson(const QString& path, const QByteArray& body);
    // Whether the address belongs to the API's origin (scheme, host, port):
    // only those requests carry the access token.
    bool isOwnOrigin(const QUrl& url) const;
    QByteArray accessToken() const;
    // Adds X-auth-token when the address belongs to the API's origin.
    void addTokenIfOwnOrigin(QNetworkRequest& request, const QUrl& url) const;
    qint64 partSize() const;
    int retryDelayMs() const;
    int requestTimeoutMs() const;
    int limitRecheckMs() const;

    EngineContext m_context;
    QList<UpLoadFile_Info> m_listTasks;
    UpLoadFile_Info m_Cur_UpLoadFileInfo;
    bool m_bBusy = false;
    int m_nCurPart = 1;
    QVector<UpLoadFile_Info> m_vecPendingHttp;
    QNetworkAccessManager* m_manager = nullptr;
    PartPutSender* m_partSender = nullptr;  // the parts' PUTs
    QMap<QNetworkReply*, UpLoadFile_Info> m_mapReplyTask;
    quint32 m_nLastPartBytes = 0;
    qint64 m_nPartStartTime = 0;
    bool m_bDelayDone = false;

    FilePartsDigest m_digest;     // the file's part digest, hashed ahead (files up to 1 GiB)
    int m_nTaskGeneration = 0;    // invalidates timers of an ended task
};
