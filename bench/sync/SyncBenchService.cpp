/*
 * Both ends of the benchmark's service process are implemented here, joined by a line protocol
 * over the child's stdin and stdout. ServiceProcess::start() launches this same executable with
 * --serve, which leads to serveSpace(): it fills the dev service's model, writes the space files,
 * then prints "KEY value" lines closed by READY. The parent gathers those lines into a ServiceInfo
 * and saves them in the same format for the engine processes. From then on ask() sends one command
 * and reads its one-line answer, so commands must not overlap. Closing the child's stdin ends it.
 */
#include "SyncBenchService.h"

#include "BenchTls.h"
#include "DevService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace syncbench {

namespace {

// A fixed sequence of sizes, the same in every run.
quint32 mixed(quint32 i)
{
    // Unsigned arithmetic wraps modulo 2^32, so the result is the same on every platform. The
    // added constant keeps index 0 from mapping to 0, and the shifts carry high bits down into the
    // low ones.
    quint32 x = i * 2654435761u + 0x9e3779b9u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return x;
}

// Columns count from 0. A column past the end of the line comes back as an empty string, which the
// numeric conversions in readSpaceFile() turn into 0.
QString field(const QString& line, int index)
{
    return line.section(QLatin1Char('\t'), index, index);
}

} // namespace

// The result depends on the spec alone, so the service child and the parent can each call this and
// get identical paths, sizes and fill bytes. A kind other than the three tested here, "empty"
// included, fails the loop condition at once and gives an empty list.
QList<SpaceItem> generatedFiles(const SpaceSpec& spec)
{
    QList<SpaceItem> files;
    const bool small = spec.kind == QLatin1String("small");
    const bool large = spec.kind == QLatin1String("large");
    for (int i = 0; i < spec.count && (small || large || spec.kind == QLatin1String("tracked")); ++i) {
        SpaceItem f;
        f.fill = char('a' + i % 26);
        if (small) {
            // The last digit picks D and the tens digit picks S: i = 1234 gives
            // D04/S03/f01234.bin. The first 100 files therefore each land in a different folder.
            f.path = QStringLiteral("D%1/S%2/f%3.bin")
                         .arg(i % 10, 2, 10, QLatin1Char('0'))
                         .arg((i / 10) % 10, 2, 10, QLatin1Char('0'))
                         .arg(i, 5, 10, QLatin1Char('0'));
            // The remainder runs from 0 to 64512, so sizes run from 1024 to 65536 bytes, both
            // included.
            f.size = 1024 + qint64(mixed(quint32(i)) % (63 * 1024 + 1));
        } else if (large) {
            f.path = QStringLiteral("L/big%1.bin").arg(i, 3, 10, QLatin1Char('0'));
            // Widened before multiplying: 2048 MiB would already overflow a 32-bit int.
            f.size = qint64(spec.sizeMiB) * 1024 * 1024;
        } else {
            // U takes two digits of the index, padded to three places: i = 1234 gives
            // T4/U023/f001234.txt, with a size of 16 + 34 = 50 bytes.
            f.path = QStringLiteral("T%1/U%2/f%3.txt")
                         .arg(i % 10)
                         .arg((i / 10) % 100, 3, 10, QLatin1Char('0'))
                         .arg(i, 6, 10, QLatin1Char('0'));
            f.size = 16 + i % 200;
        }
        files << f;
    }
    return files;
}

namespace {

// The group space of the benchmark's group mode.
const qint64 kBenchGroup = 5501;

// Writes the space's files for the user, then lists every item once,
// parents first (the tree's paths sort that way), with the signed address
// of each file's content.
bool fillSpace(DevService& svc, qint64 group, const QString& author, const SpaceSpec& spec, const QString& token,
               QList<SpaceItem>& items)
{
    DevModel& model = svc.model();
    for (const SpaceItem& f : generatedFiles(spec)) {
        // A negative result means the write failed. The half-filled model is then abandoned, as
        // serveSpace() exits with 1.
        if (model.writeFile(group, f.path, DevContent::filled(f.size, f.fill), QStringLiteral("cloud"), author) < 0) {
            QTextStream(stderr) << "space not written: " << f.path << '\n';
            return false;
        }
    }
    // Read back after all the writes, because the numbers, versions and parent folders come from
    // the model; generatedFiles() names no folders of its own.
    const QMap<QString, DevNode> tree = model.tree(group);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        SpaceItem item;
        item.folder = it->folder;
        item.number = it->number;
        item.parent = it->parent;
        item.version = it->version;
        item.path = it.key();
        if (item.path.endsWith(QLatin1Char('/')))
            item.path.chop(1);
        // Folders keep size 0 and an empty digest and address, so their lines in the space file
        // still have all nine columns.
        if (!item.folder) {
            item.size = it->content.size();
            item.digest = it->content.digest();
            item.fill = it->content.fillByte();
            item.dataUrl = QStringLiteral("%1/files/data/%2/%3/%4?token=%5")
                               .arg(svc.baseUrl())
                               .arg(group)
                               .arg(it->number)
                               .arg(it->version)
                               .arg(token);
        }
        items << item;
    }
    return true;
}

