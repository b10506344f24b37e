// Runs the updater's test classes in turn (widgets need the application object).
#include <QApplication>
#include <QTest>

#include "tst_UpdatePackage.h"
#include "tst_UpdaterWindow.h"
#include "tst_ZelUpdate.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    int failed = 0;
    {
        TestUpdatePackage t;
        failed += QTest::qExec(&t, argc, argv);
    }
    {
        TestZelUpdate t;
        failed += QTest::qExec(&t, argc, argv);
    }
    {
        TestUpdaterWindow t;
        failed += QTest::qExec(&t, argc, argv);
    }
    return failed;
}
