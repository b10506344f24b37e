#pragma once
// The records of finished queued downloads, written several to a
// transaction. A first sync brings thousands of small files one after the
// other; a commit for each (a write of the journal, its pages encrypted)
// was a large part of the engine's time per file.
//
// A record is taken only once its file is in place, and its queue row goes
// in the same transaction as the record is written. The held records are
// written:
//  * when maxRecords are held, or maxHoldMs after the first was taken (a
//    timer started once per batch, not per file);
//  * before the engine's thread runs any other statement or begins a
//    transaction (DeferredWrites), so the engine never reads around them;
//  * when the queue has run empty, and when the holder goes.
// A process that ends before that loses only records whose queue rows are
// still there: the resumed queue finds those files in place, compares them
// and records them then. A batch the database refuses is written again one
// record per transaction, as a single download always was: a record that
// still fails keeps its queue row.

#include "core/SyncFile_Info.h"

#include <QString>
#include <QVector>

#include <memory>

class PersonalSyncStore;
class QTimer;

class QueuedDownloadRecords
{
public:
    QueuedDownloadRecords(PersonalSyncStore& store, int maxHoldMs, int maxRecords);
    // Writes what it holds.
    ~QueuedDownloadRecords();
    QueuedDownloadRecords(const QueuedDownloadRecords&) = delete;
    QueuedDownloadRecords& operator=(const QueuedDownloadRecords&) = delete;

    // The record of a file now in place, and the end of its queue row.
    void Add(const SyncFile_Info& row, const QString& user, int group);
    // Writes the held records now.
    void WriteHeld();
    int Held() const { return m_held.size(); }

private:
    struct Record
    {
        SyncFile_Info row;
        QString user;
        int group = 0;
    };
    bool WriteBatch(const QVector<Record>& batch);
    void WriteOne(const Record& held);

    PersonalSyncStore& m_store;
    int m_nMaxHoldMs;
    int m_nMaxRecords;
    QVector<Record> m_held;
    std::unique_ptr<QTimer> m_pTimer;
};