void sayTree(QTextStream& out, const DevModel& model, qint64 group)
{
    int files = 0;
    qint64 bytes = 0;
    for (const DevNode& n : model.tree(group))
        if (!n.folder) {
            ++files;
            bytes += n.content.size();
        }
    // Qt::endl also flushes; without that the answer would sit in the stream's buffer while the
    // parent waits for it.
    out << "TREE " << files << ' ' << bytes << Qt::endl;
}

} // namespace

// Parent and child both derive the name here, so it is not passed on the command line. For
// example, /w/small/space.tsv gives /w/small/group-space.tsv.
QString groupSpaceFileOf(const QString& spaceFile)
{
    return QFileInfo(spaceFile).path() + QStringLiteral("/group-space.tsv");
}

// Returns 1 before READY is printed when the service does not start or a space cannot be made or
// listed; the parent's start() then sees the output end and returns false.
int serveSpace(const SpaceSpec& spec, const QString& spaceFile, const QString& tlsCertFile, const QString& tlsKeyFile)
{
    DevService svc;
    DevServiceOptions options;
    options.tlsCertFile = tlsCertFile;
    options.tlsKeyFile = tlsKeyFile;
    options.keepAliveRequests = kKeepAliveRequests;
    if (!svc.start(QString(), options)) {
        QTextStream(stderr) << svc.errorString() << '\n';
        return 1;
    }
    DevModel& model = svc.model();
    const QString user = model.signInUser();
    const qint64 group = svc.personalGroup(user);
    // One token, issued to the signed-in user, goes into the addresses of both spaces, including
    // the group files written by the other member.
    const QString token = model.issueTempToken(user);
    QList<SpaceItem> items;
    if (!fillSpace(svc, group, QString(), spec, token, items) || !writeSpaceFile(spaceFile, items))
        return 1;
    const QString groupName = QStringLiteral("基准组");
    // Zero still makes a group, with no files in it; a negative count makes none.
    if (spec.groupCount >= 0) {
        // The group's files come from another member.
        DevUser other;
        other.userNumber = QStringLiteral("20239001");
        other.userName = QStringLiteral("lisi");
        other.name = QStringLiteral("李四");
        other.userGroupNumber = 1901;
        if (!model.user(other.userNumber))
            model.addUser(other);
        // The group has to exist, with both users as members, before fillSpace() writes into it.
        model.addGroup(kBenchGroup, groupName, {user, other.userNumber});
        QList<SpaceItem> groupItems;
        const SpaceSpec groupSpec{spec.kind, spec.groupCount, spec.sizeMiB, -1};
        if (!fillSpace(svc, kBenchGroup, other.userNumber, groupSpec, token, groupItems)
            || !writeSpaceFile(groupSpaceFileOf(spaceFile), groupItems))
            return 1;
    }

    QString access, refresh;
    model.issueTokens(user, &access, &refresh);
    const std::optional<DevUser> u = model.user(user);
    QTextStream out(stdout);
    // The serials are read after the spaces are filled, so a listing that starts from them finds
    // no changes.
    out << "BASE " << svc.baseUrl() << '\n'
        << "USER " << user << '\n'
        << "USERNAME " << (u ? u->userName : QString()) << '\n'
        << "NAME " << (u ? u->name : QString()) << '\n'
        << "USERTYPE " << (u ? u->userType : 0) << '\n'
        << "GROUP " << group << '\n'
        << "ACCESS " << access << '\n'
        << "REFRESH " << refresh << '\n'
        << "SERIAL " << model.lastSerial(group) << '\n';
    // Without a group these lines are left out, and the parent's ServiceInfo keeps its groupSpace
    // of 0.
    if (spec.groupCount >= 0)
        out << "GROUPSPACE " << kBenchGroup << '\n'
            << "GROUPNAME " << groupName << '\n'
            << "GROUPSERIAL " << model.lastSerial(kBenchGroup) << '\n';
    // READY must stay last: start() stops reading there and takes the info as complete. The flush
    // sends the whole block, and the space files are already closed by then.
    out << "READY" << Qt::endl;
    // Answer until the parent closes stdin.
    char line[256];
    // fgets returns null at end of input, which is how stop() ends this loop. An unknown command
    // gets no answer, so a matching ask() would wait until its timeout.
    while (std::fgets(line, sizeof line, stdin)) {
        const QByteArray command = QByteArray(line).trimmed();
        if (command == "counts") {
            const QMap<QString, int> counts = svc.faults().counts();
            out << "COUNTS";
            for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                out << ' ' << it.key() << '=' << it.value();
            out << Qt::endl;
        } else if (command == "connections") {
            out << "CONNECTIONS " << svc.http().connections() << Qt::endl;
        } else if (command == "tree") {
            sayTree(out, model, group);
        } else if (command == "grouptree") {
            // The answer has the same TREE key as the user's space; the parent tells them apart by
            // the command it has just sent.
            sayTree(out, model, kBenchGroup);
        }
    }
    svc.stop();
    return 0;
}

