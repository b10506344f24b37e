#pragma once
// The personal file records: the shared statements over TSyncFiles
// (SyncFileRecords) and those of the main database's layout, which keeps
// the local size and the digests of each file (c_file_size, c_md5, s_md5).

#include "core/SyncFile_Info.h"
#include "sync/common/SyncFileRecords.h"

#include <QMap>
#include <QPair>
#include <QString>

class PersonalFileRecords : public SyncFileRecords
{
public:
    explicit PersonalFileRecords(SyncStoreCore& core)
        : SyncFileRecords(core), m_core(core)
    {
    }

    [[nodiscard]] bool Replace_TSyncFiles(const SyncFile_Info& row, const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFiles_Versions(int c_version, int s_version, const QString& c_md5, const QString& s_md5,
                                    const QString& fileId, const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFiles_LocalEdit(int c_edit, qint64 c_file_size, qint64 s_file_size, int c_sn,
                                     int c_last_modify_time, const QString& fileId, const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFiles_Downloaded(const QString& user, int group, const QString& fileId, int c_version,
                                      int s_version, qint64 c_file_size, qint64 s_file_size, int c_edit,
                                      int c_last_modify_time, const QString& c_md5, const QString& s_md5);
    // A temporary id that the service has numbered.
    [[nodiscard]] bool Update_TSyncFiles_UploadedNewFile(const QString& newFileId, int c_version, int s_status, int s_version,
                                           int c_edit, const QString& s_name, const QString& s_pid,
                                           const QString& c_md5, const QString& s_md5, const QString& oldFileId,
                                           const QString& user, int group);
    // The whole current row of a file; found is false when there is none.
    // False when the query failed.
    [[nodiscard]] bool Select_TSyncFiles_Row(SyncFile_Info& row, bool& found, const QString& fileId, const QString& user,
                               int group);
    [[nodiscard]] bool Load_TSyncFiles_EditedMd5(QMap<QString, QPair<QString, QString>>& out, const QString& user, int group);

private:
    SyncStoreCore& m_core;
};
