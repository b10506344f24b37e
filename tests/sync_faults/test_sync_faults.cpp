// The personal engine under faults. One mixed change set of both sides
// (service: new, changed and deleted files, a new folder with a file, a deleted folder, a
// renamed folder, a file downloaded in several slices; here: new, renamed,
// moved and deleted folders, new, changed and renamed files) runs once without a fault for the reference
// end state, then once under each fault of the matrix: the N-th request of
// each kind the cycles send failing (a 500 frame, HTTP 500, an empty body,
// not JSON, a stall past the time-out), the token expiring at that request,
// the service stopped and started again while that request waits, a
// download cut inside a slice, the N-th database statement failing, and the
// disk refusing writes (a file where the temporary, recycle or conflict
// folder should be). After the fault clears every run must end quiet in the
// reference state, with nothing lost: every version of every file that
// existed on either side is in the tree, the conflict folder, the recycle
// folder or the service's version history.

#include "FaultRunner.h"
#include "FaultSpace.h"
#include "SyncHarness.h"
#include "fixtures/SyncHarnessMirror.h"

#include "DevModel.h"
#include "store/SqlRunner.h"
#include "store/SqlTransaction.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

const QString kSeed = QStringLiteral(
    "A/a1:4, A/a2:8, B/b1:16, B/b2:4, C/, C/c1:4, D/d1:4, D/sub/, D/sub/d2:4, E/, F/, F/f1:4, G/, H/");

// Slices of the multi-slice download.
constexpr qint64 kSlice = 8192;
constexpr int kBigSize = 5 * 8192 + 100;
// The request time-out of the engine and a stall safely past it.
constexpr int kRequestTimeoutMs = 600;
constexpr int kStallMs = 2500;

QByteArray BigContent()
{
    QByteArray b(kBigSize, Qt::Uninitialized);
    for (int i = 0; i < b.size(); ++i)
        b[i] = char('a' + (i * 7 + i / 97) % 26);
    return b;
}

// A local change as the folder watcher reports it (paths below the cloud
// folder; oldRel empty for additions and deletions).
struct WatchedChange
{
    FileObjectType type;
    FileChangeType change;
    QString oldRel;
    QString newRel;
};

// The changes reach the engine in order, recorded in one transaction (one
// write to the disk instead of one per statement; the faults come later).
bool Watched(SyncHarness& h, const QList<WatchedChange>& changes)
{
    const QString root = h.cloudDir() + QLatin1Char('/');
    bool ok = false;
    h.onEngine([&](MySyncThread& e) {
        SqlTransaction tx(e.Store().Runner());
        for (const WatchedChange& c : changes) {
            const QString from = c.oldRel.isEmpty() ? QString() : root + c.oldRel;
            e.slot_From_myWindow_FileChange__S2_New(c.type, c.change, from, root + c.newRel);
        }
        ok = tx.commit();
    });
    return ok;
}

void ServiceChanges(SyncHarness& h)
{
    h.serverWrite(QStringLiteral("A/new.txt"), "new on the service");
    h.serverWrite(QStringLiteral("A/a1"), "the service's second a1");
    h.serverWrite(QStringLiteral("A/big.bin"), BigContent());
    h.serverRemove(QStringLiteral("B/b1"));
    h.serverMkdir(QStringLiteral("A/S"));
    h.serverWrite(QStringLiteral("A/S/s1"), "s1 of a new folder");
    h.serverRemove(QStringLiteral("D"));
    h.serverRename(QStringLiteral("C"), QStringLiteral("C2"));
}

