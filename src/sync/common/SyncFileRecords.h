#pragma once
// The file records of a space (TSyncFiles): the client's and the service's
// view of every known file, in the columns the personal and the group
// layouts share. The whole-row write and the writes of the local size and
// the digests depend on the layout and belong to the store's own part
// (PersonalFileRecords, GroupFileRecords).
//
// "user, group" arguments are the rows' user number and group number; the
// methods marked "own" use the core's identity. Writes answer true when the
// statement ran, also when it matched no row.

#include "core/SyncFile_IdRow.h"
#include "sync/common/SyncStoreCore.h"

#include <QMap>
#include <QString>
#include <QStringList>

class SyncFileRecords
{
public:
    // c_edit of a new file whose name the service refused: it is not sent
    // again until the user renames or changes it.
    static constexpr int EditNameRefused = 3;

    explicit SyncFileRecords(SyncStoreCore& core)
        : m_core(core)
    {
    }

    [[nodiscard]] bool Update_TSyncFiles_c_pid_c_sn(const QString& c_pid, int c_sn, const QString& fileId, const QString& user, int group);
    void Update_TSyncFiles_c_pid_s_pid(const QString& c_pid, const QString& s_pid, const QString& fileId); // own
    [[nodiscard]] bool Update_TSyncFiles_c_edit_c_sn(int c_edit, int c_sn, const QString& fileId, const QString& user, int group);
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
    [[nodiscard]] bool Update_TSyncFiles_c_name_c_sn(const QString& c_name, int c_sn, const QString& fileId, const QString& user,
                                       int group);
    // The local name alone (a parked item's name on disk), leaving c_sn as it is.
    [[nodiscard]] bool Update_TSyncFiles_c_name(const QString& c_name, const QString& fileId, const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFiles_c_edit_down(int c_edit_down, const QString& fileId, const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFiles_c_status_c_sn(int c_status, int c_sn, const QString& fileId, const QString& user, int group);
    [[nodiscard]] bool Update_TSyncFiles_c_status_s_status(int c_status, int s_status, const QString& fileId, const QString& user,
                                             int group);
    [[nodiscard]] bool Update_TSyncFiles_c_pid_By_c_pid(const QString& newFolderId, const QString& oldFolderId, const QString& user,
                                          int group);
    // After an upload of new content: c_edit 2, unless c_sn moved on meanwhile.
    [[nodiscard]] bool Update_TSyncFiles_c_edit_Uploaded(const QString& fileId, int c_sn, const QString& user, int group);
    // Whether the present file's record holds a change the service lacks
    // (content, name or folder); false when the read failed.
    [[nodiscard]] bool Select_TSyncFiles_Unsent(bool& unsent, const QString& fileId, const QString& user, int group);
    // Such a file takes the change number, so that the next pass stages it again.
    [[nodiscard]] bool Update_TSyncFiles_Unsent_c_sn(int c_sn, const QString& fileId, const QString& user, int group);
    [[nodiscard]] bool Delete_TSyncFiles_All(const QString& user, int group);
    [[nodiscard]] bool Delete_TSyncFiles_By_file_id(const QString& fileId, const QString& user, int group);
    [[nodiscard]] bool Select_TSyncFiles_c_pid_By_file_id(QString& c_pid, const QString& fileId, const QString& user, int group);
    [[nodiscard]] bool Select_TSyncFiles_c_edit_By_file_id(int& c_edit, const QString& user, const QString& fileId, int group);
    [[nodiscard]] bool Select_TSyncFiles_id_file_id_c_edit_down_By_c_name_c_pid(bool& found, QString& fileId, int& c_edit_down,
                                                                  const QString& c_name, const QString& c_pid,
                                                                  const QString& user, int group);
    [[nodiscard]] QStringList Select_TSyncFiles_file_id_By_c_pid(const QString& folderId, const QString& user, int group);
    [[nodiscard]] bool Select_TSyncFiles_file_id_By_c_name_c_pid(QString& fileId, const QString& c_pid, const QString& c_name,
                                                   const QString& user, int group);
    [[nodiscard]] bool Select_TSyncFiles_file_id_c_edit_down_By_c_name_c_pid_c_status(QString& fileId, int& c_edit_down,
                                                                        const QString& c_pid, const QString& c_name,
                                                                        int c_status, const QString& user, int group);
    [[nodiscard]] QString Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(const QString& c_pid, const QString& c_name,
                                                               int c_status, const QString& user, int group);
    // The offline check's copies of the records; false when they could not be read.
    [[nodiscard]] bool Load_TSyncFiles_ForCheck(QMap<QString, SyncFile_IdRow>& out, const QString& user, int group);

private:
    SyncStoreCore& m_core;
};
