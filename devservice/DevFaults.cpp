/*
 * Holds the fault rules, the counters and the request log under one mutex, so test threads and
 * HTTP threads can use them together. A request first goes through record(), which numbers it,
 * then decide(), which uses up the rules that match it, and last waitStall() if a stall was
 * chosen. Releasing stalls works by comparing serials, so record() must come before the other two.
 */
#include "DevFaults.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

namespace {
constexpr int kLogMax = 2000;
constexpr int kLogBodyMax = 64 * 1024;  // upload slices are not kept whole
}

DevFaults::Rule DevFaults::makeRule(Type type, const QString& target, int times)
{
    Rule r;
    r.type = type;
    r.target = target;
    r.times = times;
    return r;
}

// Takes the lock itself, so a caller must not hold m_mutex, which is not recursive.
void DevFaults::add(const Rule& r)
{
    QMutexLocker l(&m_mutex);
    m_rules.append(r);
}

void DevFaults::forceStatus(const QString& target, int statusCode, int times, const QString& message)
{
    Rule r = makeRule(Type::Status, target, times);
    r.status = statusCode;
    r.message = message;
    add(r);
}

void DevFaults::forceRaw(const QString& target, const QByteArray& body, int httpStatus, int times)
{
    Rule r = makeRule(Type::Raw, target, times);
    r.status = httpStatus;
    r.body = body;
    add(r);
}

void DevFaults::stall(const QString& target, int ms, int times)
{
    Rule r = makeRule(Type::Stall, target, times);
    r.value = ms;
    add(r);
}

void DevFaults::cutBody(const QString& target, qint64 bytes, int times)
{
    Rule r = makeRule(Type::Cut, target, times);
    r.value = bytes;
    add(r);
}

void DevFaults::ignoreRange(const QString& target, int times)
{
    add(makeRule(Type::IgnoreRange, target, times));
}

// Changes whichever rule is last in the list, so call it right after adding the rule. An nth of 3
// gives a skip of 2: two matching requests pass and the third is hit. Zero or less acts like 1.
void DevFaults::fromNth(int nth)
{
    QMutexLocker l(&m_mutex);
    if (!m_rules.isEmpty())
        m_rules.last().skip = qMax(0, nth - 1);
}

void DevFaults::onlyWhere(RequestFilter filter)
{
    QMutexLocker l(&m_mutex);
    if (!m_rules.isEmpty())
        m_rules.last().filter = std::move(filter);
}

void DevFaults::releaseStalls()
{
    QMutexLocker l(&m_mutex);
    // Serials up to the current one count as released. If 7 requests are recorded, number 7 goes
    // free and number 8 stalls again.
    m_releasedUpTo = m_serial;
    m_wake.wakeAll();
}

void DevFaults::clear()
{
    // Running stalls end here too and the hook goes with the rules, while serials keep counting
    // up.
    QMutexLocker l(&m_mutex);
    m_rules.clear();
    m_hook = nullptr;
    m_releasedUpTo = m_serial;
    m_wake.wakeAll();
}

void DevFaults::setHook(Hook hook)
{
    QMutexLocker l(&m_mutex);
    m_hook = std::move(hook);
}

int DevFaults::count(const QString& kind) const
{
    QMutexLocker l(&m_mutex);
    return m_counts.value(kind);
}

QMap<QString, int> DevFaults::counts() const
{
    QMutexLocker l(&m_mutex);
    return m_counts;
}

void DevFaults::resetCounts()
{
    QMutexLocker l(&m_mutex);
    m_counts.clear();
    m_log.clear();
}

QList<DevRequest> DevFaults::requests(const QString& kind) const
{
    QMutexLocker l(&m_mutex);
    if (kind.isEmpty())
        return m_log;
    QList<DevRequest> out;
    for (const DevRequest& r : m_log)
        if (r.kind == kind)
            out.append(r);
    return out;
}

DevRequest DevFaults::lastRequest(const QString& kind) const
{
    QMutexLocker l(&m_mutex);
    for (int i = m_log.size() - 1; i >= 0; --i)
        if (m_log.at(i).kind == kind)
            return m_log.at(i);
    return DevRequest();
}

