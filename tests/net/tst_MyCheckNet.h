/*
 * Declares the Qt Test slots for the reachability probe; init and cleanup run around each test
 * function.
 */
#pragma once
#include <QObject>

class TestMyCheckNet : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void reportsFirstResultThenOnlyChanges();
    void secondStartOrderChangesNothing();
    void probeTarget_data();
    void probeTarget();
    void serviceDownOnLiveHostIsUnreachable();
};
