// The real ZelSync program killed with SIGKILL at its most fragile moments
// and started again: it converges with the service, loses nothing and
// leaves no temporary file in the cloud folder. The dev service runs in this
// process on 127.0.0.1; the program signs in by itself with the account
// stored in its folders.
#include "RealClient.h"

#include "DevContent.h"
#include "DevSeed.h"
#include "DevTransfers.h"
#include "core/ZelConfig.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

namespace {

constexpr int kSliceBytes = 1024 * 1024;
constexpr int kConvergeMs = 30000;

// Size of the download's temporary copy in progress, -1 when there is none.
qint64 partialDownload(const RealClient& c)
{
    qint64 size = -1;
    for (const QString& path : c.leftDownloads())
        if (QFileInfo(path).fileName().startsWith(QLatin1String(".zeldown-")))
            size = qMax(size, QFileInfo(path).size());
    return size;
}

int fileCount(const SyncTree& tree)
{
    int n = 0;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        n += it->folder ? 0 : 1;
    return n;
}

// Files below a folder, without reading them.
int filesBelow(const QString& dir)
{
    int n = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

// The panel's "all synced" label as the user's log tells it: true for each
// showing, false for each hiding, oldest first.
QList<bool> panelChanges(const RealClient& c)
{
    QList<bool> out;
    QFile f(c.logFile());
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (text.startsWith(QStringLiteral("面板: 显示 一切皆已就绪")))
            out << true;
        else if (text.startsWith(QStringLiteral("面板: 隐藏 一切皆已就绪")))
            out << false;
    }
    return out;
}

// Whether the label shows now (its last change was a showing).
bool panelClaimsAllSynced(const RealClient& c)
{
    const QList<bool> changes = panelChanges(c);
    return !changes.isEmpty() && changes.last();
}

} // namespace

class TestRealProcess : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void killedMidDownloadResumes();
    void killedDuringCycleWrites();
    void killedMidUploadResumes();
    void panelClaimsAllSyncedOnlyWhenTrue();
    void killedWithGroupTransfersResumes();
    void panelWaitsForTheGroupSpace();

private:
    // Starts the service with the seed and makes the client of the case.
    bool startCase(const QString& seed);
    // Waits until the cloud folder equals the service's tree and that tree
    // is `expected`; false with the difference.
    bool converges(const SyncTree& expected, QString* why);
    // Everything a converged client must show besides equal trees.
    void checkClean();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DevService> m_service;
    std::unique_ptr<RealClient> m_client;
    std::function<void()> m_releaseHold;
};

void TestRealProcess::initTestCase()
{
    QVERIFY2(QFileInfo(QStringLiteral(ZEL_CLIENT_PROGRAM)).isExecutable(), ZEL_CLIENT_PROGRAM);
    // The service takes upload parts of the program's part size.
    ZelConfig::setOverride(QStringLiteral("transfer_slice_size"), QString::number(kSliceBytes));
}

void TestRealProcess::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // ZEL_REALPROC_KEEP=1 keeps each case's folders (store, logs, cloud
    // folder) for a look after a failure.
    if (qEnvironmentVariableIsSet("ZEL_REALPROC_KEEP")) {
        m_dir->setAutoRemove(false);
        qInfo() << "case folder:" << m_dir->path();
    }
}

void TestRealProcess::cleanup()
{
    if (QTest::currentTestFailed() && m_client)
        qWarning().noquote() << m_client->tail();
    // The program first, while its service still answers; then the service.
    m_client.reset();
    if (m_releaseHold)
        m_releaseHold();
    m_releaseHold = nullptr;
    if (m_service) {
        m_service->faults().setHook(DevFaults::Hook());
        DevTransfers::of(m_service->model()).releaseDataStalls();
        m_service->faults().releaseStalls();
    }
    m_service.reset();
}

