#pragma once
// The download queue of a space (TDownFiles): the reads and removals both
// stores run on it. Nothing keys a queue row: the same file may stand in the
// queue twice; rows leave by file number.

#include "sync/common/SyncStoreCore.h"

#include <QString>

class SyncDownQueue
{
public:
    explicit SyncDownQueue(SyncStoreCore& core)
        : m_core(core)
    {
    }

    [[nodiscard]] bool Select_TDownFiles_By_number(bool& found, const QString& number, const QString& user, int group,
                                     QString& name, QString& parentNumber, QString& parentPathNumber,
                                     QString& hash, QString& fileExt, qint64& bytes, int& version);
    [[nodiscard]] bool Delete_TDownFiles_All(const QString& user, int group);
    [[nodiscard]] bool Delete_TDownFiles_By_number(const QString& number, const QString& user, int group);

private:
    SyncStoreCore& m_core;
};
