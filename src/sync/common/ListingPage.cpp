/*
 * Turns one listing reply into folder and file rows, and writes the body that asks for a page.
 * ParseListingPage passes a series of checks, each with its own early return. The status starts as
 * Failure, so an exit that sets just m_strWhy reports one, and Success is set at the very end.
 */
#include "sync/common/ListingPage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace {
// Ids travel as text; a number is taken as its decimal text.
QString TextOf(const QJsonValue& v)
{
    // Going through qint64 keeps a large id in plain digits: 12345678 formatted as a double would
    // become "1.23457e+07". Any other JSON type gives an empty text.
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(qint64(v.toDouble()));
    return QString();
}

int IntOf(const QJsonValue& v)
{
    // Unlike TextOf, this does not convert between types: the string "3" gives 0.
    return v.isDouble() ? int(v.toDouble()) : 0;
}
} // namespace

ListingPage ParseListingPage(const QString& body)
{
    ListingPage page;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        page.m_status = ListingPage::NotJson;
        return page;
    }
    const QJsonObject reply = doc.object();
    const QJsonValue status = reply.value(QStringLiteral("status_code"));
    if (!status.isDouble()) {
        page.m_strWhy = QStringLiteral("no numeric status_code");
        return page;
    }
    const int code = int(status.toDouble());
    // Tested before the general check for 200, which would otherwise report an expired token as a
    // plain failure.
    if (code == 401 || code == 4011 || code == 4018) {
        page.m_status = ListingPage::TokenExpired;
        return page;
    }
    if (code != 200) {
        page.m_strWhy = QStringLiteral("status_code %1").arg(code);
        return page;
    }
    const QJsonValue entityValue = reply.value(QStringLiteral("entity"));
    if (!entityValue.isObject()) {
        page.m_strWhy = QStringLiteral("no entity");
        return page;
    }
    const QJsonObject entity = entityValue.toObject();
    page.m_nSeries = IntOf(entity.value(QStringLiteral("operation_series_number")));
    // A missing or non-array "datas" is no failure: the page succeeds with a count of 0.
    const QJsonValue datas = entity.value(QStringLiteral("datas"));
    if (datas.isArray()) {
        const QJsonArray items = datas.toArray();
        // Counts skipped items too, because a full page is recognised by this number; leaving them
        // out could end a listing early.
        page.m_nCount = items.size();
        for (const QJsonValue& v : items) {
            const QJsonObject item = v.toObject();
            const QString type = item.value(QStringLiteral("type")).toString();
            StoC_FileListRow row;
            row.type = type;
            row.name = TextOf(item.value(QStringLiteral("name")));
            row.number = TextOf(item.value(QStringLiteral("number")));
            row.parent_number = TextOf(item.value(QStringLiteral("parent_number")));
            row.path = TextOf(item.value(QStringLiteral("path")));
            row.status = IntOf(item.value(QStringLiteral("status")));
            row.level = IntOf(item.value(QStringLiteral("level")));
            if (type == QLatin1String("file")) {
                const QJsonValue size = item.value(QStringLiteral("file_size"));
                // Sizes are read as qint64 and not through IntOf, since 3000000000 bytes would not
                // fit an int.
                row.file_size = size.isDouble() ? qint64(std::trunc(size.toDouble())) : 0;
                row.version = IntOf(item.value(QStringLiteral("version")));
                row.hash = TextOf(item.value(QStringLiteral("hash")));
                page.m_files.append(row);
            } else if (type == QLatin1String("folder")) {
                // The cast to the base type copies just the folder part of the row.
                page.m_folders.append(static_cast<const StoC_FolderListRow&>(row));
            } else {
                ++page.m_nSkipped;
            }
        }
    }
    page.m_status = ListingPage::Success;
    return page;
}

QString ListingRequestBody(int groupId, int startVersion, int page, int perPage)
{
    return QStringLiteral(" {\"group_id\": %1,\"start_operation_version\": %2,\"page\":%3,\"per_page\": %4 } ")
        .arg(groupId)
        .arg(startVersion)
        .arg(page)
        .arg(perPage);
}
