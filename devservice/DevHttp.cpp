/*
 * Runs an HTTP or HTTPS server that turns each library request into a DevRequest, finds its route
 * and sends the DevReply back. A request passes the body limit first, then serve() calls handle(),
 * which applies the fault rules and runs the route's handler; after that serve() waits out a stall
 * and sends the body, whole or in chunks. The routes are read by the server's worker threads
 * without a lock, and match() returns pointers into their list, so add them all before start().
 * Call setTls() before start() as well if HTTPS is wanted.
 */
#include "DevHttp.h"

#include "DevGuardedServer.h"
#include "DevGuardedTlsServer.h"
#include "DevModel.h"

#include <httplib.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonValue>
#include <QUrl>
#include <QDebug>

namespace {

QString percentDecode(const std::string& s)
{
    // "+" stays "+": the client sends Base64 text unescaped.
    return QUrl::fromPercentEncoding(QByteArray::fromStdString(s));
}

// Keeps the order and any repeated keys, and drops empty parts: "a=1&&b" gives a with "1" and b
// with an empty value. Splitting comes before decoding, so an escaped "&" or "=" stays inside its
// value.
QList<QPair<QString, QString>> parseQuery(const std::string& q)
{
    QList<QPair<QString, QString>> out;
    size_t start = 0;
    while (start <= q.size()) {
        size_t end = q.find('&', start);
        if (end == std::string::npos)
            end = q.size();
        const std::string part = q.substr(start, end - start);
        if (!part.empty()) {
            // Only the first "=" splits, so "t=ab==" gives the value "ab==" and Base64 padding
            // survives.
            const size_t eq = part.find('=');
            if (eq == std::string::npos)
                out.append(qMakePair(percentDecode(part), QString()));
            else
                out.append(qMakePair(percentDecode(part.substr(0, eq)), percentDecode(part.substr(eq + 1))));
        }
        start = end + 1;
    }
    return out;
}

bool typeOk(const QJsonValue& v, char t)
{
    switch (t) {
    case 's': return v.isString();
    case 'n': return v.isDouble();
    case 'o': return v.isObject();
    case 'a': return v.isArray();
    // Any other letter accepts whatever is present, JSON null included.
    default: return !v.isUndefined();
    }
}

const char* typeName(char t)
{
    switch (t) {
    case 's': return "a string";
    case 'n': return "a number";
    case 'o': return "an object";
    case 'a': return "an array";
    default: return "present";
    }
}

} // namespace

DevHttp::DevHttp(DevModel& model, DevFaults& faults)
    : m_model(model), m_faults(faults)
{
}

DevHttp::~DevHttp()
{
    stop();
}

// Routes are tried in the order they are added, so a narrow pattern must come before a wider one
// that also fits. The method is stored in upper case because match() compares it exactly.
void DevHttp::route(const QString& method, const QString& pathPattern, const QString& kind, Handler handler,
                    BodyLimit maxBody)
{
    Route r;
    r.method = method.toUpper();
    // Anchoring makes the pattern cover the whole path; otherwise one for "/a" would also take
    // "/a/b".
    r.pattern = QRegularExpression(QRegularExpression::anchoredPattern(pathPattern));
    r.kind = kind;
    r.handler = std::move(handler);
    r.maxBody = std::move(maxBody);
    m_routes.append(r);
}

// Works on its own copy of the request, because match() writes the captures and the caller's
// request has not been routed yet. The route's limit function is asked for each request, so its
// answer may change while the server runs.
qint64 DevHttp::bodyLimitFor(DevRequest req) const
{
    bool pathKnown = false;
    const Route* r = match(req, &pathKnown);
    return r && r->maxBody ? r->maxBody() : m_maxBody.load();
}

