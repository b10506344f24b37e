#pragma once
// The dev service's state: users and their tokens, spaces (a user's
// personal space and the group spaces) holding a tree of folders and files
// with numbers, versions and content, each space's operation log with its
// serial numbers, and the sign-in, listing and client-version state the
// routes work on. Pure C++/Qt, no network; every method is thread-safe and
// works on copies, so tests may call it from any thread while the HTTP and
// push layers run.

#include "DevContent.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

struct DevUser
{
    QString userNumber;
    QString userName;
    QString name;            // display name
    QString email;
    qint64 userGroupNumber = 0;  // group number of the personal space
    int userType = 1;
    QString accessToken;
    qint64 accessExpiresMs = 0;  // ms since epoch; 0 = never issued
    QString refreshToken;
    QList<qint64> groups;    // group spaces the user belongs to
    QByteArray avatar;       // image bytes served at the avatar URL
};

struct DevVersion
{
    int id = 0;          // record id of the earlier version
    int version = 0;
    DevContent content;
    QDateTime editTime;
    QString editUserName;
};

struct DevNode
{
    qint64 number = 0;
    qint64 parent = 0;   // 0 = the root of its disk
    QString name;
    bool folder = false;
    QString disk = QStringLiteral("cloud");  // "cloud" or "backup"
    DevContent content;  // files only
    int version = 0;     // files: 1 on creation, +1 per new content
    QDateTime updated;
    QString editUserName;
    QList<DevVersion> history;  // earlier versions, oldest first
};

struct DevOp
{
    qint64 serial = 0;
    QString kind;        // "create", "mkdir", "edit", "rename", "move", "delete", "restore"
    qint64 number = 0;
    bool folder = false;
    qint64 parentBefore = 0, parentAfter = 0;
    QString nameBefore, nameAfter;
    int version = 0;
    QDateTime time;
    QString userNumber;
    QString disk = QStringLiteral("cloud"); // the disk of the item
};

struct DevSpace
{
    qint64 groupNumber = 0;
    QString groupName;
    bool personal = false;
    QString owner;               // personal: the user number
    QStringList members;         // group: user numbers
    qint64 totalSpace = 10LL * 1024 * 1024 * 1024;
    qint64 opSerial = 0;         // last operation serial number
    QMap<qint64, DevNode> nodes; // by number
    QList<DevOp> ops;
    // Lookup indexes kept by DevModel: (parent, disk, name) -> number, and
    // parent -> children (parent 0 holds the roots of both disks).
    QHash<QString, qint64> byName;
    QHash<qint64, QSet<qint64>> kids;
};

struct DevLogin
{
    QString loginKey;    // `encrypt_msg` handed to the client and the web page
    QString uuidText;    // plain text behind `encrypt_uuid`
    QString key;         // the part of uuidText the signed check sends back
    int fd = -1;
    QString swooleName;
    bool approved = false;
    QString userNumber;  // who signed in on the web page
    qint64 createdMs = 0;
};

struct DevListing
{
    QString searchNumber;
    qint64 groupNumber = 0;
    QString disk;
    QString userNumber;
    QByteArray body;           // the prepared lines (status line excluded)
    int notReadyLeft = 0;      // answers still "not ready"
    int notReadyCode = 203;
};

struct DevPackageFile
{
    QString path;        // as listed, e.g. "ZelUpdate" or "bin\\x"
    QString md5;
    QString downloadUrl;
    qint64 size = 0;
};

struct DevClientInfo
{
    QString currentVersion = QStringLiteral("windows_sync1.0.1");
    bool isUpgrade = false;
    QString message = QStringLiteral("ok");
    QString updatePackage;
    QList<DevPackageFile> package;
    QStringList unsupportedVersions;  // answered with 4042
};

class DevModel
{
public:
    DevModel();

    // ---- settings --------------------------------------------------------
    void setBaseUrl(const QString& url);   // http://127.0.0.1:<port>, set by DevService
    QString baseUrl() const;
    void setPushAddress(const QString& ip, int port, const QString& swooleName);
    QString pushIp() const;
    int pushPort() const;
    // The push channel is served over TLS: its address is given as wss://.
    void setPushSecure(bool secure);
    bool pushSecure() const;
    QString swooleName() const;
    void setAccessTokenTtlMs(qint64 ms);
    qint64 accessTokenTtlMs() const;
    void setSignInUser(const QString& userNumber);  // who the web page signs in
    QString signInUser() const;
    void setClockOffsetSec(qint64 sec);  // added to the server's clock
    qint64 nowSec() const;
    void setSignWindowSec(int sec);      // accepted distance of check_login's timestamp
    int signWindowSec() const;
    // Approve every new browser sign-in by itself, delayMs after its login key
    // was handed out (no browser needed).
    void setAutoApprove(bool on, int delayMs = 200);
    bool autoApprove() const;
    int autoApproveDelayMs() const;

