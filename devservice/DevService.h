#pragma once
// The dev service in one object: model, HTTP layer and push channel.
// Tests start it in-process:
//
//   DevService svc;
//   QVERIFY(svc.start("A/a1:4, A/a2:4, B/b1:16"));
//   ZelConfig::setOverride("api_baseurl", svc.baseUrl());
//   ... svc.model(), svc.faults(), svc.push() ...
//
// HTTP runs on its own threads and the push channel on its own thread, so
// the service answers even while the test thread blocks.

#include "DevFaults.h"
#include "DevHttp.h"
#include "DevModel.h"
#include "DevPush.h"

#include <QString>

#include <memory>

class DevStateFile;

struct DevServiceOptions
{
    QString host = QStringLiteral("127.0.0.1");
    int httpPort = 0;        // 0: any free port
    int wsPort = 0;          // 0: any free port
    bool autoApprove = false;
    int autoApproveDelayMs = 200;
    bool verbose = false;    // one log line per request
    // SQLite file that keeps the model across runs (empty: memory only).
    // When it holds a saved model, that model replaces the seed's users and
    // spaces; the seed's other settings (client version, sign-in user) apply.
    QString stateFile;
    // HTTPS and WSS instead of HTTP and WS: the server's certificate (chain)
    // and its private key, PEM files. Both empty: plain HTTP and WS.
    QString tlsCertFile;
    QString tlsKeyFile;
    // Requests served on one kept connection before the service closes it
    // (0: cpp-httplib's own count, 5).
    int keepAliveRequests = 0;
};

class DevService
{
public:
    DevService();
    ~DevService();

    // `seed`: JSON file path, JSON text, tree literal, or empty (see DevSeed).
    // Start once per object: the seed is added to the model.
    bool start(const QString& seed = QString(), const DevServiceOptions& options = DevServiceOptions());
    void stop();
    // Listen again on the same ports after stop(), keeping the model (the
    // service "comes back" for the client).
    bool restart();
    QString errorString() const { return m_error; }

    int httpPort() const { return m_http.port(); }
    int wsPort() const { return m_push.port(); }
    QString baseUrl() const;   // http://127.0.0.1:<port> (https:// with TLS)
    QString wsUrl() const;     // ws://127.0.0.1:<port> (wss:// with TLS)
    bool isTls() const { return m_tls; }

    DevModel& model() { return m_model; }
    DevFaults& faults() { return m_faults; }
    DevHttp& http() { return m_http; }
    DevPush& push() { return m_push; }

    // The default user's personal space (seeds without users), or a user's.
    qint64 personalGroup(const QString& userNumber = QString()) const;
    // Approve a pending browser sign-in (empty key: the newest) as the user
    // (empty: the sign-in user) and push the success message.
    bool approveLogin(const QString& loginKey = QString(), const QString& userNumber = QString());

    // Writes the model to the state file when it changed since the last
    // write; true when there is nothing to do or the write succeeded.
    bool saveState();

private:
    DevModel m_model;
    DevFaults m_faults;
    DevPush m_push;
    DevHttp m_http;
    QString m_error;
    QString m_host;
    DevServiceOptions m_options;
    bool m_tls = false;
    int m_lastHttpPort = 0, m_lastWsPort = 0;
    std::unique_ptr<DevStateFile> m_state;
    quint64 m_savedRevision = 0;
};
