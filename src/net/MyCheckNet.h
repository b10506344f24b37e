#pragma once
// Probes whether the API host can be reached and reports changes.
//
// After the start order it tries a connection to the API's host and port
// (ServiceProbe) once after a first delay and then again a short interval
// after each try has ended. The result is left in the network state handed
// in (0 not probed, 1 reachable, 2 unreachable); the first result and every
// later change are signalled to the main window.

#include "core/ZelSettings.h"

#include <QObject>

class NetStateFlag;

class MyCheckNet : public QObject
{
    Q_OBJECT
public:
    // The state outlives the probe.
    MyCheckNet(NetStateFlag* state, const ZelSettings& settings, QObject* parent = nullptr);
    ~MyCheckNet() override;

signals:
    // true: the host became reachable; false: it became unreachable.
    void sig_CheckNet_to_myWindow(bool online);

public slots:
    // Start probing (connected to myWindow::sig_to_MyCheckNet); later calls do nothing.
    void slot_CheckNet_From_myWindow();
    // One probe; run from the probe's own single-shot timers.
    void slot_CheckNet();

private:
    NetStateFlag* m_pState;
    ZelSettings m_settings;
    bool m_bStarted = false;
    int m_nProbeCount = 0;
};
