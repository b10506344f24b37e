#pragma once
// The sync benchmark's service side: the dev service in a child process of
// its own with a generated space, the file that lists that space for the
// other processes (every folder and file with its number, version, size,
// digest and signed data address), and the parent's handle on the child.

#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>

namespace syncbench {

// Requests the bench's service answers on one kept connection before it
// closes it, as a production web server does by default (cpp-httplib's own
// five would put a new connection, over TLS a handshake, after every fifth
// request of every client).
constexpr int kKeepAliveRequests = 1000;

// One item of the generated space.
struct SpaceItem
{
    bool folder = false;
    qint64 number = 0;
    qint64 parent = 0;
    int version = 0;
    qint64 size = 0;
    QString digest;
    char fill = 0;
    QString path;   // relative, "/"-separated
    QString dataUrl; // files: the signed address of the content
};

// What the engines need to sign in as the space's user.
struct ServiceInfo
{
    QString base;
    QString user;
    QString userName;
    QString name;
    int userType = 0;
    qint64 group = 0;
    QString access;
    QString refresh;
    qint64 serial = 0; // the space's last operation version
    // The group space beside it, when one was made (0: none).
    qint64 groupSpace = 0;
    QString groupName;
    qint64 groupSerial = 0;
};

// The spaces the benchmark generates: "small" (count files of 1 to 64 KiB
// in 100 folders), "large" (count files of sizeMiB MiB in one folder),
// "tracked" (count files of 16 to 215 bytes in 1,000 folders), "empty".
// With groupCount 0 or more the user is also a member of a group space
// holding groupCount files of the same kind (its own numbers and versions).
struct SpaceSpec
{
    QString kind;
    int count = 0;
    int sizeMiB = 0;
    int groupCount = -1;
};

// The group space's file beside the space file of the user's own space.
QString groupSpaceFileOf(const QString& spaceFile);

// The files of a generated space (path, size, fill byte; no numbers), in
// the order they are made.
QList<SpaceItem> generatedFiles(const SpaceSpec& spec);

// The child: starts the service with the space, writes the space file,
// prints the info lines and READY, then answers on stdin until it closes:
// "counts" with one "COUNTS kind=n ..." line, "tree" with "TREE <files>
// <bytes>" (the files of the user's space and their total size),
// "grouptree" with the same of the group space.
// With a certificate and key (PEM files) it answers over HTTPS. "connections"
// answers "CONNECTIONS n": the connections taken so far (over TLS: the
// handshakes).
int serveSpace(const SpaceSpec& spec, const QString& spaceFile, const QString& tlsCertFile = QString(),
               const QString& tlsKeyFile = QString());

bool writeSpaceFile(const QString& path, const QList<SpaceItem>& items);
bool readSpaceFile(const QString& path, QList<SpaceItem>& items);
bool writeInfoFile(const QString& path, const ServiceInfo& info);
bool readInfoFile(const QString& path, ServiceInfo& info);

// The parent's handle: the child started with the space (over HTTPS when
// BenchTls is set up), its info and the request counters on demand.
class ServiceProcess
{
public:
    ServiceProcess() = default;
    ~ServiceProcess();
    bool start(const SpaceSpec& spec, const QString& workDir);
    void stop();
    const ServiceInfo& info() const { return m_info; }
    QString infoFile() const { return m_strInfoFile; }
    QString spaceFile() const { return m_strSpaceFile; }
    QString groupSpaceFile() const { return groupSpaceFileOf(m_strSpaceFile); }
    // Requests the service has answered, by route kind.
    QMap<QString, int> counts();
    // Connections the service has taken (over TLS: handshakes), or -1.
    long long connections();
    // Files in the user's space and their bytes.
    bool tree(int* files, qint64* bytes);
    // The same of the group space.
    bool groupTree(int* files, qint64* bytes);

private:
    QString ask(const QByteArray& command, const QString& answerKey);
    bool treeOf(const QByteArray& command, int* files, qint64* bytes);

    QProcess m_process;
    ServiceInfo m_info;
    QString m_strInfoFile;
    QString m_strSpaceFile;
};

} // namespace syncbench
