// A group engine under faults of the service, beside the personal engine.
// One mixed change set of the group (another member: new and deleted
// files, a new folder with a file, a renamed folder, a file
// downloaded in several slices; here: new, changed and renamed files, a new
// folder with a file uploaded in several slices, a deleted folder) runs once
// without a fault for the reference end state and the group's request
// kinds, then once under each fault of the matrix, injected on the group's
// requests only: the N-th request of each group kind failing (a 500 frame,
// HTTP 500, an empty body, not JSON, a stall past the time-out) or meeting
// an expired token, at the first request of the kind and at its last. The
// personal engine runs its own cycles beside it. After the fault clears the
// group must end quiet in the reference state with nothing lost, and the
// personal space in step.

#include "FaultRunner.h"
#include "FaultSpace.h"
#include "SyncGroupScenario.h"
#include "fixtures/SyncHarnessMirror.h"

#include "DevModel.h"
#include "DevTransfers.h"
#include "core/ZelConfig.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

const qint64 kGroup = 7601;
const QByteArray kTag = "g|";
constexpr qint64 kSlice = 8192;
constexpr int kRequestTimeoutMs = 600;
constexpr int kStallMs = 2500;

QByteArray bigContent(char salt)
{
    QByteArray b(3 * int(kSlice) + 100, Qt::Uninitialized);
    for (int i = 0; i < b.size(); ++i)
        b[i] = char('a' + (i * 7 + i / 97 + salt) % 26);
    return kTag + b;
}

SyncScenario changeSet()
{
    SyncScenario s;
    s.name = QStringLiteral("group faults");
    s.seed = QStringLiteral("A/a1.txt=a one, A/a2.txt=a two, B/b1.txt=b one, B/b2.txt=b two, C/c1.txt=c one, "
                            "D/d1.txt=d one, D/E/");
    using E = SyncEdit;
    s.service = { E::write("A/new.txt", "new from the member"), E::remove("B/b1.txt"), E::mkdir("S"), E::write("S/s1.txt", "in a new folder"),
                  E::rename("C", "C2"), E::write("A/big.bin", bigContent(0)) };
    s.local = { E::write("B/local.txt", "made here"), E::write("A/a2.txt", "a two, edited here"),
                E::rename("B/b2.txt", "b2 renamed.txt"), E::mkdir("L"), E::write("L/up.bin", bigContent(5)),
                E::remove("D") };
    return s;
}

// Whether a request of the dev service belongs to the group: it names the
// group, an item of the group's tree, or an upload begun for the group.
bool isGroupRequest(DevModel& model, const DevRequest& req)
{
    const QStringList parts = req.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (req.path.startsWith(QLatin1String("/files/data/")) && parts.size() > 2)
        return parts.at(2).toLongLong() == kGroup;
    bool ok = false;
    const QJsonObject body = req.jsonBody(&ok);
    QString uploadToken = req.path.startsWith(QLatin1String("/upload/part/")) ? parts.value(2) : QString();
    if (ok && body.contains(QLatin1String("upload_token")))
        uploadToken = body.value(QLatin1String("upload_token")).toString();
    if (!uploadToken.isEmpty()) {
        const std::optional<DevUpload> up = DevTransfers::of(model).upload(uploadToken);
        return up && up->group == kGroup;
    }
    for (const char* key : { "group_id", "group_number" }) {
        const QString k = QLatin1String(key);
        if (ok && body.contains(k))
            return qint64(body.value(k).toVariant().toLongLong()) == kGroup;
        if (req.hasQuery(k))
            return req.queryValue(k).toLongLong() == kGroup;
    }
    if (!ok)
        return false;
    QList<qint64> numbers;
    for (const QJsonValue& v : body.value(QLatin1String("files_list")).toArray())
        numbers << v.toVariant().toLongLong();
    for (const char* key : { "number", "file_number", "folder_number", "parent_number", "file_id", "folder_id", "id",
                             "pid", "target_number" })
        numbers << body.value(QLatin1String(key)).toVariant().toLongLong();
    for (qint64 n : qAsConst(numbers))
        if (n > 0 && model.groupOfNode(n) >= 0)
            return model.groupOfNode(n) == kGroup;
    return false;
}

// The group's requests per kind in the service's log.
QMap<QString, int> groupCounts(SyncHarness& h)
{
    QMap<QString, int> out;
    for (const DevRequest& r : h.faults().requests())
        if (isGroupRequest(h.model(), r))
            ++out[r.kind];
    return out;
}

