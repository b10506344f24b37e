// The readers of the service's replies, the folder listing and folder trees,
// and MyDatabase's front of the file-type icon table.

#include "store/MyDatabase.h"

#include "core/ZelLog.h"
#include "core/TokenCipher.h"
#include "core/ZelFileUtil.h"
#include "platform/PlatformPaths.h"
#include "resources/ZelResources.h"
#include "store/SafeName.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace {

// These literals are only marked for translation here. The lookup happens at each
// QCoreApplication::translate call, and the context string there must stay "MyDatabase" to match
// the marking.
const char* const kNotJson = QT_TRANSLATE_NOOP("MyDatabase", "解析json文件错误！");
const char* const kNotJson2 = QT_TRANSLATE_NOOP("MyDatabase", "解析json文件错误2！");

// Parses the body's UTF-8 bytes; false when they are not a JSON document (the
// caller writes its line). A top-level array reads as an empty object.
bool parseReply(const QString& body, QJsonObject& object, QJsonParseError* error = nullptr)
{
    // Stands in when the caller passes no error object, so the check below can read err either
    // way.
    QJsonParseError local;
    QJsonParseError& err = error ? *error : local;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &err);
    // On failure the function returns before writing object, so the caller's object keeps what it
    // held.
    if (err.error != QJsonParseError::NoError || doc.isNull())
        return false;
    object = doc.object();
    return true;
}

// A JSON number as a 64-bit integer, truncated toward zero and clamped.
qint64 toInt64(const QJsonValue& value)
{
    // A missing or non-numeric value reads as 0. Because the number passes through a double,
    // integers beyond 2^53 may arrive rounded to a neighbouring value.
    const double d = value.toDouble(0.0);
    if (std::isnan(d))
        return 0;
    // The bound is 2^63, one more than the largest qint64. That maximum has no exact double, so
    // the test must be >=: casting 2^63 itself to qint64 would be undefined.
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    // -2^63 is exactly representable in both types, so clamping at equality gives the same value
    // the cast would.
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(d);
}

// "yyyy-MM-dd hh:mm:ss" -> 99999999999999 - yyyyMMddhhmmss, so later dates sort first.
QString invertedDate(const QString& date)
{
    // Fourteen nines, as many digits as yyyyMMddhhmmss. "2024-01-02 03:04:05" becomes
    // 20240102030405 and yields 79759897969594; the same moment in 2025 yields 79749897969594,
    // which is smaller. For present-day years the results have equal length, so comparing them as
    // strings gives the numeric order.
    static const quint64 kTop = 99999999999999ULL;
    // An entry without a date gets the largest value and so sorts behind the dated ones.
    if (date.isEmpty()) {
        qCDebug(lcStore) << "12.30 str为空";
        return QString::number(kTop);
    }
    QString digits = date;
    digits.remove(QLatin1Char('-')).remove(QLatin1Char(':')).remove(QLatin1Char(' '));
    bool ok = false;
    // Text that is still not a number after the separators are gone counts as 0, which gives the
    // same result as an empty date.
    quint64 d = digits.toULongLong(&ok, 10);
    if (!ok)
        d = 0;
    return QString::number(kTop - d);
}

// Standard Base64 decoding that fails on anything outside the alphabet.
bool strictBase64(const QByteArray& in, QByteArray& out)
{
    // Whitespace around the text, such as a trailing newline, is trimmed first, because the strict
    // mode would otherwise reject the whole input for it.
    const auto result = QByteArray::fromBase64Encoding(in.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    out = *result;
    return true;
}

// Used both to recognise the updater in the service's list and to build the local path in
// UpdaterProgramPath, so the two always look for the same program.
const QString kUpdaterName = QStringLiteral("ZelUpdate");

// The service's list may name the updater in its Windows form ("ZelUpdate.exe")
// or as this platform's program ("ZelUpdate"); both mean the local updater.
bool isUpdaterEntry(const QString& path)
{
    // Only the end of the path is compared, so an entry may carry leading folders, as in
    // "bin/ZelUpdate.exe". The comparison is case-sensitive.
    return path.endsWith(kUpdaterName) || path.endsWith(kUpdaterName + QStringLiteral(".exe"));
}

} // namespace

