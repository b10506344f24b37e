#pragma once
// The part digest of a file (the value of Get_Parts_Md5), with its 64 MiB
// parts hashed at once on a small pool of threads. Every part has an MD5 of
// its own, so the parts are independent: each thread reads whole parts with
// large sequential reads. A file that is still being written can be handed
// over as it grows: every part that its written bytes complete is hashed at
// once, beside the writing, and finish() waits only for what is left.
//
// Memory: one read block per thread, never a part.

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class FilePartsDigest
{
public:
    // At most maxThreads hashing threads (0: one per core), each started only
    // when there is a part for it.
    explicit FilePartsDigest(int maxThreads = 0);
    ~FilePartsDigest();
    FilePartsDigest(const FilePartsDigest&) = delete;
    FilePartsDigest& operator=(const FilePartsDigest&) = delete;

    // Starts over on the file at path, opened here for reading. False when
    // it cannot be opened (finish() then gives an empty text).
    bool start(const QString& path);
    // Starts over on a descriptor open for reading that the caller keeps
    // open until finish() or reset() has returned.
    void startOnHandle(int fd);
    // The first `bytes` bytes of the file are written and stay as they are:
    // every part they complete is queued for hashing.
    void setAvailable(qint64 bytes);
    // The file is complete with `size` bytes: every part is queued, so that
    // finish() (with the same size) only waits.
    void setComplete(qint64 size);
    // The whole file has `size` bytes: hashes what is left (the calling
    // thread helps), waits, and returns the part digest; empty when the file
    // could not be read in full.
    QString finish(qint64 size);
    // Drops everything: parts being hashed are abandoned, the file released.
    void reset();

    // Hashing threads used when none are asked for: one per core.
    static int defaultThreads();

private:
    struct Job
    {
        int fd = -1;
        qint64 part = 0;
        qint64 length = 0;
        quint64 generation = 0;
    };
    bool takeJobLocked(Job& job);
    void runJob(const Job& job, std::vector<char>& buffer);
    void threadMain();
    void wakeWorkersLocked();
    void closeLocked();
    qint64 partLengthLocked(qint64 part) const;

    const int m_nMaxThreads;
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::vector<std::thread> m_threads;
    int m_nIdle = 0;            // threads waiting for a part
    int m_fd = -1;
    bool m_bOwnsFd = false;
    quint64 m_nGeneration = 0;  // jobs of an earlier start are discarded
    qint64 m_nReadyParts = 0;   // parts whose bytes are all written
    qint64 m_nNextPart = 0;     // next part to hand to a thread
    qint64 m_nSize = -1;        // the file's size, once known
    int m_nBusy = 0;            // parts being hashed
    bool m_bFailed = false;
    bool m_bStop = false;
    std::vector<QByteArray> m_digests; // raw MD5 of every hashed part
};