// The group's request kinds of the change set, with the fewest requests of
// each.
const std::initializer_list<FaultRunner::KindLeast> kGroupKinds{
    { "download", 2 },
    { "file/complete", 2 },
    { "file/edit_complete", 1 },
    { "file/upload_url", 2 },
    { "files/data", 4 },
    { "folder/del_empty_folder", 1 },
    { "folder/tree", 1 },
    { "group_version_opera/get_version_files", 2 },
    { "group_version_opera/get_version_folders", 2 },
    { "operationFileOrFolder", 1 },
    { "rename_ext", 1 },
    { "upload/part", 4 },
};

// Where the group engine is known to fall short when a request of the kind
// stalls past its time-out and the service carries it out afterwards.
QMap<QString, QString> stallGaps()
{
    const QString staged = QStringLiteral(
        "a change the service carried out after the engine gave up on it stays staged for the service");
    return {
        { QStringLiteral("file/complete"), staged },
        { QStringLiteral("folder/del_empty_folder"), staged },
    };
}

} // namespace

class TestSyncGroupFaults : public QObject
{
    Q_OBJECT

    // The reference run.
    SyncTree m_groupEnd;
    QMap<QString, int> m_counts;

    struct Run
    {
        SyncHarness h;
        std::unique_ptr<SyncGroupScenarioRun> g;
        SyncScenario s;
    };

    static bool prepare(Run& run, QString* why)
    {
        SyncHarness& h = run.h;
        h.setOwnDatabase(true);
        h.settings().set(ZelKeys::SyncRequestTimeoutMs, kRequestTimeoutMs);
        h.settings().set(ZelKeys::SyncDownListTimeoutMs, kRequestTimeoutMs);
        h.settings().set(ZelKeys::DownloadWatchdogMs, 200);
        h.settings().set(ZelKeys::DownloadStallMs, qint64(kRequestTimeoutMs));
        h.settings().set(ZelKeys::DownloadEndDelayMs, 1);
        h.settings().set(ZelKeys::DownloadMoveDelayMs, 1);
        h.settings().set(ZelKeys::GroupDownloadsDoneMs, 20);
        h.settings().set(ZelKeys::TransferSliceSize, kSlice);
        h.settings().set(ZelKeys::UploadRetryDelayMs, 50);
        h.settings().set(ZelKeys::UploadTimeoutMs, 2 * kRequestTimeoutMs);
        h.addGroupSpace(kGroup, QStringLiteral("故障"));
        if (!h.start(QStringLiteral("P/p1:4, P/p2:8"))) {
            *why = h.error();
            return false;
        }
        if (!SyncHarnessMirror::mirrorService(h, true)) {
            *why = QStringLiteral("personal mirror not made");
            return false;
        }
        run.g = std::make_unique<SyncGroupScenarioRun>(h, h.groupSpace(0), kTag);
        run.s = run.g->tagged(changeSet());
        if (!run.g->start(run.s) || !run.g->applyChanges(run.s)) {
            *why = run.g->error();
            return false;
        }
        h.serverWrite(QStringLiteral("P/new"), "personal, new on the service");
        h.faults().resetCounts();
        return true;
    }

    // Cycles of both engines until the group is quiet and the personal
    // space stable.
    static bool settle(Run& run, QString* why)
    {
        if (!run.g->runUntilQuiet(10)) {
            *why = run.g->error();
            return false;
        }
        // The personal engine's cycles, each with the requests and downloads
        // it started, until one changes nothing.
        SyncHarness& h = run.h;
        const auto idle = [&h] {
            bool done = false;
            h.onEngine([&done](MySyncThread& e) { done = e.PendingRequestCount() == 0 && !e.IsDownloading(); });
            return done;
        };
        for (int i = 0; i < 6; ++i) {
            const SyncTree before = h.localTree();
            const int sn = h.storedServerSn();
            bool reached = false;
            if (!h.runCycle(15000, &reached) || !SyncHarness::waitFor(idle, 15000)) {
                *why = QStringLiteral("personal cycle %1 did not end").arg(i + 1);
                return false;
            }
            if (reached && h.localTree() == before && h.storedServerSn() == sn)
                return true;
        }
        *why = QStringLiteral("the personal space kept changing");
        return false;
    }