bool LocalChanges(SyncHarness& h)
{
    QDir cloud(h.cloudDir());
    if (!h.localMkdir(QStringLiteral("L/M")) || !h.localRename(QStringLiteral("E"), QStringLiteral("E2"))
        || !cloud.rename(QStringLiteral("F"), QStringLiteral("H/F")) || !h.localRemove(QStringLiteral("G")))
        return false;
    // New files here: one in a folder the service knows, one in a new folder.
    if (!h.localWrite(QStringLiteral("B/local.txt"), "made here") || !h.localWrite(QStringLiteral("L/up.txt"), "up"))
        return false;
    // Known files: new content and a new name.
    if (!h.localWrite(QStringLiteral("A/a2"), "a2 edited here")
        || !h.localRename(QStringLiteral("B/b2"), QStringLiteral("b2 renamed")))
        return false;
    return Watched(h, {
                          { FileObject_Dir, FileChange_Add, QString(), QStringLiteral("L") },
                          { FileObject_Dir, FileChange_Add, QString(), QStringLiteral("L/M") },
                          { FileObject_Dir, FileChange_Rename, QStringLiteral("E"), QStringLiteral("E2") },
                          { FileObject_Dir, FileChange_Move, QStringLiteral("F"), QStringLiteral("H/F") },
                          { FileObject_Dir, FileChange_Delete, QString(), QStringLiteral("G") },
                          { FileObject_File, FileChange_Add, QString(), QStringLiteral("B/local.txt") },
                          { FileObject_File, FileChange_Add, QString(), QStringLiteral("L/up.txt") },
                          { FileObject_File, FileChange_Edit, QString(), QStringLiteral("A/a2") },
                          { FileObject_File, FileChange_Rename, QStringLiteral("B/b2"),
                            QStringLiteral("B/b2 renamed") },
                      });
}

// The short change set of the run where every statement fails in turn: a
// new file on the service, a new file and a renamed one here. The local
// changes are reported as the watcher reports them, one call each, into the
// engine's own record batch, as the statements that may fail begin: a batch
// that fails is taken in again by the next cycle.
void ShortServiceChanges(SyncHarness& h)
{
    h.serverWrite(QStringLiteral("A/new.txt"), "new on the service");
}

bool ShortLocalChanges(SyncHarness& h)
{
    return h.localWrite(QStringLiteral("B/local.txt"), "made here")
           && h.localRename(QStringLiteral("B/b2"), QStringLiteral("b2 renamed"));
}

void ReportShortLocalChanges(SyncHarness& h)
{
    const QString root = h.cloudDir() + QLatin1Char('/');
    h.onEngine([&](MySyncThread& e) {
        e.slot_From_myWindow_FileChange__S2_New(FileObject_File, FileChange_Add, QString(), root + "B/local.txt");
        e.slot_From_myWindow_FileChange__S2_New(FileObject_File, FileChange_Rename, root + "B/b2",
                                                root + "B/b2 renamed");
    });
}

// Which run of the program this is (ZEL_FAULTS_PART): 1 the service's bad
// answers and stalls, 2 the rest of the matrix, 3 every statement of the
// first change cycle of the short change set failing in turn.
int Part()
{
    static const int part = qBound(1, qEnvironmentVariableIntValue("ZEL_FAULTS_PART"), 3);
    return part;
}

// The request kinds the change cycles of the full change set send, with the
// fewest requests of each: the matrix fails each kind at its first request
// and, when there are two or more, at its last.
const std::initializer_list<FaultRunner::KindLeast> kCycleKinds{
    { "download_new", 2 },
    { "file/complete", 2 },
    { "file/edit_complete", 1 },
    { "file/upload_url", 2 },
    { "files/data", 2 },
    { "folder/del_empty_folder", 1 },
    { "folder/tree", 2 },
    { "group_version_opera/get_version_files", 2 },
    { "group_version_opera/get_version_folders", 2 },
    { "operationFileOrFolder", 1 },
    { "rename", 1 },
    { "rename_ext", 1 },
    { "upload/part", 2 },
};
// Statements of the first change cycle, at least (each can fail).
constexpr int kLeastStatements = 100;
constexpr int kLeastShortStatements = 20;

// The engine's requests still open (address requests stay open until their
// download ended).
int OpenRequests(SyncHarness& h)
{
    int open = 0;
    h.onEngine([&](MySyncThread& e) { open = e.PendingRequestCount(); });
    return open;
}

