/*
 * Holds the dev service's data in memory behind one mutex: settings, users with their tokens,
 * spaces with their file trees, prepared listings, sign-ins and client versions. Methods lock
 * m_mutex and hand out copies; those named ...Locked and the index helpers expect the caller to
 * hold it. Locking methods also call each other with the lock held, so the mutex has to be
 * recursive. A tree change checks its input, updates the nodes and the two indexes (byName, kids),
 * then goes through logLocked, which gives it a serial in the space's log. m_revision rises with
 * each change to what state() saves.
 */
#include "DevModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRandomGenerator>

namespace {
// Expects the extension in lower case and without its dot, since the comparison is exact; an empty
// one gives "other".
QString typeOfExt(const QString& ext)
{
    static const QStringList image{"jpg", "jpeg", "png", "gif", "bmp", "webp"};
    static const QStringList video{"mp4", "avi", "mkv", "mov", "wmv"};
    static const QStringList audio{"mp3", "wav", "flac", "aac"};
    static const QStringList doc{"txt", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "pdf", "md"};
    if (image.contains(ext)) return QStringLiteral("image");
    if (video.contains(ext)) return QStringLiteral("video");
    if (audio.contains(ext)) return QStringLiteral("audio");
    if (doc.contains(ext)) return QStringLiteral("document");
    return QStringLiteral("other");
}

// Empty parts are dropped, so "/a//b/" gives "a" and "b", and "" or "/" gives an empty list, which
// stands for the root.
QStringList splitPath(const QString& path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// True for an empty list as well, so a caller that needs a name checks for that itself.
bool safePath(const QStringList& parts)
{
    for (const QString& part : parts)
        if (!DevModel::isSafeName(part))
            return false;
    return true;
}
}

// A name must be usable as one path component: separators, control characters and the two dot
// names would change or break a path built from it.
bool DevModel::isSafeName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // No more than a file system's name holds (255 bytes of UTF-8).
    if (name.toUtf8().size() > MaxNameBytes)
        return false;
    for (const QChar ch : name) {
        const ushort u = ch.unicode();
        if (u < 0x20 || u == 0x7f || ch == QLatin1Char('/') || ch == QLatin1Char('\\'))
            return false;
    }
    return true;
}

DevModel::DevModel() = default;

// ---- settings ---------------------------------------------------------------

void DevModel::setBaseUrl(const QString& url) { QMutexLocker l(&m_mutex); m_baseUrl = url; }
QString DevModel::baseUrl() const { QMutexLocker l(&m_mutex); return m_baseUrl; }

void DevModel::setPushAddress(const QString& ip, int port, const QString& swooleName)
{
    QMutexLocker l(&m_mutex);
    m_pushIp = ip;
    m_pushPort = port;
    m_swooleName = swooleName;
}
QString DevModel::pushIp() const { QMutexLocker l(&m_mutex); return m_pushIp; }
int DevModel::pushPort() const { QMutexLocker l(&m_mutex); return m_pushPort; }
void DevModel::setPushSecure(bool secure) { QMutexLocker l(&m_mutex); m_pushSecure = secure; }
bool DevModel::pushSecure() const { QMutexLocker l(&m_mutex); return m_pushSecure; }
QString DevModel::swooleName() const { QMutexLocker l(&m_mutex); return m_swooleName; }
void DevModel::setAccessTokenTtlMs(qint64 ms) { QMutexLocker l(&m_mutex); m_tokenTtlMs = ms; }
qint64 DevModel::accessTokenTtlMs() const { QMutexLocker l(&m_mutex); return m_tokenTtlMs; }
void DevModel::setSignInUser(const QString& u) { QMutexLocker l(&m_mutex); m_signInUser = u; }
// Without a configured user the first one in key order stands in; with no users at all the result
// is empty.
QString DevModel::signInUser() const
{
    QMutexLocker l(&m_mutex);
    if (!m_signInUser.isEmpty() || m_users.isEmpty())
        return m_signInUser;
    return m_users.firstKey();
}
void DevModel::setClockOffsetSec(qint64 sec) { QMutexLocker l(&m_mutex); m_clockOffsetSec = sec; }
// The offset shifts only this clock. Token expiry is set and checked with the unshifted system
// time.
qint64 DevModel::nowSec() const
{
    QMutexLocker l(&m_mutex);
    return QDateTime::currentSecsSinceEpoch() + m_clockOffsetSec;
}
void DevModel::setSignWindowSec(int sec) { QMutexLocker l(&m_mutex); m_signWindowSec = sec; }
int DevModel::signWindowSec() const { QMutexLocker l(&m_mutex); return m_signWindowSec; }
void DevModel::setAutoApprove(bool on, int delayMs)
{
    QMutexLocker l(&m_mutex);
    m_autoApprove = on;
    m_autoApproveDelayMs = delayMs;
}
bool DevModel::autoApprove() const { QMutexLocker l(&m_mutex); return m_autoApprove; }
int DevModel::autoApproveDelayMs() const { QMutexLocker l(&m_mutex); return m_autoApproveDelayMs; }