// ---------------------------------------------------------------------------
// Status check and simple readers

bool MyDatabase::CheckReplyStatus(int status, int& result, const QJsonObject& reply, QString& errorText)
{
    // Success leaves errorText as it was; a caller that reuses the string may still see an older
    // message in it.
    if (status == 200) {
        result = Reply_Success;
        return true;
    }
    // The text is filled for every status other than 200, including the expired-token ones. Status
    // 410 with the message "gone" gives "status_code: 410,errorStr: gone".
    errorText = QStringLiteral("status_code: %1,errorStr: %2").arg(status).arg(reply.value(QStringLiteral("message")).toString());
    // Three service codes are folded into one result, so callers need to test only
    // Reply_TokenExpired.
    if (status == 401 || status == 4011 || status == 4018)
        result = Reply_TokenExpired;
    else if (status == 410)
        result = Reply_Status410;
    else
        result = Reply_OtherFailure;
    return false;
}

namespace {

// Steps shared by the simple readers: parse, check a numeric status. Returns
// false when the reader must return `result` at once; otherwise `result` is
// what the reader returns after reading the entity (2, or 0 without a status).
bool replyFrame(const QString& body, QString& errorText, QJsonObject& reply, int& result)
{
    // Set before anything can return, so result is defined on every path, and it stays at this
    // value when the reply carries no numeric status.
    result = Reply_OtherFailure;
    if (!parseReply(body, reply)) {
        qCDebug(lcStore) << QCoreApplication::translate("MyDatabase", kNotJson);
        result = Reply_NotJson;
        return false;
    }
    const QJsonValue status = reply.value(QStringLiteral("status_code"));
    // A status sent as a string, such as "200", is not a number here: the check is skipped, the
    // function returns true, and the caller reads the entity while result remains
    // Reply_OtherFailure.
    if (status.isDouble()) {
        if (!MyDatabase::CheckReplyStatus(status.toInt(), result, reply, errorText))
            return false;
    }
    return true;
}

QJsonObject entityOf(const QJsonObject& reply)
{
    // A missing entity, or one that is not an object, becomes an empty object, so lookups in it
    // give empty strings and defaults. Readers that must tell "missing" from "empty" test
    // reply.contains("entity") themselves.
    return reply.value(QStringLiteral("entity")).toObject();
}

} // namespace

// The return value of replyFrame can be ignored, because there is no entity to read and result is
// set on every path.
int MyDatabase::ParseStatusReply(const QString& body, QString& errorText)
{
    QJsonObject reply;
    int result;
    replyFrame(body, errorText, reply, result);
    return result;
}

// Unlike the neighbouring readers, this one returns the service's own status number, or 200 on
// success, with Reply_NotJson for an unreadable body. Callers must not compare its success with
// Reply_Success. A reply without a numeric status is read like a successful one.
int MyDatabase::ParseClientVersionReply(const QString& body, QString& errorText, ClientVersion_Info& info)
{
    Q_UNUSED(errorText);
    QJsonObject reply;
    if (!parseReply(body, reply)) {
        qCDebug(lcStore) << QCoreApplication::translate("MyDatabase", kNotJson);
        return Reply_NotJson;
    }
    const QJsonValue message = reply.value(QStringLiteral("message"));
    // The message is taken before the status is tested, so it also reaches the caller with a
    // refusal. If it is absent or not a string, info keeps its previous message.
    if (message.isString())
        info.m_strUpdateMessage = message.toString();
    const QJsonValue status = reply.value(QStringLiteral("status_code"));
    // On any other status only the message has been written; the version and package fields of
    // info are untouched.
    if (status.isDouble() && status.toInt() != 200)
        return status.toInt();
    const QJsonObject entity = entityOf(reply);
    info.m_strCurrentVersion = entity.value(QStringLiteral("current_version")).toString();
    info.m_bIsUpgrade = entity.value(QStringLiteral("is_upgrade")).toBool(false);
    info.m_strClientPackage = entity.value(QStringLiteral("client_package")).toString();
    info.m_strUpdatePackage = entity.value(QStringLiteral("update_package")).toString();
    return 200;
}