bool TestRealProcess::startCase(const QString& seed)
{
    m_service = std::make_unique<DevService>();
    if (!m_service->start(seed)) {
        qWarning() << "dev service:" << m_service->errorString();
        return false;
    }
    m_client = std::make_unique<RealClient>(*m_service, m_dir->path());
    m_client->setSetting(QStringLiteral("transfer_slice_size"), QString::number(kSliceBytes));
    if (!m_client->prepareAccount()) {
        qWarning() << m_client->error();
        return false;
    }
    return true;
}

bool TestRealProcess::converges(const SyncTree& expected, QString* why)
{
    const bool ok = RealClient::waitFor(
        [&] { return m_client->serverTree() == expected && m_client->localTree() == expected; }, kConvergeMs, 100);
    if (!ok) {
        *why = QStringLiteral("service against expected:\n") + SyncHarness::describeDiff(expected, m_client->serverTree())
            + QStringLiteral("\ncloud folder against expected:\n")
            + SyncHarness::describeDiff(expected, m_client->localTree());
    }
    return ok;
}

void TestRealProcess::checkClean()
{
    QVERIFY2(m_client->isRunning(), "the program ended");
    QCOMPARE(m_client->temporaryNames(), QStringList());
    QCOMPARE(m_client->conflictFiles(), QStringList());
    // What the killed run left in the download folder is gone once the
    // next run downloaded there.
    QCOMPARE(m_client->leftDownloads(), QStringList());
}

// A download of many slices is held mid-slice by the service and the
// program killed: no partial file ever shows in the cloud folder, and the
// next run fetches the file whole.
void TestRealProcess::killedMidDownloadResumes()
{
    // New files of the cloud root, which the stored choice syncs; the
    // smaller one comes first.
    QVERIFY(startCase(QStringLiteral("note.txt=hello, big.bin:6M*x")));
    const SyncTree expected = m_client->serverTree();
    DevTransfers& transfers = DevTransfers::of(m_service->model());
    // The fourth slice of the big file stops after a part of its bytes and holds.
    transfers.stallDataAfter(300000, 1, 1 + 3);

    QVERIFY2(m_client->start(), qPrintable(m_client->error()));
    QVERIFY2(RealClient::waitFor(
                 [&] {
                     return m_service->faults().count(QStringLiteral("files/data")) >= 5
                         && partialDownload(*m_client) >= 3 * kSliceBytes + 300000;
                 },
                 kConvergeMs),
             qPrintable(QStringLiteral("no download held mid-slice\n") + m_client->tail()));
    m_client->kill();

    QVERIFY(!QFileInfo::exists(m_client->cloudDir() + QStringLiteral("/big.bin")));
    QVERIFY(partialDownload(*m_client) > 0); // the killed run's copy is still there
    transfers.releaseDataStalls();

    QVERIFY2(m_client->start(), qPrintable(m_client->error()));
    QString why;
    QVERIFY2(converges(expected, &why), qPrintable(why));
    checkClean();
}

// Many files arrive in one run; the program is killed while its store is
// writing (its write-ahead log grows between two looks) during the
// downloads' bookkeeping, several times over, and then left to finish.
void TestRealProcess::killedDuringCycleWrites()
{
    QStringList seed;
    for (int f = 0; f < 60; ++f)
        seed << QStringLiteral("f%1.txt:%2").arg(f, 3, 10, QLatin1Char('0')).arg(64 + f * 13);
    QVERIFY(startCase(seed.join(QStringLiteral(", "))));
    const SyncTree expected = m_client->serverTree();
    const QString journal = m_client->dbFile() + QStringLiteral("-wal");

    int killsInWrites = 0;
    for (int round = 0; round < 2; ++round) {
        const int before = m_service->faults().count(QStringLiteral("files/data"));
        QVERIFY2(m_client->start(), qPrintable(m_client->error()));
        // A write transaction while downloads of this run are being recorded.
        bool caught = false;
        bool complete = false;
        int polls = 0;
        QPair<qint64, QDateTime> logSeen(-1, QDateTime());
        QVERIFY2(RealClient::waitFor(
                     [&] {
                         const QFileInfo log(journal);
                         const QPair<qint64, QDateTime> now(log.size(), log.lastModified());
                         const bool writing = log.exists() && logSeen.first >= 0 && now != logSeen;
                         logSeen = now;
                         caught = m_service->faults().count(QStringLiteral("files/data")) > before + 5 && writing;
                         if (!caught && ++polls % 200 == 0)
                             complete = filesBelow(m_client->cloudDir()) >= fileCount(expected);
                         return caught || complete;
                     },
                     kConvergeMs, 0),
                 qPrintable(QStringLiteral("no write of this run seen\n") + m_client->tail()));
        if (!caught)
            break; // everything arrived before a write could be caught
        m_client->kill();
        ++killsInWrites;
    }
    QVERIFY(killsInWrites > 0);

    QVERIFY2(m_client->start(), qPrintable(m_client->error()));
    QString why;
    QVERIFY2(converges(expected, &why), qPrintable(why));
    checkClean();
}

