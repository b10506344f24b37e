// The signals that end the client (SIGTERM from run.sh or the session,
// SIGINT, SIGHUP) arrive in the event loop as a request to close, instead of
// killing the process; several at once are each reported.

#include "app/QuitOnSignal.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>

class TestQuitOnSignal : public QObject
{
    Q_OBJECT
private slots:
    void signalBecomesARequest_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void signalBecomesARequest()
    {
        QFETCH(int, number);
        QuitOnSignal quit;
        QVERIFY(quit.isInstalled());
        QSignalSpy requested(&quit, &QuitOnSignal::requested);
        QCOMPARE(::raise(number), 0);
        // The process is still here; the request comes from the event loop.
        QTRY_COMPARE(requested.count(), 1);
        QCOMPARE(requested.at(0).at(0).toInt(), number);
    }

    void burstIsEachReported()
    {
        QuitOnSignal quit;
        QSignalSpy requested(&quit, &QuitOnSignal::requested);
        QCOMPARE(::raise(SIGTERM), 0);
        QCOMPARE(::raise(SIGTERM), 0);
        QCOMPARE(::raise(SIGINT), 0);
        QTRY_COMPARE(requested.count(), 3);
    }

    void onlyOneObjectHoldsTheSignals()
    {
        QuitOnSignal first;
        QuitOnSignal second;
        QVERIFY(first.isInstalled());
        QVERIFY(!second.isInstalled());
        QSignalSpy requested(&first, &QuitOnSignal::requested);
        QCOMPARE(::raise(SIGTERM), 0);
        QTRY_COMPARE(requested.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestQuitOnSignal)
#include "test_quit_on_signal.moc"
