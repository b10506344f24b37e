// Runs every test class of the folder-watching component in one program.
// Function names given on the command line select the classes that have them.
#include "tst_ChangeClassifier.h"
#include "tst_FileSystemWatcher.h"
#include "tst_MyThreadCheckFile.h"
#include "tst_FileJobs.h"

#include "core/ZelMetaTypes.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QTest>

#include <memory>
#include <vector>

// Decides whether a test class should run for this command line. It should when one of its own
// methods matches a given name, or when no name was given at all.
static bool wanted(const QObject& t, int argc, char** argv)
{
    bool anyName = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a.startsWith('-')) {
            // The value after such an option has no dash and would otherwise be taken for a
            // function name.
            if (a == "-o" || a == "-maxwarnings" || a == "-eventdelay" || a == "-keydelay" || a == "-mousedelay")
                ++i; // option with a value
            continue;
        }
        anyName = true;
        // Qt Test accepts "function:row", so "classify:one file renamed" is looked up as
        // "classify".
        const QByteArray fn = a.split(':').first();
        const QMetaObject* mo = t.metaObject();
        // Starting at methodOffset leaves out the methods inherited from QObject.
        for (int m = mo->methodOffset(); m < mo->methodCount(); ++m)
            if (mo->method(m).name() == fn)
                return true;
    }
    return !anyName;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    registerZelMetaTypes();
    std::vector<std::unique_ptr<QObject>> tests;
    tests.emplace_back(new TestChangeClassifier);
    tests.emplace_back(new TestFileSystemWatcher);
    tests.emplace_back(new TestMyThreadCheckFile);
    tests.emplace_back(new TestFileJobs);
    // qExec returns non-zero on failure; joining the results with OR keeps an earlier failure when
    // a later class passes.
    int status = 0;
    for (auto& t : tests)
        if (wanted(*t, argc, argv))
            status |= QTest::qExec(t.get(), argc, argv);
    return status;
}
