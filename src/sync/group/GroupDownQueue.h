#pragma once
// The group space's download queue (TDownFiles): the shared reads and
// removals (SyncDownQueue), one row per queued file numbered with a task
// number, and the recording of a finished download as a synced file. Nothing keys a queue row: the same file may stand in the
// queue twice; rows leave by file number.

#include "core/CloudFileInfo.h"
#include "core/DownloadFileInfo.h"
#include "sync/group/GroupFileRecords.h"
#include "sync/common/SyncDownQueue.h"

#include <QList>

class GroupDownQueue : public SyncDownQueue
{
public:
    GroupDownQueue(SyncStoreCore& core, GroupFileRecords& files) : SyncDownQueue(core), m_core(core), m_files(files) {}

    // The highest task number of the whole file (every user and group), or
    // 1 when the queue is empty; false (value untouched) when the query fails.
    [[nodiscard]] bool GetLastDownTaskNumber(int& taskNumber);
    // Inserts one new row from the record (its user, group and task number).
    [[nodiscard]] bool SaveDownFile(const CloudFileInfo& file);
    // Queues a batch in one transaction: each file takes the next task
    // number in turn, from the highest stored + 1. All of them or none; on
    // success the records carry their numbers.
    [[nodiscard]] bool SaveDownFiles(QList<CloudFileInfo>& files);
    // The queued files of the user and group, in task-number order.
    QList<CloudFileInfo> Load_TDownFiles(const QString& user, int group);

    // A download whose data arrived complete: the file becomes a synced
    // file (the row of its id replaced or added, c_sn -1, c_edit_down 10)
    // and leaves the queue, both in one transaction; when the record cannot
    // be stored the file stays queued.
    [[nodiscard]] bool RecordDownloaded(const DownloadFileInfo& task);

private:
    SyncStoreCore& m_core;
    GroupFileRecords& m_files;
};
