// Runs the test classes of the network component in turn.
#include <QCoreApplication>
#include <QTest>

#include "tst_MyCheckNet.h"
#include "tst_MyHttpThread.h"
#include "tst_ZelWebLogin.h"

int main(int argc, char** argv)
{
    // Sockets, timers and queued signals in the tests need an application object, so it is created
    // first and outlives them.
    QCoreApplication app(argc, argv);
    // qExec returns the number of failed tests in a class; the sum becomes the exit code.
    int failed = 0;
    {
        TestMyHttpThread t;
        failed += QTest::qExec(&t, argc, argv);
    }
    {
        TestMyCheckNet t;
        failed += QTest::qExec(&t, argc, argv);
    }
    {
        TestZelWebLogin t;
        failed += QTest::qExec(&t, argc, argv);
    }
    {
        TestWebLoginFigures t;
        failed += QTest::qExec(&t, argc, argv);
    }
    return failed;
}
