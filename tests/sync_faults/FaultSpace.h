#pragma once
// One space (the personal one or a group) as the fault matrix's case runner
// drives it: which requests are its own, its cycles under the fault, and
// what it must show once the fault cleared.

#include <QString>

#include <functional>

struct DevRequest;
struct FaultCase;

class FaultSpace
{
public:
    virtual ~FaultSpace() = default;

    // The space's own requests: the fault is put on these only and counted
    // on them. Runs on the service's threads; it must hold nothing of the
    // space itself, which ends before the service does.
    virtual std::function<bool(const DevRequest&)> requestFilter() const = 0;
    // The space's requests of a kind so far.
    virtual int requestsOf(const QString& kind) = 0;

    // One cycle under the fault, around the harness's tick: beginCycle()
    // before it, cycleEnded() while it runs, finishCycle() once it ended
    // (for the work it left). False with the reason.
    virtual bool beginCycle(int cycle, QString* why) = 0;
    virtual bool cycleEnded() = 0;
    virtual bool finishCycle(QString* why) = 0;

    // After the fault cleared: the cycles until the space is quiet.
    virtual bool settle(QString* why) = 0;
    // What no fault may cause (empty when all holds).
    virtual QString failures() = 0;
    // How the end differs from the run without a fault (empty: it does not).
    virtual QString differences() = 0;
    // What a case may leave when it ends as it should (empty: nothing).
    virtual QString leftovers() = 0;

    // A known shortfall of the engine under this case: why it may end apart
    // from the reference (empty: it must not).
    virtual QString knownGap(const FaultCase& fc) const = 0;
};
