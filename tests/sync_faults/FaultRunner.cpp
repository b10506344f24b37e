/*
 * Picks which requests of a reference run should fail and plays one such failure against a space.
 * forEachRequest() turns request counts into rows, and run() takes one case, arms its fault,
 * drives cycles until the fault was met, clears it and compares the end state. The space counts
 * requests and judges the result, while the harness supplies the faults, the service and the
 * folders. Arming comes before the first cycle and clearing before settling, so the comparison
 * shows recovery.
 */
#include "FaultRunner.h"

#include "FaultSpace.h"
#include "SyncHarness.h"

#include "DevModel.h"
#include "store/SqlRunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {
// How long one cycle under a fault, and the work it left, may take.
constexpr int kCycleEndMs = 20000;
} // namespace

FaultRunner::FaultRunner(int stallMs, qint64 cutBytes)
    : m_stallMs(stallMs)
    , m_cutBytes(cutBytes)
{
}

// A kind absent from counts reads as 0 and is reported too. With a least of 2 and one request
// sent, the entry ends in ": 1 requests".
QString FaultRunner::missingKinds(const QMap<QString, int>& counts, std::initializer_list<KindLeast> kinds)
{
    QStringList missing;
    for (const KindLeast& k : kinds) {
        const int sent = counts.value(QLatin1String(k.kind));
        if (sent < k.least)
            missing << QStringLiteral("%1: %2 requests").arg(QLatin1String(k.kind)).arg(sent);
    }
    return missing.join(QStringLiteral("; "));
}

// Only the four bad answers have names of their own. The results are string literals, so a row can
// keep the pointer.
const char* FaultRunner::nameOf(Fault fault)
{
    switch (fault) {
    case Fault::Status500:
        return "status500";
    case Fault::Http500:
        return "http500";
    case Fault::EmptyBody:
        return "empty";
    case Fault::NotJson:
        return "notjson";
    default:
        return "other";
    }
}

void FaultRunner::forEachRequest(const QMap<QString, int>& counts, const std::function<void(const RequestRow&)>& row)
{
    const Fault badAnswers[] = { Fault::Status500, Fault::Http500, Fault::EmptyBody, Fault::NotJson };
    // Runs on across kinds, in the map's key order, so equal counts give equal rows. If the first
    // kind has 3 requests, its rows 1 and 3 get Status500 and Http500, and the next kind starts at
    // EmptyBody.
    int turn = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const QString kind = it.key();
        // Requests of the test itself are no part of the cycles.
        if (kind.startsWith(QLatin1String("__dev")) || kind == QLatin1String("unknown"))
            continue;
        QList<int> nths{ 1 };
        if (it.value() > 1)
            nths << it.value();
        for (int nth : qAsConst(nths)) {
            RequestRow r;
            r.kind = kind;
            r.nth = nth;
            // A kind sent once gives a single row that is both first and last.
            r.last = nth == nths.constLast();
            r.content = kind == QLatin1String("files/data");
            r.badAnswer = r.content ? Fault::Http500 : badAnswers[turn++ % 4];
            r.badName = nameOf(r.badAnswer);
            row(r);
        }
    }
}

