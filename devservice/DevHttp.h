#pragma once
// The HTTP layer of the dev service: a cpp-httplib server on its own
// threads that hands every request to the route registered for its method
// and path. Each route group lives in its own file with a registration
// function `void registerXxxRoutes(DevHttp&, DevModel&)`; the list of
// groups is in DevRoutes.cpp.
//
// Before a route runs, the request is counted and logged and the fault
// switches are applied (DevFaults). A request no route takes is answered
// 404 (or 405 for a known path with another method) with a JSON frame and a
// log line, never a silent 200.

#include "DevContent.h"
#include "DevFaults.h"
#include "DevReply.h"
#include "DevRequest.h"

#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class DevModel;
class DevPush;

namespace httplib { class Server; struct Response; }

class DevHttp
{
public:
    using Handler = std::function<void(const DevRequest&, DevReply&)>;
    // Largest body a route takes, asked for each request.
    using BodyLimit = std::function<qint64()>;

    // Largest body of a route without a limit of its own. A longer body is
    // refused with 413 before it is read into memory.
    static constexpr qint64 kDefaultMaxBody = 8 * 1024 * 1024;

    DevHttp(DevModel& model, DevFaults& faults);
    ~DevHttp();

    // Register a route. `pathPattern` is a regular expression for the whole
    // path (anchored); its capture groups arrive in DevRequest::captures.
    // `kind` names the route for counters, faults and the request log.
    // `maxBody` replaces the default body limit (streamed part uploads).
    void route(const QString& method, const QString& pathPattern, const QString& kind, Handler handler,
               BodyLimit maxBody = {});
    void setMaxBody(qint64 bytes) { m_maxBody = bytes; }

    // Serve HTTPS with this certificate (chain) and key, PEM files, from the
    // next start() on; false (with the reason) when they cannot be read.
    bool setTls(const QString& certFile, const QString& keyFile, QString* error);
    bool start(const QString& host, int port);  // port 0: any free port
    void stop();
    int port() const { return m_port; }
    // Connections taken since the first start (over TLS: completed
    // handshakes); a client that keeps its connection adds one, not one per
    // request.
    long long connections() const { return m_connections; }

    DevModel& model() { return m_model; }
    DevFaults& faults() { return m_faults; }
    DevPush* push() const { return m_push; }
    void setPush(DevPush* push) { m_push = push; }
    void setVerbose(bool on) { m_verbose = on; }
    // Requests on one kept connection before it is closed, from the next
    // start() on (0: cpp-httplib's own count).
    void setKeepAliveRequests(int count) { m_keepAliveRequests = count; }

    // ---- helpers for routes ----------------------------------------------
    // Check the X-auth-token header; on failure fill the error reply
    // (401 missing/unknown, 4011 expired) and return false.
    bool requireUser(const DevRequest& req, DevReply& reply, QString* userNumber) const;
    // Parse the body as a JSON object and check that each key is present
    // with the expected type ('s' string, 'n' number, 'o' object, 'a' array,
    // '*' any); on failure fill a 400 reply and return false.
    static bool requireJson(const DevRequest& req, DevReply& reply,
                            const QList<QPair<QString, char>>& keys, QJsonObject* out);
    // Check that each query key is present; on failure fill a 400 reply.
    static bool requireQuery(const DevRequest& req, DevReply& reply, const QStringList& keys);

    // Answer with a content, honouring "Range: bytes=a-b" (206 with
    // Content-Range; 416 past the end) unless a fault says to ignore it.
    void serveContent(const DevRequest& req, DevReply& reply, const DevContent& content);

    // Dispatch without the network (used by the server threads, and by tests
    // that want to see what a request would give).
    DevReply handle(DevRequest& req, DevFaults::Decision* decision = nullptr);

private:
    struct Route
    {
        QString method;
        QRegularExpression pattern;
        QString kind;
        Handler handler;
        BodyLimit maxBody;
    };
    const Route* match(DevRequest& req, bool* pathKnown) const;
    qint64 bodyLimitFor(DevRequest req) const;
    // Answers one request on a server thread.
    void serve(DevRequest& req, httplib::Response& hres);

    DevModel& m_model;
    DevFaults& m_faults;
    DevPush* m_push = nullptr;
    QList<Route> m_routes;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    std::atomic<int> m_port{0};
    std::atomic<long long> m_connections{0};
    bool m_verbose = false;
    int m_keepAliveRequests = 0;
    std::atomic<qint64> m_maxBody{kDefaultMaxBody};
    std::string m_tlsCert;  // paths; empty: plain HTTP
    std::string m_tlsKey;
};