int MyDatabase::ParseBackVersionDownloadUrl(const QString& body, QString& errorText, QString& url)
{
    QJsonObject reply;
    int result;
    if (!replyFrame(body, errorText, reply, result))
        return result;
    if (reply.contains(QStringLiteral("entity"))) {
        const QJsonObject entity = entityOf(reply);
        // The key of the address is not fixed, so every value is visited and the last one in the
        // object's order stays. With {"a":"u1","b":"u2"} url ends as "u2"; with an empty entity it
        // is not changed.
        for (auto it = entity.constBegin(); it != entity.constEnd(); ++it)
            url = it.value().toString();
        // An unexpected number of entries is only logged and does not alter the returned result.
        if (entity.size() != 1)
            qCDebug(lcStore) << "12.20 读取文件下载地址数目错误  num:" << entity.size();
    }
    return result;
}

int MyDatabase::ParseTempTokenReply(const QString& body, QString& errorText, QString& webUrl, QString& tempToken)
{
    QJsonObject reply;
    QJsonParseError parseError;
    if (!parseReply(body, reply, &parseError)) {
        // This reader also hands the parse failure to the caller, with the numeric parser error in
        // the text, where replyFrame would only log it.
        errorText = QStringLiteral("标识7  %1  %2")
                        .arg(int(parseError.error))
                        .arg(QCoreApplication::translate("MyDatabase", kNotJson));
        qCDebug(lcStore) << errorText;
        return Reply_NotJson;
    }
    int result = Reply_OtherFailure;
    // The status is required here: a missing or non-numeric one reads as 0 and ends in
    // Reply_OtherFailure, whereas replyFrame would let such a reply through.
    if (!CheckReplyStatus(reply.value(QStringLiteral("status_code")).toInt(0), result, reply, errorText))
        return result;
    const QJsonObject entity = entityOf(reply);
    webUrl = entity.value(QStringLiteral("web_url")).toString();
    tempToken = entity.value(QStringLiteral("temp_token")).toString();
    return Reply_Success;
}

int MyDatabase::ParseSearchFileNumber(const QString& body, QString& errorText, HttpType type)
{
    QJsonObject reply;
    int result;
    if (!replyFrame(body, errorText, reply, result))
        return result;
    // Without this test a reply lacking an entity would overwrite the stored search number with an
    // empty string.
    if (reply.contains(QStringLiteral("entity"))) {
        const QString number = entityOf(reply).value(QStringLiteral("search_file_number")).toString();
        // The request type decides whether the number belongs to the cloud or the backup listing.
        // For other types the number is dropped and the result stays the same.
        if (type == HT_CloudTree_Search || type == HT_Chooser_CloudTree_Search || type == HT_FullSync_CloudTree_Search)
            m_listing.SetSearchNumber(CloudListing::Cloud, number);
        else if (type == HT_BackupTree_Search || type == HT_Chooser_BackupTree_Search || type == HT_FullSync_BackupTree_Search)
            m_listing.SetSearchNumber(CloudListing::Backup, number);
    }
    return result;
}

int MyDatabase::ParseDeleteContentFileReply(const QString& body, QString& errorText)
{
    QJsonObject reply;
    int result;
    if (!replyFrame(body, errorText, reply, result))
        return result;
    // Reached only when replyFrame accepted the reply, so a refused or unreadable one leaves the
    // read budget alone.
    m_listing.RestoreReadBudget();
    return result;
}

// ---------------------------------------------------------------------------
// Folder listing and folder trees