    // ---- users and tokens ------------------------------------------------
    void addUser(const DevUser& user);   // also creates the personal space
    std::optional<DevUser> user(const QString& userNumber) const;
    QList<DevUser> users() const;
    // New access and refresh token for the user (old ones stop working).
    bool issueTokens(const QString& userNumber, QString* access, QString* refresh);
    enum class TokenState { Valid, Missing, Unknown, Expired };
    TokenState checkAccessToken(const QString& token, QString* userNumber) const;
    // Exchange a refresh token; false when it is unknown (spent or never issued).
    bool refreshTokens(const QString& refreshToken, QString* userNumber,
                       QString* access, QString* refresh);
    void expireAccessToken(const QString& userNumber = QString());  // empty: all users
    QString issueTempToken(const QString& userNumber);
    QString userOfTempToken(const QString& token) const;

    // ---- spaces ------------------------------------------------------------
    void addGroup(qint64 groupNumber, const QString& name, const QStringList& members,
                  qint64 totalSpace = 10LL * 1024 * 1024 * 1024);
    // The user leaves the group (or is removed from it): the service refuses
    // the group's requests from then on. False when not a member.
    bool removeMember(qint64 groupNumber, const QString& userNumber);
    std::optional<DevSpace> space(qint64 groupNumber) const;
    void setTotalSpace(qint64 groupNumber, qint64 bytes);
    qint64 personalGroupOf(const QString& userNumber) const;  // -1 unknown user
    QList<DevSpace> groupsOf(const QString& userNumber) const;  // group spaces only
    bool mayAccess(const QString& userNumber, qint64 groupNumber) const;
    qint64 usedBytes(qint64 groupNumber) const;
    qint64 lastSerial(qint64 groupNumber) const;
    QList<DevOp> opsAfter(qint64 groupNumber, qint64 serial) const;

    // ---- tree edits (each one an operation with the next serial) ---------
    // A name the service takes from a client or an edit: not empty, not "."
    // or "..", no separator ("/" or "\\"), no NUL or other control character,
    // and at most MaxNameBytes bytes of UTF-8.
    static constexpr int MaxNameBytes = 255;
    static bool isSafeName(const QString& name);
    // Paths are "/"-separated below the disk's root ("A/b/c.txt"); every part
    // must be a safe name, else the edit is refused.
    qint64 makeFolder(qint64 group, const QString& path, const QString& disk = QStringLiteral("cloud"),
                      const QString& byUser = QString());
    qint64 writeFile(qint64 group, const QString& path, const DevContent& content,
                     const QString& disk = QStringLiteral("cloud"), const QString& byUser = QString());
    bool appendFile(qint64 group, const QString& path, const QByteArray& data,
                    const QString& disk = QStringLiteral("cloud"), const QString& byUser = QString());
    bool rename(qint64 group, qint64 number, const QString& newName, const QString& byUser = QString());
    bool move(qint64 group, qint64 number, qint64 newParent, const QString& byUser = QString());
    bool remove(qint64 group, qint64 number, const QString& byUser = QString());
    // Items with any name at all ("..", "a/b", names with NUL or control
    // characters), as a faulty or hostile service might list them; the
    // client must keep them from reaching outside its folder. No checks
    // beyond a free (parent, name) pair; -1 / false otherwise.
    qint64 addNodeRaw(qint64 group, qint64 parent, const QString& name, bool folder,
                      const DevContent& content = DevContent(), const QString& disk = QStringLiteral("cloud"),
                      const QString& byUser = QString());
    bool renameRaw(qint64 group, qint64 number, const QString& newName, const QString& byUser = QString());
    // Earlier versions of a file.
    bool deleteVersion(qint64 group, qint64 number, int version);
    bool restoreVersion(qint64 group, qint64 number, int version, const QString& byUser = QString());

    std::optional<DevNode> node(qint64 group, qint64 number) const;
    std::optional<DevNode> nodeByPath(qint64 group, const QString& path,
                                      const QString& disk = QStringLiteral("cloud")) const;
    qint64 numberOf(qint64 group, const QString& path, const QString& disk = QStringLiteral("cloud")) const;  // -1 missing
    QString pathOf(qint64 group, qint64 number) const;  // "A/b"; empty for the root or unknown
    // Every item of a disk by path; folders end with "/".
    QMap<QString, DevNode> tree(qint64 group, const QString& disk = QStringLiteral("cloud")) const;
    // Group number of the space that holds the item, -1 if none.
    qint64 groupOfNode(qint64 number) const;

