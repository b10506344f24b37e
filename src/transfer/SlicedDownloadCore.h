#pragma once
// The transfer core shared by the two sync download workers: a queue of
// DownloadFileInfo tasks taken one at a time, HTTP range requests in slices
// into a task's own temporary file, the watchdog, the download speed limit
// and the careful replacement of the target file. The workers add what they
// report and when (see MyThreadDownFile_Sync and MyThreadDownloadFile).

#include <QElapsedTimer>
#include <QList>
#include <QNetworkRequest>
#include <QFile>
#include <QObject>
#include <QSet>

#include <memory>
#include <QString>

#include "core/DownloadFileInfo.h"
#include "core/ZelCodes.h"
#include "core/FilePartsDigest.h"
#include "core/PartsMd5Accumulator.h"
#include "transfer/ReceivedBytesDigest.h"
#include "store/EngineContext.h"

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

class SlicedDownloadCore : public QObject
{
    Q_OBJECT
public:
    // The engine's context: settings and timings, and the session's download
    // limit and conflict folder.
    explicit SlicedDownloadCore(const EngineContext& context, QObject* parent = nullptr);
    ~SlicedDownloadCore() override;

    // Folder that receives a local file which changed while its replacement
    // was being downloaded. Empty: the signed-in user's conflict folder.
    void setConflictFolder(const QString& folder);
    // The location the sync folders lie in: below it no folder of a target
    // path may be a symbolic link. Empty: the signed-in user's root folder.
    void setSyncRoot(const QString& folder);

    // Removes the temporary download files that an earlier run of the client
    // left in a folder (not those of this process). Done once per folder
    // before its first download; returns how many were removed.
    static int removeStaleTempFiles(const QString& tempDir);

    // A copy of the task in progress.
    DownloadFileInfo currentTask() const;

    // Sign-out: the old session's downloads end here, unreported (its engine
    // has dropped their tasks) and with no further request: the queue is
    // emptied, the transfer under way stops, its temporary file is removed
    // and an old copy taken aside is put back.
    void endSession();

    bool isBusy() const { return m_b_Busy; }
    int queuedTasks() const { return m_list_DownFileInfo.size(); }

    // Slice length in bytes (the settings' part size, 64 MiB by default).
    qint64 sliceSize() const;
    // Largest file whose local copy is compared before a download.
    static constexpr qint64 CompareLimit = 1073741824;

signals:
    // Emitted with true whenever the target file is found to exist.
    void ExistFile(bool exists);
    // A local file that exists nowhere else could not be moved into the
    // conflict folder: it stays at path (the target itself, or where an old
    // copy that could not be put back was kept) and the download does not
    // replace it this time. Told once per path until that path is cleared.
    void LocalCopyKept(QString path, QString reason);

public slots:
    void on_finished();
    void on_readyRead();
    void on_downloadProgress(qlonglong bytesRead, qlonglong totalBytes);
    void Handle_Overtime_Task();

protected:
    EngineContext m_context;
    // ---- what a worker decides -------------------------------------------
    // Ends the current task with a result (the worker emits its signal).
    virtual void reportResult(DownLoadType result, bool computed, const QString& digest) = 0;
    // The target exists when a task (re)starts. Return true when the task has
    // been ended (reported) by the worker; false to download and replace it.
    virtual bool handleExistingTarget() = 0;
    // The temporary file is complete, verified and closed: put it in place.
    virtual void placeDownloadedFile() = 0;
    // Next_DownFile_Task resets the watchdog state (queued worker).
    virtual bool resetsWatchStateOnNext() const = 0;
    // The current task is dropped without a result (sign-out).
    virtual void taskDropped() {}
    // Text that tells the two workers apart in the debug stream.
    virtual const char* logTag() const = 0;

    // ---- shared steps ------------------------------------------------------
    void addTask(const DownloadFileInfo& info);
    void Start_DownFile_Task(bool restart);
    void Next_DownFile_Task();
    void Send_DownRequest(QNetworkRequest request);
    void Drop_Reply();
    void Request_Resume();
    // End check of a completed transfer: size, then digest; restarts on a
    // mismatch, otherwise hands over to placeDownloadedFile().
    void DownFile_End();
    // Restart the current task from byte 0 (counts toward the attempt limit).
    void restartTask();
    // Drops the reply in flight at once (nothing more of it is received) and
    // restarts the task from the event loop: a failed attempt.
    void refuseReply();
    // One log line per task for a reply longer than its request asked.
    void noteOversized(qint64 bytes);
    // Stops what is under way for the current task: the reply, the file,
    // the digests and the temporary file; the old copy goes back in place.
    void abandonTransfer();
    // Ends the current task: releases the request and the temporary file
    // (removing it when it is still there), reports, goes on with the queue.
    void finishTask(DownLoadType result, bool computed = false, const QString& digest = QString());
    void failTask(DownLoadType result) { finishTask(result); }