int MyDatabase::ParseFolderListing(const QString& body, QString& errorText, int mode)
{
    // The body is a sequence of JSON documents, one per line: first a status line, then a header
    // line, then one line per entry. Empty lines are kept by the split, fail to parse and are
    // skipped through the bad counter.
    const QStringList lines = body.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    if (lines.isEmpty())
        return Reply_OtherFailure;

    // Account and folder are read once before the loop, so all entries of one listing carry the
    // same values.
    const AccountInfo account = GetCurrentAccount();
    const QString cloudFolder = GetCloudFolder();
    // The prefix keeps the two kinds of listing in separate key ranges: in sorted order all "A"
    // keys come before all "B" keys.
    const QString keyPrefix = mode == 1 ? QStringLiteral("B") : QStringLiteral("A");

    QList<CloudFileInfo> items;
    int bad = 0;
    bool headerSeen = false;
    int version = 0;
    int group = 0;
    for (int i = 0; i < lines.size(); ++i) {
        QJsonObject line;
        if (!parseReply(lines.at(i), line)) {
            qCDebug(lcStore) << "12.3  出现bom头 或尾 :" << i << lines.at(i);
            ++bad;
            continue;
        }
        const int k = i - bad;
        if (k == 0) {
            errorText = line.value(QStringLiteral("message")).toString();
            const int code = line.value(QStringLiteral("code")).toInt(0);
            // The early returns here leave m_listing unchanged, since entries are collected
            // locally until the end. Any other code lets the reading continue, and the result then
            // depends on whether a header line follows.
            if (code == 401 || code == 4011 || code == 4018)
                return Reply_TokenExpired;
            if (code == 203)
                return Reply_Listing203;
            if (code == 4017)
                return Reply_Listing4017;
            continue;
        }
        if (k == 1) {
            version = line.value(QStringLiteral("operation_version")).toInt(0);
            group = line.value(QStringLiteral("group_id")).toInt(0);
            if (version < 0)
                qCDebug(lcStore) << "1.12:  出现重大错误 ,操作序列号小于 0   operation  group_id:  " << version << group;
            // A differing group is logged but does not stop the reading. AddListing later receives
            // the group from the header, while the entries themselves carry the account's group
            // id.
            if (group != account.m_nUserGroupId)
                qCDebug(lcStore) << "10.20 group_id 和本地不一致   " << group << account.m_nUserGroupId;
            headerSeen = true;
            continue;
        }

        CloudFileInfo item;
        item.m_strType = line.value(QStringLiteral("type")).toString();
        item.m_strName = line.value(QStringLiteral("name")).toString();
        item.m_strNumber = line.value(QStringLiteral("number")).toString();
        item.m_strParentNumber = line.value(QStringLiteral("parent_number")).toString();
        item.m_strParentPathNumber = line.value(QStringLiteral("parent_path_number")).toString();
        item.m_strDiskType = line.value(QStringLiteral("disk_type")).toString();
        item.m_strHash = line.value(QStringLiteral("hash")).toString();
        item.m_strFileExt = line.value(QStringLiteral("file_ext")).toString();
        item.m_strFileType = line.value(QStringLiteral("file_type")).toString();
        item.m_nBytes = toInt64(line.value(QStringLiteral("bytes")));
        // -1 marks an entry without a version, so it stays distinct from a real version 0.
        item.m_nVersion = line.contains(QStringLiteral("version")) ? line.value(QStringLiteral("version")).toInt(0) : -1;
        if (!SafeName::isSafeComponent(item.m_strName)) {
            // The name becomes a path component under the sync folder; one
            // that is not a plain component never enters the tree.
            QString shown = item.m_strName;
            // Makes an embedded null character visible in the log; only this copy is altered.
            shown.replace(QChar(0), QStringLiteral("\\0"));
            qCWarning(lcStore) << "12.4  丢弃名称不安全的条目  number, name:" << item.m_strNumber << shown;
            continue;
        }
        item.m_strUserNum = account.m_strUserNum;
        item.m_nGroupNum = account.m_nUserGroupId;
        item.m_strRootPath = cloudFolder;
        // The key sorts by listing kind, then newest first, and the number separates entries with
        // the same timestamp. For mode 1, date "2024-01-02 03:04:05" and number "17" it is
        // "B7975989796959417".
        item.m_strKey = keyPrefix + invertedDate(line.value(QStringLiteral("last_update_date")).toString()) + item.m_strNumber;
        items.append(item);
    }
    // Items follow the header line, so there are none without one.
    if (!headerSeen)
        return Reply_OtherFailure;
    // The whole listing is handed over in one call after the last line, so a body that ended in an
    // early return never adds part of its entries.
    m_listing.AddListing(account.m_strUserNum, group, version, items);
    return Reply_Success;
}

