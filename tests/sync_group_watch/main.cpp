// The group folder watcher: its pure pairing, settle and diff logic, then the
// watcher on real folders.
#include "tst_FileWatcher_Group.h"
#include "tst_GroupWatchLogic.h"

#include "core/ZelMetaTypes.h"

#include <QCoreApplication>
#include <QTest>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    registerZelMetaTypes();
    int status = 0;
    {
        TestGroupWatchLogic t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        TestFileWatcherGroup t;
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}
