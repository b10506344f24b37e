// A folder new on the service is made here, but writing its records fails:
// the folder must not stay on disk unknown (its files would wait for a path
// that is never stored, the next cycle would park the service's folder
// beside it and the folder watcher would send it up as a local one). After
// the database works again the folder arrives once, with its file, and
// nothing goes to the service twice. The database refuses the one statement
// through a trigger made on the harness's own connection.

#include "SyncHarness.h"
#include "fixtures/SyncHarnessMirror.h"

#include <QScopeGuard>
#include <QtTest>

class TestSyncFolderRecords : public QObject
{
    Q_OBJECT

    static bool HasParkedName(const SyncTree& tree)
    {
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            if (it.key().contains(QLatin1String("temp_")))
                return true;
        return false;
    }

    static QStringList FilesOf(const SyncTree& tree)
    {
        QStringList out;
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            if (!it->folder)
                out << it.key();
        return out;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
            QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    }

    void refusedRecord_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("when");
        QTest::newRow("folder row") << QStringLiteral("TSyncFolders") << QStringLiteral("NEW.c_name = 'N'");
        QTest::newRow("path map") << QStringLiteral("TSync_Folder_IdPath_Map")
                                  << QStringLiteral("NEW.path LIKE '%N'");
        // The states are written last: the rows before them must go too.
        QTest::newRow("folder states") << QStringLiteral("TPersonalSyncFolderState")
                                       << QStringLiteral("NEW.folder_Id = '%id' AND NEW.scope = 2");
    }

    void refusedRecord()
    {
        QFETCH(QString, table);
        QFETCH(QString, when);
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("A/a.txt:4")), qPrintable(h.error()));
        QVERIFY(SyncHarnessMirror::mirrorService(h));
        QString why;

        const qint64 id = h.serverMkdir(QStringLiteral("A/N"));
        QVERIFY(id > 0);
        QVERIFY(h.serverWrite(QStringLiteral("A/N/f.txt"), "inside the new folder") > 0);
        // The trigger lives in the database file: it goes whatever happens.
        const QString drop = QStringLiteral("DROP TRIGGER IF EXISTS refuse_record");
        const auto dropLater = qScopeGuard([&] { h.query(drop); });
        h.query(drop);
        h.query(QStringLiteral("CREATE TRIGGER refuse_record BEFORE INSERT ON %1 WHEN %2 "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                    .arg(table, QString(when).replace(QLatin1String("%id"), QString::number(id))));
        QCOMPARE(h.query(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'refuse_record'"))
                     .value(0)
                     .value(0)
                     .toInt(),
                 1);

        // The cycles while the record is refused: no folder is left on disk
        // without its records, and the service's folder waits in staging.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(h.runCycle(15000));
            QVERIFY2(!h.localTree().contains(QStringLiteral("A/N/")), "the unrecorded folder stayed on disk");
            QVERIFY(!HasParkedName(h.localTree()));
            QVERIFY(h.stagedFolderNames().contains(QStringLiteral("N")));
        }

        h.query(drop);
        // Cycles until quiet, each with its downloads ended.
        const auto quiet = [&h, &why] {
            for (int i = 0; i < 4; ++i) {
                if (!h.runUntilStable(6, &why))
                    return false;
                int open = -1;
                if (!SyncHarness::waitFor(
                        [&] {
                            h.onEngine([&](MySyncThread& e) { open = e.PendingRequestCount(); });
                            return open == 0;
                        },
                        15000))
                    return false;
                if (h.treesMatch())
                    return true;
            }
            return false;
        };
        QVERIFY2(quiet(), qPrintable(why));
        QString diff;
        QVERIFY2(h.treesMatch(&diff), qPrintable(diff));
        const SyncTree local = h.localTree();
        QVERIFY(local.contains(QStringLiteral("A/N/f.txt")));
        QVERIFY2(!HasParkedName(local), qPrintable(QStringList(local.keys()).join(QLatin1Char(' '))));
        // Nothing went up as a local folder of its own.
        QCOMPARE(QStringList(h.serverTree().keys()),
                 (QStringList{ QStringLiteral("A/"), QStringLiteral("A/N/"), QStringLiteral("A/N/f.txt"),
                               QStringLiteral("A/a.txt") }));
        // Nothing was kept aside.
        QVERIFY2(FilesOf(h.conflictTree()).isEmpty(), qPrintable(FilesOf(h.conflictTree()).join(QLatin1Char(' '))));
        QVERIFY2(FilesOf(h.recycleTree()).isEmpty(), qPrintable(FilesOf(h.recycleTree()).join(QLatin1Char(' '))));
        QVERIFY(h.stagedFolderNames().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSyncFolderRecords)
#include "test_sync_folder_records.moc"
