/*
 * Reduces a JSON reply to one of the Reply_ codes: the body is parsed first, then its status_code
 * is classified, with an error text for the failures that carry a status.
 */
#include "sync/common/SyncReplyStatus.h"

#include "core/ZelCodes.h"

#include <QJsonDocument>
#include <QJsonParseError>

// A conflict (5010) also returns true, so callers must look at result to tell it from success.
// Both leave errorText untouched.
bool CheckSyncReplyStatus(int statusCode, int& result, const QJsonObject& reply, QString& errorText)
{
    if (statusCode == 200) {
        result = Reply_Success;
        return true;
    }
    if (statusCode == 5010) {
        result = Reply_Conflict;
        return true;
    }
    errorText = QStringLiteral("status_code: %1,errorStr: %2")
                    .arg(statusCode)
                    .arg(reply.value(QStringLiteral("message")).toString());
    if (statusCode == 401 || statusCode == 4011 || statusCode == 4018)
        result = Reply_TokenExpired;
    else if (statusCode == 410)
        result = Reply_Status410;
    else
        result = Reply_OtherFailure;
    return false;
}

int ReadSyncReplyResult(const QString& body, QString& errorText)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return Reply_NotJson;
    const QJsonObject reply = doc.object();
    const QJsonValue status = reply.value(QStringLiteral("status_code"));
    // The number must be a JSON number; a quoted "200" ends up here as a failure.
    if (!status.isDouble()) {
        errorText = QStringLiteral("no status_code");
        return Reply_OtherFailure;
    }
    int result = Reply_OtherFailure;
    CheckSyncReplyStatus(int(status.toDouble()), result, reply, errorText);
    return result;
}