    // The group space beside the personal one, as the fault runner drives it.
    class GroupSpace : public FaultSpace
    {
    public:
        GroupSpace(Run& run, const SyncTree& reference)
            : m_run(run)
            , m_reference(reference)
        {
        }
        std::function<bool(const DevRequest&)> requestFilter() const override
        {
            DevModel* model = &m_run.h.model();
            return [model](const DevRequest& r) { return isGroupRequest(*model, r); };
        }
        int requestsOf(const QString& kind) override { return groupCounts(m_run.h).value(kind); }
        // The group engine's cycle, the personal engine's beside it.
        bool beginCycle(int, QString* why) override
        {
            m_ended = m_run.g->space().cyclesEnded();
            if (m_run.g->begin())
                return true;
            *why = m_run.g->error();
            return false;
        }
        bool cycleEnded() override { return m_run.g->space().cyclesEnded() > m_ended; }
        bool finishCycle(QString* why) override
        {
            bool quiet = false;
            if (m_run.g->finish(&quiet))
                return true;
            *why = m_run.g->error();
            return false;
        }
        bool settle(QString* why) override { return TestSyncGroupFaults::settle(m_run, why); }
        QString failures() override
        {
            QString diff;
            return m_run.h.treesMatch(&diff) ? QString() : QStringLiteral("personal: ") + diff;
        }
        // Nothing lost and both sides equal; then the reference state.
        QString differences() override
        {
            if (!m_run.g->checkInvariant())
                return m_run.g->error();
            const SyncTree end = m_run.g->localTree();
            return end == m_reference ? QString()
                                      : QStringLiteral("group tree:\n") + SyncHarness::describeDiff(m_reference, end);
        }
        QString leftovers() override { return QString(); }
        QString knownGap(const FaultCase& fc) const override
        {
            return fc.fault == Fault::Stall ? stallGaps().value(fc.kind) : QString();
        }

    private:
        Run& m_run;
        const SyncTree& m_reference;
        int m_ended = 0;
    };

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
            QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        // The service's upload parts as small as the client's slices.
        ZelConfig::setOverride(QStringLiteral("transfer_slice_size"), QString::number(kSlice));
        Run run;
        QString why;
        QVERIFY2(prepare(run, &why), qPrintable(why));
        const bool settled = settle(run, &why);
        m_counts = groupCounts(run.h);
        qInfo() << "group requests of the change cycles:" << m_counts;
        QVERIFY2(settled, qPrintable(why));
        QVERIFY2(run.g->checkInvariant(), qPrintable(run.g->error()));
        QString diff;
        QVERIFY2(run.h.treesMatch(&diff), qPrintable(diff));
        m_groupEnd = run.g->localTree();
        for (const char* path : { "A/new.txt", "A/big.bin", "S/s1.txt", "C2/c1.txt", "B/local.txt", "L/up.bin",
                                  "B/b2 renamed.txt" })
            QVERIFY2(m_groupEnd.contains(QLatin1String(path)), path);
        for (const char* path : { "B/b1.txt", "B/b2.txt", "C/", "D/" })
            QVERIFY2(!m_groupEnd.contains(QLatin1String(path)), path);
        const QString missing = FaultRunner::missingKinds(m_counts, kGroupKinds);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }

    void matrix_data()
    {
        QTest::addColumn<FaultCase>("fc");
        // ZEL_FAULTS_PART: 1 the bad answers, 2 the stalls and the token
        // expiries (two runs of about the same length), unset: all.
        const int part = qEnvironmentVariableIntValue("ZEL_FAULTS_PART");
        FaultRunner::forEachRequest(m_counts, [&](const FaultRunner::RequestRow& r) {
            const QByteArray k = r.kind.toUtf8();
            if (part != 2)
                QTest::addRow("%s-%s-%d", r.badName, k.constData(), r.nth) << FaultCase{ r.badAnswer, r.kind, r.nth };
            if (r.nth == 1 && part != 1) {
                QTest::addRow("stall-%s-%d", k.constData(), r.nth) << FaultCase{ Fault::Stall, r.kind, r.nth };
                if (!r.content)
                    QTest::addRow("token-%s-%d", k.constData(), r.nth) << FaultCase{ Fault::TokenExpiry, r.kind, r.nth };
            }
        });
    }

    void matrix()
    {
        QFETCH(FaultCase, fc);
        Run run;
        QString why;
        QVERIFY2(prepare(run, &why), qPrintable(why));
        GroupSpace space(run, m_groupEnd);
        FaultRunner(kStallMs, kSlice / 2).run(run.h, space, fc);
    }
};

QTEST_GUILESS_MAIN(TestSyncGroupFaults)
#include "test_sync_group_faults.moc"