CloudFileInfo MyDatabase::TreeRootRecord() const
{
    const AccountInfo account = GetCurrentAccount();
    CloudFileInfo root;
    root.m_strType = QStringLiteral("folder");
    root.m_strNumber = QStringLiteral("0");
    root.m_strDiskType = QStringLiteral("cloud");
    root.m_strUserNum = account.m_strUserNum;
    root.m_nGroupNum = account.m_nUserGroupId;
    root.m_strRootPath = GetCloudFolder();
    // "0" sorts before every entry key, since those begin with "A" or "B".
    root.m_strKey = QStringLiteral("0");
    return root;
}

// The count is what BuildTree returned: one notice is posted for each, and none for zero.
void MyDatabase::EmitTypeNotices(int count)
{
    for (int i = 0; i < count; ++i)
        postNotice(QStringLiteral("提示"), QStringLiteral("10.18 类型出错"));
}

void MyDatabase::BuildFolderTree(const QString& spaceKey)
{
    bool built = false;
    // With false as the third argument the build does not depend on completeness, and the built
    // flag is deliberately not passed on. BuildFolderTreeIfComplete is the variant that reports
    // it.
    EmitTypeNotices(m_listing.BuildTree(spaceKey, TreeRootRecord(), false, built));
}

bool MyDatabase::BuildFolderTreeIfComplete(const QString& spaceKey)
{
    bool built = false;
    // Notices are posted whether or not the tree was built; only the return value tells the caller
    // which it was.
    EmitTypeNotices(m_listing.BuildTree(spaceKey, TreeRootRecord(), true, built));
    return built;
}

bool MyDatabase::BuildFolderTreeIf(const QString& spaceKey, bool cloudRead, bool backupRead)
{
    // Both listings must have been read. Otherwise nothing is built and the present tree stays as
    // it is.
    if (!(cloudRead && backupRead))
        return false;
    BuildFolderTree(spaceKey);
    return true;
}

bool MyDatabase::BuildGroupFolderTree(const QString& spaceKey)
{
    BuildFolderTree(spaceKey);
    // The result is always true, so it says nothing about whether BuildTree produced a tree.
    return true;
}

QPair<int, QString> MyDatabase::FindFileEntry(const QString& path, bool& found) const
{
    const auto it = m_map_FileEntry.constFind(path);
    found = it != m_map_FileEntry.constEnd();
    // An unknown path gives the pair (-1, empty string); found is the reliable way to tell it from
    // a stored entry.
    return found ? it.value() : qMakePair(-1, QString());
}

void MyDatabase::ResetFolderListing()
{
    m_listing.Reset();
}

void MyDatabase::SetListingRead(int mode, bool read)
{
    // Uses the same convention as ParseFolderListing: mode 1 means the backup listing and every
    // other value the cloud listing.
    m_listing.SetRead(mode == 1 ? CloudListing::Backup : CloudListing::Cloud, read);
}

QMap<QString, CloudFileInfo> MyDatabase::CloudFolders(const QString& spaceKey)
{
    return m_listing.Folders(spaceKey);
}

QMap<QString, CloudFileInfo> MyDatabase::CloudFiles(const QString& spaceKey)
{
    return m_listing.Files(spaceKey);
}

QMap<QString, QList<CloudFileInfo>> MyDatabase::CloudTree(const QString& spaceKey)
{
    return m_listing.Tree(spaceKey);
}

bool MyDatabase::HasCloudTree(const QString& spaceKey)
{
    return m_listing.HasTree(spaceKey);
}

// ---------------------------------------------------------------------------
// File history