// A failed check returns from here only, and the caller goes on.
void FaultRunner::run(SyncHarness& h, FaultSpace& space, const FaultCase& fc) const
{
    DevFaults& faults = h.faults();
    const QString kind = fc.kind;
    const std::function<bool(const DevRequest&)> ofSpace = space.requestFilter();
    QString blocked;  // a folder replaced by a file while the fault lasts

    switch (fc.fault) {
    case Fault::Status500:
        faults.forceStatus(kind, 500);
        break;
    case Fault::Http500:
        faults.forceRaw(kind, "Internal Server Error", 500);
        break;
    case Fault::EmptyBody:
        faults.forceRaw(kind, QByteArray(), 200);
        break;
    case Fault::NotJson:
        faults.forceRaw(kind, "<html><body>gateway</body></html>", 200);
        break;
    case Fault::Stall:
        faults.stall(kind, m_stallMs);
        break;
    case Fault::Restart:
        faults.stall(kind, -1);
        break;
    case Fault::CutBody:
        faults.cutBody(kind, m_cutBytes);
        break;
    case Fault::TokenExpiry: {
        // Shared with the hook, which outlives this block. Only matching requests advance the
        // count, so the token expires once, at the nth.
        auto seen = std::make_shared<std::atomic<int>>(0);
        DevModel* model = &h.model();
        const int nth = fc.nth;
        faults.setHook([seen, model, kind, nth, ofSpace](const DevRequest& req, DevReply&) {
            if (req.kind == kind && ofSpace(req) && ++*seen == nth)
                model->expireAccessToken();
            return false;
        });
        break;
    }
    case Fault::TempBlocked:
        blocked = h.tempDir();
        break;
    case Fault::RecycleBlocked:
        blocked = h.recycleDir();
        break;
    case Fault::ConflictBlocked:
        blocked = h.conflictDir();
        break;
    case Fault::Sql:
    case Fault::None:
        break;
    }
    // Token expiry does its own filtering and counting in the hook, and cases without a kind have
    // no request to narrow.
    if (!kind.isEmpty() && fc.fault != Fault::TokenExpiry) {
        faults.onlyWhere(ofSpace);
        faults.fromNth(fc.nth);
    }
    if (!blocked.isEmpty()) {
        QVERIFY(QDir(blocked).removeRecursively());
        QFile in(blocked);
        QVERIFY(in.open(QIODevice::WriteOnly));
        in.write("in the way");
    }

    // The faulted cycles, until the fault was met (at most four): each must
    // end, and the work it started with it, whatever it did.
    QElapsedTimer clock;
    clock.start();
    // Without a kind this holds at once, so such a case runs exactly one cycle.
    const auto met = [&] { return kind.isEmpty() || space.requestsOf(kind) >= fc.nth; };
    QString why;
    for (int cycle = 0; cycle < 4 && (cycle == 0 || !met()); ++cycle) {
        // Statements fail from the cycle's first one, also those of the
        // changes reported to it.
        if (fc.fault == Fault::Sql)
            SqlRunner::failStatementAfter(fc.nth);
        const bool begun = space.beginCycle(cycle, &why);
        if (begun)
            h.tick();
        if (begun && fc.fault == Fault::Restart) {
            // The cycle may end before the nth request arrives. Then nothing is restarted and the
            // loop tries another cycle.
            const bool metOrEnded = SyncHarness::waitFor([&] { return met() || space.cycleEnded(); }, kCycleEndMs);
            if (metOrEnded && met()) {
                // The request waits inside the service: it stops, stays
                // away a moment and comes back on the same port.
                h.service().stop();
                QTest::qWait(200);
                if (!h.service().restart())
                    why = QStringLiteral("the service did not start again: ") + h.service().errorString();
            }
        }
        // The outcome is kept and checked only after the statement failure is reset, since a
        // failing check returns and would skip the reset.
        const bool endedInTime = begun && SyncHarness::waitFor([&] { return space.cycleEnded(); }, kCycleEndMs);
        SqlRunner::failStatementAfter(-1);
        QVERIFY2(begun, qPrintable(why));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY2(endedInTime, "a cycle under the fault did not end");
        QVERIFY2(space.finishCycle(&why), qPrintable(why));
    }
    // Keeps a case from passing when its request never came.
    QVERIFY2(met(), "the fault was never met");

    // The fault clears.
    faults.clear();
    faults.releaseStalls();
    if (!blocked.isEmpty()) {
        QVERIFY(QFile::remove(blocked));
        QVERIFY(QDir().mkpath(blocked));
    }
    QVERIFY2(space.settle(&why), qPrintable(why));
    const QString failures = space.failures();
    QVERIFY2(failures.isEmpty(), qPrintable(failures));
    const QString differs = space.differences();
    const QString gap = space.knownGap(fc);
    // The failure is expected only when there is a difference, as an expected failure that passes
    // counts as a failure itself. Abort ends the case at the next check, so leftovers are not
    // looked at.
    if (!gap.isEmpty() && !differs.isEmpty()) {
        qInfo().noquote() << "known gap met:" << differs;
        QEXPECT_FAIL("", qPrintable(gap), Abort);
    }
    QVERIFY2(differs.isEmpty(), qPrintable(differs));
    const QString left = space.leftovers();
    QVERIFY2(left.isEmpty(), qPrintable(left));
    if (clock.elapsed() > 3000)
        qInfo() << "slow case:" << clock.elapsed() << "ms";
}
