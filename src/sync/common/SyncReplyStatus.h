#pragma once
// The status check shared by the readers of the sync engines' replies.

#include <QJsonObject>
#include <QString>

// 200 gives result 2 and true; 5010 gives result 5 and true; any other code
// sets the error text to "status_code: %1,errorStr: %2" (the reply's
// message), the result to 3 for 401, 4011 and 4018, 4 for 410, 0 otherwise,
// and returns false.
bool CheckSyncReplyStatus(int statusCode, int& result, const QJsonObject& reply, QString& errorText);

// A status-only reply: 1 when the body is not a JSON object, otherwise the
// result of CheckSyncReplyStatus (a reply without a numeric status_code is
// a failure, 0).
int ReadSyncReplyResult(const QString& body, QString& errorText);