// A local file of many parts goes up; the service holds its third part and
// the program is killed. The next run sends the file whole, once: the
// service ends with exactly the local tree (no second copy under another
// name) and the cloud folder with no temporary name.
void TestRealProcess::killedMidUploadResumes()
{
    QVERIFY(startCase(QStringLiteral("keep.txt=k")));
    DevFaults& faults = m_service->faults();
    // The hook runs on a server thread and may outlive this function.
    struct Hold
    {
        std::atomic<int> parts{0};
        std::atomic<bool> held{false};
        std::atomic<bool> release{false};
    };
    const auto hold = std::make_shared<Hold>();
    m_releaseHold = [hold] { hold->release = true; };
    faults.setHook([hold](const DevRequest& req, DevReply&) {
        if (req.kind == QLatin1String("upload/part") && ++hold->parts == 3) {
            hold->held = true;
            for (int i = 0; i < 600 && !hold->release; ++i)
                QThread::msleep(50);
        }
        return false;
    });
    QVERIFY2(m_client->start(), qPrintable(m_client->error()));
    QVERIFY2(RealClient::waitFor([&] { return m_client->saidSoFar(QStringLiteral("in step with the service: true")); },
                                 kConvergeMs),
             qPrintable(m_client->tail()));

    QByteArray bytes(5 * kSliceBytes + 12345, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + i / 4096) & 0xff);
    QFile local(m_client->cloudDir() + QStringLiteral("/up.bin"));
    QVERIFY(local.open(QIODevice::WriteOnly));
    QCOMPARE(local.write(bytes), qint64(bytes.size()));
    local.close();
    const SyncTree expected = m_client->localTree();

    QVERIFY2(RealClient::waitFor([&] { return hold->held.load(); }, kConvergeMs),
             qPrintable(QStringLiteral("no upload held mid-way\n") + m_client->tail()));
    m_client->kill();
    hold->release = true;
    faults.setHook(DevFaults::Hook());
    QVERIFY(!m_client->serverTree().contains(QStringLiteral("up.bin")));

    QVERIFY2(m_client->start(), qPrintable(m_client->error()));
    QString why;
    QVERIFY2(converges(expected, &why), qPrintable(why));
    checkClean();
}