// Runs cycles until one, with every request it made ended, changed neither
// tree, the service's serial nor the stored one. False with the reason.
bool RunUntilQuiet(SyncHarness& h, int maxCycles, QString* why)
{
    for (int i = 0; i < maxCycles; ++i) {
        const SyncTree localBefore = h.localTree();
        const SyncTree serverBefore = h.serverTree();
        const int snBefore = h.storedServerSn();
        bool reached = false;
        if (!h.runCycle(15000, &reached)) {
            *why = QStringLiteral("cycle %1 did not end").arg(i + 1);
            return false;
        }
        if (!SyncHarness::waitFor([&] { return OpenRequests(h) == 0; }, 15000)) {
            *why = QStringLiteral("requests of cycle %1 never ended: %2").arg(i + 1).arg(OpenRequests(h));
            return false;
        }
        if (reached && h.localTree() == localBefore && h.serverTree() == serverBefore
            && h.storedServerSn() == snBefore)
            return true;
    }
    *why = QStringLiteral("still changing after %1 cycles").arg(maxCycles);
    return false;
}

QSet<QString> Digests(const SyncTree& tree)
{
    QSet<QString> out;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        if (!it->folder)
            out.insert(it->digest);
    return out;
}

QSet<QString> HistoryDigests(SyncHarness& h)
{
    QSet<QString> out;
    const QMap<QString, DevNode> tree = h.model().tree(h.group());
    for (const DevNode& n : tree)
        for (const DevVersion& v : n.history)
            out.insert(v.content.digest());
    return out;
}

// What a run ends with.
struct EndState
{
    SyncTree server;
    SyncTree local;
    QSet<QString> keptAside;  // digests in the conflict and recycle folders
};

} // namespace

class TestSyncFaults : public QObject
{
    Q_OBJECT

    // The reference run.
    EndState m_reference;
    QMap<QString, int> m_requestCounts;  // per route kind, in the change cycles
    qint64 m_statements = 0;             // statements of the first change cycle
    QSet<QString> m_versions;            // every file version that existed

    static void Configure(SyncHarness& h)
    {
        h.settings().set(ZelKeys::SyncRequestTimeoutMs, kRequestTimeoutMs);
        h.settings().set(ZelKeys::SyncDownListTimeoutMs, kRequestTimeoutMs);
        h.settings().set(ZelKeys::DownloadWatchdogMs, 200);
        h.settings().set(ZelKeys::DownloadStallMs, qint64(kRequestTimeoutMs));
        h.settings().set(ZelKeys::DownloadEndDelayMs, 1);
        h.settings().set(ZelKeys::DownloadMoveDelayMs, 1);
        h.settings().set(ZelKeys::SyncNetWaitMs, 50);
        h.settings().set(ZelKeys::CheckNetTimeoutMs, 500);
        h.settings().set(ZelKeys::TransferSliceSize, kSlice);
        h.settings().set(ZelKeys::UploadRetryDelayMs, 50);
        h.settings().set(ZelKeys::UploadTimeoutMs, 2 * kRequestTimeoutMs);
    }

    // Starts a harness with the seed synced, then the changes of both sides.
    static bool Prepare(SyncHarness& h, QString* why)
    {
        Configure(h);
        if (!h.start(kSeed)) {
            *why = h.error();
            return false;
        }
        if (!SyncHarnessMirror::mirrorService(h, true)) {
            *why = QStringLiteral("mirror not made");
            return false;
        }
        if (Part() == 3)
            ShortServiceChanges(h);
        else
            ServiceChanges(h);
        if (!(Part() == 3 ? ShortLocalChanges(h) : LocalChanges(h))) {
            *why = QStringLiteral("local changes not made");
            return false;
        }
        h.faults().resetCounts();
        return true;
    }

    static EndState End(SyncHarness& h)
    {
        EndState s;
        s.server = h.serverTree();
        s.local = h.localTree();
        s.keptAside = Digests(h.conflictTree()) + Digests(h.recycleTree());
        return s;
    }

    // Every version that existed is still somewhere: in either tree, the
    // conflict or recycle folder, or the service's version history.
    static QString LostVersions(SyncHarness& h, const QSet<QString>& versions)
    {
        const QSet<QString> kept = Digests(h.localTree()) + Digests(h.serverTree()) + Digests(h.conflictTree())
                                   + Digests(h.recycleTree()) + HistoryDigests(h);
        QStringList lost;
        for (const QString& d : versions)
            if (!kept.contains(d))
                lost << d;
        return lost.isEmpty() ? QString() : QStringLiteral("versions lost: ") + lost.join(QLatin1Char(' '));
    }