const DevHttp::Route* DevHttp::match(DevRequest& req, bool* pathKnown) const
{
    *pathKnown = false;
    for (const Route& r : m_routes) {
        const QRegularExpressionMatch m = r.pattern.match(req.path);
        if (!m.hasMatch())
            continue;
        *pathKnown = true;
        // A path that fits with another method does not end the search, as a later route may have
        // the same path with the right one. HEAD is served by the GET route.
        if (r.method != req.method && !(req.method == QLatin1String("HEAD") && r.method == QLatin1String("GET")))
            continue;
        // The first entry is the whole match and is dropped, so captures start with the pattern's
        // first group.
        req.captures = m.capturedTexts().mid(1);
        return &r;
    }
    return nullptr;
}

// The route is looked up first because counters and fault rules go by its kind. A request without
// a route is still recorded and can still meet a fault. When a fault replaces the reply, the
// handler does not run, so it changes nothing in the model.
DevReply DevHttp::handle(DevRequest& req, DevFaults::Decision* decision)
{
    bool pathKnown = false;
    const Route* r = match(req, &pathKnown);
    req.kind = r ? r->kind : QString();
    m_faults.record(req);
    DevFaults::Decision d = m_faults.decide(req);
    DevReply reply;
    if (d.replaced) {
        reply = d.reply;
    } else if (!r) {
        // pathKnown separates a path that exists for other methods (405) from one that no route
        // has (404).
        const int status = pathKnown ? 405 : 404;
        const QString msg = QStringLiteral("%1: %2 %3").arg(pathKnown ? QStringLiteral("method not allowed")
                                                                       : QStringLiteral("no such route"),
                                                            req.method, req.path);
        qWarning().noquote() << "devservice:" << status << msg;
        reply.error(status, msg);
    } else {
        try {
            // An exception must not leave the handler; here it becomes a 500 reply that is logged
            // like other errors.
            r->handler(req, reply);
        } catch (const std::exception& e) {
            reply.error(500, QStringLiteral("internal error: %1").arg(QString::fromLocal8Bit(e.what())));
        }
        if (reply.isError())
            qWarning().noquote() << "devservice:" << req.method << req.path << "->" << reply.statusCode()
                                 << QString::fromUtf8(reply.body.left(300));
    }
    if (m_verbose)
        qInfo().noquote() << "devservice:" << req.method << req.path << "->" << reply.httpStatus;
    if (decision)
        *decision = d;
    return reply;
}

void DevHttp::serve(DevRequest& req, httplib::Response& hres)
{
    DevFaults::Decision d;
    DevReply reply = handle(req, &d);
    // The stall comes after the handler has run, so what the handler changed is already in effect
    // while the client still waits.
    if (d.stallMs != 0)
        m_faults.waitStall(d.stallMs, req.serial);

    hres.status = reply.httpStatus;
    for (const auto& h : reply.headers)
        hres.set_header(h.first.toStdString(), h.second.toStdString());
    const std::string type = reply.contentType.toStdString();
    const qint64 cutAt = d.cutAt;
    // Only a body held in memory and not to be cut is sent in one piece; streams and cut bodies go
    // through the provider below.
    if (!reply.stream && cutAt < 0) {
        hres.set_content(reply.body.toStdString(), type);
        return;
    }
    // This is the full length even when the body will be cut, so the client is promised more bytes
    // than it gets.
    qint64 length = reply.stream ? reply.streamLength : reply.body.size();
    auto source = reply.stream;
    const QByteArray body = reply.body;
    // The body is captured by value because the library calls the provider after serve() has
    // returned.
    if (!source)
        source = [body](qint64 off, qint64 len) { return body.mid(int(off), int(len)); };
    hres.set_content_provider(
        size_t(length), type,
        [source, cutAt, length](size_t offset, size_t len, httplib::DataSink& sink) {
            // At most 1 MiB is produced per call, so a content of gigabytes is never in memory as
            // a whole.
            qint64 want = qMin<qint64>(qint64(len), 1024 * 1024);
            if (cutAt >= 0) {
                // With a 10-byte body and cutAt 4, the first call sends bytes 0 to 3 and the next,
                // at offset 4, ends the connection. A cutAt of 0 sends no body at all.
                if (qint64(offset) >= cutAt)
                    return false;  // drop the connection: the body stays short
                want = qMin<qint64>(want, cutAt - qint64(offset));
            }
            const QByteArray chunk = source(qint64(offset), qMin<qint64>(want, length - qint64(offset)));
            // An empty chunk would make no progress, so the transfer is given up.
            if (chunk.isEmpty())
                return false;
            return sink.write(chunk.constData(), size_t(chunk.size()));
        });
}

