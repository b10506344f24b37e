/*
 * Ties model, faults, HTTP layer and push channel into one service. start() fills the model from
 * the seed, lets a state file replace or receive it, applies the options, and then opens the push
 * channel before HTTP. stop() closes the listeners but keeps the model, which lets restart()
 * listen again on the remembered ports. Saving is separate: saveState() compares the model's
 * revision with the last one written.
 */
#include "DevService.h"

#include "DevRoutes.h"
#include "DevSeed.h"
#include "DevStateFile.h"

#include <QDebug>
#include <QHostAddress>

// The push channel and HTTP layer are built on references to the model and faults, so those must
// stay declared before them in the class.
DevService::DevService()
    : m_push(m_model), m_http(m_model, m_faults)
{
    m_http.setPush(&m_push);
    registerAllRoutes(m_http, m_model);
}

DevService::~DevService()
{
    stop();
}

bool DevService::start(const QString& seed, const DevServiceOptions& options)
{
    stop();
    m_error.clear();
    m_host = options.host;
    // The seed is loaded before the state file is read, so that a saved model can take its place.
    if (!DevSeed::load(m_model, seed, &m_error))
        return false;
    if (!options.stateFile.isEmpty()) {
        m_state = std::make_unique<DevStateFile>(options.stateFile);
        if (m_state->open(&m_error)) {
            if (m_state->hasState() && !m_state->load(m_model, &m_error))
                return false;
            // With 0 as the last saved revision, saveState() writes the model just loaded, unless
            // its revision is 0 as well.
            m_savedRevision = 0;
            if (!saveState())
                return false;
        } else if (m_state->inUse()) {
            // Another service keeps that file: this one runs from its seed, in memory.
            qWarning().noquote() << "devservice:" << m_error << "- this service keeps its state in memory";
            m_state.reset();
            m_error.clear();
        } else {
            return false;
        }
    }
    m_model.setAutoApprove(options.autoApprove, options.autoApproveDelayMs);
    // One path is enough to ask for TLS, so half a pair ends in an error from setTls() and not in
    // plain HTTP.
    m_tls = !options.tlsCertFile.isEmpty() || !options.tlsKeyFile.isEmpty();
    if (m_tls) {
        if (!m_push.setTls(options.tlsCertFile, options.tlsKeyFile, &m_error)
            || !m_http.setTls(options.tlsCertFile, options.tlsKeyFile, &m_error))
            return false;
    }
    m_model.setPushSecure(m_tls);
    // Opened before HTTP because its real port, known only now if wsPort is 0, must be in the
    // model before routes answer.
    const int ws = m_push.start(QHostAddress(options.host), options.wsPort);
    if (ws <= 0) {
        m_error = QStringLiteral("push channel cannot listen on %1:%2").arg(options.host).arg(options.wsPort);
        return false;
    }
    m_model.setPushAddress(options.host, ws, m_model.swooleName());
    m_http.setVerbose(options.verbose);
    m_http.setKeepAliveRequests(options.keepAliveRequests);
    if (!m_http.start(options.host, options.httpPort)) {
        m_error = QStringLiteral("HTTP cannot listen on %1:%2").arg(options.host).arg(options.httpPort);
        // Without HTTP the service has not started, so the push channel is closed again.
        m_push.stop();
        return false;
    }
    m_model.setBaseUrl(baseUrl());
    m_options = options;
    // The real ports are kept because the push port reads 0 after stop(), and restart() needs the
    // same numbers.
    m_lastHttpPort = m_http.port();
    m_lastWsPort = ws;
    return true;
}

bool DevService::restart()
{
    stop();
    // Still 0 if start() never succeeded, so there is nothing to come back to.
    if (m_lastHttpPort == 0)
        return false;
    if (m_push.start(QHostAddress(m_host), m_lastWsPort) <= 0) {
        m_error = QStringLiteral("push channel cannot listen again on %1").arg(m_lastWsPort);
        return false;
    }
    if (!m_http.start(m_host, m_lastHttpPort)) {
        m_error = QStringLiteral("HTTP cannot listen again on %1").arg(m_lastHttpPort);
        m_push.stop();
        return false;
    }
    return true;
}

void DevService::stop()
{
    // HTTP stops first, as it holds a pointer to the push channel.
    m_http.stop();
    m_push.stop();
}

QString DevService::baseUrl() const
{
    return QStringLiteral("%1://%2:%3")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"), m_host)
        .arg(m_http.port());
}

QString DevService::wsUrl() const
{
    return QStringLiteral("%1://%2:%3")
        .arg(m_tls ? QStringLiteral("wss") : QStringLiteral("ws"), m_host)
        .arg(m_push.port());
}

qint64 DevService::personalGroup(const QString& userNumber) const
{
    return m_model.personalGroupOf(userNumber.isEmpty() ? m_model.signInUser() : userNumber);
}

bool DevService::approveLogin(const QString& loginKey, const QString& userNumber)
{
    QString key = loginKey;
    if (key.isEmpty()) {
        const QList<DevLogin> pending = m_model.pendingLogins();
        if (pending.isEmpty())
            return false;
        key = pending.last().loginKey;
    }
    const std::optional<DevLogin> li = m_model.approveLogin(key, userNumber);
    if (!li)
        return false;
    // The message goes to the connection stored with the login, and is only queued when this
    // returns.
    m_push.sendLoginSuccess(li->fd);
    return true;
}

bool DevService::saveState()
{
    if (!m_state)
        return true;
    // Read before the write: if the model changes while it is being saved, the stored revision is
    // already behind and the next call writes again.
    const quint64 revision = m_model.revision();
    if (revision == m_savedRevision)
        return true;
    QString error;
    if (!m_state->save(m_model, &error)) {
        m_error = error;
        return false;
    }
    m_savedRevision = revision;
    return true;
}