// The panel says "一切皆已就绪" only while it is true: never while a download
// is under way, while the service cannot be reached, while its listings
// fail or while a local change waits to be sent; and it does say so once
// the program is in step again.
void TestRealProcess::panelClaimsAllSyncedOnlyWhenTrue()
{
    QVERIFY(startCase(QStringLiteral("note.txt=hello, big.bin:3M*y")));
    const SyncTree expected = m_client->serverTree();
    const QString listing = QStringLiteral("group_version_opera/get_version_files");
    DevFaults& faults = m_service->faults();
    DevTransfers& transfers = DevTransfers::of(m_service->model());
    // Pending: the big file's second slice holds mid-way, while cycles go on.
    transfers.stallDataAfter(300000, 1, 1 + 1);
    QVERIFY2(m_client->start(), qPrintable(m_client->error()));
    QVERIFY2(RealClient::waitFor(
                 [&] {
                     return faults.count(QStringLiteral("files/data")) >= 3
                         && partialDownload(*m_client) >= kSliceBytes + 300000;
                 },
                 kConvergeMs),
             qPrintable(QStringLiteral("no download held mid-slice\n") + m_client->tail()));
    const int cycles = faults.count(listing);
    QVERIFY(RealClient::waitFor([&] { return faults.count(listing) >= cycles + 3; }, kConvergeMs));
    QVERIFY2(!panelChanges(*m_client).contains(true), "all synced while a download was under way");
    transfers.releaseDataStalls();
    QString why;
    QVERIFY2(converges(expected, &why), qPrintable(why));
    // The engine's own word that it is in step (its list holds rows, so the
    // label stays hidden in this run).
    QVERIFY2(RealClient::waitFor([&] { return m_client->saidSoFar(QStringLiteral("in step with the service: true")); },
                                 kConvergeMs),
             qPrintable(m_client->tail()));

    // A new run with nothing to do: the label comes once a cycle went through
    // (the list of the run is empty).
    m_client->kill();
    QVERIFY2(m_client->start(), qPrintable(m_client->error()));
    QVERIFY2(RealClient::waitFor([&] { return panelClaimsAllSynced(*m_client); }, kConvergeMs),
             qPrintable(QStringLiteral("in step but never said so\n") + m_client->tail()));

    // Unreachable: the service goes away, then comes back.
    m_service->stop();
    QVERIFY2(RealClient::waitFor([&] { return !panelClaimsAllSynced(*m_client); }, kConvergeMs),
             "all synced while the service was away");
    QVERIFY(m_service->restart());
    QVERIFY(RealClient::waitFor([&] { return panelClaimsAllSynced(*m_client); }, kConvergeMs));

    // Failing: the listings of the cycles fail.
    faults.forceStatus(listing, 500, -1);
    QVERIFY2(RealClient::waitFor([&] { return !panelClaimsAllSynced(*m_client); }, kConvergeMs),
             "all synced while every cycle failed");
    faults.clear();
    QVERIFY(RealClient::waitFor([&] { return panelClaimsAllSynced(*m_client); }, kConvergeMs));

    // A local change waiting to be sent: withdrawn until it is up.
    const int before = panelChanges(*m_client).size();
    QFile local(m_client->cloudDir() + QStringLiteral("/mine.txt"));
    QVERIFY(local.open(QIODevice::WriteOnly));
    local.write("mine\n");
    local.close();
    QVERIFY2(RealClient::waitFor([&] { return panelChanges(*m_client).mid(before).contains(false); }, kConvergeMs),
             "all synced while a local file waited to be sent");
    QVERIFY(m_client->isRunning());
}

