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

struct sqlite3;

class MyThreadDownFile_Sync : public SlicedDownloadCore
{
    Q_OBJECT
public:
    // A group engine's worker: no database connection, no row marking.
    explicit MyThreadDownFile_Sync(QObject* parent = nullptr);
    // The personal engine's worker on the engine's own connection to the
    // main database file (not owned; every statement holds the database mutex).
    MyThreadDownFile_Sync(sqlite3* db, QObject* parent = nullptr);
    ~MyThreadDownFile_Sync() override;

    // A group engine's worker may mark its rows through its own Qt SQL
    // connection (used from that engine's thread only).
    void setSqlConnectionName(const QString& connectionName);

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

private:
    // Settles the digest, moves the temporary file onto the target, reports.
    void DownFile_Verify_Move();
    // Clears a c_edit_down mark set for a replacement that did not happen.
    void clearMark();

    sqlite3* m_p_Db = nullptr;
    QString m_strSqlConnection;
    bool m_bMarked = false;
};
