// The encrypted store library and Qt's QSQLITE driver live side by side in one
// process: each keeps its own SQLite, and the encrypted file is unreadable
// without the key.
#include <QtTest>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <sqlite3.h>

// Builds one keyed database through the C API and one plain database through Qt's driver in the
// same temporary folder, then examines both as raw bytes and through SQL. The first test is a
// single ordered sequence: the keyed file made at its start is later read raw, through Qt, with
// the right key and with a wrong one. The second test stands apart and asks a fresh connection
// which cipher it uses.
class TestSqlite3mc : public QObject {
    Q_OBJECT
private:
    // Returns -1 when the statement cannot be prepared or gives no row, so an unreadable database
    // differs from an empty table's 0. The statement is finalized before returning because
    // sqlite3_close refuses to close while one is open.
    static int countRows(sqlite3* db, const char* sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return -1;
        int n = -1;
        if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        return n;
    }
private slots:
    void encryptedAndPlainInOneProcess() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray encPath = dir.filePath("enc.db").toUtf8();
        const QByteArray key = "kq718206";

        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(encPath.constData(), &db), SQLITE_OK);
        // The key has to be set before the first statement touches the file.
        QCOMPARE(sqlite3_key(db, key.constData(), key.size()), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "CREATE TABLE t(a TEXT); INSERT INTO t VALUES('秘密');", nullptr, nullptr, nullptr), SQLITE_OK);
        QCOMPARE(countRows(db, "SELECT count(*) FROM t"), 1);
        sqlite3_close(db);

        // The encrypted header is not SQLite's plain magic.
        QFile f(QString::fromUtf8(encPath));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray head = f.read(16);
        QVERIFY(!head.startsWith("SQLite format 3"));
        // Reading continues after the 16 bytes taken above. Unencrypted, SQLite would store this
        // text as readable UTF-8.
        QVERIFY(!f.readAll().contains(QByteArray("秘密")));
        f.close();

        // A plain database through Qt's driver, which uses the system SQLite.
        {
            // The inner scope destroys the query and the handle before removeDatabase, which
            // otherwise warns that the connection is still in use.
            QSqlDatabase q = QSqlDatabase::addDatabase("QSQLITE", "plain");
            q.setDatabaseName(dir.filePath("plain.db"));
            QVERIFY(q.open());
            QSqlQuery qq(q);
            // SQLite writes the file's header only with the first change, so the check further
            // down needs this table.
            QVERIFY(qq.exec("CREATE TABLE p(x INTEGER)"));
            QVERIFY(qq.exec("INSERT INTO p VALUES(42)"));
            QVERIFY(qq.exec("SELECT sqlite_version()"));
            QVERIFY(qq.next());
            q.close();
        }
        QSqlDatabase::removeDatabase("plain");
        QFile pf(dir.filePath("plain.db"));
        QVERIFY(pf.open(QIODevice::ReadOnly));
        QVERIFY(pf.read(16).startsWith("SQLite format 3"));

        // Qt's driver cannot read the encrypted file.
        {
            QSqlDatabase q = QSqlDatabase::addDatabase("QSQLITE", "enc");
            q.setDatabaseName(QString::fromUtf8(encPath));
            // Opening succeeds because SQLite reads nothing until the first statement; the refusal
            // shows in exec.
            QVERIFY(q.open());
            QSqlQuery qq(q);
            QVERIFY(!qq.exec("SELECT count(*) FROM t"));
            q.close();
        }
        QSqlDatabase::removeDatabase("enc");

        // Reopened with the key, the data is there; with a wrong key it is refused.
        QCOMPARE(sqlite3_open(encPath.constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_key(db, key.constData(), key.size()), SQLITE_OK);
        QCOMPARE(countRows(db, "SELECT count(*) FROM t"), 1);
        sqlite3_close(db);

        QCOMPARE(sqlite3_open(encPath.constData(), &db), SQLITE_OK);
        const QByteArray wrong = "kq718207";
        // A wrong key surfaces only at the first read, so the queries below look for it.
        sqlite3_key(db, wrong.constData(), wrong.size());
        QCOMPARE(countRows(db, "SELECT count(*) FROM t"), -1);
        // The schema table exists in every database, so this failure cannot come from a missing
        // table.
        QVERIFY(sqlite3_exec(db, "SELECT * FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK);
        sqlite3_close(db);
    }

    void defaultCipherIsChaCha20() {
        QTemporaryDir dir;
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(dir.filePath("c.db").toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db, "PRAGMA cipher", -1, &st, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_step(st), SQLITE_ROW);
        // The text belongs to the statement, so it is copied into a QString before finalizing.
        QCOMPARE(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))), QString("chacha20"));
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
};

QTEST_GUILESS_MAIN(TestSqlite3mc)
#include "test_sqlite3mc.moc"
