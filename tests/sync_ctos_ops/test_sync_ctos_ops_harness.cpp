// Folder renames, moves and moves with a rename through the engine's cycles
// and the dev service, where the service stores other names than asked: a
// name free locally is taken over, a name taken locally leaves a temporary
// name that the next cycle sends, and both sides end alike.

#include "SyncHarness.h"
#include "fixtures/SyncHarnessMirror.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

namespace {

// A local change as the folder watcher reports it, paths below the cloud
// folder (oldRel empty for an addition).
void watched(SyncHarness& h, FileChangeType change, const QString& oldRel, const QString& newRel)
{
    const QString root = h.cloudDir() + QLatin1Char('/');
    const QString from = oldRel.isEmpty() ? QString() : root + oldRel;
    h.onEngine([&](MySyncThread& e) { e.slot_From_myWindow_FileChange__S2_New(FileObject_Dir, change, from, root + newRel); });
}

} // namespace

class TestSyncCtoSOpsHarness : public QObject
{
    Q_OBJECT

private slots:
    void serviceChoosesOtherNames()
    {
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("p/, p/a/, p/b/, t/, t/x/, t/y/")), qPrintable(h.error()));
        QVERIFY(SyncHarnessMirror::mirrorService(h));
        QVERIFY(h.runCycle());
        const qint64 g = h.group();
        DevModel* model = &h.model();
        const QString cloud = h.cloudDir();
        // Another client takes the names just before the requests arrive;
        // for "b2" the name the service then chooses is taken here as well.
        h.faults().setHook([model, g, cloud](const DevRequest& r, DevReply&) {
            const QJsonObject b = QJsonDocument::fromJson(r.body).object();
            const QString name = b.value(QStringLiteral("name")).toString();
            if (r.kind == QLatin1String("rename") && (name == QLatin1String("a2") || name == QLatin1String("b2"))
                && !model->nodeByPath(g, QStringLiteral("p/") + name)) {
                model->makeFolder(g, QStringLiteral("p/") + name);
                if (name == QLatin1String("b2"))
                    QDir().mkpath(cloud + QStringLiteral("/p/b2(1)"));
            }
            if (r.kind == QLatin1String("operationFileOrFolder") && !model->nodeByPath(g, QStringLiteral("p/x")))
                model->makeFolder(g, QStringLiteral("p/x"));
            return false;
        });

        QVERIFY(h.localRename(QStringLiteral("p/a"), QStringLiteral("a2")));
        watched(h, FileChange_Rename, QStringLiteral("p/a"), QStringLiteral("p/a2"));
        QVERIFY(h.localRename(QStringLiteral("p/b"), QStringLiteral("b2")));
        watched(h, FileChange_Rename, QStringLiteral("p/b"), QStringLiteral("p/b2"));
        QVERIFY(QDir(h.cloudDir()).rename(QStringLiteral("t/x"), QStringLiteral("p/x")));
        watched(h, FileChange_Move, QStringLiteral("t/x"), QStringLiteral("p/x"));
        QVERIFY(QDir(h.cloudDir()).rename(QStringLiteral("t/y"), QStringLiteral("p/y2")));
        watched(h, FileChange_Move, QStringLiteral("t/y"), QStringLiteral("p/y"));
        watched(h, FileChange_Rename, QStringLiteral("p/y"), QStringLiteral("p/y2"));

        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        // Nothing is renamed here on the service's first answers: every
        // folder keeps the user's name, and the next cycle asks for it again.
        QCOMPARE(h.localTree().keys(), QStringList({ "p/", "p/a2/", "p/b2(1)/", "p/b2/", "p/x/", "p/y2/", "t/" }));

        // The folder in the way is reported; the next cycles bring the other
        // client's folders here, and the user's folders, answered the same
        // other names again, take free names beside them.
        watched(h, FileChange_Add, QString(), QStringLiteral("p/b2(1)"));
        QString why;
        QVERIFY2(h.runUntilStable(6, &why), qPrintable(why));
        QString diff;
        QVERIFY2(h.treesMatch(&diff), qPrintable(diff));
        // The other client's a2, b2 and x; the user's folders beside them
        // (b2(1) is the folder made here in the way).
        QCOMPARE(h.localTree().keys(), QStringList({ "p/", "p/a2(1)/", "p/a2/", "p/b2(1)/", "p/b2(2)/", "p/b2/",
                                                     "p/x(1)/", "p/x/", "p/y2/", "t/" }));
    }
};

QTEST_GUILESS_MAIN(TestSyncCtoSOpsHarness)
#include "test_sync_ctos_ops_harness.moc"