// The column order is shared with readSpaceFile() and must change in both. Nothing is escaped, so
// no value may contain a tab or a line break. The fill byte is written as a number: 'a' becomes
// 97, and a folder's 0 stays readable text.
bool writeSpaceFile(const QString& path, const QList<SpaceItem>& items)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&f);
    out.setCodec("UTF-8");
    for (const SpaceItem& i : items)
        out << (i.folder ? 'D' : 'F') << '\t' << i.number << '\t' << i.parent << '\t' << i.version << '\t' << i.size
            << '\t' << i.digest << '\t' << int(i.fill) << '\t' << i.path << '\t' << i.dataUrl << '\n';
    // The stream buffers its output, so a failed write shows in status() only after the flush.
    out.flush();
    return out.status() == QTextStream::Ok;
}

// Items are appended to the caller's list, which is not cleared first. A file without lines is a
// success, as for an empty space.
bool readSpaceFile(const QString& path, QList<SpaceItem>& items)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QTextStream in(&f);
    in.setCodec("UTF-8");
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.isEmpty())
            continue;
        SpaceItem i;
        i.folder = field(line, 0) == QLatin1String("D");
        i.number = field(line, 1).toLongLong();
        i.parent = field(line, 2).toLongLong();
        i.version = field(line, 3).toInt();
        i.size = field(line, 4).toLongLong();
        i.digest = field(line, 5);
        i.fill = char(field(line, 6).toInt());
        i.path = field(line, 7);
        i.dataUrl = field(line, 8);
        items << i;
    }
    return true;
}

// The group lines are always written here, with 0 and an empty name when there is no group, which
// reads back as the same state.
bool writeInfoFile(const QString& path, const ServiceInfo& info)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&f);
    out.setCodec("UTF-8");
    out << "BASE " << info.base << '\n'
        << "USER " << info.user << '\n'
        << "USERNAME " << info.userName << '\n'
        << "NAME " << info.name << '\n'
        << "USERTYPE " << info.userType << '\n'
        << "GROUP " << info.group << '\n'
        << "ACCESS " << info.access << '\n'
        << "REFRESH " << info.refresh << '\n'
        << "SERIAL " << info.serial << '\n'
        << "GROUPSPACE " << info.groupSpace << '\n'
        << "GROUPNAME " << info.groupName << '\n'
        << "GROUPSERIAL " << info.groupSerial << '\n';
    out.flush();
    return out.status() == QTextStream::Ok;
}

namespace {
// Serves both the child's stdout and the info file. The value is everything after the first space,
// so a name containing spaces survives; unknown keys are ignored.
void takeInfoLine(const QString& line, ServiceInfo& info)
{
    const QString key = line.section(QLatin1Char(' '), 0, 0);
    const QString value = line.section(QLatin1Char(' '), 1);
    if (key == QLatin1String("BASE"))
        info.base = value;
    else if (key == QLatin1String("USER"))
        info.user = value;
    else if (key == QLatin1String("USERNAME"))
        info.userName = value;
    else if (key == QLatin1String("NAME"))
        info.name = value;
    else if (key == QLatin1String("USERTYPE"))
        info.userType = value.toInt();
    else if (key == QLatin1String("GROUP"))
        info.group = value.toLongLong();
    else if (key == QLatin1String("ACCESS"))
        info.access = value;
    else if (key == QLatin1String("REFRESH"))
        info.refresh = value;
    else if (key == QLatin1String("SERIAL"))
        info.serial = value.toLongLong();
    else if (key == QLatin1String("GROUPSPACE"))
        info.groupSpace = value.toLongLong();
    else if (key == QLatin1String("GROUPNAME"))
        info.groupName = value;
    else if (key == QLatin1String("GROUPSERIAL"))
        info.groupSerial = value.toLongLong();
}
} // namespace

