#pragma once
// The group space's file records: the shared statements over TSyncFiles
// (SyncFileRecords) and those of the group file's layout, which has no
// local size and no digests: its whole-row write and the writes that touch
// those columns in the main file's table are this class's own.
//
// Writes answer true when the statement ran, also when it matched no row.

#include "core/SyncFile_Info.h"
#include "sync/common/SyncFileRecords.h"

#include <QString>
#include <QStringList>

class GroupFileRecords : public SyncFileRecords
{
public:
    explicit GroupFileRecords(SyncStoreCore& core) : SyncFileRecords(core), m_core(core) {}

    // The row of (user, file id, group) is replaced in place (keeping its
    // id) or added; c_edit is stored as 2; c_file_size, c_md5 and s_md5 of
    // the record are stored nowhere.
    [[nodiscard]] bool Replace_TSyncFiles(const SyncFile_Info& row, const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFiles_Versions(int c_version, int s_version, const QString& fileId, const QString& user,
                                    int group);
    [[nodiscard]] bool Update_TSyncFiles_LocalEdit(int c_edit, qint64 s_file_size, int c_sn, int c_last_modify_time,
                                     const QString& fileId, const QString& user, int group);
    // The local file's time as it stands after the engine wrote it, so that
    // a later change of it counts as the user's.
    [[nodiscard]] bool Update_TSyncFiles_c_last_modify_time(int time, const QString& fileId, const QString& user,
                                                            int group);
    // A local copy found to hold the service's content of a version: both
    // versions, its size and time, no edit pending and no own write marked;
    // settled (nothing else to send): out of the client's changes (c_sn -1).
    [[nodiscard]] bool Update_TSyncFiles_InStep(int version, qint64 size, int time, bool settled, const QString& fileId,
                                                const QString& user, int group);
    // A finished download: c_version, s_version, s_file_size and c_edit.
    [[nodiscard]] bool Update_TSyncFiles_Downloaded(const QString& user, int group, const QString& fileId, int c_version,
                                      int s_version, qint64 s_file_size, int c_edit);
    // An uploaded new file: the row of the old (temporary) id takes the
    // service's number and view; every other column keeps its value.
    [[nodiscard]] bool Update_TSyncFiles_UploadedNewFile(const QString& newFileId, int c_version, int s_status, int s_version,
                                           int c_edit, const QString& s_name, const QString& s_pid,
                                           const QString& oldFileId, const QString& user, int group);

private:
    [[nodiscard]] bool update(const char* failLine, const QStringList& columns, const QVariantList& values, const QString& fileId,
                const QString& user, int group) const;

    SyncStoreCore& m_core;
};
