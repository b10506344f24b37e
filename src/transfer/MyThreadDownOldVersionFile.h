#pragma once
// Downloads single files with one plain GET each, one at a time in arrival
// order: an earlier version of a cloud file, saved in the chosen folder under
// a name not yet taken there, or a program file, fetched into a temporary
// folder, checked against its expected digest and size, and then moved over
// the installed file (or, for the updater, left there checked until every
// file of the update is in, so that all of them can be swapped together).
// Only http and https addresses are fetched.
//
// Depends on the core only (the updater program uses it as well).

#include <QList>
#include <QFile>
#include <QNetworkAccessManager>
#include <QObject>

#include <memory>
#include <QString>

#include "core/FileDown_Info.h"
#include "core/PartsMd5Accumulator.h"

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

#include "core/ZelSettings.h"

class MyThreadDownOldVersionFile : public QObject
{
    Q_OBJECT
public:
    // The settings and timings it reads come from its owner (the client's
    // composition root, or the updater's own options).
    explicit MyThreadDownOldVersionFile(const ZelSettings& settings, QObject* parent = nullptr);
    ~MyThreadDownOldVersionFile() override;

    // The numbers reported through sig_DownFileState. The client uses
    // failed 4, done 5 and a failed move 4; the updater supplies its own.
    void setStateCodes(int failed, int done, int moveFailed);

    // Program files are checked and then left in the temporary folder (and
    // reported as done) instead of being moved over the installed file.
    void setKeepVerifiedInTemp(bool keep);

    // Drops the tasks that have not started; the current one still reports.
    void cancelQueued();

    // A copy of the task in progress.
    FileDown_Info currentTask() const;

    // "name(n).ext" for n = 1, 2, ...: the free-name candidate of a file name.
    static QString numberedName(const QString& fileName, int n);

public slots:
    void slot_Add_DownFile_Task(FileDown_Info task);
    void on_finished();
    void on_readyRead();
    void on_downloadProgress(qint64 bytesRead, qint64 totalBytes);

signals:
    // The outcome of the task with that number (client: 4 failed, 5 done).
    void sig_DownFileState(int state, int taskNum);
    // The task's connection was refused for its security (a ZelTls::Failure),
    // emitted just before the task's failed state.
    void sig_ConnectionRefused(int failure);

private:
    void Start_DownFile_Task();
    void reportState(int state);
    // A program file's reply longer than its listed size: logged, nothing
    // more of it written, the reply aborted.
    void refuseLongerReply();

    std::unique_ptr<QNetworkAccessManager> m_manager;
    QNetworkReply* m_reply = nullptr;
    std::unique_ptr<QFile> m_pFile;
    FileDown_Info m_Cur_FileDownInfo;
    QList<FileDown_Info> m_listTasks;
    bool m_bBusy = false;
    QString m_strTargetPath;
    QString m_strTempPath;

    PartsMd5Accumulator m_digest;
    qint64 m_nWritten = 0;
    bool m_bWriteFailed = false;
    int m_nStateFailed = 4;
    int m_nStateDone = 5;
    int m_nStateMoveFailed = 4;
    bool m_bKeepVerifiedInTemp = false;
    ZelSettings m_settings;
};
