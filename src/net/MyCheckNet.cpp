#include "MyCheckNet.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QTimer>

#include "core/ZelConfig.h"
#include "net/ServiceProbe.h"
#include "store/MyDatabase.h"

MyCheckNet::MyCheckNet(QObject* parent)
    : QObject(parent)
{
}

MyCheckNet::~MyCheckNet() = default;

void MyCheckNet::slot_CheckNet_From_myWindow()
{
    if (m_bStarted)
        return;
    m_bStarted = true;
    MyDatabase::instance()->SetNetState(0);
    QTimer::singleShot(ZelConfig::intValue(QStringLiteral("checknet_first_delay_ms"), 3000),
                       this, &MyCheckNet::slot_CheckNet);
}

void MyCheckNet::slot_CheckNet()
{
    QElapsedTimer clock;
    clock.start();

    // The service counts as reachable when its API's host and port accept a
    // connection: an echo from the host alone says nothing about the service.
    const bool reachable = ServiceProbe::isReachable(
        ServiceProbe::targetOf(Api_BaseUrl()), ZelConfig::intValue(QStringLiteral("checknet_timeout_ms"), 3000));

    MyDatabase* db = MyDatabase::instance();
    const int state = db->GetNetState();
    if (reachable) {
        if (state == 0 || state == 2)
            emit sig_CheckNet_to_myWindow(true);
        db->SetNetState(1);
    } else {
        if (state == 0 || state == 1)
            emit sig_CheckNet_to_myWindow(false);
        db->SetNetState(2);
    }

    if (++m_nProbeCount % 50 == 0)
        qDebug() << "检测onNet,毫秒数:" << clock.elapsed();

    QTimer::singleShot(ZelConfig::intValue(QStringLiteral("checknet_interval_ms"), 2000),
                       this, &MyCheckNet::slot_CheckNet);
}