int MyDatabase::ParseFileVersionList(const QString& body, QString& errorText, const HttpInfo& context)
{
    QJsonObject reply;
    int result;
    if (!replyFrame(body, errorText, reply, result))
        return result;
    // Without an entity the sink is not called, so whatever it shows stays. An entity without a
    // version_list does reach the sink, with an empty list.
    if (!reply.contains(QStringLiteral("entity")))
        return result;

    QList<FileVersion_Info> versions;
    const QJsonArray list = entityOf(reply).value(QStringLiteral("version_list")).toArray();
    for (const QJsonValue& value : list) {
        const QJsonObject element = value.toObject();
        FileVersion_Info info;
        // User and group come from the request's context rather than from the reply's elements.
        info.m_strUserNum = context.m_strUserNum;
        info.m_strGroupNum = context.m_strGroupNum;
        info.m_strEditTime = element.value(QStringLiteral("edit_time")).toString();
        info.m_strEditUserName = element.value(QStringLiteral("edit_user_name")).toString();
        info.m_strFileId = element.value(QStringLiteral("file_id")).toString();
        info.m_nId = element.value(QStringLiteral("id")).toInt(0);
        info.m_nVersion = element.value(QStringLiteral("version")).toInt(0);
        // A negative size is raised to 0, so the sink never receives one.
        info.m_nFileSize = qMax<qint64>(0, toInt64(element.value(QStringLiteral("file_size"))));
        versions.append(info);
    }
    // The sink is optional; without one the parsed versions are dropped and the result is still
    // returned.
    if (m_pFileHistorySink)
        m_pFileHistorySink->ShowVersionList(context.m_strFileId, context.m_strUserNum, context.m_strGroupNum,
                                            context.m_nMarkList, versions, context.m_nMarkList);
    return result;
}

void MyDatabase::SetFileHistorySink(FileHistorySink* sink)
{
    m_pFileHistorySink = sink;
}

// ---------------------------------------------------------------------------
// Group spaces

int MyDatabase::ParseGroupList(const QString& body, QString& errorText)
{
    // Cleared before the body is examined, so after a failed reply no groups from an earlier one
    // remain.
    m_listing.SetGroups({});
    QJsonObject reply;
    int result;
    if (!replyFrame(body, errorText, reply, result))
        return result;
    QMap<QString, GroupList_Info> groups;
    const QJsonValue datas = entityOf(reply).value(QStringLiteral("datas"));
    if (reply.contains(QStringLiteral("entity")) && datas.isArray()) {
        const QString userNum = GetCurrentAccount().m_strUserNum;
        for (const QJsonValue& value : datas.toArray()) {
            const QJsonObject element = value.toObject();
            GroupList_Info group;
            group.m_strUserNum = userNum;
            group.m_strGroupName = element.value(QStringLiteral("group_name")).toString();
            group.m_strGroupNum = element.value(QStringLiteral("group_number")).toString();
            // The number names the group's database file and the name its
            // local folder: anything but digits and a plain name is refused.
            if (!SafeName::isDigits(group.m_strGroupNum) || !SafeName::isSafeComponent(group.m_strGroupName)) {
                QString shown = group.m_strGroupName;
                shown.replace(QChar(0), QStringLiteral("\\0"));
                qCWarning(lcStore) << "12.1  丢弃不安全的群盘  number, name:" << group.m_strGroupNum << shown;
                continue;
            }
            // The key joins user and group number, for example "12" and "34" to "1234". If the
            // reply repeats a group number, the later element replaces the earlier one.
            groups.insert(userNum + group.m_strGroupNum, group);
        }
    }
    m_listing.SetGroups(groups);
    return result;
}

int MyDatabase::ParseGroupSearchFileNumber(const QString& body, QString& errorText, HttpType type,
                                           const QString& groupKey)
{
    QJsonObject reply;
    int result;
    if (!replyFrame(body, errorText, reply, result))
        return result;
    if (reply.contains(QStringLiteral("entity"))) {
        // Only this request type may store a number for groupKey. Any other is logged, and the
        // result still follows the reply's status.
        if (type == HT_GroupTree_Search)
            m_listing.SetGroupSearchNumber(groupKey,
                                           entityOf(reply).value(QStringLiteral("search_file_number")).toString());
        else
            qCDebug(lcStore) << "12.2  读取群盘结构  step1  严重错误";
    }
    return result;
}

// ---------------------------------------------------------------------------
// Token refresh