    // The personal space as the fault runner drives it.
    class PersonalSpace : public FaultSpace
    {
    public:
        PersonalSpace(SyncHarness& h, const TestSyncFaults& run)
            : m_h(h)
            , m_run(run)
        {
        }
        std::function<bool(const DevRequest&)> requestFilter() const override
        {
            return [](const DevRequest&) { return true; };
        }
        int requestsOf(const QString& kind) override { return m_h.faults().count(kind); }
        bool beginCycle(int cycle, QString*) override
        {
            m_ended = m_h.cyclesEnded();
            if (Part() == 3 && cycle == 0)
                ReportShortLocalChanges(m_h);
            return true;
        }
        bool cycleEnded() override { return m_h.cyclesEnded() > m_ended; }
        bool finishCycle(QString* why) override
        {
            if (SyncHarness::waitFor([this] { return OpenRequests(m_h) == 0; }, 15000))
                return true;
            *why = QStringLiteral("a request of a cycle under the fault never ended");
            return false;
        }
        bool settle(QString* why) override { return RunUntilQuiet(m_h, 10, why); }
        QString failures() override { return LostVersions(m_h, m_run.m_versions); }
        QString differences() override
        {
            QString differs;
            if (!m_h.treesMatch(&differs))
                return QStringLiteral("trees differ:\n") + differs;
            const EndState end = End(m_h);
            if (end.server != m_run.m_reference.server)
                return QStringLiteral("service tree:\n") + SyncHarness::describeDiff(m_run.m_reference.server, end.server);
            if (end.local != m_run.m_reference.local)
                return QStringLiteral("local tree:\n") + SyncHarness::describeDiff(m_run.m_reference.local, end.local);
            return QString();
        }
        QString leftovers() override
        {
            if (!End(m_h).keptAside.contains(m_run.m_reference.keptAside))
                return QStringLiteral("a copy kept aside in the reference run is missing");
            // No temporary download file stays behind.
            const QStringList temporary = SyncHarness::localTree(m_h.tempDir()).keys();
            return temporary.isEmpty() ? QString() : QStringLiteral("left in the temporary folder: ") + temporary.join(QLatin1Char(' '));
        }
        QString knownGap(const FaultCase&) const override { return QString(); }

    private:
        SyncHarness& m_h;
        const TestSyncFaults& m_run;
        int m_ended = 0;
    };

private slots:
    void initTestCase()
    {
        // The engine's debug lines only when asked for.
        if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
            QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        SyncHarness h;
        QString why;
        QVERIFY2(Prepare(h, &why), qPrintable(why));
        m_versions = Digests(SyncHarness::localTree(h.cloudDir())) + Digests(h.serverTree());
        // The seed's versions before the service changed them.
        m_versions += HistoryDigests(h);

        const qint64 before = SqlRunner::statementCount();
        if (Part() == 3)
            ReportShortLocalChanges(h);
        bool reached = false;
        QVERIFY(h.runCycle(15000, &reached));
        QVERIFY(reached);
        m_statements = SqlRunner::statementCount() - before;
        QVERIFY2(RunUntilQuiet(h, 8, &why), qPrintable(why));
        m_requestCounts = h.faults().counts();
        QString diff;
        QVERIFY2(h.treesMatch(&diff), qPrintable(diff));
        QVERIFY2(LostVersions(h, m_versions).isEmpty(), qPrintable(LostVersions(h, m_versions)));
        m_reference = End(h);

        qInfo() << "requests of the change cycles:" << m_requestCounts << "statements:" << m_statements;
        if (Part() == 3) {
            for (const char* path : { "A/new.txt", "B/local.txt", "B/b2 renamed" })
                QVERIFY2(m_reference.local.contains(QLatin1String(path)), path);
            QVERIFY(!m_reference.local.contains(QStringLiteral("B/b2")));
            QVERIFY(m_statements >= kLeastShortStatements);
            return;
        }
        // The reference is the change set carried out.
        for (const char* path :
             { "A/new.txt", "A/big.bin", "A/S/s1", "C2/c1", "L/M/", "E2/", "H/F/f1", "B/local.txt", "L/up.txt",
               "B/b2 renamed" })
            QVERIFY2(m_reference.local.contains(QLatin1String(path)), path);
        for (const char* path : { "B/b1", "B/b2", "D/", "C/", "E/", "F/", "G/" })
            QVERIFY2(!m_reference.local.contains(QLatin1String(path)), path);
        // The matrix keeps its size: every kind still sent, as often.
        const QString missing = FaultRunner::missingKinds(m_requestCounts, kCycleKinds);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QVERIFY(m_statements >= kLeastStatements);
    }

