// The record batch: units of record work sharing one transaction on the
// keyed connection, rolled back as a whole on any failed statement, never
// holding work that is not theirs, and letting other threads in.

#include "store/BestEffort.h"
#include "store/RecordBatch.h"
#include "store/SqlRunner.h"
#include "store/SqlStore.h"
#include "store/SqlTransaction.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <tuple>
#include <memory>

class TestRecordBatch : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    std::shared_ptr<SqlStore> m_db;

    const SqlRunner& runner() const { return m_db->runner(); }
    bool put(const QString& name) const
    {
        return runner().ExecSql(QStringLiteral("INSERT INTO t (name) VALUES (?)"), { name });
    }
    // The rows' names in order, read on a second connection (only what is
    // committed).
    QString committed() const
    {
        const auto other = SqlStore::keyed(m_db->file(), "k");
        if (!other->open())
            return QStringLiteral("<no connection>");
        QStringList names;
        if (!other->runner().QueryTextColumn(QStringLiteral("SELECT name FROM t ORDER BY id"), names))
            return QStringLiteral("<unreadable>");
        return names.join(QLatin1Char(','));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_db = SqlStore::keyed(m_tmp.filePath(QStringLiteral("batch.db")), "k");
        QVERIFY(m_db->open());
        QVERIFY(runner().ExecSql(QStringLiteral("PRAGMA journal_mode = WAL")));
        QVERIFY(runner().ExecSql(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL)")));
    }

    void init()
    {
        SqlRunner::failStatementAfter(-1);
        QVERIFY(runner().ExecSql(QStringLiteral("DELETE FROM t")));
    }

    // Units of a burst stay in one open transaction until committed; a
    // failed statement in any unit takes back every unit of the batch, once.
    void burstCommitsOrRollsBackAsAWhole_data()
    {
        QTest::addColumn<int>("failingUnit"); // -1: none
        QTest::addColumn<QString>("after");
        QTest::newRow("all succeed") << -1 << "a,b,c";
        QTest::newRow("first fails") << 0 << "";
        QTest::newRow("last fails") << 2 << "";
    }
    void burstCommitsOrRollsBackAsAWhole()
    {
        QFETCH(int, failingUnit);
        QFETCH(QString, after);
        RecordBatch batch(runner(), 60000);
        int opened = 0;
        int rolledBack = 0;
        batch.setOnOpen([&] { ++opened; });
        batch.setOnRollback([&] { ++rolledBack; });
        const QStringList names{ "a", "b", "c" };
        for (int i = 0; i < names.size(); ++i) {
            RecordBatch::Unit unit(batch);
            QVERIFY(unit.active() && unit.owned());
            if (i == failingUnit)
                SqlRunner::failStatementAfter(0);
            put(names.at(i));
            QCOMPARE(unit.end(), i != failingUnit);
            if (i == failingUnit)
                break;
            QVERIFY(batch.isOpen()); // still the one transaction
        }
        QVERIFY(batch.commit());
        QCOMPARE(batch.isOpen(), false);
        QCOMPARE(committed(), after);
        QCOMPARE(opened, 1);
        QCOMPARE(rolledBack, failingUnit < 0 ? 0 : 1);
    }

    // Anything else the thread does commits the batch first and stays out
    // of it: a later failure takes back only the later units.
    void otherWorkOfTheThreadEndsTheBatch()
    {
        RecordBatch batch(runner(), 60000);
        int rolledBack = 0;
        batch.setOnRollback([&] { ++rolledBack; });
        {
            RecordBatch::Unit unit(batch);
            QVERIFY(put(QStringLiteral("unit1")));
        }
        QVERIFY(batch.isOpen());
        QVERIFY(put(QStringLiteral("outside")));
        QVERIFY(!batch.isOpen());
        {
            RecordBatch::Unit unit(batch);
            QVERIFY(put(QStringLiteral("unit2")));
        }
        {
            // A transaction of the thread's own also ends the batch first.
            SqlTransaction tx(runner());
            QVERIFY(tx.isActive());
            QVERIFY(put(QStringLiteral("tx")));
            QVERIFY(tx.commit());
        }
        {
            RecordBatch::Unit unit(batch);
            SqlRunner::failStatementAfter(0);
            QVERIFY(!put(QStringLiteral("unit3")));
        }
        QCOMPARE(rolledBack, 1);
        QCOMPARE(committed(), QStringLiteral("unit1,outside,unit2,tx"));
    }

    // Inside a transaction of the caller a unit is a part of it: the
    // caller's rollback takes it back, the batch never commits it.
    void unitJoinsTheCallersTransaction()
    {
        RecordBatch batch(runner(), 0);
        {
            SqlTransaction tx(runner());
            QVERIFY(tx.isActive());
            RecordBatch::Unit unit(batch);
            QVERIFY(unit.active());
            QVERIFY(!unit.owned());
            QVERIFY(put(QStringLiteral("joined")));
            QVERIFY(unit.end());
            QVERIFY(!batch.isOpen());
            QVERIFY(tx.rollback());
        }
        QCOMPARE(committed(), QString());
    }

    // A failed commit rolls back and calls the handler; a batch open
    // longer than its limit commits at the end of the next unit.
    void failedCommitAndDueCommit()
    {
        RecordBatch batch(runner(), 0);
        int rolledBack = 0;
        batch.setOnRollback([&] { ++rolledBack; });
        {
            RecordBatch::Unit unit(batch);
            QVERIFY(put(QStringLiteral("due")));
        }
        QVERIFY(!batch.isOpen());
        QCOMPARE(committed(), QStringLiteral("due"));

        RecordBatch held(runner(), 60000);
        held.setOnRollback([&] { ++rolledBack; });
        {
            RecordBatch::Unit unit(held);
            QVERIFY(put(QStringLiteral("lost")));
        }
        SqlRunner::failStatementAfter(0);
        QVERIFY(!held.commit());
        QCOMPARE(rolledBack, 1);
        QCOMPARE(committed(), QStringLiteral("due"));
    }

    // A pass step's own transaction committed only when every statement
    // in it succeeded, even one whose result its caller dropped.
    void checkedCommitOfAPassStep_data()
    {
        QTest::addColumn<bool>("fail");
        QTest::newRow("all succeed") << false;
        QTest::newRow("one fails") << true;
    }
    void checkedCommitOfAPassStep()
    {
        QFETCH(bool, fail);
        SqlTransaction tx(runner());
        QVERIFY(tx.isActive());
        QVERIFY(put(QStringLiteral("one")));
        if (fail)
            SqlRunner::failStatementAfter(0);
        std::ignore = put(QStringLiteral("two")); // as a careless caller would
        QVERIFY(put(QStringLiteral("three")));
        QCOMPARE(tx.commitIfAllSucceeded(), !fail);
        QVERIFY(!tx.isActive());
        QCOMPARE(committed(), fail ? QString() : QStringLiteral("one,two,three"));
    }

    // The write-ahead log is copied back after each commit that filled it
    // (outside the lock): it holds about one large transaction, not all.
    void logCopiedBackAfterLargeCommits()
    {
        const QString big(4000, QLatin1Char('x')); // about one page a row
        for (int round = 0; round < 3; ++round) {
            SqlTransaction tx(runner());
            QVERIFY(tx.isActive());
            for (int i = 0; i < 1500; ++i)
                QVERIFY(put(big));
            QVERIFY(tx.commit());
        }
        QList<QVariantList> rows;
        QVERIFY(runner().QueryRows(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"), rows));
        QCOMPARE(rows.size(), 1);
        const qint64 logPages = rows.first().value(1).toLongLong();
        QVERIFY2(logPages < 2500, qPrintable(QString::number(logPages)));
    }

    // A statement of another thread waits while the batch is open, is
    // counted as waiting, and runs once the batch has been committed.
    void otherThreadWaitsForTheCommit()
    {
        RecordBatch batch(runner(), 60000);
        {
            RecordBatch::Unit unit(batch);
            QVERIFY(put(QStringLiteral("first")));
        }
        std::atomic<bool> done{ false };
        std::unique_ptr<QThread> other(QThread::create([&] {
            const auto conn = SqlStore::keyed(m_db->file(), "k");
            if (conn->open())
                bestEffort(conn->runner().ExecSql(QStringLiteral("INSERT INTO t (name) VALUES ('second')"))); // the committed rows show it
            done = true;
        }));
        other->start();
        QTRY_COMPARE(SqlRunner::lockWaiters(), 1);
        QVERIFY(!done);
        QVERIFY(batch.commit());
        QVERIFY(other->wait(10000));
        QVERIFY(done);
        QCOMPARE(SqlRunner::lockWaiters(), 0);
        QCOMPARE(committed(), QStringLiteral("first,second"));
    }
};

QTEST_GUILESS_MAIN(TestRecordBatch)
#include "test_record_batch.moc"
