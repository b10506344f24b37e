#pragma once
// Download worker of a sync engine's download queue and its retries: the
// same transfer as MyThreadDownFile_Sync, but it marks no row. It hands each
// file to the engine for recording (sig_DownFile_SaveSql) once the file is in
// place, and reports every task with EndLoadState(int,DownLoadType).
//
// Lives in the owning engine's thread; the engine calls it directly.

#include "transfer/SlicedDownloadCore.h"

class MyThreadDownloadFile : public SlicedDownloadCore
{
    Q_OBJECT
public:
    explicit MyThreadDownloadFile(const EngineContext& context, QObject* parent = nullptr);
    ~MyThreadDownloadFile() override;

public slots:
    // Queues one task; the result arrives through EndLoadState.
    void slot_Add_DownFile_Task(DownloadFileInfo info);

signals:
    void EndLoadState(int taskNum, DownLoadType state);
    // The task to record, with the running number of its kind (downloads and
    // identical files are counted apart), or -100 for a target that existed.
    void sig_DownFile_SaveSql(DownloadFileInfo info, int number);

protected:
    void reportResult(DownLoadType result, bool computed, const QString& digest) override;
    bool handleExistingTarget() override;
    void placeDownloadedFile() override;
    bool resetsWatchStateOnNext() const override { return true; }
    const char* logTag() const override { return ""; }

private:
    // The local file already has the service's digest: record it and end.
    void Report_SameFile();
};