// Fields without a line keep what the caller's info held. Only the address and the access token
// are required for success.
bool readInfoFile(const QString& path, ServiceInfo& info)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QTextStream in(&f);
    in.setCodec("UTF-8");
    while (!in.atEnd())
        takeInfoLine(in.readLine(), info);
    return !info.base.isEmpty() && !info.access.isEmpty();
}

// Covers callers that leave without stop(), such as benchIdle() when an account could not be
// prepared. It does nothing if the child is not running.
ServiceProcess::~ServiceProcess()
{
    stop();
}

bool ServiceProcess::start(const SpaceSpec& spec, const QString& workDir)
{
    m_strSpaceFile = workDir + QStringLiteral("/space.tsv");
    m_strInfoFile = workDir + QStringLiteral("/service.txt");
    // The child's error messages go straight to the parent's stderr, apart from the protocol on
    // stdout.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The order must match the positions main() reads: the space file is its argument 5, the group
    // count 6, the certificate 7 and the key 8.
    m_process.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--serve"), spec.kind, QString::number(spec.count), QString::number(spec.sizeMiB),
                     m_strSpaceFile, QString::number(spec.groupCount), BenchTls::certFile(), BenchTls::keyFile()});
    m_info = ServiceInfo();
    // waitForReadyRead() waits for new data only, so canReadLine() catches lines already buffered.
    // The child is silent while it builds the space, so the 300 seconds must cover that whole
    // step.
    while (m_process.waitForReadyRead(300000) || m_process.canReadLine()) {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            if (line == QLatin1String("READY"))
                return writeInfoFile(m_strInfoFile, m_info);
            takeInfoLine(line, m_info);
        }
    }
    return false;
}

void ServiceProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // End of input lets the child stop its service and exit by itself. It is killed only after 20
    // seconds, and the last wait then collects it.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(20000))
        m_process.kill();
    m_process.waitForFinished(5000);
}

// Lines with another key are read and dropped. An empty result means a timeout, an ended child or
// an answer without a value; callers cannot tell these apart.
QString ServiceProcess::ask(const QByteArray& command, const QString& answerKey)
{
    m_process.write(command + '\n');
    while (m_process.waitForReadyRead(30000) || m_process.canReadLine()) {
        // The data that arrived may be only part of a line, so wait for the rest.
        if (!m_process.canReadLine())
            continue;
        const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
        if (line.section(QLatin1Char(' '), 0, 0) == answerKey)
            return line.section(QLatin1Char(' '), 1);
    }
    return QString();
}

// "COUNTS a=3 b=1" becomes {a: 3, b: 1}. The numbers are running totals, so benchDown() and
// idleRuns() subtract a reading taken before the run.
QMap<QString, int> ServiceProcess::counts()
{
    QMap<QString, int> out;
    for (const QString& pair : ask("counts", QStringLiteral("COUNTS")).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        out.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1).toInt());
    return out;
}

long long ServiceProcess::connections()
{
    bool ok = false;
    // An empty answer fails the conversion, which keeps a failed request apart from a true count
    // of 0.
    const long long n = ask("connections", QStringLiteral("CONNECTIONS")).toLongLong(&ok);
    return ok ? n : -1;
}

bool ServiceProcess::tree(int* files, qint64* bytes)
{
    return treeOf("tree", files, bytes);
}

bool ServiceProcess::groupTree(int* files, qint64* bytes)
{
    return treeOf("grouptree", files, bytes);
}

bool ServiceProcess::treeOf(const QByteArray& command, int* files, qint64* bytes)
{
    // A failed ask() gives an empty string, which splits into one empty part, not two. The result
    // is then false and the caller's values stay untouched.
    const QStringList v = ask(command, QStringLiteral("TREE")).split(QLatin1Char(' '));
    if (v.size() != 2)
        return false;
    *files = v.at(0).toInt();
    *bytes = v.at(1).toLongLong();
    return true;
}

} // namespace syncbench