    // ---- folder listings --------------------------------------------------
    // Prepare the listing of a folder (0 = root) and return its search number;
    // empty when the folder does not exist.
    QString prepareListing(qint64 group, const QString& disk, qint64 folder, const QString& userNumber);
    std::optional<DevListing> takeListingAnswer(const QString& searchNumber);  // counts "not ready" down
    bool deleteListing(const QString& searchNumber);
    int listingCount() const;
    // The next `count` listings prepared answer "not ready" `answers` times with `code` (203 or 4017).
    void setListingNotReady(int answers, int code = 203, int count = 1);

    // ---- browser sign-in ---------------------------------------------------
    DevLogin createLogin(int fd, const QString& swooleName);
    std::optional<DevLogin> loginByLoginKey(const QString& loginKey) const;
    std::optional<DevLogin> loginByKey(const QString& key) const;
    // Approve a pending sign-in (empty user: the sign-in user); returns it.
    // *firstApproval (when given) tells whether this call approved it, so that
    // of two approvals racing (web page and auto approval) only one pushes.
    std::optional<DevLogin> approveLogin(const QString& loginKey, const QString& userNumber = QString(),
                                         bool* firstApproval = nullptr);
    QList<DevLogin> pendingLogins() const;
    bool consumeLogin(const QString& key);
    // Push channel bindings (fd -> user) made by bind/user_fd.
    void bindFd(int fd, const QString& swooleName, const QString& userNumber);
    QString boundUser(int fd) const;

    // ---- client version --------------------------------------------------
    void setClientInfo(const DevClientInfo& info, bool testChannel = false);
    DevClientInfo clientInfo(bool testChannel = false) const;

    // ---- what a restart keeps ------------------------------------------------
    // Users with their tokens, spaces with their trees, earlier versions and
    // operation logs, and the running numbers. Sign-ins, listings, temporary
    // tokens and push bindings belong to one run and are not part of it.
    struct State
    {
        QList<DevUser> users;
        QList<DevSpace> spaces;   // the lookup indexes are rebuilt on restore
        qint64 nextNumber = 1000;
        int nextVersionId = 1;
    };
    State state() const;
    // Replaces the users and spaces with the saved ones.
    void restoreState(const State& state);
    // Grows with every change to what state() holds.
    quint64 revision() const;

private:
    static QString nameKey(qint64 parent, const QString& disk, const QString& name);
    static void indexAdd(DevSpace& s, const DevNode& n);
    static void indexRemove(DevSpace& s, const DevNode& n);
    DevSpace* spaceLocked(qint64 group);
    const DevSpace* spaceLocked(qint64 group) const;
    qint64 childLocked(const DevSpace& s, qint64 parent, const QString& name, const QString& disk) const;
    qint64 resolveLocked(const DevSpace& s, const QString& path, const QString& disk) const;
    QString pathLocked(const DevSpace& s, qint64 number) const;
    DevOp& logLocked(DevSpace& s, const QString& kind, const DevNode& n, const QString& byUser);
    QString userNameLocked(const QString& userNumber) const;
    // Keeps the file's current content as a history version and makes
    // content the next version, edited by byUser now.
    void newVersionLocked(DevNode& n, const DevContent& content, const QString& byUser);
    QString randomToken(int bytes) const;

    mutable QRecursiveMutex m_mutex;
    QString m_baseUrl;
    QString m_pushIp = QStringLiteral("127.0.0.1");
    int m_pushPort = 0;
    bool m_pushSecure = false;
    QString m_swooleName = QStringLiteral("dev-swoole-1");
    qint64 m_tokenTtlMs = 2LL * 3600 * 1000;
    QString m_signInUser;
    qint64 m_clockOffsetSec = 0;
    int m_signWindowSec = 300;
    bool m_autoApprove = false;
    int m_autoApproveDelayMs = 200;

    QMap<QString, DevUser> m_users;
    QMap<QString, QString> m_tempTokens;  // token -> user
    QMap<qint64, DevSpace> m_spaces;
    qint64 m_nextNumber = 1000;
    int m_nextVersionId = 1;

    QMap<QString, DevListing> m_listings;
    qint64 m_nextSearch = 5000;
    int m_notReadyAnswers = 0, m_notReadyCode = 203, m_notReadyListings = 0;

    QList<DevLogin> m_logins;
    QMap<int, QPair<QString, QString>> m_bindings;  // fd -> (swoole name, user)

    DevClientInfo m_clientInfo, m_testClientInfo;
    quint64 m_revision = 0;
};