qint64 DevFaults::record(DevRequest& req)
{
    QMutexLocker l(&m_mutex);
    req.serial = ++m_serial;
    m_counts[req.kind.isEmpty() ? QStringLiteral("unknown") : req.kind] += 1;
    req.bodyLength = req.body.size();
    // Only the logged copy is cut; the request that goes on to the route keeps its whole body.
    DevRequest copy = req;
    if (copy.body.size() > kLogBodyMax)
        copy.body.truncate(kLogBodyMax);
    m_log.append(copy);
    if (m_log.size() > kLogMax)
        m_log.removeFirst();
    return req.serial;
}

bool DevFaults::matches(const QString& target, const DevRequest& req)
{
    if (target == req.path || (!req.kind.isEmpty() && target == req.kind))
        return true;
    if (target.endsWith(QLatin1Char('*')))
        return req.path.startsWith(target.left(target.size() - 1));
    return false;
}

// The caller must hold m_mutex. Rules are tried in the order they were added, and the first one
// that applies is copied to out.
bool DevFaults::takeRule(Type type, const DevRequest& req, Rule* out)
{
    for (int i = 0; i < m_rules.size(); ++i) {
        Rule& r = m_rules[i];
        if (r.type != type || !matches(r.target, req) || (r.filter && !r.filter(req)))
            continue;
        if (r.skip > 0) {
            // The skipped request goes on to the next rule, so a later rule of the same type can
            // still take it.
            --r.skip;
            continue;
        }
        *out = r;
        // A rule with times 1 drops to 0 and is removed. One that starts at zero or below is not
        // counted down and stays until clear().
        if (r.times > 0 && --r.times == 0)
            m_rules.removeAt(i);
        return true;
    }
    return false;
}

DevFaults::Decision DevFaults::decide(const DevRequest& req)
{
    Decision d;
    Hook hook;
    {
        QMutexLocker l(&m_mutex);
        hook = m_hook;
        Rule r;
        // A stall of 0 ms becomes 1, because 0 in the decision means no stall.
        if (takeRule(Type::Stall, req, &r))
            d.stallMs = int(r.value) == 0 ? 1 : int(r.value);
        if (takeRule(Type::Cut, req, &r))
            d.cutAt = r.value;
        // Status is tried before Raw, and a Raw rule is not used up when a Status rule has
        // answered.
        if (takeRule(Type::Status, req, &r)) {
            d.replaced = true;
            d.reply.json(r.status, r.message);
        } else if (takeRule(Type::Raw, req, &r)) {
            d.replaced = true;
            d.reply.text(r.status, r.body, "text/html; charset=utf-8");
        }
    }
    // The hook runs on a copy outside the lock, so it may call this class without a deadlock. It
    // is not asked when a rule has already replaced the reply.
    if (!d.replaced && hook) {
        DevReply rep;
        if (hook(req, rep)) {
            d.replaced = true;
            d.reply = rep;
        }
    }
    return d;
}

bool DevFaults::consumeIgnoreRange(const DevRequest& req)
{
    QMutexLocker l(&m_mutex);
    Rule r;
    return takeRule(Type::IgnoreRange, req, &r);
}

void DevFaults::waitStall(int ms, qint64 serial)
{
    QMutexLocker l(&m_mutex);
    // Judged by the request's serial, not by when the wait begins: a test
    // releases as soon as it sees the request counted, which may be before
    // the route has built its reply and this wait has begun.
    QDeadlineTimer deadline = ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(ms);
    // The wait gives up the mutex while asleep. An early wake-up tests the condition again against
    // the same deadline, so the stall does not start over.
    while (!m_shutdown && serial > m_releasedUpTo) {
        if (!m_wake.wait(&m_mutex, deadline))
            break;
    }
}

void DevFaults::shutdown()
{
    QMutexLocker l(&m_mutex);
    // Stays set until resume(), so stalls that begin later return at once too.
    m_shutdown = true;
    m_wake.wakeAll();
}

void DevFaults::resume()
{
    QMutexLocker l(&m_mutex);
    m_shutdown = false;
}
