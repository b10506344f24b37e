#pragma once
// The group space's file records (TSyncFiles): the client's and the
// service's view of every known file. The group table has no local size and
// no digests, so the whole-row write and the writes that touch those columns
// in the personal table are this class's own; every other statement is the
// personal store's.
//
// Writes answer true when the statement ran, also when it matched no row.

#include "core/SyncFile_Info.h"
#include "sync/group/GroupStoreCore.h"

#include <QString>
#include <QStringList>

class GroupFileRecords
{
public:
    explicit GroupFileRecords(GroupStoreCore& core) : m_core(core) {}

    // The row of (user, file id, group) is replaced in place (keeping its
    // id) or added; c_edit is stored as 2; c_file_size, c_md5 and s_md5 of
    // the record are stored nowhere.
    [[nodiscard]] bool Replace_TSyncFiles(const SyncFile_Info& row, const QString& user, int group);

    [[nodiscard]] bool Update_TSyncFiles_c_pid_c_sn(const QString& c_pid, int c_sn, const QString& fileId, const QString& user,
                                      int group);
    void Update_TSyncFiles_c_pid_s_pid(const QString& c_pid, const QString& s_pid, const QString& fileId); // own
    [[nodiscard]] bool Update_TSyncFiles_Versions(int c_version, int s_version, const QString& fileId, const QString& user,
                                    int group);
    [[nodiscard]] bool Update_TSyncFiles_LocalEdit(int c_edit, qint64 s_file_size, int c_sn, int c_last_modify_time,
                                     const QString& fileId, const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFiles_s_pid(const QString& s_pid, const QString& fileId, const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFiles_s_name(const QString& s_name, const QString& fileId, const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFiles_s_name_s_pid(const QString& s_name, const QString& s_pid, const QString& fileId,
                                        const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFiles_c_name_s_name_s_pid(const QString& c_name, const QString& s_name, const QString& s_pid,
                                               const QString& fileId, const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFiles_c_name_s_name(const QString& c_name, const QString& s_name, const QString& fileId,
                                         const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFiles_c_name_s_name_s_pid_c_sn(const QString& c_name, const QString& s_name,
                                                    const QString& s_pid, int c_sn, const QString& fileId,
                                                    const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFiles_c_name_s_name_c_sn(const QString& c_name, const QString& s_name, int c_sn,
                                              const QString& fileId, const QString& user, int group);
    // The local name alone (a parked file that got its name back).
    [[nodiscard]] bool Update_TSyncFiles_c_name(const QString& c_name, const QString& fileId, const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFiles_c_name_c_sn(const QString& c_name, int c_sn, const QString& fileId, const QString& user,
                                       int group);
    [[nodiscard]] bool Update_TSyncFiles_c_edit_down(int c_edit_down, const QString& fileId, const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFiles_c_status_c_sn(int c_status, int c_sn, const QString& fileId, const QString& user,
                                         int group);
    [[nodiscard]] bool Update_TSyncFiles_c_status_s_status(int c_status, int s_status, const QString& fileId,
                                             const QString& user, int group);
    // A finished download: c_version, s_version, s_file_size and c_edit.
    [[nodiscard]] bool Update_TSyncFiles_Downloaded(const QString& user, int group, const QString& fileId, int c_version,
                                      int s_version, qint64 s_file_size, int c_edit);
    // An uploaded new file: the row of the old (temporary) id takes the
    // service's number and view; every other column keeps its value.
    [[nodiscard]] bool Update_TSyncFiles_UploadedNewFile(const QString& newFileId, int c_version, int s_status, int s_version,
                                           int c_edit, const QString& s_name, const QString& s_pid,
                                           const QString& oldFileId, const QString& user, int group);
    // Every file of the old parent (whatever its state) moves to the new id.
    [[nodiscard]] bool Update_TSyncFiles_c_pid_By_c_pid(const QString& newFolderId, const QString& oldFolderId,
                                          const QString& user, int group);
    [[nodiscard]] bool Delete_TSyncFiles_By_file_id(const QString& fileId, const QString& user, int group);

    [[nodiscard]] bool Select_TSyncFiles_c_pid_By_file_id(QString& c_pid, const QString& fileId, const QString& user, int group);
    // No row or failure: false and c_edit -1.
    [[nodiscard]] bool Select_TSyncFiles_c_edit_By_file_id(int& c_edit, const QString& user, const QString& fileId, int group);
    [[nodiscard]] bool Select_TSyncFiles_file_id_c_edit_down_By_c_name_c_pid_c_status(QString& fileId, int& c_edit_down,
                                                                        const QString& c_pid, const QString& c_name,
                                                                        int c_status, const QString& user,
                                                                        int group);
    // Empty when no row matched or the statement failed.
    QString Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(const QString& c_pid, const QString& c_name,
                                                               int c_status, const QString& user, int group);
    // True when the statement ran; found tells whether a row of that name
    // and parent exists in any state.
    [[nodiscard]] bool Select_TSyncFiles_id_file_id_c_edit_down_By_c_name_c_pid(bool& found, QString& fileId, int& c_edit_down,
                                                                  const QString& c_name, const QString& c_pid,
                                                                  const QString& user, int group);
    QStringList Select_TSyncFiles_file_id_By_c_pid(const QString& folderId, const QString& user, int group);

private:
    [[nodiscard]] bool update(const char* failLine, const QStringList& columns, const QVariantList& values, const QString& fileId,
                const QString& user, int group) const;

    GroupStoreCore& m_core;
};