// A group space the user chose in an earlier run syncs again after a
// start. Its download of a big file and its upload of a new local file are
// both held mid-way by the service when the program is killed; the next run
// brings both spaces in step with the service: the group's file whole in the
// group folder, the local file once on the service, nothing lost or left
// under a temporary name.
void TestRealProcess::killedWithGroupTransfersResumes()
{
    QVERIFY(startCase(QStringLiteral("note.txt=personal")));
    const qint64 group = 7801;
    const QString groupName = QStringLiteral("课题组");
    DevModel& model = m_service->model();
    model.addGroup(group, groupName, {model.signInUser()});
    QString error;
    QVERIFY2(DevSeed::applyTree(model, group, QStringLiteral("gsmall.txt=group hello, gbig.bin:3M*g"),
                                QStringLiteral("cloud"), &error),
             qPrintable(error));
    QVERIFY2(m_client->storeGroupChoice(group, groupName), qPrintable(m_client->error()));
    const QString groupDir = m_client->groupDir(groupName);
    const SyncTree personal = m_client->serverTree();
    const qint64 big = model.numberOf(group, QStringLiteral("gbig.bin"));
    QVERIFY(big > 0);

    // The second slice of the group's big file and the second part of an
    // upload hold until released.
    struct Hold
    {
        std::atomic<int> slices{0};
        std::atomic<int> parts{0};
        std::atomic<bool> downloadHeld{false};
        std::atomic<bool> uploadHeld{false};
        std::atomic<bool> release{false};
    };
    const auto hold = std::make_shared<Hold>();
    m_releaseHold = [hold] { hold->release = true; };
    m_service->faults().setHook([hold, group, big](const DevRequest& req, DevReply&) {
        std::atomic<bool>* held = nullptr;
        if (req.kind == QLatin1String("files/data") && req.captures.value(0).toLongLong() == group
            && req.captures.value(1).toLongLong() == big && ++hold->slices == 2)
            held = &hold->downloadHeld;
        else if (req.kind == QLatin1String("upload/part") && ++hold->parts == 2)
            held = &hold->uploadHeld;
        if (held) {
            *held = true;
            for (int i = 0; i < 600 && !hold->release; ++i)
                QThread::msleep(50);
        }
        return false;
    });

    QVERIFY2(m_client->start(), qPrintable(m_client->error()));
    // The stored choice brought the group back: its big file is under way.
    QVERIFY2(RealClient::waitFor([&] { return hold->downloadHeld.load(); }, kConvergeMs),
             qPrintable(QStringLiteral("the group's download did not start\n") + m_client->tail()));
    QByteArray bytes(3 * kSliceBytes + 4321, Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 13 + i / 1024) & 0xff);
    QFile local(groupDir + QStringLiteral("/gup.bin"));
    QVERIFY(local.open(QIODevice::WriteOnly));
    QCOMPARE(local.write(bytes), qint64(bytes.size()));
    local.close();
    QVERIFY2(RealClient::waitFor([&] { return hold->uploadHeld.load(); }, kConvergeMs),
             qPrintable(QStringLiteral("no group upload held mid-way\n") + m_client->tail()));
    m_client->kill();
    hold->release = true;
    m_service->faults().setHook(DevFaults::Hook());
    QVERIFY(!SyncHarness::serverTree(model, group).contains(QStringLiteral("gup.bin"))
            || SyncHarness::serverTree(model, group).value(QStringLiteral("gup.bin")).size != bytes.size());

    QVERIFY2(m_client->start(), qPrintable(m_client->error()));
    SyncTree expected = SyncHarness::serverTree(model, group);
    expected.insert(QStringLiteral("gup.bin"), SyncHarness::localTree(groupDir).value(QStringLiteral("gup.bin")));
    QCOMPARE(expected.keys(), (QStringList{"gbig.bin", "gsmall.txt", "gup.bin"}));
    const bool groupInStep = RealClient::waitFor(
        [&] {
            return SyncHarness::serverTree(model, group) == expected && SyncHarness::localTree(groupDir) == expected;
        },
        kConvergeMs, 100);
    QVERIFY2(groupInStep,
             qPrintable(QStringLiteral("service:\n")
                        + SyncHarness::describeDiff(expected, SyncHarness::serverTree(model, group))
                        + QStringLiteral("\ngroup folder:\n")
                        + SyncHarness::describeDiff(expected, SyncHarness::localTree(groupDir))
                        + QStringLiteral("\n") + m_client->tail()));
    QString why;
    QVERIFY2(converges(personal, &why), qPrintable(why));
    QCOMPARE(m_client->temporaryNames(groupDir), QStringList());
    checkClean();
}

