#pragma once
// Download worker of a sync engine's server-to-client passes: one file at a
// time from a queue, in range slices into a temporary file that is moved onto
// the target when complete. A changed file whose local copy already has the
// service's digest is not downloaded (result 10). Before it replaces a local
// file it marks the file's TSyncFiles row (c_edit_down = 11) so that the
// folder watcher's report of the new file is known as the download's own.
//
// Lives in the owning engine's thread; the engine calls it directly.

#include "transfer/SlicedDownloadCore.h"

class MyThreadDownFile_Sync : public SlicedDownloadCore
{
    Q_OBJECT
public:
    // A sync engine's worker on the engine's context: it marks its rows in
    // the engine's store (the personal engine's connection to the main file
    // or a group engine's own database); without a store it marks none.
    explicit MyThreadDownFile_Sync(const EngineContext& context, QObject* parent = nullptr);
    ~MyThreadDownFile_Sync() override;

    // Queues one task; the result arrives through EndLoadState.
    void Add_DownFile_Task(DownloadFileInfo info);

    // Sets c_edit_down of one TSyncFiles row; false without a connection or on error.
    bool Update_EditDown(int value, QString fileId, QString userNum, int groupNum);

signals:
    // Task number, result, whether the worker computed the digest (files above
    // 1 GiB) and that digest.
    void EndLoadState(int taskNum, DownLoadType state, bool computedMd5, QString md5);

protected:
    void reportResult(DownLoadType result, bool computed, const QString& digest) override;
    bool handleExistingTarget() override;
    void placeDownloadedFile() override;
    bool resetsWatchStateOnNext() const override { return false; }
    const char* logTag() const override { return " sync"; }
    void taskDropped() override { clearMark(); }

private:
    // Settles the digest, moves the temporary file onto the target, reports.
    void DownFile_Verify_Move();
    // Clears a c_edit_down mark set for a replacement that did not happen.
    void clearMark();

    bool m_bMarked = false;
};
