#pragma once
// Reads the service's replies to the client-to-server requests both engines
// send: the status check every handler starts with, the service's id and
// name of a renamed, moved or created item, and the part addresses of an
// upload-address reply. Pure: what the engine makes of an answer is its
// request part's business.

#include "transfer/UpLoadPart_Info.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

// A reply read up to its status: result is the ReplyResultCode (1 not JSON,
// else the status check's), reply the whole object, entity its "entity"
// object (empty when the entity is not an object).
struct CtoSReply
{
    int result = 0;
    int status = 0;
    QJsonObject reply;
    QJsonObject entity;
};

// The service's answer about one item: its id and the name it now has
// there. present is false when the answer named no item (an empty names
// array or a missing entity); count is the length of the names array.
struct CtoSServedName
{
    QString id;
    QString name;
    bool present = false;
    int count = 0;
};

class CtoSReplyReader
{
public:
    // Parses and checks the status. False when the handler stops there:
    // not JSON (result 1, errorText from tag: "<tag>  %1  %2" filled with
    // the parse error and its text), or a status that is neither success
    // nor conflict (result 0, 3 or 4).
    static bool Read(const QString& body, const char* tag, CtoSReply& out, QString& errorText);
    // A file's name on the service: name, then "." and the extension when
    // the extension is not empty.
    static QString FileNameOf(const QString& name, const QString& ext);
    // rename / rename_ext: "number" and "new_name" (+ "new_file_ext" for a file).
    static CtoSServedName RenameAnswer(const QJsonObject& entity, bool file);
    // move / delete: the first element of "file_names" or "folder_names".
    static CtoSServedName MoveDeleteAnswer(const QJsonObject& entity, bool file);
    // move with a new name: "id" and "file_name" + "file_ext" or "folder_name".
    static CtoSServedName MoveRenameAnswer(const QJsonObject& entity, bool file);
    // folder/tree: the first element of the entity array: "number", "name",
    // "new_name" (the stored name) and "parent_number" (as parentId).
    static CtoSServedName CreateFolderAnswer(const QJsonObject& reply, QString& parentId);
    // The part map of an upload-address reply: every object of
    // `upload_params` whose key is "url" gives a part, numbered by its
    // "partNumber=" query value (1 without one); a later part of the same
    // number replaces the earlier one. partCount is the largest number
    // seen, at least 1.
    static QMap<int, UpLoadPart_Info> ParseUploadParts(const QJsonArray& params, qint64& partCount);
};
