#pragma once
// The reply form of the download-address requests (/api/v2/download and
// /api/v2/download_new), which both engines read: a JSON object with
// "status_code" and "entity", one member per requested file id, each with
// its "download_url" and a "file_info" (version, file_name, file_size, hash,
// code; 200 means the file can be had). Pure: text in, members out.

#include <QList>
#include <QString>
#include <QStringList>

struct DownUrlMember
{
    QString number;   // the file id (the member's key)
    QString url;      // download address; signed, never logged with its query
    QString name;     // the service's file name
    int version = 0;
    qint64 size = 0;
    QString digest;
    int code = 0;     // the file's own code
    bool valid = false; // code 200
};

namespace DownUrlReply {

// Reads the reply. result is the ReplyResultCode: 1 not JSON; the status
// check's code when "status_code" is there (2 success, 5 conflict, else the
// failure); 0 when the reply has no numeric "status_code". True when the
// members were read (members in the order of their ids); false when the
// reply ends at result (not JSON, or a failed status).
bool Read(const QString& body, QString& errorText, int& result, QList<DownUrlMember>& members);

// The member of a file id; null when the reply has none.
const DownUrlMember* Find(const QList<DownUrlMember>& members, const QString& fileId);

// The body that asks for the addresses of these file ids, in the service's
// text form: {"files_list": [ids as JSON strings], "keep_right": 1}.
QString ListBody(const QStringList& fileIds);
// The body of a one-file address request: {"files_list": [id]}.
QString FileBody(const QString& fileId);

} // namespace DownUrlReply
