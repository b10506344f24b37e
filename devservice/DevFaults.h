#pragma once
// Fault switches, request counters and the request log of the dev service.
// Thread-safe: tests set switches from their thread while the HTTP threads
// consult them.
//
// A fault rule matches a request when its target equals the request's path
// ("/api/v2/groups"), its route kind ("groups"), or is a prefix ending in
// "*" ("/api/v2/folder/*"). Each rule applies to the next `times` matching
// requests (times < 0: until cleared).

#include "DevReply.h"
#include "DevRequest.h"

#include <QMap>
#include <QMutex>
#include <QWaitCondition>

#include <functional>

class DevFaults
{
public:
    // Answer with the JSON frame and this status_code instead of the route.
    void forceStatus(const QString& target, int statusCode, int times = 1,
                     const QString& message = QStringLiteral("forced by test"));
    // Answer with a raw body (e.g. not JSON) and an HTTP status.
    void forceRaw(const QString& target, const QByteArray& body, int httpStatus = 200, int times = 1);
    // Hold the reply for ms milliseconds (ms < 0: until releaseStalls()).
    void stall(const QString& target, int ms, int times = 1);
    // Send only the first `bytes` bytes of the body, then drop the connection.
    void cutBody(const QString& target, qint64 bytes, int times = 1);
    // Serve the whole content although a Range was asked for (download routes).
    void ignoreRange(const QString& target, int times = 1);
    // Ends the stalls of every request counted so far, also of one that is
    // counted but has not begun to wait yet; later requests stall again.
    void releaseStalls();
    void clear();  // all rules, not the counters
    // The rule added last lets the first nth - 1 matching requests through
    // and applies from the nth one on (nth 1: at once, as added).
    void fromNth(int nth);
    // The rule added last matches only the requests the filter accepts (for
    // example those of one group space); others pass as if it did not exist.
    // The filter runs on the HTTP threads, under the switches' lock.
    using RequestFilter = std::function<bool(const DevRequest&)>;
    void onlyWhere(RequestFilter filter);

    // A hook sees every request before the route; returning true means the
    // reply it filled is sent instead of the route's.
    using Hook = std::function<bool(const DevRequest&, DevReply&)>;
    void setHook(Hook hook);

    // Counters per route kind ("unknown" for requests no route takes).
    int count(const QString& kind) const;
    QMap<QString, int> counts() const;
    void resetCounts();  // counters and the request log
    // The request log (the last 2000 requests; bodies cut at 64 KiB, their
    // full length in bodyLength), oldest first.
    QList<DevRequest> requests(const QString& kind = QString()) const;
    DevRequest lastRequest(const QString& kind) const;

    // ---- used by DevHttp ----------------------------------------------------
    struct Decision
    {
        bool replaced = false;   // reply below replaces the route's
        DevReply reply;
        int stallMs = 0;         // < 0: until released
        qint64 cutAt = -1;
        bool ignoreRange = false;
    };
    qint64 record(DevRequest& req);  // counts and logs; returns the serial
    Decision decide(const DevRequest& req);
    // Sleep for the stall of the request with this serial; returns early on
    // shutdown() or once releaseStalls() came after the request was counted.
    void waitStall(int ms, qint64 serial);
    void shutdown();
    void resume();  // undo shutdown() when the server starts again
    bool consumeIgnoreRange(const DevRequest& req);

private:
    enum class Type { Status, Raw, Stall, Cut, IgnoreRange };
    struct Rule
    {
        Type type = Type::Status;
        QString target;
        int times = 1;
        int status = 0;
        QString message;
        QByteArray body;
        qint64 value = 0;
        int skip = 0;  // matching requests still let through
        RequestFilter filter;  // empty: every request of the target
    };
    static Rule makeRule(Type type, const QString& target, int times);
    void add(const Rule& r);
    static bool matches(const QString& target, const DevRequest& req);
    bool takeRule(Type type, const DevRequest& req, Rule* out);

    mutable QMutex m_mutex;
    QWaitCondition m_wake;
    qint64 m_releasedUpTo = 0;  // stalls of requests up to this serial are over
    bool m_shutdown = false;
    QList<Rule> m_rules;
    Hook m_hook;
    QMap<QString, int> m_counts;
    QList<DevRequest> m_log;
    qint64 m_serial = 0;
};
