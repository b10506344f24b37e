#pragma once
// The download queue of the signed-in user's personal space (files waiting
// for download by parent folder number), the group spaces' queues, the task
// counter that numbers queued records, and the downloads the user asked to
// retry. Two mutexes: one over the queues and the counter, one over the
// retries; neither is ever held while a statement runs. MyDatabase fronts it
// under the same method names and keeps the statements.

#include "core/CloudFileInfo.h"

#include <QMap>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QVector>

// A download the user asked to retry.
struct FailDownFileRecord
{
    QString m_strFileId;
    QString m_strUserNum;
    int m_nGroupNum = 0;
    int m_nState = 0;
};

// Download queue: parent folder number -> files waiting for download.
using DownFileMap = QMap<QString, QVector<CloudFileInfo>>;

class DownloadQueue
{
public:
    // ---- task counter --------------------------------------------------------
    // The next task number is `next` (the highest stored one plus one).
    void SetDownTaskCounter(int next);
    int GetDownTaskCounter();

    // ---- personal queue ------------------------------------------------------
    DownFileMap GetDownFileMap();
    void SetDownFileMap(const DownFileMap& map);
    int CountDownFiles();
    // Gives every queued record the next task number (and, with digests, the
    // pair of digests listed for its file number, "" when none) and returns
    // copies of the numbered records in queue order.
    QVector<CloudFileInfo> NumberQueued(const QMap<QString, QPair<QString, QString>>* digests);
    // Gives every record of `queue` the user, the group and the next task number.
    void NumberRecords(DownFileMap& queue, const QString& userNum, int groupNum);
    // Empties every folder's list (the folders stay) and appends the stored
    // records by parent folder number. False when the queue was not empty.
    [[nodiscard]] bool LoadStored(const QVector<CloudFileInfo>& records);

    // ---- group queues, by group key (user number followed by group number) ---
    // The files a new choice of the group's folders brings, until the
    // group's engine takes them.
    void SetGroupDownFileMap(const QString& groupKey, const DownFileMap& map);
    // The key's queue, once: it is empty afterwards.
    DownFileMap TakeGroupDownFileMap(const QString& groupKey);

    // ---- retries, per user and group -----------------------------------------
    void AddFailDownFile(const QString& userNum, int groupNum, const QString& fileId);
    [[nodiscard]] bool DeleteFailDownFile(const QString& userNum, int groupNum, const QString& fileId);
    QMap<QString, FailDownFileRecord> GetFailDownFiles(bool& nonEmpty, const QString& userNum, int groupNum);
    [[nodiscard]] bool SetFailDownFileState(const QString& userNum, int groupNum, const QString& fileId, int state);

private:
    static QString makeKey(const QString& userNum, int groupNum);

    // Queues and counter (m_mutex_DownFiles).
    QMutex m_mutex_DownFiles;
    DownFileMap m_map_DownFiles;
    QMap<QString, DownFileMap> m_map_Group_map_DownFilesInfo_ReselectSync;
    int m_n_DownTaskCounter = 0;
    // Retries (m_mutex_FailDownFiles).
    QMutex m_mutex_FailDownFiles;
    QMap<QString, QMap<QString, FailDownFileRecord>> m_map_FailDownFiles;
};
