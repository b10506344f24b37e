// The store layer both backends share: the runner on a keyed connection and
// on a named Qt SQL connection, the transaction guard, the fault hook, the
// engine's store object, and the session's token-refresh gate.

#include "core/ZelConfig.h"
#include "core/ZelSession.h"
#include "core/ZelSettings.h"
#include "store/EngineContext.h"
#include "store/SqlStore.h"
#include "store/SqlTransaction.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>

#include <atomic>
#include <memory>

namespace {

const QByteArray kKey = QByteArrayLiteral("test-key");

enum class Kind { Keyed, Qt };

std::shared_ptr<SqlStore> makeStore(Kind kind, const QString& dir, const QString& name)
{
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".db");
    if (kind == Kind::Keyed)
        return SqlStore::keyed(file, kKey);
    return SqlStore::qtSqlite(file, QStringLiteral("conn-") + name);
}

int countRows(const SqlRunner& r)
{
    int value = -1;
    int rows = 0;
    if (!r.QuerySqlInt(QStringLiteral("select count(*) from t"), value, rows))
        return -1;
    return value;
}

} // namespace

class TestStoreLayer : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    void backends()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("keyed") << int(Kind::Keyed);
        QTest::newRow("qtsqlite") << int(Kind::Qt);
    }

private slots:
    void init() { SqlRunner::failStatementAfter(-1); }
    void cleanup() { SqlRunner::failStatementAfter(-1); }

    void runnerReadsAndBindsTheSameOnBothBackends_data() { backends(); }
    void runnerReadsAndBindsTheSameOnBothBackends()
    {
        QFETCH(int, kind);
        auto store = makeStore(Kind(kind), m_dir.path(), QStringLiteral("bind%1").arg(kind));
        QVERIFY(store->open());
        QVERIFY(store->isOpen());
        const SqlRunner& r = store->runner();
        QVERIFY(store->CreateTable(QStringLiteral("t"),
                                   QStringLiteral("create table t (a INTEGER, b TEXT, c BLOB, d REAL)")));
        QVERIFY(store->IsTableExist(QStringLiteral("t")));
        // A null text is stored as "", never NULL; an invalid variant is NULL;
        // text that looks like SQL stays text.
        QVERIFY(r.ExecSql(QStringLiteral("insert into t values (?, ?, ?, ?)"),
                          { qint64(1) << 40, QString(), QByteArray("\x01\x02", 2), 1.5 }));
        QVERIFY(r.ExecSql(QStringLiteral("insert into t values (?, ?, ?, ?)"),
                          { 2, QStringLiteral("x'); drop table t; --"), QVariant(), QVariant() }));
        QList<QVariantList> rows;
        QVERIFY(r.QueryRows(QStringLiteral("select a, b, c, d from t order by rowid"), rows));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0][0], QVariant(qint64(1) << 40));
        QCOMPARE(rows[0][1].toString(), QStringLiteral(""));
        QVERIFY(!rows[0][1].isNull());
        QCOMPARE(rows[0][2].toByteArray(), QByteArray("\x01\x02", 2));
        QCOMPARE(rows[0][3].toDouble(), 1.5);
        QCOMPARE(rows[1][1].toString(), QStringLiteral("x'); drop table t; --"));
        QVERIFY(!rows[1][2].isValid());
        QVERIFY(!rows[1][3].isValid());
        // Typed readers: the last row's first column, rows counted.
        qint64 big = 0;
        int n = 0;
        QVERIFY(r.QuerySqlInt64(QStringLiteral("select a from t order by a desc"), big, n));
        QCOMPARE(n, 2);
        QCOMPARE(big, 2);
        QString text;
        n = 0;
        QVERIFY(r.QuerySqlText(QStringLiteral("select b from t where a = ?"), text, n, { 2 }));
        QCOMPARE(n, 1);
        QStringList column;
        QVERIFY(r.QueryTextColumn(QStringLiteral("select a from t order by a"), column));
        QCOMPARE(column, (QStringList{ QStringLiteral("2"), QString::number(qint64(1) << 40) }));
        // A bad statement or a wrong number of values fails and changes nothing.
        QVERIFY(!r.ExecSql(QStringLiteral("insert into nowhere values (1)")));
        QVERIFY(!r.ExecSql(QStringLiteral("insert into t (a) values (?)"), { 1, 2 }));
        QCOMPARE(countRows(r), 2);
        store->close();
        QVERIFY(!store->isOpen());
        QVERIFY(!r.ExecSql(QStringLiteral("delete from t")));
        // Opened again it finds its rows.
        QVERIFY(store->open());
        QCOMPARE(countRows(store->runner()), 2);
    }

    void newFilesAreOwnerOnly_data() { backends(); }
    void newFilesAreOwnerOnly()
    {
        QFETCH(int, kind);
        auto store = makeStore(Kind(kind), m_dir.path(), QStringLiteral("mode%1").arg(kind));
        QVERIFY(store->open());
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(store->file()).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
    }

    // The guard: rolled back unless committed, a failed commit reported and
    // rolled back, a failed "begin" leaves nothing held.
    void transactionGuard_data() { backends(); }
    void transactionGuard()
    {
        QFETCH(int, kind);
        auto store = makeStore(Kind(kind), m_dir.path(), QStringLiteral("tx%1").arg(kind));
        QVERIFY(store->open());
        const SqlRunner& r = store->runner();
        QVERIFY(r.ExecSql(QStringLiteral("create table t (a INTEGER)")));

        {   // Left without commit (an early return): rolled back.
            SqlTransaction tx(r);
            QVERIFY(tx.isActive());
            QVERIFY(r.ExecSql(QStringLiteral("insert into t values (1)")));
        }
        QCOMPARE(countRows(r), 0);
        QCOMPARE(SqlRunner::transactionDepth(), 0);

        {   // Committed: kept; a second commit does nothing.
            SqlTransaction tx(r);
            QVERIFY(r.ExecSql(QStringLiteral("insert into t values (1)")));
            QVERIFY(tx.commit());
            QVERIFY(!tx.isActive());
            QVERIFY(!tx.commit());
        }
        QCOMPARE(countRows(r), 1);

        {   // The commit fails: false, and the rows are rolled back.
            SqlTransaction tx(r);
            QVERIFY(r.ExecSql(QStringLiteral("insert into t values (2)")));
            SqlRunner::failStatementAfter(0);
            QVERIFY(!tx.commit());
        }
        QCOMPARE(countRows(r), 1);
        QCOMPARE(SqlRunner::transactionDepth(), 0);

        {   // "begin" fails: not active, nothing to roll back, no lock held.
            SqlRunner::failStatementAfter(0);
            SqlTransaction tx(r);
            QVERIFY(!tx.isActive());
            QVERIFY(!tx.commit());
            QCOMPARE(SqlRunner::transactionDepth(), 0);
            if (Kind(kind) == Kind::Keyed) {
                // Another thread's statement on another connection to the
                // same file gets through while the guard is still in scope.
                auto other = SqlStore::keyed(store->file(), kKey);
                std::atomic<bool> done{ false };
                std::unique_ptr<QThread> t(QThread::create([&] {
                    QVERIFY(other->open());
                    done = other->runner().ExecSql(QStringLiteral("insert into t values (3)"));
                    other->close();
                }));
                t->start();
                QVERIFY(t->wait(10000));
                QVERIFY(done.load());
            }
        }
        QCOMPARE(countRows(r), Kind(kind) == Kind::Keyed ? 2 : 1);
        // The connection is usable for a new transaction afterwards.
        SqlTransaction tx(r);
        QVERIFY(tx.isActive());
        QVERIFY(tx.commit());
    }

    // The fault hook counts statements of both backends alike.
    void faultHookFailsTheNthStatement_data() { backends(); }
    void faultHookFailsTheNthStatement()
    {
        QFETCH(int, kind);
        auto store = makeStore(Kind(kind), m_dir.path(), QStringLiteral("fault%1").arg(kind));
        QVERIFY(store->open());
        const SqlRunner& r = store->runner();
        QVERIFY(r.ExecSql(QStringLiteral("create table t (a INTEGER)")));
        const qint64 before = SqlRunner::statementCount();
        SqlRunner::failStatementAfter(2);
        QVERIFY(r.ExecSql(QStringLiteral("insert into t values (1)")));
        QVERIFY(r.ExecSql(QStringLiteral("insert into t values (2)")));
        QVERIFY(!r.ExecSql(QStringLiteral("insert into t values (3)")));
        QVERIFY(r.ExecSql(QStringLiteral("insert into t values (4)")));
        QCOMPARE(SqlRunner::statementCount() - before, qint64(4));
        QCOMPARE(countRows(r), 3);
    }

    // Statements are kept prepared between runs: each run binds its own
    // values, a reader's callback may run the same text again, and a kept
    // statement holds no lock on the file (another connection can copy the
    // whole log back into it).
    void keptStatementsRunAgain_data() { backends(); }
    void keptStatementsRunAgain()
    {
        QFETCH(int, kind);
        const QString name = QStringLiteral("kept%1").arg(kind);
        auto store = makeStore(Kind(kind), m_dir.path(), name);
        QVERIFY(store->open());
        const SqlRunner& r = store->runner();
        QVERIFY(r.ExecSql(QStringLiteral("create table t (a INTEGER, b TEXT)")));
        const QString insert = QStringLiteral("insert into t values (?, ?)");
        for (int i = 0; i < 50; ++i)
            QVERIFY(r.ExecSql(insert, { i, i % 2 ? QString::number(i) : QString() }));
        const QString byA = QStringLiteral("select b from t where a = ?");
        for (int i : { 7, 8, 49 }) {
            QString text = QStringLiteral("stale");
            int n = 0;
            QVERIFY(r.QuerySqlText(byA, text, n, { i }));
            QCOMPARE(n, 1);
            QCOMPARE(text, i % 2 ? QString::number(i) : QStringLiteral(""));
        }
        int rows = 0;
        QString none = QStringLiteral("untouched");
        QVERIFY(r.QuerySqlText(byA, none, rows, { 1000 }));
        QCOMPARE(rows, 0);
        QCOMPARE(none, QStringLiteral("untouched"));
        // The same text again while it is being read.
        const QString small = QStringLiteral("select a from t where a < ? order by a");
        QStringList pairs;
        QVERIFY(r.QueryEachRow(
            small,
            [&](const QVariantList& row) {
                QStringList inner;
                QVERIFY(r.QueryTextColumn(small, inner, { row.at(0) }));
                pairs << QStringLiteral("%1:%2").arg(row.at(0).toInt()).arg(inner.size());
            },
            { 3 }));
        QCOMPARE(pairs, (QStringList{ "0:0", "1:1", "2:2" }));
        // A statement that failed is not kept in a broken state.
        QVERIFY(!r.ExecSql(insert, { 1 }));
        QVERIFY(r.ExecSql(insert, { 50, QStringLiteral("x") }));
        QCOMPARE(countRows(r), 51);
        // Nothing kept holds the file: a second connection checkpoints it
        // whole.
        auto other = Kind(kind) == Kind::Keyed ? SqlStore::keyed(store->file(), kKey)
                                               : SqlStore::qtSqlite(store->file(), QStringLiteral("conn-") + name + "-2");
        QVERIFY(other->open());
        QList<QVariantList> result;
        QVERIFY(other->runner().QueryRows(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"), result));
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.at(0).at(0).toInt(), 0); // not blocked by a reader
        QVERIFY(other->runner().ExecSql(QStringLiteral("delete from t where a >= ?"), { 25 }));
        QCOMPARE(countRows(r), 25);
    }

    // A keyed file read with another key is refused and left as it was.
    void keyedStoreRefusesAWrongKey()
    {
        const QString file = m_dir.path() + QStringLiteral("/wrongkey.db");
        {
            auto store = SqlStore::keyed(file, kKey);
            QVERIFY(store->open());
            QVERIFY(store->runner().ExecSql(QStringLiteral("create table t (a INTEGER)")));
        }
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        f.close();
        auto wrong = SqlStore::keyed(file, QByteArrayLiteral("other"));
        QString error;
        QVERIFY(!wrong->open(&error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!wrong->runner().ExecSql(QStringLiteral("insert into t values (1)")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);
    }

    // Two stores of two engines in one process keep their rows apart.
    void twoStoresInOneProcessStayApart()
    {
        EngineContext a;
        a.store = makeStore(Kind::Qt, m_dir.path(), QStringLiteral("g1001"));
        EngineContext b;
        b.store = makeStore(Kind::Qt, m_dir.path(), QStringLiteral("g1002"));
        EngineContext p;
        p.store = makeStore(Kind::Keyed, m_dir.path(), QStringLiteral("Storage"));
        for (EngineContext* c : { &a, &b, &p }) {
            QVERIFY(c->store->open());
            QVERIFY(c->runner().ExecSql(QStringLiteral("create table t (a INTEGER)")));
        }
        QVERIFY(a.runner().ExecSql(QStringLiteral("insert into t values (1)")));
        {
            SqlTransaction tx(b.runner());
            QVERIFY(b.runner().ExecSql(QStringLiteral("insert into t values (1)")));
            QVERIFY(b.runner().ExecSql(QStringLiteral("insert into t values (2)")));
            // Another store's statement is not part of b's transaction.
            QVERIFY(p.runner().ExecSql(QStringLiteral("insert into t values (9)")));
        }
        QCOMPARE(countRows(a.runner()), 1);
        QCOMPARE(countRows(b.runner()), 0);
        QCOMPARE(countRows(p.runner()), 1);
        EngineContext none;
        QVERIFY(!none.runner().isOpen());
        QVERIFY(!none.runner().ExecSql(QStringLiteral("select 1")));
    }

    void settingsResolveFromTheObjectFirst()
    {
        ZelSettings s;
        QCOMPARE(s.value(ZelKeys::SyncCycleMs), 45000);
        QVERIFY(s.value(ZelKeys::WatchChangeHint));
        s.set(ZelKeys::SyncCycleMs, 50);
        s.set(ZelKeys::WatchChangeHint, false);
        s.set(ZelKeys::DownloadStallMs, qint64(7));
        s.set(ZelKeys::ApiBaseUrl, QStringLiteral("http://127.0.0.1:1"));
        const ZelSettings copy = s;
        QCOMPARE(copy.value(ZelKeys::SyncCycleMs), 50);
        QVERIFY(!copy.value(ZelKeys::WatchChangeHint));
        QCOMPARE(copy.value(ZelKeys::DownloadStallMs), qint64(7));
        QCOMPARE(copy.value(ZelKeys::ApiBaseUrl), QStringLiteral("http://127.0.0.1:1"));
        QCOMPARE(ZelSettings().value(ZelKeys::ApiHost), QStringLiteral("127.0.0.1"));
    }

    // A plain text key: its default, the process value (override) and a
    // value set on one object, which the process value does not change.
    void textSettingKeysResolveLikeTheOthers()
    {
        QCOMPARE(ZelSettings::current(ZelKeys::ServiceEmail), QStringLiteral("support@zelcloud.invalid"));
        QCOMPARE(ZelSettings::current(ZelKeys::SampleFolder), QString());
        ZelConfig::setOverride(QStringLiteral("service_email"), QStringLiteral("help@zel.invalid"));
        QCOMPARE(ZelSettings::current(ZelKeys::ServiceEmail), QStringLiteral("help@zel.invalid"));
        ZelSettings s;
        s.set(ZelKeys::ServiceEmail, QStringLiteral("one@zel.invalid"));
        QCOMPARE(s.value(ZelKeys::ServiceEmail), QStringLiteral("one@zel.invalid"));
        QCOMPARE(ZelSettings::current(ZelKeys::ServiceEmail), QStringLiteral("help@zel.invalid"));
        ZelConfig::setOverride(QStringLiteral("service_email"), QString());
        QCOMPARE(ZelSettings::current(ZelKeys::ServiceEmail), QStringLiteral("support@zelcloud.invalid"));
    }

    // One refresh at a time, however many threads ask; waiters wake when it ends.
    void tokenRefreshGateIsSingleFlight()
    {
        ZelSession session;
        QSignalSpy requested(&session, &ZelSession::tokenRefreshRequested);
        QSignalSpy finished(&session, &ZelSession::tokenRefreshFinished);
        std::atomic<int> opened{ 0 };
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back(QThread::create([&] {
                if (session.requestTokenRefresh())
                    ++opened;
            }));
            threads.back()->start();
        }
        for (auto& t : threads)
            QVERIFY(t->wait(10000));
        QCOMPARE(opened.load(), 1);
        QTRY_COMPARE(requested.count(), 1);
        QVERIFY(session.isTokenRefreshInFlight());
        QVERIFY(!session.beginTokenRefresh()); // the window's own start joins too
        QVERIFY(!session.waitForTokenRefresh(10));

        std::atomic<bool> woke{ false };
        std::unique_ptr<QThread> waiter(QThread::create([&] { woke = session.waitForTokenRefresh(10000); }));
        waiter->start();
        session.setTokens(QStringLiteral("new-access"), QStringLiteral("new-refresh"));
        session.finishTokenRefresh(true);
        QVERIFY(waiter->wait(10000));
        QVERIFY(woke.load());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(session.tokenGeneration(), quint64(1));
        QCOMPARE(session.accessToken(), QStringLiteral("new-access"));
        // A finish without a flight changes nothing; a failed flight keeps the generation.
        session.finishTokenRefresh(true);
        QCOMPARE(finished.count(), 1);
        QVERIFY(session.beginTokenRefresh());
        session.finishTokenRefresh(false);
        QCOMPARE(session.tokenGeneration(), quint64(1));
        QCOMPARE(finished.count(), 2);
        QVERIFY(session.requestTokenRefresh());
    }
};

QTEST_GUILESS_MAIN(TestStoreLayer)
#include "test_store_layer.moc"
