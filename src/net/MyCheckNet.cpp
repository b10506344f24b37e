#include "MyCheckNet.h"
#include "core/ZelLog.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QTimer>

#include "core/NetStateFlag.h"
#include "net/ServiceProbe.h"

MyCheckNet::MyCheckNet(NetStateFlag* state, const ZelSettings& settings, QObject* parent)
    : QObject(parent)
    , m_pState(state)
    , m_settings(settings)
{
}

MyCheckNet::~MyCheckNet() = default;

void MyCheckNet::slot_CheckNet_From_myWindow()
{
    if (m_bStarted)
        return;
    m_bStarted = true;
    m_pState->Set(0);
    QTimer::singleShot(m_settings.value(ZelKeys::CheckNetFirstDelayMs),
                       this, &MyCheckNet::slot_CheckNet);
}

void MyCheckNet::slot_CheckNet()
{
    QElapsedTimer clock;
    clock.start();

    // The service counts as reachable when its API's host and port accept a
    // connection: an echo from the host alone says nothing about the service.
    const bool reachable = ServiceProbe::isReachable(
        ServiceProbe::targetOf(m_settings.value(ZelKeys::ApiBaseUrl)), m_settings.value(ZelKeys::CheckNetTimeoutMs));

    const int state = m_pState->Get();
    if (reachable) {
        if (state == 0 || state == 2)
            emit sig_CheckNet_to_myWindow(true);
        m_pState->Set(1);
    } else {
        if (state == 0 || state == 1)
            emit sig_CheckNet_to_myWindow(false);
        m_pState->Set(2);
    }

    if (++m_nProbeCount % 50 == 0)
        qCDebug(lcNet) << "检测onNet,毫秒数:" << clock.elapsed();

    QTimer::singleShot(m_settings.value(ZelKeys::CheckNetIntervalMs),
                       this, &MyCheckNet::slot_CheckNet);
}
