#pragma once
// The personal space's downloads as the rest of the process sees them: the
// pending-download map the folder choosers and the full sync fill (parent
// folder number -> files), saved as the download queue, and the failed
// downloads the user asked to retry, per user and group.

#include "core/CloudFileInfo.h"

#include <QMap>
#include <QPair>
#include <QString>
#include <QVector>

// Pending downloads: parent folder number -> files.
using PendingDownMap = QMap<QString, QVector<CloudFileInfo>>;
// Failed downloads to retry: file number -> (user number, group number).
using FailDownMap = QMap<QString, QPair<QString, int>>;
// File number -> (client digest, server digest) recorded at the last sync.
using FileDigestMap = QMap<QString, QPair<QString, QString>>;

class PersonalDownQueue
{
public:
    virtual ~PersonalDownQueue() = default;

    // A copy of the pending downloads.
    virtual PendingDownMap GetDownFileMap() = 0;
    virtual void SetDownFileMap(const PendingDownMap& map) = 0;
    // Saves the pending downloads as the download queue, with the digests
    // recorded at the last sync copied in by file number.
    virtual void SaveDownFileMap_AllUpdate(const FileDigestMap& digests) = 0;

    // A copy of the failed downloads of that user and group.
    virtual FailDownMap GetFailDownFiles(bool& nonEmpty, const QString& userNum, int groupNum) = 0;
    [[nodiscard]] virtual bool DeleteFailDownFile(const QString& userNum, int groupNum, const QString& fileId) = 0;
    virtual void AddFailDownFile(const QString& userNum, int groupNum, const QString& fileId) = 0;
};
