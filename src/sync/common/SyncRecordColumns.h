#pragma once
// The columns the record parts update one row at a time, and the one-row
// update of a file (by file_id) or a folder (by folder_id) of the given user
// and group, run on the part's own store core `m_core`.

#include <QString>

namespace SyncRecordColumns {
inline const QString kC_pid = QStringLiteral("c_pid");
inline const QString kC_sn = QStringLiteral("c_sn");
inline const QString kC_name = QStringLiteral("c_name");
inline const QString kS_name = QStringLiteral("s_name");
inline const QString kS_pid = QStringLiteral("s_pid");
inline const QString kC_status = QStringLiteral("c_status");
inline const QString kS_status = QStringLiteral("s_status");
} // namespace SyncRecordColumns

#define ZEL_FILE_UPDATE(line, columns, values) \
    m_core.UpdateRow(line, "TSyncFiles", "file_id", columns, values, fileId, user, group)
#define ZEL_FOLDER_UPDATE(line, columns, values) \
    m_core.UpdateRow(line, "TSyncFolders", "folder_id", columns, values, folderId, user, group)