int MyDatabase::ParseRefreshTokenReply(const QString& body, QString& errorText)
{
    QJsonObject reply;
    if (!parseReply(body, reply)) {
        qCDebug(lcStore) << QCoreApplication::translate("MyDatabase", kNotJson);
        return Reply_NotJson;
    }
    int result = Reply_OtherFailure;
    // A reply without a numeric status counts as 0 and fails here, so tokens are replaced only on
    // an explicit 200.
    if (!CheckReplyStatus(reply.value(QStringLiteral("status_code")).toInt(0), result, reply, errorText))
        return result;

    const QString cipher = entityOf(reply).value(QStringLiteral("msg_encrypt")).toString();
    // The decrypted text is itself a JSON document holding both tokens. If it cannot be parsed,
    // ReadJsonValues returns an empty map, both lookups below give empty strings, and the reply is
    // refused by the test that follows them.
    const QString plain = DecryptTokenString(cipher);
    const QMap<QString, QString> values =
        ReadJsonValues(plain, {QStringLiteral("x_auth_token"), QStringLiteral("refresh_token")});
    const QString access = values.value(QStringLiteral("x_auth_token"));
    const QString refresh = values.value(QStringLiteral("refresh_token"));
    if (access.isEmpty() || refresh.isEmpty()) {
        // Never replace working tokens with empty ones: keep what is stored.
        errorText = QStringLiteral("status_code: 200,errorStr: 刷新令牌的回复中没有可用的令牌");
        qCDebug(lcStore) << "1.121 刷新令牌失败: 回复中没有可用的令牌";
        return Reply_OtherFailure;
    }
    SetTokens(access, refresh);
    // The session works on with the new tokens; a failed write has been
    // logged and is made again by the next refresh.
    if (!SaveTokens(access, refresh))
        qCWarning(lcStore) << "1.121 the new tokens could not be stored";
    return Reply_Success;
}

QMap<QString, QString> MyDatabase::ReadJsonValues(const QString& text, const QStringList& keys)
{
    QMap<QString, QString> values;
    QJsonObject object;
    if (!parseReply(text, object)) {
        qCDebug(lcStore) << QCoreApplication::translate("MyDatabase", kNotJson);
        return values;
    }
    // After a successful parse each requested key is present, with an empty string if the document
    // lacks it or holds a non-string. Callers using value() therefore see unreadable text and
    // missing keys alike, as empty strings.
    for (const QString& key : keys)
        values.insert(key, object.value(key).toString());
    return values;
}

// ---------------------------------------------------------------------------
// Updater package

QString MyDatabase::UpdaterProgramPath()
{
    return PlatformPaths::programFolder() + QLatin1Char('/') + kUpdaterName;
}

namespace {

// Digest of the local updater: "not exist" when missing, empty when its size
// changes while it is opened.
QString localUpdaterDigest(const QString& path)
{
    QFileInfo info(path);
    if (!info.exists()) {
        qCDebug(lcStore) << "5.11 upDateFile 不存在";
        // A non-empty marker rather than an empty string: it equals no real digest, so a missing
        // updater is treated as out of date and the listed one is offered for download.
        return QStringLiteral("not exist");
    }
    const qint64 before = info.size();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(lcStore) << "5.11 upDateFile 无法打开";
        return QString();
    }
    const qint64 after = file.size();
    if (before != after) {
        qCDebug(lcStore) << "2.15 文件大小不符 1 enter  client :" << before << after;
        return QString();
    }
    // CheckUpdaterFile uses the same digest function. Both must change together, because both
    // results are compared with the service's file_md5.
    return Get_Parts_Md5(file);
}

} // namespace