// "一切皆已就绪" holds for every space: not while a restored group space is
// still fetching another member's file (the personal space being in step
// all along), and it does show in a run where both are in step.
void TestRealProcess::panelWaitsForTheGroupSpace()
{
    QVERIFY(startCase(QStringLiteral("note.txt=personal")));
    const qint64 group = 7802;
    const QString groupName = QStringLiteral("资料组");
    DevModel& model = m_service->model();
    DevUser member;
    member.userNumber = QStringLiteral("20239002");
    member.userName = QStringLiteral("wangwu");
    member.name = QStringLiteral("王五");
    member.userGroupNumber = 1902;
    model.addUser(member);
    model.addGroup(group, groupName, {model.signInUser(), member.userNumber});
    QVERIFY(model.writeFile(group, QStringLiteral("first.txt"), DevContent::fromBytes("first"),
                            QStringLiteral("cloud"), member.userNumber) > 0);
    QVERIFY2(m_client->storeGroupChoice(group, groupName), qPrintable(m_client->error()));
    const QString groupDir = m_client->groupDir(groupName);
    auto groupInStep = [&] {
        return RealClient::waitFor(
            [&] { return SyncHarness::localTree(groupDir) == SyncHarness::serverTree(model, group); }, kConvergeMs,
            100);
    };
    const QString inStep = QStringLiteral("in step with the service: true");
    const QString groupInStepSaid = QStringLiteral("group in step with the service: true");

    // A first run brings both spaces in step.
    QVERIFY2(m_client->start(), qPrintable(m_client->error()));
    QVERIFY2(groupInStep(), qPrintable(m_client->tail()));
    QString why;
    QVERIFY2(converges(m_client->serverTree(), &why), qPrintable(why));
    m_client->kill();

    // Another member's big file, whose second slice holds.
    QByteArray bytes(2 * kSliceBytes + 77, 'm');
    QVERIFY(model.writeFile(group, QStringLiteral("late.bin"), DevContent::fromBytes(bytes), QStringLiteral("cloud"),
                            member.userNumber) > 0);
    const qint64 late = model.numberOf(group, QStringLiteral("late.bin"));
    struct Hold
    {
        std::atomic<int> slices{0};
        std::atomic<bool> held{false};
        std::atomic<bool> release{false};
    };
    const auto hold = std::make_shared<Hold>();
    m_releaseHold = [hold] { hold->release = true; };
    m_service->faults().setHook([hold, group, late](const DevRequest& req, DevReply&) {
        if (req.kind == QLatin1String("files/data") && req.captures.value(0).toLongLong() == group
            && req.captures.value(1).toLongLong() == late && ++hold->slices == 2) {
            hold->held = true;
            for (int i = 0; i < 600 && !hold->release; ++i)
                QThread::msleep(50);
        }
        return false;
    });
    const int changesBefore = panelChanges(*m_client).size();
    QVERIFY2(m_client->start(), qPrintable(m_client->error()));
    QVERIFY2(RealClient::waitFor([&] { return hold->held && m_client->saidSoFar(inStep); }, kConvergeMs),
             qPrintable(m_client->tail()));
    // Cycles of both spaces go on meanwhile.
    const QString listing = QStringLiteral("group_version_opera/get_version_files");
    const int listings = m_service->faults().count(listing);
    QVERIFY(RealClient::waitFor([&] { return m_service->faults().count(listing) >= listings + 6; }, kConvergeMs));
    QVERIFY2(!panelChanges(*m_client).mid(changesBefore).contains(true),
             "all synced while a group file was still on its way");
    hold->release = true;
    m_service->faults().setHook(DevFaults::Hook());
    QVERIFY2(groupInStep(), qPrintable(m_client->tail()));
    m_client->kill();

    // A run with nothing to do in either space: the label comes.
    QVERIFY2(m_client->start(), qPrintable(m_client->error()));
    QVERIFY2(RealClient::waitFor([&] { return panelClaimsAllSynced(*m_client); }, kConvergeMs),
             qPrintable(QStringLiteral("in step but never said so\n") + m_client->tail()));
    QVERIFY(m_client->saidSoFar(groupInStepSaid));
    QCOMPARE(m_client->temporaryNames(groupDir), QStringList());
}

QTEST_MAIN(TestRealProcess)
#include "test_realproc.moc"
