// Two engines in one process, each on its own store and thread, built only
// from their contexts; their threads delete them when they finish.

#include "core/GlobalData.h"
#include "store/EngineContext.h"
#include "store/MyDatabase.h"
#include "store/SqlStore.h"
#include "sync/personal/MySyncThread.h"
#include "ui/main/EngineComposition.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

class TestEngines : public QObject
{
    Q_OBJECT

private slots:
    void twoEnginesOnTwoStores()
    {
        QTemporaryDir dir;
        ZelSession session;
        AccountInfo a;
        a.m_strUserNum = QStringLiteral("u1");
        a.m_nUserGroupId = 7;
        a.m_strUserKey = QStringLiteral("u17");
        session.setAccount(a);

        EngineContext ctx[2];
        for (int i = 0; i < 2; ++i) {
            const QString file = dir.path() + QStringLiteral("/Storage%1.db").arg(i);
            auto setup = SqlStore::keyed(file, "k");
            QVERIFY(setup->open());
            QVERIFY(setup->runner().ExecSql(QStringLiteral(
                "create table SyncGroupsSN (id INTEGER PRIMARY KEY AUTOINCREMENT, user_number TEXT, "
                "group_number INTEGER, s_sn INTEGER, c_snNow INTEGER, c_snAlready INTEGER)")));
            QVERIFY(setup->runner().ExecSql(QStringLiteral(
                "create table TZelInit (id INTEGER PRIMARY KEY AUTOINCREMENT, user_number TEXT, "
                "group_number INTEGER, initState INTEGER)")));
            setup->close();
            ctx[i].store = SqlStore::keyed(file, "k");
            ctx[i].session = &session;
        }
        // The first sync of an empty space: the walk records its stage in the
        // engine's own file.
        session.setSyncType(a.m_strUserKey, SyncType_FirstSync);

        QThread threads[2];
        QPointer<MySyncThread> engines[2];
        for (int i = 0; i < 2; ++i) {
            auto* engine =
                new MySyncThread(ctx[i], EngineComposition(MyDatabase::instance(), GlobalData::instance()).personalShared());
            engines[i] = engine;
            engine->moveToThread(&threads[i]);
            // The engine's deletion is tied to its thread's end before it starts.
            connect(&threads[i], &QThread::finished, engine, &QObject::deleteLater);
            threads[i].start();
        }
        QVERIFY(engines[0]->Context().store != engines[1]->Context().store);

        // Only the first engine runs a sync from the root.
        QSignalSpy reports(engines[0].data(), &MySyncThread::sig_To_MyWindow_New);
        QMetaObject::invokeMethod(engines[0].data(), "slot_From_myWindow", Qt::QueuedConnection,
                                  Q_ARG(int, SyncCmd_Start));
        QMetaObject::invokeMethod(engines[0].data(), "slot_From_myWindow", Qt::QueuedConnection,
                                  Q_ARG(int, SyncCmd_FullSyncFromRoot));
        QMetaObject::invokeMethod(engines[1].data(), "slot_From_myWindow", Qt::QueuedConnection,
                                  Q_ARG(int, SyncCmd_AllowCycles));
        QTRY_COMPARE(reports.count(), 1);
        QCOMPARE(reports.at(0).at(0).toInt(), int(SyncRep_FullSyncDone));

        for (int i = 0; i < 2; ++i) {
            threads[i].quit();
            QVERIFY(threads[i].wait(10000));
        }
        // Both engines were destroyed with their threads.
        QVERIFY(engines[0].isNull());
        QVERIFY(engines[1].isNull());

        // The first engine's rows are in its own file only.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(ctx[i].store->open());
            int state = 0;
            int rows = 0;
            QVERIFY(ctx[i].runner().QuerySqlInt(QStringLiteral("select initState from TZelInit"), state, rows));
            QCOMPARE(rows, i == 0 ? 1 : 0);
            if (i == 0)
                QCOMPARE(state, 2);
        }
    }
};

QTEST_GUILESS_MAIN(TestEngines)
#include "test_engines.moc"