    // The matrix comes in two programs of about the same length: the
    // service's bad answers and stalls, and the rest.
    void matrix_data()
    {
        QTest::addColumn<FaultCase>("fc");
        if (Part() == 3) {
            for (int nth = 0; nth < m_statements; ++nth)
                QTest::addRow("sql-%d", nth) << FaultCase{ Fault::Sql, QString(), nth };
            return;
        }
        // A service going away is tried where the engine waits on it most.
        const QStringList restartKinds{ QStringLiteral("group_version_opera/get_version_files"),
                                        QStringLiteral("folder/tree"), QStringLiteral("download_new"),
                                        QStringLiteral("files/data") };
        FaultRunner::forEachRequest(m_requestCounts, [&](const FaultRunner::RequestRow& r) {
            const QByteArray k = r.kind.toUtf8();
            if (Part() == 1) {
                QTest::addRow("%s-%s-%d", r.badName, k.constData(), r.nth) << FaultCase{ r.badAnswer, r.kind, r.nth };
                QTest::addRow("stall-%s-%d", k.constData(), r.nth) << FaultCase{ Fault::Stall, r.kind, r.nth };
                return;
            }
            if (!r.content)
                QTest::addRow("token-%s-%d", k.constData(), r.nth) << FaultCase{ Fault::TokenExpiry, r.kind, r.nth };
            if (restartKinds.contains(r.kind) && r.last)
                QTest::addRow("restart-%s-%d", k.constData(), r.nth) << FaultCase{ Fault::Restart, r.kind, r.nth };
        });
        if (Part() == 1) {
            const int slices = (kBigSize + kSlice - 1) / kSlice;
            QTest::addRow("cut-first-slice") << FaultCase{ Fault::CutBody, QStringLiteral("files/data"), 1 };
            QTest::addRow("cut-later-slice") << FaultCase{ Fault::CutBody, QStringLiteral("files/data"), slices };
            return;
        }
        // Statements of a change cycle: the first, then spread over it.
        for (int part = 0; part < 8; ++part) {
            const int nth = int(m_statements * part / 8);
            QTest::addRow("sql-%d-of-8", part) << FaultCase{ Fault::Sql, QString(), nth };
        }
        // Every statement of the cycle in turn, when asked for (slow).
        if (qEnvironmentVariableIsSet("ZEL_FAULTS_EVERY_STATEMENT"))
            for (int nth = 0; nth < m_statements; ++nth)
                QTest::addRow("sql-%d", nth) << FaultCase{ Fault::Sql, QString(), nth };
        QTest::addRow("disk-temp") << FaultCase{ Fault::TempBlocked, QString(), 0 };
        QTest::addRow("disk-recycle") << FaultCase{ Fault::RecycleBlocked, QString(), 0 };
        QTest::addRow("disk-conflict") << FaultCase{ Fault::ConflictBlocked, QString(), 0 };
    }

    void matrix()
    {
        QFETCH(FaultCase, fc);
        SyncHarness h;
        QString why;
        QVERIFY2(Prepare(h, &why), qPrintable(why));
        PersonalSpace space(h, *this);
        FaultRunner(kStallMs, kSlice / 2).run(h, space, fc);
    }

};

QTEST_GUILESS_MAIN(TestSyncFaults)
#include "test_sync_faults.moc"