bool DevHttp::start(const QString& host, int port)
{
    stop();
    // Needed after an earlier stop(), which leaves stalls switched off.
    m_faults.resume();
    if (m_tlsCert.empty())
        m_server = std::make_unique<DevGuardedServer>(&m_connections);
    else
        m_server = std::make_unique<DevGuardedTlsServer>(m_tlsCert.c_str(), m_tlsKey.c_str(), &m_connections);
    if (!m_server->is_valid()) {
        qWarning().noquote() << "devservice: the HTTPS certificate or key cannot be used";
        m_server.reset();
        return false;
    }
    httplib::Server& srv = *m_server;
    // A connection keeps its worker thread until it ends, stalls included, so 16 stalled
    // connections leave none for a further one.
    srv.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // Replies go out at once, as from a production server: without this the
    // tail of a reply on a reused connection waits for the client's delayed
    // acknowledgement (some 40 ms per request).
    srv.set_tcp_nodelay(true);
    if (m_keepAliveRequests > 0)
        srv.set_keep_alive_max_count(size_t(m_keepAliveRequests));

    auto requestOf = [](const httplib::Request& hreq) {
        DevRequest req;
        req.method = QString::fromStdString(hreq.method);
        req.path = QString::fromStdString(hreq.path);
        // The query is taken from the raw target and not from the library's parsed parameters,
        // which would turn "+" into a space.
        const size_t q = hreq.target.find('?');
        if (q != std::string::npos) {
            const std::string raw = hreq.target.substr(q + 1);
            req.rawQuery = QString::fromStdString(raw);
            req.query = parseQuery(raw);
        }
        for (const auto& h : hreq.headers)
            req.headers.insert(QByteArray::fromStdString(h.first).toLower(), QByteArray::fromStdString(h.second));
        // Routes handle Range themselves (or ignore it on purpose).
        const_cast<httplib::Request&>(hreq).ranges.clear();
        return req;
    };
    auto handler = [this, requestOf](const httplib::Request& hreq, httplib::Response& hres) {
        DevRequest req = requestOf(hreq);
        req.body = QByteArray::fromStdString(hreq.body);
        serve(req, hres);
    };
    // Methods with a body: the body is read here, up to the route's limit,
    // so that an oversized one never lands in memory.
    auto bodyHandler = [this, requestOf](const httplib::Request& hreq, httplib::Response& hres,
                                         const httplib::ContentReader& reader) {
        DevRequest req = requestOf(hreq);
        const qint64 limit = bodyLimitFor(req);
        bool tooLarge = false;
        bool read = true;
        const QByteArray declared = req.header("Content-Length");
        // A declared length over the limit is refused before any of the body is read. The count in
        // the reader is still needed for chunked bodies, which declare none.
        if (!declared.isEmpty() && declared.toLongLong() > limit) {
            tooLarge = true;
        } else {
            read = reader([&](const char* data, size_t len) {
                // Tested before appending: with a limit of 100 and 90 bytes held, a piece of 20 is
                // refused and the buffer stays at 90.
                if (req.body.size() + qint64(len) > limit) {
                    tooLarge = true;
                    return false;
                }
                req.body.append(data, int(len));
                return true;
            });
        }
        if (tooLarge || !read) {
            DevReply reply;
            // Stopping the reader also makes read false, so tooLarge is tested first to give 413
            // and not 400. This answer bypasses handle(), so the request is neither counted nor
            // logged and meets no fault rule.
            if (tooLarge)
                reply.error(413, QStringLiteral("body larger than %1 bytes").arg(limit));
            else
                reply.error(400, QStringLiteral("body could not be read"));
            qWarning().noquote() << "devservice:" << req.method << req.path << "->" << reply.statusCode()
                                 << QString::fromUtf8(reply.body);
            // The rest of the body is never read: the connection ends with this answer.
            hres.status = reply.httpStatus;
            hres.set_header("Connection", "close");
            hres.set_content(reply.body.toStdString(), reply.contentType.toStdString());
            return;
        }
        serve(req, hres);
    };
    // Methods read whole by the library (GET, HEAD, OPTIONS) would take any
    // body into memory before a handler sees it: one longer than the limit,
    // or of no declared length, is refused before it is read.
    srv.set_pre_routing_handler([this, requestOf](const httplib::Request& hreq, httplib::Response& hres) {
        // These methods go to bodyHandler, which applies the limit itself.
        if (hreq.method == "POST" || hreq.method == "PUT" || hreq.method == "DELETE" || hreq.method == "PATCH")
            return httplib::Server::HandlerResponse::Unhandled;
        DevRequest req = requestOf(hreq);
        const qint64 limit = bodyLimitFor(req);
        const QByteArray declared = req.header("Content-Length");
        const bool chunked = !req.header("Transfer-Encoding").isEmpty();
        // In HTTP/1.1 a request with neither header has no body, so a missing Content-Length is
        // let through.
        if (!chunked && (declared.isEmpty() || declared.toLongLong() <= limit))
            return httplib::Server::HandlerResponse::Unhandled;
        DevReply reply;
        reply.error(413, QStringLiteral("body larger than %1 bytes").arg(limit));
        qWarning().noquote() << "devservice:" << req.method << req.path << "->" << reply.statusCode()
                             << QString::fromUtf8(reply.body);
        hres.status = reply.httpStatus;
        hres.set_header("Connection", "close");
        hres.set_content(reply.body.toStdString(), reply.contentType.toStdString());
        return httplib::Server::HandlerResponse::Handled;
    });
    // The library's own routing takes every path, and match() does the real choice. HEAD arrives
    // through the Get handler.
    srv.Get(".*", handler);
    srv.Post(".*", bodyHandler);
    srv.Put(".*", bodyHandler);
    srv.Delete(".*", bodyHandler);
    srv.Patch(".*", bodyHandler);
    srv.Options(".*", handler);

    const std::string h = host.toStdString();
    int bound = -1;
    if (port == 0)
        bound = srv.bind_to_any_port(h);
    else
        bound = srv.bind_to_port(h, port) ? port : -1;
    if (bound <= 0) {
        m_server.reset();
        return false;
    }
    m_port = bound;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only takes effect on a running server: wait until it runs.
    for (int i = 0; i < 2000 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

// Stores the paths for the next start(); a running server is not changed. Only readability is
// checked here, and whether the pair can be used shows in start(). On failure the earlier paths
// stay.
bool DevHttp::setTls(const QString& certFile, const QString& keyFile, QString* error)
{
    if (certFile.isEmpty() || keyFile.isEmpty() || !QFileInfo(certFile).isReadable()
        || !QFileInfo(keyFile).isReadable()) {
        if (error)
            *error = QStringLiteral("TLS needs a readable certificate file and key file (%1, %2)")
                         .arg(certFile, keyFile);
        return false;
    }
    m_tlsCert = QFile::encodeName(certFile).toStdString();
    m_tlsKey = QFile::encodeName(keyFile).toStdString();
    return true;
}

// The order matters: stalled requests are woken first, because the server waits for its workers
// and an endless stall would block it. The thread is joined before the server is deleted, since it
// runs inside that object. A second call does nothing.
void DevHttp::stop()
{
    if (!m_server)
        return;
    m_faults.shutdown();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
    m_server.reset();
    m_port = 0;
}

// When this returns false the reply is already filled in, and the handler should return without
// touching it.
bool DevHttp::requireUser(const DevRequest& req, DevReply& reply, QString* userNumber) const
{
    const QString token = QString::fromLatin1(req.header("X-auth-token"));
    switch (m_model.checkAccessToken(token, userNumber)) {
    case DevModel::TokenState::Valid:
        return true;
    case DevModel::TokenState::Missing:
        reply.error(401, QStringLiteral("X-auth-token missing"));
        return false;
    case DevModel::TokenState::Unknown:
        reply.error(401, QStringLiteral("X-auth-token unknown"));
        return false;
    case DevModel::TokenState::Expired:
        // Expiry has its own code, so a client can tell a token to renew from one that is unknown.
        reply.error(4011, QStringLiteral("access token expired"));
        return false;
    }
    return false;
}

// Keys are checked in the given order and the first problem is reported. Extra keys are accepted,
// and out is written only when all checks pass.
bool DevHttp::requireJson(const DevRequest& req, DevReply& reply,
                          const QList<QPair<QString, char>>& keys, QJsonObject* out)
{
    bool ok = false;
    const QJsonObject o = req.jsonBody(&ok);
    if (!ok) {
        reply.error(400, QStringLiteral("body is not a JSON object"));
        return false;
    }
    for (const auto& k : keys) {
        const QJsonValue v = o.value(k.first);
        if (v.isUndefined()) {
            reply.error(400, QStringLiteral("missing key: %1").arg(k.first));
            return false;
        }
        if (!typeOk(v, k.second)) {
            reply.error(400, QStringLiteral("key %1 must be %2").arg(k.first, QLatin1String(typeName(k.second))));
            return false;
        }
    }
    if (out)
        *out = o;
    return true;
}

bool DevHttp::requireQuery(const DevRequest& req, DevReply& reply, const QStringList& keys)
{
    for (const QString& k : keys) {
        if (!req.hasQuery(k)) {
            reply.error(400, QStringLiteral("missing query parameter: %1").arg(k));
            return false;
        }
    }
    return true;
}

void DevHttp::serveContent(const DevRequest& req, DevReply& rep, const DevContent& c)
{
    const qint64 size = c.size();
    const QString range = QString::fromLatin1(req.header("Range"));
    // The Range test comes first, so a request without a Range does not use up an ignoreRange
    // rule.
    if (range.isEmpty() || m_faults.consumeIgnoreRange(req)) {
        rep.setStream(size, [c](qint64 off, qint64 len) { return c.read(off, len); });
        return;
    }
    static const QRegularExpression re(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
    const QRegularExpressionMatch m = re.match(range);
    // For a size of 100, "bytes=10-19" gives 10 to 19, "bytes=90-200" is cut to 90 to 99, and
    // "bytes=-30" means the last 30 bytes, 70 to 99. Several ranges in one header, or "bytes=-",
    // get the 400 below.
    qint64 from = 0, to = size - 1;
    if (m.hasMatch() && !m.captured(1).isEmpty()) {
        from = m.captured(1).toLongLong();
        if (!m.captured(2).isEmpty())
            to = qMin(to, m.captured(2).toLongLong());
    } else if (m.hasMatch() && !m.captured(2).isEmpty()) {
        from = qMax<qint64>(0, size - m.captured(2).toLongLong());
    } else {
        rep.error(400, QStringLiteral("Range not understood: %1").arg(range));
        return;
    }
    // Also covers empty content, where no start can be below the size, and reversed ranges such as
    // "bytes=20-10".
    if (from >= size || from > to) {
        rep.text(416, QByteArray());
        rep.addHeader("Content-Range", QStringLiteral("bytes */%1").arg(size).toLatin1());
        return;
    }
    rep.httpStatus = 206;
    rep.addHeader("Content-Range", QStringLiteral("bytes %1-%2/%3").arg(from).arg(to).arg(size).toLatin1());
    // The stream counts offsets from the start of the range, so they are shifted by from. Both
    // ends are included: 10 to 19 is 10 bytes.
    rep.setStream(to - from + 1, [c, from](qint64 off, qint64 len) { return c.read(from + off, len); });
}