    // Makes room at the target for the downloaded file. What is found there
    // is taken aside (and dropped once the new file is in place) only when it
    // is known to exist elsewhere: the in-step copy the engine handed over,
    // untouched since the start, or a file with exactly the downloaded bytes.
    // Anything else is moved into the conflict folder. False (with a log
    // line) when the target could not be cleared: then it stays as it is.
    bool clearTarget();
    // Renames the temporary file onto the target. The old copy that
    // clearTarget() took away is then dropped; should the rename fail, it is
    // put back (or, the target taken meanwhile, kept in the conflict folder).
    bool moveTempIntoPlace();
    // The rename itself (a test may make it fail).
    virtual bool renameIntoPlace(const QString& from, const QString& to);
    // Puts a taken-away old copy back, if one is waiting.
    void restoreOldCopy();
    // Whether the target path leads through a symbolic link: the target
    // itself, or a folder of it below the sync root.
    bool targetThroughLink() const;
    // Removes the temporary file of the current task, if any.
    void removeTempFile();
    // Closes and releases m_p_File.
    void releaseFile();
    // Whether the file at m_str_TruePath is the in-step local copy the
    // engine compared (the task's m_nInStepSize/m_nInStepTime), seen when
    // the task started and unchanged since.
    bool targetUnchangedSinceStart() const;
    // Whether the file at m_str_TruePath holds exactly the bytes of the
    // finished temporary file.
    bool targetEqualsDownload() const;
    // Tells once that a local file stays at path (see LocalCopyKept).
    void tellKept(const QString& path, const QString& reason);
    // An edit download whose target may be compared (see m_bCompareExisting)
    // finds there a copy with the task's size and digest already.
    bool existingCopyMatches() const;
    // Moves the file at the target (or another file of the task, such as the
    // old copy) into the conflict folder under a free name.
    bool moveTargetToConflict();
    bool moveToConflict(const QString& source, QString* why = nullptr);

    QNetworkRequest buildRequest(qint64 first, qint64 last) const;
    static QString rangeText(qint64 first, qint64 last);
    static int nowSeconds();

    QNetworkAccessManager* m_p_Manager = nullptr;
    QNetworkReply* m_p_Reply = nullptr;
    std::unique_ptr<QFile> m_p_File;
    bool m_b_SetUp = false;
    QList<DownloadFileInfo> m_list_DownFileInfo;
    DownloadFileInfo m_Cur_DownFileInfo;
    bool m_b_Busy = false;
    qint64 m_n_AllWrite = 0;
    bool m_b_ProgressLogged = false;
    qint64 m_n_CurWrite = 0;
    QString m_str_TruePath;
    QString m_str_TempPath;
    QTimer* m_p_OverTimer = nullptr;
    int m_n_OverState = 2;
    qint64 m_n_LastBytes = 0;
    qint64 m_n_LastSendTime = 0;
    bool m_b_Delayed = false;
    unsigned int m_n_QuietSince = 0;

    // Working state of the current request and task.
    QElapsedTimer m_quietTimer;     // since the last byte (or the send)
    bool m_bReplyChecked = false;   // status and Content-Range looked at
    bool m_bReplyAccepted = false;  // this reply's body belongs to the slice
    // The digest of what is written to the temporary file: the buffers of a
    // file of one part are hashed on the worker's hashing thread as they are
    // written; the parts of a larger one are read back and hashed on threads
    // of their own as they are completed.
    ReceivedBytesDigest m_streamDigest;
    FilePartsDigest m_digest;
    bool m_bStreamDigest = false;
    bool m_bTargetAtStart = false;  // a local copy existed when the task started
    qint64 m_nTargetSizeAtStart = -1;
    qint64 m_nTargetTimeAtStart = -1; // ms since the epoch
    QString m_strConflictFolder;
    QString m_strSyncRoot;
    QString m_strOldCopyPath;       // the replaced local copy, kept until the new one is in place
    QSet<QString> m_keptTold;       // paths of kept local files the user has been told about
    bool m_bClosing = false;        // in the destructor: nobody left to tell
    QString m_strComputedMd5;       // digest of the finished temporary file
    bool m_bComputedMd5 = false;    // computed by reading the file (above 1 GiB)
    int m_nSendGeneration = 0;      // invalidates delayed sends of an old request
    qint64 m_nReadChunk = 262144;   // read buffer of the request in flight
    bool m_bOversizeLogged = false; // a too long reply of this task was logged
};