// Two hex digits for each byte, so 16 bytes give 32 characters. Touches no member and needs no
// lock.
QString DevModel::randomToken(int bytes) const
{
    QByteArray b(bytes, '\0');
    for (int i = 0; i < bytes; ++i)
        b[i] = char(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(b.toHex());
}

// ---- users and tokens ---------------------------------------------------------

void DevModel::addUser(const DevUser& user)
{
    QMutexLocker l(&m_mutex);
    DevUser u = user;
    if (u.accessToken.isEmpty())
        u.accessToken = randomToken(16);
    if (u.refreshToken.isEmpty())
        u.refreshToken = randomToken(16);
    if (u.accessExpiresMs == 0)
        u.accessExpiresMs = QDateTime::currentMSecsSinceEpoch() + m_tokenTtlMs;
    m_users.insert(u.userNumber, u);
    ++m_revision;
    // The personal space comes with the user. One that exists already is left alone, so adding a
    // user again does not lose the files in it.
    if (!m_spaces.contains(u.userGroupNumber)) {
        DevSpace s;
        s.groupNumber = u.userGroupNumber;
        s.personal = true;
        s.owner = u.userNumber;
        m_spaces.insert(s.groupNumber, s);
    }
}

std::optional<DevUser> DevModel::user(const QString& userNumber) const
{
    QMutexLocker l(&m_mutex);
    auto it = m_users.constFind(userNumber);
    if (it == m_users.constEnd())
        return std::nullopt;
    return *it;
}

QList<DevUser> DevModel::users() const { QMutexLocker l(&m_mutex); return m_users.values(); }

// Replaces both tokens at once, so the old pair stops matching from here on. Either output pointer
// may be null; an unknown user gives false and changes nothing.
bool DevModel::issueTokens(const QString& userNumber, QString* access, QString* refresh)
{
    QMutexLocker l(&m_mutex);
    auto it = m_users.find(userNumber);
    if (it == m_users.end())
        return false;
    it->accessToken = randomToken(16);
    it->refreshToken = randomToken(16);
    it->accessExpiresMs = QDateTime::currentMSecsSinceEpoch() + m_tokenTtlMs;
    ++m_revision;
    if (access) *access = it->accessToken;
    if (refresh) *refresh = it->refreshToken;
    return true;
}

// Searches all users for the token. The user number is filled in for an expired token too, and
// left untouched for an unknown one.
DevModel::TokenState DevModel::checkAccessToken(const QString& token, QString* userNumber) const
{
    if (token.isEmpty())
        return TokenState::Missing;
    QMutexLocker l(&m_mutex);
    for (const DevUser& u : m_users) {
        if (u.accessToken == token) {
            if (userNumber)
                *userNumber = u.userNumber;
            // The expiry moment itself already counts as expired.
            return QDateTime::currentMSecsSinceEpoch() >= u.accessExpiresMs ? TokenState::Expired
                                                                             : TokenState::Valid;
        }
    }
    return TokenState::Unknown;
}

// The expiry of the access token plays no part here. A refresh token works once, because
// issueTokens replaces it along with the access token.
bool DevModel::refreshTokens(const QString& refreshToken, QString* userNumber,
                             QString* access, QString* refresh)
{
    if (refreshToken.isEmpty())
        return false;
    QMutexLocker l(&m_mutex);
    for (const DevUser& u : qAsConst(m_users)) {
        if (u.refreshToken == refreshToken) {
            if (userNumber)
                *userNumber = u.userNumber;
            // Returns straight out of the loop, since the users have just been changed;
            // issueTokens locks the mutex a second time.
            return issueTokens(u.userNumber, access, refresh);
        }
    }
    return false;
}

// An empty user number expires the tokens of all users. The refresh tokens stay as they are, so a
// client can still get a new pair.
void DevModel::expireAccessToken(const QString& userNumber)
{
    QMutexLocker l(&m_mutex);
    const qint64 past = QDateTime::currentMSecsSinceEpoch() - 1;
    for (DevUser& u : m_users)
        if (userNumber.isEmpty() || u.userNumber == userNumber)
            u.accessExpiresMs = past;
    ++m_revision;
}

// A user may hold several of these at the same time, as a new one does not replace the earlier
// ones. They are not part of state(), so a restart drops them.
QString DevModel::issueTempToken(const QString& userNumber)
{
    QMutexLocker l(&m_mutex);
    const QString t = randomToken(12);
    m_tempTokens.insert(t, userNumber);
    return t;
}

// Looking a token up does not use it up; an unknown one gives an empty string.
QString DevModel::userOfTempToken(const QString& token) const
{
    QMutexLocker l(&m_mutex);
    return m_tempTokens.value(token);
}

// ---- spaces --------------------------------------------------------------------

void DevModel::addGroup(qint64 groupNumber, const QString& name, const QStringList& members,
                        qint64 totalSpace)
{
    QMutexLocker l(&m_mutex);
    DevSpace& s = m_spaces[groupNumber];
    s.groupNumber = groupNumber;
    s.groupName = name;
    s.personal = false;
    s.members = members;
    s.totalSpace = totalSpace;
    ++m_revision;
    // Membership is kept twice, in the space and in each user's own list. A member without a user
    // record stands only in the space.
    for (const QString& m : members) {
        auto it = m_users.find(m);
        if (it != m_users.end() && !it->groups.contains(groupNumber))
            it->groups.append(groupNumber);
    }
}

// False for an unknown or personal space and for someone who is no member; otherwise both
// membership lists are brought in line.
bool DevModel::removeMember(qint64 groupNumber, const QString& userNumber)
{
    QMutexLocker l(&m_mutex);
    DevSpace* s = spaceLocked(groupNumber);
    if (!s || s->personal || !s->members.removeAll(userNumber))
        return false;
    ++m_revision;
    auto it = m_users.find(userNumber);
    if (it != m_users.end())
        it->groups.removeAll(groupNumber);
    return true;
}

// The pointer leads into m_spaces, so use it only while the lock is held and the space is not
// removed.
DevSpace* DevModel::spaceLocked(qint64 group)
{
    auto it = m_spaces.find(group);
    return it == m_spaces.end() ? nullptr : &*it;
}

const DevSpace* DevModel::spaceLocked(qint64 group) const
{
    auto it = m_spaces.constFind(group);
    return it == m_spaces.constEnd() ? nullptr : &*it;
}

std::optional<DevSpace> DevModel::space(qint64 groupNumber) const
{
    QMutexLocker l(&m_mutex);
    const DevSpace* s = spaceLocked(groupNumber);
    if (!s)
        return std::nullopt;
    return *s;
}

void DevModel::setTotalSpace(qint64 groupNumber, qint64 bytes)
{
    QMutexLocker l(&m_mutex);
    if (DevSpace* s = spaceLocked(groupNumber)) {
        s->totalSpace = bytes;
        ++m_revision;
    }
}

qint64 DevModel::personalGroupOf(const QString& userNumber) const
{
    QMutexLocker l(&m_mutex);
    auto it = m_users.constFind(userNumber);
    return it == m_users.constEnd() ? -1 : it->userGroupNumber;
}

// Goes by the member lists of the spaces, as mayAccess does, not by the list in the user record.
QList<DevSpace> DevModel::groupsOf(const QString& userNumber) const
{
    QMutexLocker l(&m_mutex);
    QList<DevSpace> out;
    for (const DevSpace& s : m_spaces)
        if (!s.personal && s.members.contains(userNumber))
            out.append(s);
    return out;
}

// A personal space is open to its owner alone, a group space to its members; an unknown space to
// nobody.
bool DevModel::mayAccess(const QString& userNumber, qint64 groupNumber) const
{
    QMutexLocker l(&m_mutex);
    const DevSpace* s = spaceLocked(groupNumber);
    if (!s)
        return false;
    return s->personal ? s->owner == userNumber : s->members.contains(userNumber);
}

// Sums the current content of the files; older versions in a file's history are not counted. An
// unknown space gives 0.
qint64 DevModel::usedBytes(qint64 groupNumber) const
{
    QMutexLocker l(&m_mutex);
    const DevSpace* s = spaceLocked(groupNumber);
    qint64 sum = 0;
    if (s)
        for (const DevNode& n : s->nodes)
            if (!n.folder)
                sum += n.content.size();
    return sum;
}

// The serial of the newest log entry, or -1 for an unknown space. Together with opsAfter it lets a
// caller catch up from a serial it knows.
qint64 DevModel::lastSerial(qint64 groupNumber) const
{
    QMutexLocker l(&m_mutex);
    const DevSpace* s = spaceLocked(groupNumber);
    return s ? s->opSerial : -1;
}

// Strictly after: with entries 4, 5 and 6 in the log, serial 5 gives only 6. The order is that of
// the log.
QList<DevOp> DevModel::opsAfter(qint64 groupNumber, qint64 serial) const
{
    QMutexLocker l(&m_mutex);
    QList<DevOp> out;
    if (const DevSpace* s = spaceLocked(groupNumber))
        for (const DevOp& op : s->ops)
            if (op.serial > serial)
                out.append(op);
    return out;
}

// ---- tree ------------------------------------------------------------------------

QString DevModel::nameKey(qint64 parent, const QString& disk, const QString& name)
{
    return QString::number(parent) + QLatin1Char('\x1f') + disk + QLatin1Char('\x1f') + name;
}

// Call it once parent, disk and name have their final values, as the key is built from them.
void DevModel::indexAdd(DevSpace& s, const DevNode& n)
{
    s.byName.insert(nameKey(n.parent, n.disk, n.name), n.number);
    s.kids[n.parent].insert(n.number);
}

// Must see the node with the parent, disk and name it was indexed under, so it runs before any of
// these change; otherwise the old key would stay behind.
void DevModel::indexRemove(DevSpace& s, const DevNode& n)
{
    s.byName.remove(nameKey(n.parent, n.disk, n.name));
    auto it = s.kids.find(n.parent);
    if (it != s.kids.end()) {
        it->remove(n.number);
        // Folders without children have no entry in kids, so empty sets do not pile up.
        if (it->isEmpty())
            s.kids.erase(it);
    }
}

qint64 DevModel::childLocked(const DevSpace& s, qint64 parent, const QString& name, const QString& disk) const
{
    // Below a folder every item shares the folder's disk.
    QString d = disk;
    // The disk argument therefore matters only at the root (parent 0), where the same name may
    // exist once on each disk.
    if (parent != 0) {
        auto it = s.nodes.constFind(parent);
        if (it == s.nodes.constEnd())
            return -1;
        d = it->disk;
    }
    return s.byName.value(nameKey(parent, d, name), -1);
}

// Goes down one name at a time from the root, number 0. An empty path gives 0 and a missing part
// -1; a file has no children, so a path leading through one also gives -1.
qint64 DevModel::resolveLocked(const DevSpace& s, const QString& path, const QString& disk) const
{
    qint64 cur = 0;
    for (const QString& part : splitPath(path)) {
        cur = childLocked(s, cur, part, disk);
        if (cur < 0)
            return -1;
    }
    return cur;
}

// Climbs from the node to the root and puts each name in front. Empty for the root itself and when
// a node on the way does not exist.
QString DevModel::pathLocked(const DevSpace& s, qint64 number) const
{
    QStringList parts;
    int guard = 0;
    // The bound keeps a loop in the parent links from running forever.
    while (number != 0 && guard++ < 10000) {
        auto it = s.nodes.constFind(number);
        if (it == s.nodes.constEnd())
            return QString();
        parts.prepend(it->name);
        number = it->parent;
    }
    return parts.join(QLatin1Char('/'));
}

QString DevModel::userNameLocked(const QString& userNumber) const
{
    auto it = m_users.constFind(userNumber);
    return it == m_users.constEnd() ? userNumber : it->name;
}

// Call it after the change, as the entry copies the node's present state into both the before and
// after fields. A rename or move then corrects the before field through the returned reference,
// which is good only until the next entry is appended.
DevOp& DevModel::logLocked(DevSpace& s, const QString& kind, const DevNode& n, const QString& byUser)
{
    DevOp op;
    // Raised first, so opSerial equals the serial of the last entry.
    op.serial = ++s.opSerial;
    op.kind = kind;
    op.number = n.number;
    op.folder = n.folder;
    op.parentBefore = op.parentAfter = n.parent;
    op.nameBefore = op.nameAfter = n.name;
    op.version = n.version;
    op.time = QDateTime::currentDateTime();
    op.userNumber = byUser;
    op.disk = n.disk;
    s.ops.append(op);
    ++m_revision;
    return s.ops.last();
}

// Walks the path and creates what is missing, logging one "mkdir" for each new folder: with "a"
// present, "a/b/c" logs two. Returns the number of the last folder, or 0 for an empty path.
qint64 DevModel::makeFolder(qint64 group, const QString& path, const QString& disk, const QString& byUser)
{
    QMutexLocker l(&m_mutex);
    DevSpace* s = spaceLocked(group);
    const QStringList parts = splitPath(path);
    if (!s || !safePath(parts))
        return -1;
    qint64 cur = 0;
    for (const QString& part : parts) {
        qint64 next = childLocked(*s, cur, part, disk);
        if (next >= 0) {
            // This can only happen before anything was created: a new folder has no children, so
            // from the first missing part on every part is new.
            if (!s->nodes.value(next).folder)
                return -1;  // a file of that name is in the way
        } else {
            DevNode n;
            n.number = m_nextNumber++;
            n.parent = cur;
            n.name = part;
            n.folder = true;
            n.disk = disk;
            n.updated = QDateTime::currentDateTime();
            n.editUserName = userNameLocked(byUser);
            s->nodes.insert(n.number, n);
            indexAdd(*s, n);
            logLocked(*s, QStringLiteral("mkdir"), n, byUser);
            next = n.number;
        }
        cur = next;
    }
    return cur;
}

// The present state moves to the history and the new content becomes current. A file at version 1
// with content A, written with B, ends at version 2 with B, and its history holds version 1 with
// A.
void DevModel::newVersionLocked(DevNode& n, const DevContent& content, const QString& byUser)
{
    // Filled before the node changes; afterwards the old content, time and editor would be lost.
    DevVersion old;
    old.id = m_nextVersionId++;
    old.version = n.version;
    old.content = n.content;
    old.editTime = n.updated;
    old.editUserName = n.editUserName;
    n.history.append(old);
    n.content = content;
    n.version += 1;
    n.updated = QDateTime::currentDateTime();
    n.editUserName = userNameLocked(byUser);
}

// Creates the file or adds a version to an existing one, which keeps its number. Missing parent
// folders are made on the way.
qint64 DevModel::writeFile(qint64 group, const QString& path, const DevContent& content,
                           const QString& disk, const QString& byUser)
{
    QMutexLocker l(&m_mutex);
    DevSpace* s = spaceLocked(group);
    QStringList parts = splitPath(path);
    if (!s || parts.isEmpty() || !safePath(parts))
        return -1;
    const QString name = parts.takeLast();
    const qint64 parent = parts.isEmpty() ? 0 : makeFolder(group, parts.join(QLatin1Char('/')), disk, byUser);
    if (parent < 0)
        return -1;
    const qint64 existing = childLocked(*s, parent, name, disk);
    if (existing >= 0) {
        // The reference is taken only after makeFolder has run, as inserting nodes could leave an
        // earlier one dangling.
        DevNode& n = s->nodes[existing];
        // A folder of that name is never replaced by a file.
        if (n.folder)
            return -1;
        newVersionLocked(n, content, byUser);
        logLocked(*s, QStringLiteral("edit"), n, byUser);
        return n.number;
    }
    DevNode n;
    n.number = m_nextNumber++;
    n.parent = parent;
    n.name = name;
    n.disk = disk;
    n.content = content;
    n.version = 1;
    n.updated = QDateTime::currentDateTime();
    n.editUserName = userNameLocked(byUser);
    s->nodes.insert(n.number, n);
    indexAdd(*s, n);
    logLocked(*s, QStringLiteral("create"), n, byUser);
    return n.number;
}

// Only for a file that exists. The longer content is written as a new version, so the one before
// stays in the history; if appending fails, the file is unchanged.
bool DevModel::appendFile(qint64 group, const QString& path, const QByteArray& data,
                          const QString& disk, const QString& byUser)
{
    // Held from the read to the write, so no other thread's change can slip in between and be
    // overwritten.
    QMutexLocker l(&m_mutex);
    const std::optional<DevNode> n = nodeByPath(group, path, disk);
    if (!n || n->folder)
        return false;
    bool ok = false;
    const DevContent c = n->content.appended(data, &ok);
    return ok && writeFile(group, path, c, disk, byUser) >= 0;
}

bool DevModel::rename(qint64 group, qint64 number, const QString& newName, const QString& byUser)
{
    if (!isSafeName(newName))
        return false;
    return renameRaw(group, number, newName, byUser);
}

// Adds a node below a parent given by number, without the name check of writeFile and makeFolder,
// so names they refuse can be put in the tree. A taken name or a parent that is no folder still
// gives -1.
qint64 DevModel::addNodeRaw(qint64 group, qint64 parent, const QString& name, bool folder,
                            const DevContent& content, const QString& disk, const QString& byUser)
{
    QMutexLocker l(&m_mutex);
    DevSpace* s = spaceLocked(group);
    if (!s || (parent != 0 && (!s->nodes.contains(parent) || !s->nodes.value(parent).folder)))
        return -1;
    if (childLocked(*s, parent, name, disk) >= 0)
        return -1;
    DevNode n;
    n.number = m_nextNumber++;
    n.parent = parent;
    n.name = name;
    n.folder = folder;
    // Below a folder the argument gives way to the parent's disk, which keeps the rule childLocked
    // relies on.
    n.disk = parent != 0 ? s->nodes.value(parent).disk : disk;
    if (!folder) {
        n.content = content;
        n.version = 1;
    }
    n.updated = QDateTime::currentDateTime();
    n.editUserName = userNameLocked(byUser);
    s->nodes.insert(n.number, n);
    indexAdd(*s, n);
    logLocked(*s, folder ? QStringLiteral("mkdir") : QStringLiteral("create"), n, byUser);
    return n.number;
}

// Does the work of rename without its name check. The children need no update, as they are indexed
// by the parent's number and not by its name.
bool DevModel::renameRaw(qint64 group, qint64 number, const QString& newName, const QString& byUser)
{
    QMutexLocker l(&m_mutex);
    DevSpace* s = spaceLocked(group);
    if (!s || !s->nodes.contains(number))
        return false;
    DevNode& n = s->nodes[number];
    // Also refuses the name the node already has, as the lookup then finds the node itself.
    if (childLocked(*s, n.parent, newName, n.disk) >= 0)
        return false;
    const QString before = n.name;
    indexRemove(*s, n);
    n.name = newName;
    indexAdd(*s, n);
    n.updated = QDateTime::currentDateTime();
    DevOp& op = logLocked(*s, QStringLiteral("rename"), n, byUser);
    op.nameBefore = before;
    return true;
}

// Changes only the parent link; everything below the node comes along, since it hangs on the
// node's number.
bool DevModel::move(qint64 group, qint64 number, qint64 newParent, const QString& byUser)
{
    QMutexLocker l(&m_mutex);
    DevSpace* s = spaceLocked(group);
    if (!s || !s->nodes.contains(number))
        return false;
    if (newParent != 0 && (!s->nodes.contains(newParent) || !s->nodes.value(newParent).folder))
        return false;
    // Refuse moving a folder into itself or below itself.
    for (qint64 p = newParent; p != 0; p = s->nodes.value(p).parent)
        if (p == number)
            return false;
    DevNode& n = s->nodes[number];
    // A move to another disk would leave the nodes further down with the old one, so it is
    // refused.
    if (newParent != 0 && s->nodes.value(newParent).disk != n.disk)
        return false;
    // The present parent as target fails here too, because the node itself holds the name there.
    if (childLocked(*s, newParent, n.name, n.disk) >= 0)
        return false;
    const qint64 before = n.parent;
    indexRemove(*s, n);
    n.parent = newParent;
    indexAdd(*s, n);
    DevOp& op = logLocked(*s, QStringLiteral("move"), n, byUser);
    op.parentBefore = before;
    return true;
}

// Removes a node with all below it; each node gets a "delete" entry of its own, with the parent it
// had.
bool DevModel::remove(qint64 group, qint64 number, const QString& byUser)
{
    QMutexLocker l(&m_mutex);
    DevSpace* s = spaceLocked(group);
    if (!s || !s->nodes.contains(number))
        return false;
    // Children first, so that the log reads like a real deletion.
    const QList<qint64> children = s->kids.value(number).values();
    // Goes over a copied list, since each call takes its child out of the kids index.
    for (qint64 c : children)
        remove(group, c, byUser);
    const DevNode n = s->nodes.take(number);
    indexRemove(*s, n);
    logLocked(*s, QStringLiteral("delete"), n, byUser);
    return true;
}

// Searches the history only, so the current version cannot be deleted. No log entry is written and
// the space's serial stays; only m_revision shows the change.
bool DevModel::deleteVersion(qint64 group, qint64 number, int version)
{
    QMutexLocker l(&m_mutex);
    DevSpace* s = spaceLocked(group);
    if (!s || !s->nodes.contains(number))
        return false;
    DevNode& n = s->nodes[number];
    for (int i = 0; i < n.history.size(); ++i) {
        if (n.history.at(i).version == version) {
            n.history.removeAt(i);
            ++m_revision;
            return true;
        }
    }
    return false;
}

// The old content comes back as a new version: restoring 1 while 3 is current gives version 4, and
// 3 joins the history. Entry 1 stays there as well.
bool DevModel::restoreVersion(qint64 group, qint64 number, int version, const QString& byUser)
{
    QMutexLocker l(&m_mutex);
    DevSpace* s = spaceLocked(group);
    if (!s || !s->nodes.contains(number))
        return false;
    DevNode& n = s->nodes[number];
    for (const DevVersion& v : qAsConst(n.history)) {
        if (v.version == version) {
            // Copied first, because newVersionLocked appends to the history this loop runs over
            // and may move its entries; for the same reason the loop ends right after.
            const DevContent c = v.content;
            newVersionLocked(n, c, byUser);
            logLocked(*s, QStringLiteral("restore"), n, byUser);
            return true;
        }
    }
    return false;
}

std::optional<DevNode> DevModel::node(qint64 group, qint64 number) const
{
    QMutexLocker l(&m_mutex);
    const DevSpace* s = spaceLocked(group);
    if (!s || !s->nodes.contains(number))
        return std::nullopt;
    return s->nodes.value(number);
}

// The root has number 0 but no node, so an empty path gives nothing here, while numberOf answers 0
// for it.
std::optional<DevNode> DevModel::nodeByPath(qint64 group, const QString& path, const QString& disk) const
{
    QMutexLocker l(&m_mutex);
    const DevSpace* s = spaceLocked(group);
    if (!s)
        return std::nullopt;
    const qint64 n = resolveLocked(*s, path, disk);
    if (n <= 0)
        return std::nullopt;
    return s->nodes.value(n);
}

qint64 DevModel::numberOf(qint64 group, const QString& path, const QString& disk) const
{
    QMutexLocker l(&m_mutex);
    const DevSpace* s = spaceLocked(group);
    return s ? resolveLocked(*s, path, disk) : -1;
}

QString DevModel::pathOf(qint64 group, qint64 number) const
{
    QMutexLocker l(&m_mutex);
    const DevSpace* s = spaceLocked(group);
    return s ? pathLocked(*s, number) : QString();
}

// Maps each path on the disk to its node, in path order. Folder paths end in "/", which tells them
// from files.
QMap<QString, DevNode> DevModel::tree(qint64 group, const QString& disk) const
{
    QMutexLocker l(&m_mutex);
    QMap<QString, DevNode> out;
    const DevSpace* s = spaceLocked(group);
    if (!s)
        return out;
    for (const DevNode& n : s->nodes) {
        if (n.disk != disk)
            continue;
        QString p = pathLocked(*s, n.number);
        if (n.folder)
            p += QLatin1Char('/');
        out.insert(p, n);
    }
    return out;
}

// One counter numbers the nodes of all spaces, so at most one space can hold the number.
qint64 DevModel::groupOfNode(qint64 number) const
{
    QMutexLocker l(&m_mutex);
    for (const DevSpace& s : m_spaces)
        if (s.nodes.contains(number))
            return s.groupNumber;
    return -1;
}

// ---- listings --------------------------------------------------------------------

QString DevModel::prepareListing(qint64 group, const QString& disk, qint64 folder, const QString& userNumber)
{
    QMutexLocker l(&m_mutex);
    const DevSpace* s = spaceLocked(group);
    if (!s)
        return QString();
    if (folder != 0 && (!s->nodes.contains(folder) || !s->nodes.value(folder).folder))
        return QString();

    DevListing li;
    li.searchNumber = QString::number(m_nextSearch++);
    li.groupNumber = group;
    li.disk = disk;
    li.userNumber = userNumber;
    QJsonObject header;
    // Ties the listing to a point in the log: a client can ask for what happened after this
    // serial.
    header.insert(QStringLiteral("operation_version"), double(s->opSerial));
    header.insert(QStringLiteral("group_id"), double(group));
    li.body = QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n';

    // Depth-first below the folder, each item with its ancestors' numbers.
    std::function<void(qint64, const QString&)> walk = [&](qint64 parent, const QString& ancestors) {
        QList<DevNode> kids;
        for (qint64 k : s->kids.value(parent)) {
            const DevNode& n = s->nodes[k];
            // The disk is checked only at the root; everything below a folder shares the folder's
            // disk.
            if (parent != 0 || n.disk == disk)
                kids.append(n);
        }
        // Folders first, then by name, so the same tree gives the same order each time.
        std::sort(kids.begin(), kids.end(), [](const DevNode& a, const DevNode& b) {
            if (a.folder != b.folder)
                return a.folder;
            return a.name < b.name;
        });
        for (const DevNode& n : kids) {
            QJsonObject o;
            o.insert(QStringLiteral("type"), n.folder ? QStringLiteral("folder") : QStringLiteral("file"));
            // A file's name goes without its extension, which comes apart
            // in file_ext (as the service lists it).
            QString name = n.name;
            QString ext;
            if (!n.folder) {
                const int dot = n.name.lastIndexOf(QLatin1Char('.'));
                // The dot must be neither first nor last: "a.tar.gz" gives "a.tar" and "gz", while
                // ".profile" and "x." keep their whole name and get no extension.
                if (dot > 0 && dot < n.name.size() - 1) {
                    name = n.name.left(dot);
                    ext = n.name.mid(dot + 1);
                }
            }
            o.insert(QStringLiteral("name"), name);
            o.insert(QStringLiteral("number"), QString::number(n.number));
            o.insert(QStringLiteral("parent_number"), QString::number(n.parent));
            o.insert(QStringLiteral("parent_path_number"), ancestors.isEmpty() ? QStringLiteral("/") : ancestors);
            o.insert(QStringLiteral("disk_type"), n.disk);
            o.insert(QStringLiteral("hash"), n.folder ? QString() : n.content.digest());
            o.insert(QStringLiteral("file_ext"), ext);
            o.insert(QStringLiteral("file_type"), n.folder ? QString() : typeOfExt(ext.toLower()));
            o.insert(QStringLiteral("bytes"), double(n.folder ? 0 : n.content.size()));
            o.insert(QStringLiteral("last_update_date"), n.updated.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            o.insert(QStringLiteral("version"), n.version);
            li.body += QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
            if (n.folder)
                walk(n.number, ancestors + QLatin1Char('/') + QString::number(n.number));
        }
    };
    // For a start inside the tree the path begins at the root: for folder 5 in folder 3 its
    // children get "/3/5".
    QString start;
    if (folder != 0) {
        QStringList nums;
        for (qint64 p = folder; p != 0; p = s->nodes.value(p).parent)
            nums.prepend(QString::number(p));
        start = QLatin1Char('/') + nums.join(QLatin1Char('/'));
    }
    walk(folder, start);

    // The setting is used up by one for each new listing, which takes over the number of not-ready
    // answers and their code.
    if (m_notReadyListings > 0) {
        --m_notReadyListings;
        li.notReadyLeft = m_notReadyAnswers;
        li.notReadyCode = m_notReadyCode;
    }
    m_listings.insert(li.searchNumber, li);
    return li.searchNumber;
}

// The listing stays stored until deleteListing. The copy is made before the count drops: with
// notReadyLeft at 2 three calls see 2, 1 and 0, so exactly two answers are not ready.
std::optional<DevListing> DevModel::takeListingAnswer(const QString& searchNumber)
{
    QMutexLocker l(&m_mutex);
    auto it = m_listings.find(searchNumber);
    if (it == m_listings.end())
        return std::nullopt;
    DevListing copy = *it;
    if (it->notReadyLeft > 0)
        --it->notReadyLeft;
    return copy;
}

bool DevModel::deleteListing(const QString& searchNumber)
{
    QMutexLocker l(&m_mutex);
    return m_listings.remove(searchNumber) > 0;
}

int DevModel::listingCount() const { QMutexLocker l(&m_mutex); return m_listings.size(); }

// Applies to the next `count` listings prepared, each of which then has `answers` not-ready
// answers; listings that exist already keep their state.
void DevModel::setListingNotReady(int answers, int code, int count)
{
    QMutexLocker l(&m_mutex);
    m_notReadyAnswers = answers;
    m_notReadyCode = code;
    m_notReadyListings = count;
}

// ---- sign-in -------------------------------------------------------------------------

DevLogin DevModel::createLogin(int fd, const QString& swooleName)
{
    QMutexLocker l(&m_mutex);
    DevLogin li;
    li.fd = fd;
    li.swooleName = swooleName;
    // The login key is Base64 text on purpose: it carries "+", "/" and "="
    // that the client must hand to the web page unchanged.
    QByteArray raw(24, '\0');
    for (int i = 0; i < raw.size(); ++i)
        raw[i] = char(QRandomGenerator::global()->bounded(256));
    raw[0] = char(0xfb);  // makes the Base64 text start with "+"
    // The bits of 0xfb 0xff begin with 111110 and 111111, so the second Base64 character is "/".
    raw[1] = char(0xff);
    li.loginKey = QString::fromLatin1(raw.toBase64());
    // The colon belongs to the key, so loginByKey and consumeLogin must be given it too. For fd 7
    // uuidText is 16 hex digits, then ":7:" and the swoole name.
    li.key = randomToken(8) + QLatin1Char(':');
    li.uuidText = li.key + QString::number(fd) + QLatin1Char(':') + swooleName;
    li.createdMs = QDateTime::currentMSecsSinceEpoch();
    m_logins.append(li);
    return li;
}

std::optional<DevLogin> DevModel::loginByLoginKey(const QString& loginKey) const
{
    QMutexLocker l(&m_mutex);
    for (const DevLogin& li : m_logins)
        if (li.loginKey == loginKey)
            return li;
    return std::nullopt;
}

std::optional<DevLogin> DevModel::loginByKey(const QString& key) const
{
    QMutexLocker l(&m_mutex);
    for (const DevLogin& li : m_logins)
        if (li.key == key)
            return li;
    return std::nullopt;
}

// An empty user number means the sign-in user. An unknown user or login key gives nothing and
// leaves the logins as they were.
std::optional<DevLogin> DevModel::approveLogin(const QString& loginKey, const QString& userNumber,
                                               bool* firstApproval)
{
    QMutexLocker l(&m_mutex);
    // Cleared at the start, so that it is also false on the failing returns.
    if (firstApproval)
        *firstApproval = false;
    const QString who = userNumber.isEmpty() ? signInUser() : userNumber;
    if (!m_users.contains(who))
        return std::nullopt;
    for (DevLogin& li : m_logins) {
        if (li.loginKey == loginKey) {
            // Read before the flag is set: only the first approval reports true. A repeated one
            // still sets the user anew.
            if (firstApproval)
                *firstApproval = !li.approved;
            li.approved = true;
            li.userNumber = who;
            return li;
        }
    }
    return std::nullopt;
}

// Approved logins are in the list too, until consumeLogin takes them out.
QList<DevLogin> DevModel::pendingLogins() const { QMutexLocker l(&m_mutex); return m_logins; }

// True only for the call that removes the login, so of two callers with the same key one succeeds.
bool DevModel::consumeLogin(const QString& key)
{
    QMutexLocker l(&m_mutex);
    for (int i = 0; i < m_logins.size(); ++i) {
        if (m_logins.at(i).key == key) {
            m_logins.removeAt(i);
            return true;
        }
    }
    return false;
}

// A second call for the same fd replaces its binding.
void DevModel::bindFd(int fd, const QString& swooleName, const QString& userNumber)
{
    QMutexLocker l(&m_mutex);
    m_bindings.insert(fd, qMakePair(swooleName, userNumber));
}

// Empty for an fd without a binding.
QString DevModel::boundUser(int fd) const
{
    QMutexLocker l(&m_mutex);
    return m_bindings.value(fd).second;
}

// ---- client version -----------------------------------------------------------------

void DevModel::setClientInfo(const DevClientInfo& info, bool testChannel)
{
    QMutexLocker l(&m_mutex);
    (testChannel ? m_testClientInfo : m_clientInfo) = info;
}

DevClientInfo DevModel::clientInfo(bool testChannel) const
{
    QMutexLocker l(&m_mutex);
    return testChannel ? m_testClientInfo : m_clientInfo;
}

// ---- what a restart keeps -------------------------------------------------------------

DevModel::State DevModel::state() const
{
    QMutexLocker l(&m_mutex);
    State st;
    st.users = m_users.values();
    st.spaces = m_spaces.values();
    // The indexes follow from the nodes and are rebuilt by restoreState; only the copies are
    // cleared here.
    for (DevSpace& sp : st.spaces) {
        sp.byName.clear();
        sp.kids.clear();
    }
    st.nextNumber = m_nextNumber;
    st.nextVersionId = m_nextVersionId;
    return st;
}

// Replaces all users and spaces; the rest of the model stays as it is.
void DevModel::restoreState(const State& state)
{
    QMutexLocker l(&m_mutex);
    m_users.clear();
    for (const DevUser& u : state.users)
        m_users.insert(u.userNumber, u);
    m_spaces.clear();
    // Taken by value, as the indexes are built in the copy before it is stored.
    for (DevSpace sp : state.spaces) {
        sp.byName.clear();
        sp.kids.clear();
        for (const DevNode& n : qAsConst(sp.nodes))
            indexAdd(sp, n);
        m_spaces.insert(sp.groupNumber, sp);
    }
    // The counters come back with the nodes; otherwise new items could get numbers already in use.
    m_nextNumber = state.nextNumber;
    m_nextVersionId = state.nextVersionId;
    ++m_revision;
}

// A caller can compare two values to see whether state() would save something new. Settings,
// listings and logins do not raise it.
quint64 DevModel::revision() const
{
    QMutexLocker l(&m_mutex);
    return m_revision;
}