// Returns true only when a different updater is on offer, and then fills all four outputs. Every
// false, whether the package is unreadable, the updater is current or no usable entry exists,
// leaves them untouched.
bool MyDatabase::ParseUpdatePackage(const QString& package, QString& path, QString& md5, QString& downloadUrl,
                                    qint64& size)
{
    const QString localDigest = localUpdaterDigest(UpdaterProgramPath());

    QByteArray once, twice, thrice;
    QJsonObject object;
    // The package is wrapped in three layers of Base64. The chain stops at the first layer that
    // fails to decode.
    bool decoded = strictBase64(package.toUtf8(), once) && strictBase64(once, twice) && strictBase64(twice, thrice);
    if (decoded) {
        // Anything from the first null byte on is cut off, since bytes after the closing brace
        // would make the JSON parse fail.
        const int nul = thrice.indexOf('\0');
        if (nul >= 0)
            thrice.truncate(nul);
        decoded = parseReply(QString::fromUtf8(thrice), object);
    }
    if (!decoded) {
        qCDebug(lcStore) << QCoreApplication::translate("MyDatabase", kNotJson2);
        return false;
    }

    const QJsonValue list = object.value(QStringLiteral("client_package"));
    if (list.isArray()) {
        for (const QJsonValue& value : list.toArray()) {
            const QJsonObject element = value.toObject();
            QString entryPath = element.value(QStringLiteral("file_path")).toString();
            // Windows separators are unified, so "bin\ZelUpdate.exe" is returned to the caller as
            // "bin/ZelUpdate.exe".
            entryPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
            // The first entry that names the updater decides the outcome, as each branch below
            // returns; later matches are not looked at.
            if (!isUpdaterEntry(entryPath))
                continue;
            const QString entryMd5 = element.value(QStringLiteral("file_md5")).toString();
            const QString entryUrl = element.value(QStringLiteral("file_download")).toString();
            const qint64 entrySize = toInt64(element.value(QStringLiteral("file_size")));
            // An exact text comparison. When the local file could not be read its digest is empty
            // and equals only an empty entry digest, a case that would be refused below anyway.
            if (entryMd5 == localDigest) {
                qCDebug(lcStore) << "5.11 Update exe MD5 一致";
                return false;
            }
            if (entryMd5.isEmpty() || entrySize < 0) {
                // Without a digest a downloaded updater could not be checked before it runs.
                qCDebug(lcStore) << "5.11 Cloud update exe 缺少摘要或大小";
                return false;
            }
            path = entryPath;
            md5 = entryMd5;
            downloadUrl = entryUrl;
            size = entrySize;
            return true;
        }
    }
    qCDebug(lcStore) << "5.11 Cloud update exe 不存在";
    return false;
}

bool MyDatabase::CheckUpdaterFile(const QString& filePath, const QString& md5, qint64 size)
{
    // Without an expected digest or with a negative size there is nothing to check against, so the
    // file is rejected before it is opened.
    if (md5.isEmpty() || size < 0)
        return false;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The size is compared first, which spares reading a truncated or oversized file through the
    // digest.
    if (file.size() != size)
        return false;
    const QString digest = Get_Parts_Md5(file);
    // An empty digest counts as a failed check, never as a match.
    return !digest.isEmpty() && digest == md5;
}

// ---------------------------------------------------------------------------
// File-type icons: handed to the table the window registered (none: no icon).

void MyDatabase::SetFileIconSource(FileIconSource* source)
{
    m_pIconSource.store(source);
}

void MyDatabase::DropFileIconSource(FileIconSource* source)
{
    // Clears the source only if it is still the registered one. If A registers, then B, a later
    // drop of A leaves B in place. On a mismatch the exchange overwrites only the local parameter.
    m_pIconSource.compare_exchange_strong(source, nullptr);
}

void MyDatabase::InitSuffixIcons()
{
    // The pointer is loaded once and that copy is both tested and used, so a change of
    // registration between the two steps cannot turn it into null.
    if (FileIconSource* source = m_pIconSource.load())
        source->InitSuffixIcons();
}

QPixmap MyDatabase::GetSuffixIcon(const QString& fileName, bool& found)
{
    // Preset so that without a source the caller gets an empty pixmap with found still true. A
    // registered source receives the flag and may change it.
    found = true;
    FileIconSource* source = m_pIconSource.load();
    return source ? source->GetSuffixIcon(fileName, found) : QPixmap();
}

QPixmap MyDatabase::GetFileIcon(const QString& fileName)
{
    FileIconSource* source = m_pIconSource.load();
    return source ? source->GetFileIcon(fileName) : QPixmap();
}

void MyDatabase::AddSuffixIcon(const QString& path, bool force)
{
    if (FileIconSource* source = m_pIconSource.load())
        source->AddSuffixIcon(path, force);
}
