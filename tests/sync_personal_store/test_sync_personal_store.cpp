// The personal sync store on its own: serial numbers, file and folder
// records, the folder id-path map, staging tables, download queue, folder
// states, and the folder move on disk. No engine, window or service.

#include "core/RandInt.h"
#include "core/ZelConfig.h"
#include "platform/RenameDir.h"
#include "store/MyDatabase.h"
#include "store/SqlRunner.h"
#include "store/SqlStore.h"
#include "store/SqlTransaction.h"
#include "store/SyncStoreRules.h"
#include "sync/personal/PersonalSyncStore.h"
#include "sync/personal/QueuedDownloadRecords.h"

#include "fixtures/StoreQueries.h"
#include "fixtures/SyncStoreFixture.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using namespace SyncStoreFixture;

// The tests mostly work in the space of kU1 and kG1. The second user and second group serve as
// bystanders: rows with the same ids are put in their spaces to show that a statement binds both
// the user and the group. A statement that forgot one of the two would still pass a test holding a
// single space.
const QString kU1 = QStringLiteral("u1001");
const QString kU2 = QStringLiteral("u2002");
const int kG1 = 7;
const int kG2 = 8;

} // namespace

// The tests share one temporary directory and one database connection, while init empties the
// tables and makes a new store before each test. No test may rely on rows or in-memory numbers
// left by another. Tests that need a restart make a second store on the same connection, so what
// it knows must have come from the tables.
class TestSyncPersonalStore : public QObject
{
    Q_OBJECT

private:
    // Declared first, so it is destroyed last: the store and the connection are gone before the
    // directory below them is removed.
    QTemporaryDir m_tmp;
    std::shared_ptr<SqlStore> m_db;
    // Borrowed from m_db and valid only while that object lives. The tests use it for raw SQL that
    // goes past the store, to read back what was written or to set up rows the store itself would
    // not write.
    const SqlRunner* m_runner = nullptr;
    std::unique_ptr<PersonalSyncStore> m_store;

    // A new store object on the same connection (what a restart sees).
    std::unique_ptr<PersonalSyncStore> newStore()
    {
        // Identity and sync root are set before the store is handed out. Calls that take no user
        // or group, such as NextClientSn and Replace_TSyncfile_tempStoC, are checked against rows
        // of kU1 and kG1, so the identity here has to stay that pair. The root is a path below
        // m_tmp that need not exist yet.
        auto s = std::make_unique<PersonalSyncStore>(m_db);
        s->SetOwnIdentity(kU1, kG1);
        s->SetSyncRoot(m_tmp.path() + QStringLiteral("/cloud"));
        return s;
    }

    // Reads one integer. A query that fails and a query without a row both give -12345, a value no
    // test expects, so a missing row makes the comparison fail instead of passing as a plausible 0
    // or -1.
    int intOf(const QString& sql, const QVariantList& binds)
    {
        int value = -12345;
        int rows = 0;
        if (!m_runner->QuerySqlInt(sql, value, rows, binds) || rows == 0)
            return -12345;
        return value;
    }
    QString textOf(const QString& sql, const QVariantList& binds)
    {
        return StoreQueries::textOf(*m_runner, sql, binds);
    }
    // The table name goes in by text because a placeholder can stand for a value but not for a
    // name; user and group are bound. The count is itself a statement of this thread, which
    // matters where held download records are written ahead of the next statement.
    int rowsOf(const QString& table, const QString& user, int group)
    {
        return intOf(QStringLiteral("SELECT count(*) FROM %1 WHERE user_number = ? AND group_number = ?").arg(table),
                     { user, group });
    }
    // Gives the paths as stored, with the leading ":", in the order of the database. Expected
    // lists have to be in the same order, which for these ASCII paths is plain character order:
    // ":/A:B" comes before ":/A_", and that before ":/AB".
    QStringList pathsOf(const QString& user, int group)
    {
        return StoreQueries::columnOf(*m_runner,
                                          QStringLiteral("SELECT path FROM TSync_Folder_IdPath_Map WHERE user_number = ? "
                                                         "AND group_number = ? ORDER BY path"),
                                          { user, group });
    }

private slots:
    // Run once by Qt Test before the first test. The connection comes back through m_db, so it is
    // checked before the runner is taken from it; a null m_db would otherwise be dereferenced in
    // the next step.
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        SyncStoreFixture::openEngineStore(m_tmp.path(), m_db);
        QVERIFY(m_db);
        m_runner = &m_db->runner();
    }

    void init()
    {
        // The failure counter is static and so outlives a store. A QVERIFY that fails leaves its
        // test at once, perhaps with a failure still armed, and without this reset the next test's
        // clean-up would be hit by it. -1 switches the injection off; n lets n statements through
        // and fails the one after.
        SqlRunner::failStatementAfter(-1);
        QVERIFY(m_runner->ExecSql(QStringLiteral("BEGIN")));
        // The names come from MyDatabase, so a table added there is emptied here without a change
        // to this test. TZelVersion keeps the rows it had when the store was opened. The deletes
        // share one transaction and are committed together.
        for (const QString& t : MyDatabase::TableNames()) {
            if (t != QLatin1String("TZelVersion"))
                QVERIFY(m_runner->ExecSql(QStringLiteral("DELETE FROM %1").arg(t)));
        }
        QVERIFY(m_runner->ExecSql(QStringLiteral("COMMIT")));
        // The store is replaced after the tables are emptied because it keeps state in memory,
        // such as the serial numbers and the last recent-update value saved. An old store would go
        // on counting from the previous test's numbers although the rows are gone.
        m_store = newStore();
        QDir(m_tmp.path() + QStringLiteral("/cloud")).removeRecursively();
    }

    void cleanupTestCase()
    {
        // The store goes first since it shares ownership of the connection and could still have
        // something to do on it. Then the connection is closed, and the MyDatabase singleton is
        // taken down last.
        m_store.reset();
        m_db->close();
        MyDatabase::destroyInstance();
    }

    // ---- serial numbers ----------------------------------------------------------

    void lowerServerSn_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("version");
        // Says whether the rule asks for a table write. The test uses it twice: against the rule's
        // own answer and for the number of statements the store runs.
        QTest::addColumn<bool>("write");
        QTest::addColumn<int>("expected");
        QTest::newRow("500/300 lowers") << 500 << 300 << true << 300;
        QTest::newRow("500/700 unchanged") << 500 << 700 << false << 500;
        QTest::newRow("500/500 unchanged") << 500 << 500 << false << 500;
        // A stored 0 is the exception to lowering: any positive version replaces it, even though
        // 700 is higher than 0. With a stored 500 the same 700 changes nothing.
        QTest::newRow("0/700 takes version") << 0 << 700 << true << 700;
        // A negative version is not stored as it is but becomes 0, and that counts as a write even
        // where 0 was stored already, as the next row shows.
        QTest::newRow("negative gives 0") << 500 << -3 << true << 0;
        QTest::newRow("0/negative gives 0") << 0 << -3 << true << 0;
    }
    void lowerServerSn()
    {
        QFETCH(int, stored);
        QFETCH(int, version);
        QFETCH(bool, write);
        QFETCH(int, expected);
        // The pure rule is tested first, then the same numbers go through the store, so a failure
        // tells whether the rule or its use in the table and the map is broken.
        const ServerSnLowering rule = LowerServerSn(stored, version);
        QCOMPARE(rule.write, write);
        QCOMPARE(rule.value, expected);

        // The store applies the same rule to the table and the map.
        QVERIFY(m_store->serials().Load_SyncGroupsSN(kU1, kG1));
        QVERIFY(m_store->serials().Update_SyncGroupsSN_s_sn(kU1, kG1, stored));
        const qint64 before = SqlRunner::statementCount();
        QVERIFY(m_store->serials().Lower_SyncGroupsSN_s_sn(kU1, kG1, version));
        // One statement reads the stored value and a second runs when the rule asks for a write.
        // Lowering 500 to 300 costs two statements; 500 against 700 costs one, so a call that
        // changes nothing leaves the table unwritten.
        QCOMPARE(SqlRunner::statementCount() - before, write ? 2 : 1);
        QCOMPARE(intOf(QStringLiteral("SELECT s_sn FROM SyncGroupsSN WHERE user_number = ? AND group_number = ?"),
                       { kU1, kG1 }),
                 expected);
        QCOMPARE(m_store->serials().Sn(kU1, kG1).s_sn, expected);
    }

    // A missing row is not treated like a stored 0. With a row holding 0, version 700 would be
    // taken over; without a row, the call creates one with 0 and the 300 passed in is dropped.
    void lowerWithoutRowCreatesZeroRow()
    {
        QVERIFY(m_store->serials().Lower_SyncGroupsSN_s_sn(kU1, kG1, 300));
        QCOMPARE(rowsOf(QStringLiteral("SyncGroupsSN"), kU1, kG1), 1);
        QCOMPARE(m_store->serials().Sn(kU1, kG1).s_sn, 0);
    }

    void serialsAdvancePersistAndReload()
    {
        // No row: one row 0, 0, 0; a second load finds it.
        QVERIFY(m_store->serials().Load_SyncGroupsSN(kU1, kG1));
        QVERIFY(m_store->serials().Load_SyncGroupsSN(kU1, kG1));
        QCOMPARE(rowsOf(QStringLiteral("SyncGroupsSN"), kU1, kG1), 1);
        QCOMPARE(m_store->serials().Sn(kU1, kG1).c_snAlready, 0);

        // The two client numbers are set apart from each other in the table, 41 and 40, and loaded
        // again so that the numbering goes on from the table's value. The first number handed out
        // is then 42, one above c_snAlready; c_snNow plays no part in it.
        QVERIFY(m_store->serials().Update_SyncGroupsSN_c_snAlready(kU1, kG1, 41));
        QVERIFY(m_store->serials().Update_SyncGroupsSN_c_snNow(kU1, kG1, 40));
        QVERIFY(m_store->serials().Load_SyncGroupsSN(kU1, kG1));
        QCOMPARE(m_store->serials().NextClientSn(), 42);
        QCOMPARE(m_store->serials().NextClientSn(), 43);
        const QString sql =
            QStringLiteral("SELECT c_snAlready FROM SyncGroupsSN WHERE user_number = ? AND group_number = ?");
        QCOMPARE(intOf(sql, { kU1, kG1 }), 43);

        // The second store has nothing in memory, so 43 can only come from the table: handing out
        // a number writes it at once. c_snNow is still 40, since handing out numbers does not move
        // it, and the next number is 44.
        auto restarted = newStore();
        QVERIFY(restarted->serials().Load_SyncGroupsSN(kU1, kG1));
        QCOMPARE(restarted->serials().Sn(kU1, kG1).c_snAlready, 43);
        QCOMPARE(restarted->serials().Sn(kU1, kG1).c_snNow, 40);
        QCOMPARE(restarted->serials().NextClientSnOf(kU1, kG1), 44);
    }

    // A number must be unique even when recording it failed. Here 42 is handed out and stamped on
    // a file while the table still says 41; a restart that believed the table would hand out 42 a
    // second time. Loading therefore also looks at the highest c_sn found in the records.
    void numberHandedOutDespiteFailedWriteIsNeverRepeated()
    {
        QVERIFY(m_store->serials().Load_SyncGroupsSN(kU1, kG1));
        QVERIFY(m_store->serials().Update_SyncGroupsSN_c_snAlready(kU1, kG1, 41));
        QVERIFY(m_store->serials().Load_SyncGroupsSN(kU1, kG1));
        SqlRunner::failStatementAfter(0); // the write of c_snAlready fails
        // The call answers 42 although its write fails, so the number in memory moves on
        // regardless. The armed failure is used up by this one statement, which is why the file
        // record right after it can be written without switching the injection off.
        const int sn = m_store->serials().NextClientSn();
        QCOMPARE(sn, 42);
        QVERIFY(m_store->files().Replace_TSyncFiles(fileRow(QStringLiteral("f1"), QStringLiteral("a.txt"),
                                                    QStringLiteral("0"), sn),
                                           kU1, kG1));
        QCOMPARE(intOf(QStringLiteral("SELECT c_snAlready FROM SyncGroupsSN WHERE user_number = ?"), { kU1 }), 41);

        // After a restart the stamped row counts, in files and in folders.
        QVERIFY(m_store->folders().Replace_TSyncFolders(folderRow(QStringLiteral("d1"), QStringLiteral("D"),
                                                        QStringLiteral("0"), 45),
                                              kU1, kG1));
        auto restarted = newStore();
        QVERIFY(restarted->serials().Load_SyncGroupsSN(kU1, kG1));
        // Three candidates meet here: 41 in the sequence row, 42 on the file and 45 on the folder.
        // The largest wins, so the next number is 46. The folder's 45 is above the file's 42,
        // which shows that both tables are looked at and not just the files.
        QCOMPARE(restarted->serials().Sn(kU1, kG1).c_snAlready, 45);
        QCOMPARE(restarted->serials().NextClientSn(), 46);
    }

    void unloadedGroupIsLoadedNotAnsweredWithSentinel()
    {
        // The row does not exist yet: it is created and numbering starts at 1.
        QCOMPARE(m_store->serials().NextClientSnOf(kU2, kG2), 1);
        // Asking for a number loads the sequence of that user and group on demand. It creates the
        // missing row and then stores the 1 it hands out, so a caller need not call
        // Load_SyncGroupsSN first.
        QCOMPARE(rowsOf(QStringLiteral("SyncGroupsSN"), kU2, kG2), 1);
        QCOMPARE(intOf(QStringLiteral("SELECT c_snAlready FROM SyncGroupsSN WHERE user_number = ?"), { kU2 }), 1);

        // A sequence row that cannot be read gives the sentinel, which no
        // c_sn writer stamps.
        auto other = newStore();
        // The new store has not loaded this group, so its first request must read the table, and
        // that read is the statement that fails. No number can be given without knowing where the
        // sequence stands; starting again at 1 could repeat numbers already in use.
        SqlRunner::failStatementAfter(0);
        QCOMPARE(other->serials().NextClientSnOf(kU1, kG2), int(PersonalSyncStore::NoClientSn));
        QVERIFY(m_store->files().Replace_TSyncFiles(fileRow(QStringLiteral("f1"), QStringLiteral("a"), QStringLiteral("0"), 5),
                                            kU1, kG2));
        // The writers refuse the sentinel themselves and answer false before changing anything:
        // the file keeps its 5 and the folder is not inserted. A caller that passes a number on
        // without checking it therefore cannot stamp a record with it.
        QVERIFY(!other->files().Update_TSyncFiles_c_status_c_sn(2, PersonalSyncStore::NoClientSn, QStringLiteral("f1"), kU1,
                                                        kG2));
        QVERIFY(!other->folders().Replace_TSyncFolders(folderRow(QStringLiteral("d"), QStringLiteral("D"), QStringLiteral("0"),
                                                       PersonalSyncStore::NoClientSn),
                                             kU1, kG2));
        QCOMPARE(intOf(QStringLiteral("SELECT c_sn FROM TSyncFiles WHERE file_id = 'f1'"), {}), 5);
        QCOMPARE(rowsOf(QStringLiteral("TSyncFolders"), kU1, kG2), 0);
        // -1 (rows recorded from the service) is still written.
        QVERIFY(other->files().Update_TSyncFiles_c_status_c_sn(1, -1, QStringLiteral("f1"), kU1, kG2));
    }

    // Both parts of the key count. kU2 is set to 100 in the same group number 7, and the two
    // sequences then run side by side: 1 and 2 for kU1, 101 for kU2. Setting s_sn in memory for
    // kU1 likewise leaves kU2 at 0.
    void serialMapKeyedByUserAndGroup()
    {
        QVERIFY(m_store->serials().Load_SyncGroupsSN(kU1, kG1));
        QVERIFY(m_store->serials().Load_SyncGroupsSN(kU2, kG1));
        QVERIFY(m_store->serials().Update_SyncGroupsSN_c_snAlready(kU2, kG1, 100));
        QVERIFY(m_store->serials().Load_SyncGroupsSN(kU2, kG1));
        QCOMPARE(m_store->serials().NextClientSnOf(kU1, kG1), 1);
        QCOMPARE(m_store->serials().NextClientSnOf(kU2, kG1), 101);
        QCOMPARE(m_store->serials().NextClientSnOf(kU1, kG1), 2);
        QCOMPARE(m_store->serials().Sn(kU2, kG1).c_snAlready, 101);
        m_store->serials().SetSn_s_sn(kU1, kG1, 9);
        QCOMPARE(m_store->serials().Sn(kU2, kG1).s_sn, 0);
    }

    // ---- pure helpers ----------------------------------------------------------------

    void pathLevel_data()
    {
        // Path_Level counts the names that follow a slash. A bare "A" has no slash before it and
        // counts 0; a trailing slash adds no level, and a run of slashes counts as one, so
        // "//A//B" is 2.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("level");
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("lone slash") << "/" << 0;
        QTest::newRow("bare name") << "A" << 0;
        QTest::newRow("one name") << "/A" << 1;
        QTest::newRow("one name trailing") << "/A/" << 1;
        QTest::newRow("two names") << "/A/B" << 2;
        QTest::newRow("doubled slashes") << "//A//B" << 2;
    }
    void pathLevel()
    {
        QFETCH(QString, path);
        QFETCH(int, level);
        QCOMPARE(Path_Level(path), level);
    }

    // The lower bound can be drawn and the upper bound cannot: 100 to 998 here. With 899 possible
    // values and 20000 even draws, missing the 100 throughout has a chance of about two in ten
    // thousand million, so the check that it was seen is steady in practice.
    void randIntRange()
    {
        bool sawLow = false;
        for (int i = 0; i < 20000; ++i) {
            const int r = RandInt(100, 999);
            QVERIFY(r >= 100 && r < 999);
            sawLow = sawLow || r == 100;
        }
        QVERIFY(sawLow);
        // Three draws put side by side make a number of nine digits. The first factor is at least
        // 100, so the sum cannot fall below 100000000, and the largest result is 998998998, which
        // still fits an int. A lower bound of 0 for the first draw would lose digits.
        const int n = RandInt(100, 999) * 1000000 + RandInt(100, 999) * 1000 + RandInt(0, 999);
        QCOMPARE(QString::number(n).size(), 9);
    }

    void rewritePrefix_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("oldPrefix");
        QTest::addColumn<QString>("newPrefix");
        QTest::addColumn<bool>("match");
        QTest::addColumn<QString>("result");
        QTest::newRow("the folder") << ":/A" << ":/A" << ":/C" << true << ":/C";
        QTest::newRow("below") << ":/A/B/c" << ":/A" << ":/C" << true << ":/C/B/c";
        // A prefix matches at the end of a name only: the path must equal it or go on with a
        // slash. ":/AB" begins with the text ":/A" but the next character is "B", so it is another
        // folder and must stay.
        QTest::newRow("sibling prefix") << ":/AB" << ":/A" << ":/C" << false << "";
        QTest::newRow("sibling below") << ":/AB/x" << ":/A" << ":/C" << false << "";
        QTest::newRow("case differs") << ":/a/x" << ":/A" << ":/C" << false << "";
        // The names in this row and the next ones hold characters with a meaning in SQL patterns
        // or literals. "%" and "_" have to be compared as themselves: a pattern match on ":/A%"
        // would also take ":/AZ/x" along, and one on ":/A_" would take ":/AB".
        QTest::newRow("percent name") << ":/A%/x" << ":/A%" << ":/P" << true << ":/P/x";
        QTest::newRow("percent not wildcard") << ":/AZ/x" << ":/A%" << ":/P" << false << "";
        QTest::newRow("underscore not wildcard") << ":/AB" << ":/A_" << ":/P" << false << "";
        QTest::newRow("quote name") << ":/it's/x" << ":/it's" << ":/q" << true << ":/q/x";
        // One replacement at the front, not one for each occurrence: ":/A/A/A" becomes ":/Z/A/A".
        // A plain text replace would rename the inner folders too.
        QTest::newRow("prefix repeated inside") << ":/A/A/A" << ":/A" << ":/Z" << true << ":/Z/A/A";
        // The root is a prefix of the whole tree, so moving it would shift each folder. It is
        // refused as a prefix even though ":/A" does continue it with a slash.
        QTest::newRow("root never moves") << ":/A" << ":" << ":/X" << false << "";
        QTest::newRow("into a deeper folder") << ":/A/b" << ":/A" << ":/X/Y/A" << true << ":/X/Y/A/b";
    }
    void rewritePrefix()
    {
        QFETCH(QString, path);
        QFETCH(QString, oldPrefix);
        QFETCH(QString, newPrefix);
        QFETCH(bool, match);
        QFETCH(QString, result);
        QString out;
        QCOMPARE(RewritePathPrefix(path, oldPrefix, newPrefix, &out), match);
        // What the output holds after a non-match is not part of the tested contract, so it is
        // compared on a match alone.
        if (match)
            QCOMPARE(out, result);
    }

    // ---- folder id-path map ----------------------------------------------------------

    void prefixRewriteInTable()
    {
        // The paths are given without the leading ":" and stored with it. The set pairs folders
        // that should move with near neighbours that should not: "/AB" and "/A:B" beside "/A", and
        // "/A%" and "/A_" for the wildcard characters.
        const QList<QPair<QString, QString>> rows = {
            { "a", "/A" },        { "ab", "/A/B" },    { "sib", "/AB" },      { "sibb", "/AB/B" },
            { "pct", "/A%" },     { "pctx", "/A%/x" }, { "us", "/A_" },       { "q", "/it's" },
            { "qx", "/it's/x" },  { "colon", "/A:B" },
        };
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map_List(rows, kU1, kG1));
        // The same paths for another group stay as they are.
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map_List(rows, kU1, kG2));

        // The first rewrite takes "/A" and "/A/B" to ":/C" and ":/C/B" and leaves the other eight
        // rows. The second gives its old prefix with the ":" and the new one without, so both
        // spellings must be brought to one form. Its new name holds "%", "_" and a quote, which go
        // through unharmed.
        QVERIFY(m_store->folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(QStringLiteral("/A"), QStringLiteral("/C"), kU1, kG1));
        QVERIFY(m_store->folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(QStringLiteral(":/A%"), QStringLiteral("/P%_'"), kU1, kG1));
        QVERIFY(m_store->folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(QStringLiteral("/it's"), QStringLiteral("/q"), kU1, kG1));
        // The root never moves.
        QVERIFY(m_store->folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(QStringLiteral(":"), QStringLiteral("/X"), kU1, kG1));

        QStringList expected = { ":/A:B", ":/A_", ":/AB", ":/AB/B", ":/C", ":/C/B", ":/P%_'", ":/P%_'/x", ":/q",
                                 ":/q/x" };
        expected.sort();
        QCOMPARE(pathsOf(kU1, kG1), expected);
        // The second group held the same ten paths, so its expected list is the input itself with
        // ":" put in front. A rewrite that left the group out of its condition would show here.
        QStringList untouched;
        for (const auto& r : rows)
            untouched << QLatin1Char(':') + r.second;
        untouched.sort();
        QCOMPARE(pathsOf(kU1, kG2), untouched);

        // A ":" inside a name is kept when read back.
        QString path;
        QVERIFY(m_store->folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(path, QStringLiteral("colon"), kU1, kG1));
        // Reading strips the leading ":" of the stored form and nothing more. Removing each colon
        // would turn the folder "A:B" into "AB" and lose it on disk.
        QCOMPARE(path, QStringLiteral("/A:B"));
    }

    // The move is told by the folder's id, the new parent's id and the new name. The new path is
    // built from the parent's stored path and the name, and the folder's old path then serves as
    // the prefix to rewrite, so that folders below it follow.
    void movedFolderRewritesSubtree()
    {
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("a"), QStringLiteral("/A"), kU1, kG1));
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("b"), QStringLiteral("/A/B"), kU1, kG1));
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("c"), QStringLiteral("/A/B/C"), kU1, kG1));
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("x"), QStringLiteral("/X"), kU1, kG1));

        // B moves to the root.
        m_store->folderMap().Update_TSync_Folder_IdPath_Map_MovedFolder(QStringLiteral("b"), QStringLiteral("0"),
                                                            QStringLiteral("B"), kU1, kG1);
        // The parent "0" has an empty path, so B's new path is ":/B". C was never named in the
        // call and still goes from ":/A/B/C" to ":/B/C" through the rewrite of the prefix.
        QCOMPARE(pathsOf(kU1, kG1), (QStringList{ ":/A", ":/B", ":/B/C", ":/X" }));
        // B moves under X with a new name.
        m_store->folderMap().Update_TSync_Folder_IdPath_Map_MovedFolder(QStringLiteral("b"), QStringLiteral("x"),
                                                            QStringLiteral("N"), kU1, kG1);
        QCOMPARE(pathsOf(kU1, kG1), (QStringList{ ":/A", ":/X", ":/X/N", ":/X/N/C" }));
        // An unknown parent changes nothing.
        m_store->folderMap().Update_TSync_Folder_IdPath_Map_MovedFolder(QStringLiteral("b"), QStringLiteral("nope"),
                                                            QStringLiteral("N"), kU1, kG1);
        // Without the parent's path no new path can be built, so nothing is rewritten. The call's
        // result is not looked at here, which leaves the table as the witness that a half-known
        // move did no harm.
        QCOMPARE(pathsOf(kU1, kG1), (QStringList{ ":/A", ":/X", ":/X/N", ":/X/N/C" }));
    }

    void prefixRewriteIsAllOrNothing()
    {
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("a"), QStringLiteral("/A"), kU1, kG1));
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("b"), QStringLiteral("/A/B"), kU1, kG1));
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("c"), QStringLiteral("/A/C"), kU1, kG1));
        // begin, select, first update succeed; the second update fails.
        SqlRunner::failStatementAfter(3);
        // The first row had already been changed when the second update failed. If it stayed
        // changed, a folder and its subfolders would be recorded under different parents, so the
        // call answers false and takes the first change back as well.
        QVERIFY(!m_store->folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(QStringLiteral("/A"), QStringLiteral("/Z"), kU1, kG1));
        SqlRunner::failStatementAfter(-1);
        // Proof of the undo: all three rows read as before, including the one whose update had
        // succeeded.
        QCOMPARE(pathsOf(kU1, kG1), (QStringList{ ":/A", ":/A/B", ":/A/C" }));

        // Inside the caller's transaction the rewrite is part of it.
        {
            // With a transaction already open, the rewrite and the re-key must join it and not
            // commit on their own. Both succeed here and are then thrown away by the outer
            // rollback; an inner commit would leave ":/Z" in the table after it.
            SqlTransaction outer(*m_runner);
            QVERIFY(outer.isActive());
            QVERIFY(m_store->folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(QStringLiteral("/A"), QStringLiteral("/Z"), kU1, kG1));
            QVERIFY(m_store->Rekey_TempFolderId(QStringLiteral("b2"), QStringLiteral("b"), kU1, kG1));
            QVERIFY(outer.rollback());
        }
        QCOMPARE(pathsOf(kU1, kG1), (QStringList{ ":/A", ":/A/B", ":/A/C" }));
        {
            SqlTransaction outer(*m_runner);
            QVERIFY(m_store->folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(QStringLiteral("/A"), QStringLiteral("/Z"), kU1, kG1));
            QVERIFY(outer.commit());
        }
        // The same call is kept when the outer transaction commits, so joining does not simply
        // lose the work.
        QCOMPARE(pathsOf(kU1, kG1), (QStringList{ ":/Z", ":/Z/B", ":/Z/C" }));
    }

    void storedFormsLookupsAndLocalPaths()
    {
        // Three spellings of one path are written under one id. The stored form has a single
        // leading ":" and single slashes, so "/A/B", ":/A/B" and "::/A//B" end as the one row
        // ":/A/B". Lookups by path compare with this form, so a second spelling in the table would
        // make a folder impossible to find.
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("ab"), QStringLiteral("/A/B"), kU1, kG1));
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("ab"), QStringLiteral(":/A/B"), kU1, kG1));
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("ab"), QStringLiteral("::/A//B"), kU1, kG1));
        QCOMPARE(pathsOf(kU1, kG1), QStringList{ ":/A/B" });

        QString id = QStringLiteral("unchanged");
        QVERIFY(m_store->folderMap().Select_TSync_Folder_IdPath_Map_folder_id_By_path(id, QStringLiteral(":/A/B"), kU1, kG1));
        QCOMPARE(id, QStringLiteral("ab"));
        id = QStringLiteral("unchanged");
        // A path without a record answers false and leaves the caller's variable alone. ":/A" is
        // such a path even though ":/A/B" exists, because a parent is not derived from its child.
        QVERIFY(!m_store->folderMap().Select_TSync_Folder_IdPath_Map_folder_id_By_path(id, QStringLiteral(":/A"), kU1, kG1));
        QCOMPARE(id, QStringLiteral("unchanged"));

        // The root answers without the table, even when every statement fails.
        SqlRunner::failStatementAfter(0);
        QVERIFY(m_store->folderMap().Select_TSync_Folder_IdPath_Map_folder_id_By_path(id, QStringLiteral(":"), kU1, kG1));
        QCOMPARE(id, QStringLiteral("0"));
        QString path = QStringLiteral("x");
        QVERIFY(m_store->folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(path, QStringLiteral("0"), kU1, kG1));
        QVERIFY(path.isEmpty());
        // The root lookups ran no statement, so the failure armed for them has not been used up.
        // It must be switched off by hand here, or it would hit the next real query.
        SqlRunner::failStatementAfter(-1);

        const QString root = m_store->SyncRoot();
        QString local;
        QVERIFY(m_store->folderMap().Get_Folder_LocalPath(local, QStringLiteral("0"), kU1, kG1));
        // The root's local path ends in a slash while that of any other folder tried here does
        // not. Code that appends a name has to allow for both; the file lookup does, giving
        // root/f.txt for the root and root/A/B/f.txt below it, without a doubled slash.
        QCOMPARE(local, root + QStringLiteral("/"));
        QVERIFY(m_store->folderMap().Get_Folder_LocalPath(local, QStringLiteral("ab"), kU1, kG1));
        QCOMPARE(local, root + QStringLiteral("/A/B"));
        QVERIFY(m_store->folderMap().Get_File_LocalPath(local, QStringLiteral("0"), QStringLiteral("f.txt"), kU1, kG1));
        QCOMPARE(local, root + QStringLiteral("/f.txt"));
        QVERIFY(m_store->folderMap().Get_File_LocalPath(local, QStringLiteral("ab"), QStringLiteral("f.txt"), kU1, kG1));
        QCOMPARE(local, root + QStringLiteral("/A/B/f.txt"));
        local = QStringLiteral("kept");
        // An unknown folder answers false and keeps the old value in the output, so a caller that
        // ignores the result would go on with the path of some earlier folder.
        QVERIFY(!m_store->folderMap().Get_Folder_LocalPath(local, QStringLiteral("nope"), kU1, kG1));
        QCOMPARE(local, QStringLiteral("kept"));

        // The same folder from an absolute and from a relative path.
        m_store->folders().EnsureSyncDir(root + QStringLiteral("/A/B"));
        QVERIFY(QFileInfo(root + QStringLiteral("/A/B")).isDir());
        // A path that does not begin with the sync root is taken as relative to it, although it
        // starts with a slash. "/A/C/D" is therefore made below the cloud folder and not at the
        // top of the disk, and missing parents are made along the way.
        m_store->folders().EnsureSyncDir(QStringLiteral("/A/C/D"));
        QVERIFY(QFileInfo(root + QStringLiteral("/A/C/D")).isDir());

        // Names from the service never lead outside the sync root.
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("up"), QStringLiteral("/A/../../x"), kU1, kG1));
        // The map accepts such a path; the refusal comes when it is turned into a local one.
        // "/A/../../x" goes down one level and up two, which ends beside the cloud folder.
        QVERIFY(!m_store->folderMap().Get_Folder_LocalPath(local, QStringLiteral("up"), kU1, kG1));
        QVERIFY(!m_store->folderMap().Get_File_LocalPath(local, QStringLiteral("up"), QStringLiteral("f"), kU1, kG1));
        QVERIFY(!m_store->folderMap().Get_File_LocalPath(local, QStringLiteral("ab"), QStringLiteral(".."), kU1, kG1));
        // From A/B this name would lead back to the sync root itself and so stay inside it, yet it
        // is refused. A file name with a parent step in it is turned down as such, whatever the
        // place it would end at.
        QVERIFY(!m_store->folderMap().Get_File_LocalPath(local, QStringLiteral("ab"), QStringLiteral("../../f"), kU1, kG1));
        m_store->folders().EnsureSyncDir(QStringLiteral("/../escaped"));
        m_store->folders().EnsureSyncDir(root + QStringLiteral("Sibling"));
        // The two folders that must not appear test different things. The first climbs out with
        // "..", the second shares the root's text: "cloudSibling" begins with "cloud" without
        // lying below it, so comparing the beginning of the string alone would let it through.
        QVERIFY(!QFileInfo::exists(m_tmp.path() + QStringLiteral("/escaped")));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("Sibling")));

        // Paths read out of the map and written back stay findable.
        QMap<QString, QString> loaded;
        QVERIFY(m_store->folderMap().Load_TSync_Folder_IdPath_Map(loaded, kU1, kG1));
        // The loaded map holds paths without the ":" although the table has it. Writing such a
        // value back must restore the ":", otherwise the lookup by ":/A/B" below would not find
        // the folder again.
        QCOMPARE(loaded.value(QStringLiteral("ab")), QStringLiteral("/A/B"));
        QVERIFY(m_store->folderMap().Delete_TSync_Folder_IdPath_Map_By_folder_id(QStringLiteral("ab"), kU1, kG1));
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map_List({ { QStringLiteral("ab"), loaded.value("ab") } }, kU1,
                                                              kG1));
        QVERIFY(m_store->folderMap().Select_TSync_Folder_IdPath_Map_folder_id_By_path(id, QStringLiteral(":/A/B"), kU1, kG1));
        QCOMPARE(id, QStringLiteral("ab"));
    }

    // ---- records -------------------------------------------------------------------------

    void wholeRowWritesKeepRowIdAndValues()
    {
        SyncFile_Info f = fileRow(QStringLiteral("f1"), QStringLiteral("it's 100% %1_x.txt"), QStringLiteral("0"));
        f.c_edit = 1;
        // The sizes need 64 bits all the way. The LL makes the multiplication itself 64-bit; in
        // plain int it would overflow before the assignment. Cut to 32 bits, 5 GiB + 7 would come
        // back as 1 GiB + 7.
        f.c_file_size = 5LL * 1024 * 1024 * 1024 + 7; // above 4 GiB
        f.s_file_size = 6LL * 1024 * 1024 * 1024;
        QVERIFY(m_store->files().Replace_TSyncFiles(f, kU1, kG1));
        // The row id is kept to compare after the second write. A replace done as delete and
        // insert would normally give the record a new id; writing the row in place keeps it, and
        // keeps the count at one.
        const int id = intOf(QStringLiteral("SELECT id FROM TSyncFiles WHERE file_id = 'f1'"), {});
        f.c_name = QStringLiteral("second");
        f.c_edit_down = 11;
        QVERIFY(m_store->files().Replace_TSyncFiles(f, kU1, kG1));
        QCOMPARE(rowsOf(QStringLiteral("TSyncFiles"), kU1, kG1), 1);
        QCOMPARE(intOf(QStringLiteral("SELECT id FROM TSyncFiles WHERE file_id = 'f1'"), {}), id);
        // The record passed in holds c_edit 1, yet the column reads 2: a whole-row write does not
        // carry this field over. The pending-edit mark has to be set through the calls made for
        // it, such as Update_TSyncFiles_LocalEdit or Update_TSyncFiles_c_edit_c_sn.
        QCOMPARE(intOf(QStringLiteral("SELECT c_edit FROM TSyncFiles WHERE file_id = 'f1'"), {}), 2);
        QCOMPARE(textOf(QStringLiteral("SELECT c_name FROM TSyncFiles WHERE file_id = 'f1'"), {}),
                 QStringLiteral("second"));

        QMap<QString, SyncFile_IdRow> check;
        QVERIFY(m_store->files().Load_TSyncFiles_ForCheck(check, kU1, kG1));
        QCOMPARE(check.value(QStringLiteral("f1")).s_file_size, f.s_file_size);

        // Names with quotes, "%" and "%1" are stored and found unchanged.
        const QString odd = QStringLiteral("it's 100% %1_x.txt");
        QVERIFY(m_store->files().Update_TSyncFiles_c_name_c_sn(odd, 3, QStringLiteral("f1"), kU1, kG1));
        QString found;
        QVERIFY(m_store->files().Select_TSyncFiles_file_id_By_c_name_c_pid(found, QStringLiteral("0"), odd, kU1, kG1));
        QCOMPARE(found, QStringLiteral("f1"));
        // "it_s" differs from the stored name by one character, just where a pattern match would
        // accept "_" for the quote. Not finding it shows that names are compared as equal text.
        QVERIFY(!m_store->files().Select_TSyncFiles_file_id_By_c_name_c_pid(found, QStringLiteral("0"),
                                                                    QStringLiteral("it_s 100% %1_x.txt"), kU1, kG1));

        int c_edit = 5;
        QVERIFY(!m_store->files().Select_TSyncFiles_c_edit_By_file_id(c_edit, kU1, QStringLiteral("missing"), kG1));
        // Unlike the lookups that leave their output alone, this one sets it to -1 for a missing
        // record. The 5 put in beforehand tells the two behaviours apart.
        QCOMPARE(c_edit, -1);

        // A new folder id adds a row.
        QVERIFY(m_store->folders().Replace_TSyncFolders(folderRow(QStringLiteral("d1"), QStringLiteral("D"), "0"), kU1, kG1));
        QVERIFY(m_store->folders().Replace_TSyncFolders(folderRow(QStringLiteral("d2"), QStringLiteral("D2"), "0"), kU1, kG1));
        QCOMPARE(rowsOf(QStringLiteral("TSyncFolders"), kU1, kG1), 2);
        SyncFolder_Info read;
        QVERIFY(m_store->folders().Select_TSyncFolders_Row(read, QStringLiteral("d2"), kU1, kG1));
        QCOMPARE(read.c_name, QStringLiteral("D2"));
        SyncFolder_Info root;
        // No row for folder "0" was written, and the call still answers with both states 1. The
        // root is supplied by the store, so callers can treat it as an existing folder without a
        // record in the table.
        QVERIFY(m_store->folders().Select_TSyncFolders_Row(root, QStringLiteral("0"), kU1, kG1));
        QCOMPARE(root.c_status, 1);
        QCOMPARE(root.s_status, 1);
    }

    void editedMd5LeavesOutPendingAndTemporary()
    {
        SyncFile_Info a = fileRow(QStringLiteral("100"), QStringLiteral("a"), QStringLiteral("0"));
        a.c_md5 = QStringLiteral("ca");
        a.s_md5 = QStringLiteral("sa");
        QVERIFY(m_store->files().Replace_TSyncFiles(a, kU1, kG1));
        QVERIFY(m_store->files().Replace_TSyncFiles(fileRow(QStringLiteral("101"), QStringLiteral("b"), "0"), kU1, kG1));
        // Marks file 101 as edited and not yet uploaded, with 1 as c_edit. Its checksums are then
        // left out of the result, since they may no longer describe the content on disk.
        QVERIFY(m_store->files().Update_TSyncFiles_LocalEdit(1, 10, 10, 4, 0, QStringLiteral("101"), kU1, kG1));
        QVERIFY(m_store->files().Replace_TSyncFiles(fileRow(QStringLiteral("client_temp_FileId_123456789"),
                                                    QStringLiteral("c"), "0"),
                                            kU1, kG1));
        // "_" is no wildcard: an id that only resembles the prefix is kept.
        QVERIFY(m_store->files().Replace_TSyncFiles(fileRow(QStringLiteral("clientXtempXFileId9"), QStringLiteral("d"), "0"),
                                            kU1, kG1));
        QMap<QString, QPair<QString, QString>> md5;
        QVERIFY(m_store->files().Load_TSyncFiles_EditedMd5(md5, kU1, kG1));
        QCOMPARE(md5.keys(), (QStringList{ "100", "clientXtempXFileId9" }));
        QCOMPARE(md5.value("100"), qMakePair(QStringLiteral("ca"), QStringLiteral("sa")));
    }

    void tempIdRekeyedInEveryTable()
    {
        // The temporary id is put in each place the re-key has to reach: as a folder's own id, as
        // the parent of a subfolder and of a file, in the path map, and in the folder states of
        // both scopes. A place added to the schema later needs a row here as well.
        const QString temp = QStringLiteral("client_temp_DirId_123456789");
        const QString other = QStringLiteral("client_temp_DirId_987654321");
        QVERIFY(m_store->folders().Replace_TSyncFolders(folderRow(temp, QStringLiteral("N"), "0"), kU1, kG1));
        QVERIFY(m_store->folders().Replace_TSyncFolders(folderRow(other, QStringLiteral("O"), "0"), kU1, kG1));
        QVERIFY(m_store->folders().Replace_TSyncFolders(folderRow(QStringLiteral("sub"), QStringLiteral("S"), temp), kU1, kG1));
        QVERIFY(m_store->files().Replace_TSyncFiles(fileRow(QStringLiteral("f"), QStringLiteral("f"), temp), kU1, kG1));
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map(temp, QStringLiteral("/N"), kU1, kG1));
        QVERIFY(m_store->states().Replace_TPersonalSyncFolderState(temp, 1, 2, kU1, kG1));
        QVERIFY(m_store->states().Replace_TPersonalSyncFolderState(temp, 2, 2, kU1, kG1));
        // The same temporary id for another user is not touched.
        QVERIFY(m_store->folders().Replace_TSyncFolders(folderRow(temp, QStringLiteral("N"), "0"), kU2, kG1));

        // The new id comes first and the old one second. Both are strings, so a swapped call would
        // compile and, finding no rows with the new id, would succeed without doing anything.
        QVERIFY(m_store->Rekey_TempFolderId(QStringLiteral("5001"), temp, kU1, kG1));
        const QVariantList b{ kU1, kG1, temp };
        // The column name is filled in by text, since it differs between the tables; the three
        // values are bound from the shared list. The five counts must be 0, as one reference left
        // behind would point at a folder that no longer exists.
        const QString where = QStringLiteral(" WHERE user_number = ? AND group_number = ? AND %1 = ?");
        QCOMPARE(intOf(QStringLiteral("SELECT count(*) FROM TSyncFolders") + where.arg("folder_id"), b), 0);
        QCOMPARE(intOf(QStringLiteral("SELECT count(*) FROM TSyncFolders") + where.arg("c_pid"), b), 0);
        QCOMPARE(intOf(QStringLiteral("SELECT count(*) FROM TSyncFiles") + where.arg("c_pid"), b), 0);
        QCOMPARE(intOf(QStringLiteral("SELECT count(*) FROM TSync_Folder_IdPath_Map") + where.arg("folder_id"), b), 0);
        QCOMPARE(intOf(QStringLiteral("SELECT count(*) FROM TPersonalSyncFolderState") + where.arg("folder_Id"), b),
                 0);
        QString c_pid;
        QVERIFY(m_store->files().Select_TSyncFiles_c_pid_By_file_id(c_pid, QStringLiteral("f"), kU1, kG1));
        QCOMPARE(c_pid, QStringLiteral("5001"));
        QCOMPARE(m_store->folders().Select_TSyncFolders_folder_id_By_c_pid(QStringLiteral("5001"), kU1, kG1),
                 QStringList{ "sub" });
        QString id;
        QVERIFY(m_store->folderMap().Select_TSync_Folder_IdPath_Map_folder_id_By_path(id, QStringLiteral(":/N"), kU1, kG1));
        QCOMPARE(id, QStringLiteral("5001"));
        // The stored visible is 2 and the answer is 3, because the lookup adds one to keep 0 free
        // for "no row". The state was thus moved to the new id with its value intact.
        QCOMPARE(m_store->states().Select_TPersonalSyncFolderState_visible(QStringLiteral("5001"), 2, kU1, kG1, false), 3u);
        QCOMPARE(rowsOf(QStringLiteral("TSyncFolders"), kU2, kG1), 1);

        // A second re-key with the old id changes nothing and succeeds.
        QVERIFY(m_store->Rekey_TempFolderId(QStringLiteral("5002"), temp, kU1, kG1));
        QVERIFY(m_store->folderMap().Select_TSync_Folder_IdPath_Map_folder_id_By_path(id, QStringLiteral(":/N"), kU1, kG1));
        // No row held the old id any more, so the second re-key matched nothing. That counts as
        // success, which lets a repeated request pass, and the folder keeps 5001 rather than
        // taking 5002.
        QCOMPARE(id, QStringLiteral("5001"));

        // A failure half-way leaves every table as it was.
        SqlRunner::failStatementAfter(3); // savepoint, three updates; the fourth fails
        QVERIFY(!m_store->Rekey_TempFolderId(QStringLiteral("6001"), other, kU1, kG1));
        SqlRunner::failStatementAfter(-1);
        SyncFolder_Info row;
        // The folder can still be found by its temporary id after the failed call, so updates that
        // had already run were undone together with the failed one. Otherwise some tables would
        // know the folder by its new number and others by the old.
        QVERIFY(m_store->folders().Select_TSyncFolders_Row(row, other, kU1, kG1));

        // A new file's temporary id takes the service's number and view.
        const QString tempFile = QStringLiteral("client_temp_FileId_111222333");
        QVERIFY(m_store->files().Replace_TSyncFiles(fileRow(tempFile, QStringLiteral("n.txt"), "5001"), kU1, kG1));
        QVERIFY(m_store->files().Update_TSyncFiles_UploadedNewFile(QStringLiteral("7001"), 3, 1, 3, 2, QStringLiteral("n.txt"),
                                                           QStringLiteral("5001"), QStringLiteral("cm"),
                                                           QStringLiteral("sm"), tempFile, kU1, kG1));
        // The record is changed in place: the temporary id no longer finds it, and 7001 does. The
        // last checksum argument ends in s_md5, so swapping the two checksums in the call would
        // show in the next check.
        QVERIFY(!m_store->files().Select_TSyncFiles_c_pid_By_file_id(c_pid, tempFile, kU1, kG1));
        QCOMPARE(textOf(QStringLiteral("SELECT s_md5 FROM TSyncFiles WHERE file_id = '7001'"), {}),
                 QStringLiteral("sm"));
    }

    void twoUsersTwoGroupsNeverSeeEachOther()
    {
        struct Space
        {
            QString user;
            int group;
        };
        // Three spaces that differ from the first in one part of the key at a time: another group,
        // then another user. The same ids "f" and "d" are used in each, so only user and group
        // keep the rows apart, while the tags 1 to 3 tell whose value came back.
        const QList<Space> spaces = { { kU1, kG1 }, { kU1, kG2 }, { kU2, kG1 } };
        int n = 0;
        for (const Space& s : spaces) {
            ++n;
            const QString tag = QString::number(n);
            QVERIFY(m_store->files().Replace_TSyncFiles(fileRow("f", "name" + tag, "0", n), s.user, s.group));
            QVERIFY(m_store->folders().Replace_TSyncFolders(folderRow("d", "dir" + tag, "0", n), s.user, s.group));
            QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map("d", "/dir" + tag, s.user, s.group));
            QVERIFY(m_store->states().Replace_TPersonalSyncFolderState("d", 1, n % 2, s.user, s.group));
            QVERIFY(m_store->staging().Replace_TSync_Temp_FileName_StoC("f", "0", "/", s.user, s.group, "x", "temp" + tag));
            QVERIFY(m_store->Replace_TZelInit(n, s.user, s.group));
            QVERIFY(m_store->serials().Load_SyncGroupsSN(s.user, s.group));
        }
        n = 0;
        for (const Space& s : spaces) {
            ++n;
            const QString tag = QString::number(n);
            QString value;
            QVERIFY(m_store->files().Select_TSyncFiles_file_id_By_c_name_c_pid(value, "0", "name" + tag, s.user, s.group));
            QString path;
            QVERIFY(m_store->folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(path, "d", s.user, s.group));
            QCOMPARE(path, "/dir" + tag);
            // What was stored is n % 2, so 1, 0 and 1 for the three spaces. The lookup gives one
            // more than the stored value, hence 2, 1 and 2.
            QCOMPARE(m_store->states().Select_TPersonalSyncFolderState_visible("d", 1, s.user, s.group, false),
                     unsigned(n % 2 + 1));
            QVERIFY(m_store->staging().Select_TSync_Temp_FileName_StoC_temp_name_By_file_id(value, "f", s.user, s.group));
            QCOMPARE(value, "temp" + tag);
            // Only one row of each per space: no duplicate from another space.
            QCOMPARE(rowsOf("TSyncFiles", s.user, s.group), 1);
            QCOMPARE(rowsOf("SyncGroupsSN", s.user, s.group), 1);
            QCOMPARE(rowsOf("TZelInit", s.user, s.group), 1);
            // Names of the other spaces are not found here.
            const QString foreign = QStringLiteral("name%1").arg(n % 3 + 1);
            // The foreign tag is that of the next space in the ring: space 1 looks for name2,
            // space 2 for name3 and space 3 for name1. The names do exist in the table, so finding
            // nothing is due to the space and not to the name.
            QVERIFY(!m_store->files().Select_TSyncFiles_file_id_By_c_name_c_pid(value, "0", foreign, s.user, s.group));
        }
        // Clearing one space keeps the others.
        QVERIFY(m_store->files().Delete_TSyncFiles_All(kU1, kG1));
        QVERIFY(m_store->folders().Delete_TSyncFolders_All(kU1, kG1));
        QCOMPARE(rowsOf("TSyncFiles", kU1, kG1), 0);
        QCOMPARE(rowsOf("TSyncFiles", kU1, kG2), 1);
        QCOMPARE(rowsOf("TSyncFolders", kU2, kG1), 1);
        // Deleting by id is bound to the space too. File "f" exists for kU1 in the second group
        // under the same id, and its row must outlive the delete made for kU2.
        QVERIFY(m_store->files().Delete_TSyncFiles_By_file_id("f", kU2, kG1));
        QCOMPARE(rowsOf("TSyncFiles", kU1, kG2), 1);
    }

    // ---- staging tables -----------------------------------------------------------------

    void stagingRowsAndTemporaryNames()
    {
        StoC_FileListRow r;
        r.type = QStringLiteral("file");
        r.name = QStringLiteral("first");
        r.number = QStringLiteral("900");
        r.parent_number = QStringLiteral("0");
        r.file_size = 5LL << 32;
        QVERIFY(m_store->staging().Replace_TSyncfile_tempStoC(r));
        r.name = QStringLiteral("second");
        // The number is the key of a staged row: the same 900 with another name replaces the first
        // row instead of adding one. Rows arriving again for an item therefore do not pile up.
        QVERIFY(m_store->staging().Replace_TSyncfile_tempStoC(r));
        // The row was given no user or group by this test, yet it counts in the space of kU1 and
        // kG1, the identity set in newStore.
        QCOMPARE(rowsOf("TSyncfile_tempStoC", kU1, kG1), 1);
        QCOMPARE(textOf("SELECT name FROM TSyncfile_tempStoC", {}), QStringLiteral("second"));
        QVERIFY(m_store->staging().Delete_TSyncfile_tempStoC_By_f_id("900", kU1, kG1));
        QCOMPARE(rowsOf("TSyncfile_tempStoC", kU1, kG1), 0);

        QVERIFY(m_store->staging().Replace_TSync_Temp_FileName_StoC("f", "0", "/", kU1, kG1, "a.txt", "a_temp1.txt"));
        QVERIFY(m_store->staging().Replace_TSync_Temp_FileName_StoC("f", "0", "/", kU1, kG1, "a.txt", "a_temp2.txt"));
        QCOMPARE(rowsOf("TSync_Temp_FileName_StoC", kU1, kG1), 1);
        QString temp;
        QVERIFY(m_store->staging().Select_TSync_Temp_FileName_StoC_temp_name_By_file_id(temp, "f", kU1, kG1));
        // A file has one temporary name at a time, the latest. Had the first row stayed, a reader
        // might pick up a_temp1.txt, a name no longer meant for this file.
        QCOMPARE(temp, QStringLiteral("a_temp2.txt"));
        temp = QStringLiteral("stale");
        QVERIFY(!m_store->staging().Select_TSync_Temp_FileName_StoC_temp_name_By_file_id(temp, "never", kU1, kG1));
        // Here a miss empties the output, so the stale text is gone. This differs from the path
        // and parent lookups, which keep what the caller had.
        QVERIFY(temp.isEmpty());
    }

    void uploadRowsAfterServerRename()
    {
        // Written by raw SQL so that the test can choose the s_pid and c_edit of a staged upload;
        // the placeholders are user, file id, group, s_pid and c_edit in that order. A c_edit of 1
        // marks a changed content still to be sent, 2 marks none.
        const QString insert = QStringLiteral(
            "INSERT INTO TSync_file_tempForClient_CtoS (user_number, file_id, group_number, c_name, c_pid, c_status, "
            "c_version, s_name, s_pid, s_status, s_version, file_size, c_edit, level, c_sn, state) VALUES "
            "(?, ?, ?, 'n', 'p', 1, 1, 'sn', ?, 1, 1, 1, ?, 1, 1, 1)");
        QVERIFY(m_runner->ExecSql(insert, { kU1, "edited", kG1, "p", 1 }));
        QVERIFY(m_runner->ExecSql(insert, { kU1, "clean", kG1, "p", 2 }));
        QVERIFY(m_runner->ExecSql(insert, { kU1, "client_temp_FileId_123123123", kG1, "p", 2 }));
        QVERIFY(m_runner->ExecSql(insert, { kU1, "other", kG1, "p", 2 }));

        QVERIFY(m_store->staging().Delete_TSync_file_tempForClient_CtoS_Unless_Edited("edited", kU1, kG1));
        QVERIFY(m_store->staging().Delete_TSync_file_tempForClient_CtoS_Unless_Edited("clean", kU1, kG1));
        QCOMPARE(intOf("SELECT count(*) FROM TSync_file_tempForClient_CtoS WHERE file_id = 'clean'", {}), 0);
        // The edited file's row stays because its content still has to go up, but its s_name and
        // s_pid are emptied. The single "|" also shows that they are empty strings: joining a NULL
        // would have made the whole result NULL.
        QCOMPARE(textOf("SELECT s_name || '|' || s_pid FROM TSync_file_tempForClient_CtoS WHERE file_id = 'edited'",
                        {}),
                 QStringLiteral("|"));

        // The rows of a folder's files go, new files with temporary ids stay.
        QVERIFY(m_store->staging().Delete_TSync_file_tempForClient_CtoS_By_s_pid("p", kU1, kG1));
        const QStringList left
            = StoreQueries::columnOf(*m_runner, "SELECT file_id FROM TSync_file_tempForClient_CtoS ORDER BY file_id");
        // The three rows end differently. "other" had s_pid "p" and is deleted. The temporary id
        // has the same s_pid and is spared for being a new file. "edited" is left because its
        // s_pid was emptied above and no longer matches.
        QCOMPARE(left, (QStringList{ "client_temp_FileId_123123123", "edited" }));

        QVERIFY(m_store->upload().Insert_TSyncUpFileFailRecord(kU1, kG1, 12, "/x/a.txt", "2026.12.17 06:00:00.000 Thu"));
        QVERIFY(m_store->upload().Insert_TSyncUpFileFailRecord(kU1, kG1, 12, "/x/a.txt", "2026.12.17 06:00:00.000 Thu"));
        // Failure records are a log and not a state: the same file with the same time, written
        // twice, gives two rows. Nothing here is keyed to replace the earlier one.
        QCOMPARE(rowsOf("TSyncUpFileFailRecord", kU1, kG1), 2);
    }

    // What the client-to-server pass reads back from both staging tables: an
    // item staged in two cycles comes once, as last staged, even when it
    // moved to another level in between; other users' rows stay out.
    void stagedRowsKeepTheLastStaging()
    {
        // The placeholders are user, folder id, group, c_name, c_pid, s_name, s_pid, s_status,
        // level and c_sn. The new folders carry empty server fields and an s_status of -1, while
        // folder 55 has a known server name and parent.
        const QString folder = QStringLiteral(
            "INSERT INTO TSync_folder_tempForClient_CtoS (user_number, folder_id, group_number, c_name, c_pid, "
            "c_status, s_name, s_pid, s_status, level, c_sn, state) VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?, 1)");
        QVERIFY(m_runner->ExecSql(folder, { kU1, "client_temp_DirId_A", kG1, "a-old", "client_temp_DirId_B", "", "",
                                            -1, 2, 11 }));
        QVERIFY(m_runner->ExecSql(folder, { kU1, "client_temp_DirId_B", kG1, "b", "0", "", "", -1, 1, 12 }));
        QVERIFY(m_runner->ExecSql(folder, { kU1, "55", kG1, "known", "0", "was", "40", 1, 1, 13 }));
        QVERIFY(m_runner->ExecSql(folder, { kU1, "client_temp_DirId_A", kG1, "a-new", "0", "", "", -1, 1, 14 }));
        QVERIFY(m_runner->ExecSql(folder, { kU2, "client_temp_DirId_C", kG1, "c", "0", "", "", -1, 1, 15 }));

        QList<CtoS_NewFolderRow> newFolders;
        QVERIFY(m_store->upload().Load_CtoS_NewFolders(newFolders, kU1, kG1));
        QStringList seen;
        for (const CtoS_NewFolderRow& r : newFolders)
            seen << QStringLiteral("%1 %2 %3 %4 %5").arg(r.folder_id, r.c_name, r.c_pid).arg(r.s_level).arg(r.c_sn);
        // Folder A was staged first below B at level 2 with c_sn 11, then at the root at level 1
        // with 14. Only the later row counts, so A comes at level 1 and after B. The older row
        // would have it created below B under its old name. Folder 55 is missing because it is not
        // new.
        QCOMPARE(seen, (QStringList{ "client_temp_DirId_B b 0 1 12", "client_temp_DirId_A a-new 0 1 14" }));

        QList<CtoS_FolderRow> changed;
        QVERIFY(m_store->upload().Load_CtoS_ChangedFolders(changed, kU1, kG1));
        // The other side of the split: the one folder with a service number is the one changed
        // folder. Between them the two loads cover each folder staged for kU1, and none turns up
        // in both.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                     .arg(changed[0].folder_id, changed[0].c_name, changed[0].s_name, changed[0].s_pid)
                     .arg(changed[0].s_status)
                     .arg(changed[0].s_level)
                     .arg(changed[0].c_sn),
                 QStringLiteral("55 known was 40 1 1 13"));

        const QString file = QStringLiteral(
            "INSERT INTO TSync_file_tempForClient_CtoS (user_number, file_id, group_number, c_name, c_pid, c_status, "
            "c_version, s_name, s_pid, s_status, s_version, file_size, c_edit, level, c_sn, state, "
            "c_last_modify_time) VALUES (?, ?, ?, ?, '0', 1, ?, ?, ?, ?, ?, ?, ?, 1, ?, 1, ?)");
        QVERIFY(m_runner->ExecSql(file, { kU1, "client_temp_FileId_1", kG1, "x-old", 0, "", "", -1, -1, 50, 2, 21,
                                          1000 }));
        QVERIFY(m_runner->ExecSql(file, { kU1, "client_temp_FileId_2", kG1, "y", 0, "", "", -1, -1, 20, 2, 22,
                                          1001 }));
        QVERIFY(m_runner->ExecSql(file, { kU1, "900", kG1, "k1", 3, "k0", "0", 1, 2, 30, 1, 23, 1002 }));
        QVERIFY(m_runner->ExecSql(file, { kU1, "client_temp_FileId_1", kG1, "x-new", 0, "", "", -1, -1, 10, 2, 24,
                                          1003 }));
        QVERIFY(m_runner->ExecSql(file, { kU1, "900", kG1, "k2", 4, "k0", "0", 1, 2, 31, 1, 25, 1004 }));
        QVERIFY(m_runner->ExecSql(file, { kU2, "client_temp_FileId_3", kG1, "z", 0, "", "", -1, -1, 1, 2, 26,
                                          1005 }));

        // Takes the base row by reference so that one description serves both new and edited
        // files. The fields it prints are those that differ between two stagings of a file, which
        // shows from which of them a result was taken.
        const auto describe = [](const CtoS_FileRow& r) {
            return QStringLiteral("%1 %2 v%3/%4 %5B e%6 sn%7 t%8")
                .arg(r.file_id, r.c_name)
                .arg(r.c_version)
                .arg(r.s_version)
                .arg(r.file_size)
                .arg(r.c_edit)
                .arg(r.c_sn)
                .arg(r.c_last_modify_time);
        };
        QVector<CtoS_NewFileRow> newFiles;
        QVERIFY(m_store->upload().Load_CtoS_NewFiles(newFiles, kU1, kG1));
        seen.clear();
        for (const CtoS_NewFileRow& r : newFiles)
            seen << describe(r);
        // File 1 was staged with 50 bytes and c_sn 21, then again with 10 bytes and 24, and comes
        // once with the later values. It stands before file 2 although 24 is above 22, so the list
        // is not in the order of the change numbers.
        QCOMPARE(seen, (QStringList{ "client_temp_FileId_1 x-new v0/-1 10B e2 sn24 t1003",
                                     "client_temp_FileId_2 y v0/-1 20B e2 sn22 t1001" }));

        QVector<CtoS_EditFileRow> edits;
        QVERIFY(m_store->upload().Load_CtoS_EditFiles(edits, kU1, kG1));
        seen.clear();
        for (const CtoS_EditFileRow& r : edits)
            seen << describe(r) + QLatin1Char(' ') + r.s_name;
        // Edited files are treated differently from new ones: both stagings of file 900 come back,
        // in the order of their change numbers 23 and 25, each with its own name, version and
        // size. Code that reads this list must expect the same id more than once.
        QCOMPARE(seen, (QStringList{ "900 k1 v3/2 30B e1 sn23 t1002 k0", "900 k2 v4/2 31B e1 sn25 t1004 k0" }));
    }

    // ---- queue, folder states, init, recent update ---------------------------------------

    void folderStateRootRules_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("scope");
        QTest::addColumn<bool>("rootFlag");
        // The answer is the stored visible plus one, with 0 meaning that there is no row. A stored
        // 0 thus reads as 1 and a stored 2 as 3, and a caller can tell "not selected" from "never
        // decided".
        QTest::addColumn<uint>("visible");
        // Stored rows: root scope 3 visible 0; "d" scope 1 visible 2, scope 2 visible 0.
        QTest::newRow("root scope 1") << "0" << 1 << false << 3u;
        // For the root, scope 2 is looked up under scope 3, where 0 is stored, so the answer is 1.
        // Scope 1 of the root has no row at all and still answers 3.
        QTest::newRow("root scope 2 reads scope 3") << "0" << 2 << false << 1u;
        QTest::newRow("root with flag") << "0" << 2 << true << 3u;
        QTest::newRow("folder scope 1") << "d" << 1 << false << 3u;
        QTest::newRow("folder scope 2") << "d" << 2 << false << 1u;
        // The flag overrides the scope asked for: scope 2 of "d" holds 0 and would give 1, but
        // with the flag the 2 of scope 1 is read, giving 3.
        QTest::newRow("flag reads scope 1") << "d" << 2 << true << 3u;
        QTest::newRow("no row") << "none" << 1 << false << 0u;
    }
    void folderStateRootRules()
    {
        QFETCH(QString, folder);
        QFETCH(int, scope);
        QFETCH(bool, rootFlag);
        QFETCH(uint, visible);
        QVERIFY(m_store->states().Replace_TPersonalSyncFolderState("0", 3, 0, kU1, kG1));
        QVERIFY(m_store->states().Replace_TPersonalSyncFolderState("d", 1, 2, kU1, kG1));
        QVERIFY(m_store->states().Replace_TPersonalSyncFolderState("d", 2, 0, kU1, kG1));
        QVERIFY(m_store->states().Replace_TPersonalSyncFolderState("d", 2, 0, kU1, kG1)); // kept as one row
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map("d", "/D", kU1, kG1));
        QCOMPARE(m_store->states().Select_TPersonalSyncFolderState_visible(folder, scope, kU1, kG1, rootFlag), visible);
        // The lookup by path takes no flag, so it can be compared where the flag is off. "none" is
        // left out because it has no path in the map to ask with. For the others, asking by path
        // must agree with asking by id, the root being ":".
        if (!rootFlag && folder != QLatin1String("none")) {
            const QString path = folder == QLatin1String("0") ? QStringLiteral(":") : QStringLiteral("/D");
            QCOMPARE(m_store->states().Select_TPersonalSyncFolderState_visible_By_Path(path, scope, kU1, kG1), visible);
        }
    }

    void syncedLookupAnswers()
    {
        bool synced = false;
        // The root's own entry: selected without the flag, not with it.
        QVERIFY(m_store->states().Select_TPersonalSyncFolderState_IsSynced(synced, "0", 1, kU1, kG1, false));
        QVERIFY(synced);
        QVERIFY(m_store->states().Select_TPersonalSyncFolderState_IsSynced(synced, "0", 1, kU1, kG1, true));
        QVERIFY(!synced);
        // No row: undecided, value unchanged.
        synced = true;
        // The result says whether the question could be decided, and the answer itself comes in
        // the parameter. It was set to true beforehand to show that an undecided call leaves it
        // alone; a caller must look at the result first.
        QVERIFY(!m_store->states().Select_TPersonalSyncFolderState_IsSynced(synced, "d", 1, kU1, kG1, false));
        QVERIFY(synced);
        QVERIFY(m_store->states().Replace_TPersonalSyncFolderState("d", 1, 0, kU1, kG1));
        QVERIFY(m_store->states().Select_TPersonalSyncFolderState_IsSynced(synced, "d", 1, kU1, kG1, false));
        QVERIFY(!synced);
        // Two rows for one folder and scope: undecided; visible reads the second.
        QVERIFY(m_runner->ExecSql("INSERT INTO TPersonalSyncFolderState (user_number, group_number, folder_Id, scope, "
                                  "visible) VALUES (?, ?, 'd', 1, 1)",
                                  { kU1, kG1 }));
        // Two rows that disagree, 0 and 1, give no answer instead of a guess. The second row had
        // to be inserted by raw SQL, because the store's own write keeps one row for a folder and
        // scope.
        QVERIFY(!m_store->states().Select_TPersonalSyncFolderState_IsSynced(synced, "d", 1, kU1, kG1, false));
        QCOMPARE(m_store->states().Select_TPersonalSyncFolderState_visible("d", 1, kU1, kG1, false), 2u);
        QVERIFY(m_store->states().Delete_TPersonalSyncFolderState_By_folder_Id("d", kU1, kG1));
        QCOMPARE(m_store->states().Select_TPersonalSyncFolderState_visible("d", 1, kU1, kG1, false), 0u);
    }

    // Records of finished queued downloads are held and written together:
    // when the batch is full, before the thread's next statement, when the
    // hold time is up, and one by one when the database refuses the batch.
    // Each record takes its queue row with it, never before it is written.
    void queuedDownloadRecordsWrittenTogether()
    {
        // A QVERIFY inside a lambda leaves the lambda and not the test. A failed insert still
        // marks the test as failed, but the lines after the call run on.
        const auto queue = [this](const QStringList& numbers) {
            for (const QString& n : numbers)
                QVERIFY(m_runner->ExecSql("INSERT INTO TDownFiles (user_number, group_number, downTask_number, number) "
                                          "VALUES (?, ?, 1, ?)",
                                          { kU1, kG1, n }));
        };
        const auto row = [](const QString& number) {
            SyncFile_Info r;
            r.file_id = number;
            r.c_name = r.s_name = QStringLiteral("f") + number;
            r.c_pid = r.s_pid = QStringLiteral("0");
            r.c_status = r.s_status = 1;
            r.c_version = r.s_version = 1;
            return r;
        };
        queue({ "1", "2", "3", "4", "5", "6", "7" });
        {
            // The hold time is far longer than the test and the batch holds three, so in this
            // block a write can come from a full batch, another statement or a call to WriteHeld,
            // but not from the clock.
            QueuedDownloadRecords records(*m_store, 3600000, 3);
            records.Add(row("1"), kU1, kG1);
            records.Add(row("2"), kU1, kG1);
            QCOMPARE(records.Held(), 2);
            records.Add(row("3"), kU1, kG1); // full
            QCOMPARE(records.Held(), 0);
            QCOMPARE(rowsOf("TSyncFiles", kU1, kG1), 3);
            // Of seven queued rows three are gone, one for each record written. Record and queue
            // row have to change together: a queue row removed too early would lose the download
            // if the record then failed.
            QCOMPARE(rowsOf("TDownFiles", kU1, kG1), 4);

            records.Add(row("4"), kU1, kG1);
            // Asked before any count on purpose. Held runs no statement, while rowsOf does and
            // would cause the write itself, so with the two lines swapped this would read 0.
            QCOMPARE(records.Held(), 1);
            // The thread's next statement (this count) writes it first.
            QCOMPARE(rowsOf("TSyncFiles", kU1, kG1), 4);
            QCOMPARE(records.Held(), 0);

            // A batch refused by the database is written record by record.
            records.Add(row("5"), kU1, kG1);
            SqlRunner::failStatementAfter(1); // the batch's first record
            // The batch is not full with two records, so adding this one runs no statement and
            // leaves the armed failure for WriteHeld. There the start of the transaction passes
            // and the first record fails, after which records 5 and 6 are written singly.
            records.Add(row("6"), kU1, kG1);
            records.WriteHeld();
            SqlRunner::failStatementAfter(-1);
            QCOMPARE(rowsOf("TSyncFiles", kU1, kG1), 6);
            QCOMPARE(rowsOf("TDownFiles", kU1, kG1), 1);

            // One whose own write fails keeps its queue row.
            records.Add(row("7"), kU1, kG1);
            SqlRunner::failStatementAfter(1); // its record, after "begin"
            records.WriteHeld();
            SqlRunner::failStatementAfter(-1);
            // The count is a statement too and would first write anything still held. It stays at
            // 6, so record 7 was dropped after its failed write and was not tried again; the armed
            // failure was used up, and another try would have succeeded.
            QCOMPARE(rowsOf("TSyncFiles", kU1, kG1), 6);
            // The queue row is what remains of the failed record. It tells that the download has
            // not been recorded, so it must not go without its record.
            QCOMPARE(intOf("SELECT count(*) FROM TDownFiles WHERE number = '7'", {}), 1);
        }
        // Bounded in time: held no longer than the hold time.
        QVERIFY(m_runner->ExecSql("DELETE FROM TSyncFiles"));
        {
            QueuedDownloadRecords records(*m_store, 1, 100);
            records.Add(row("7"), kU1, kG1);
            // The batch of 100 is far from full and no statement is run here, so only the hold
            // time can cause the write. QTRY_COMPARE keeps the event loop running while it waits,
            // which a timer needs in order to fire.
            QTRY_COMPARE(records.Held(), 0);
        }
        QCOMPARE(rowsOf("TSyncFiles", kU1, kG1), 1);
        QCOMPARE(rowsOf("TDownFiles", kU1, kG1), 0);
        // The holder writes what it holds when it goes.
        queue({ "8" });
        {
            QueuedDownloadRecords records(*m_store, 3600000, 100);
            records.Add(row("8"), kU1, kG1);
        }
        // The count runs after the holder is gone and so cannot cause the write itself. Two rows,
        // 7 from the timed block and 8 from this one, show that the destructor wrote what was
        // left.
        QCOMPARE(rowsOf("TSyncFiles", kU1, kG1), 2);
    }

    void downloadQueueAndRecentUpdate()
    {
        QVERIFY(m_runner->ExecSql("INSERT INTO TDownFiles (user_number, group_number, downTask_number, name, number, "
                                  "parent_number, parent_path_number, hash, File_Ext, Bytes, Version) VALUES "
                                  "(?, ?, 1, 'a.txt', '77', '5', '/A', 'h', 'txt', ?, 4)",
                                  { kU1, kG1, 6LL << 32 }));
        bool found = false;
        QString name, parent, parentPath, hash, ext;
        qint64 bytes = 0;
        int version = 0;
        QVERIFY(m_store->queue().Select_TDownFiles_By_number(found, "77", kU1, kG1, name, parent, parentPath, hash, ext, bytes,
                                                     version));
        // Two answers are kept apart: the result says that the query ran, and found says whether
        // there was a row. For kU2 below, the call succeeds with found false, so a caller must
        // check both before using the other outputs.
        QVERIFY(found);
        QCOMPARE(bytes, 6LL << 32);
        QCOMPARE(parentPath, QStringLiteral("/A"));
        QVERIFY(m_store->queue().Select_TDownFiles_By_number(found, "77", kU2, kG1, name, parent, parentPath, hash, ext, bytes,
                                                     version));
        QVERIFY(!found);
        // Deleting a number that is not queued is a success, so finishing a download twice, or one
        // that was taken off the queue, is no error.
        QVERIFY(m_store->queue().Delete_TDownFiles_By_number("not-queued", kU1, kG1));
        QVERIFY(m_store->queue().Delete_TDownFiles_By_number("77", kU1, kG1));
        QCOMPARE(rowsOf("TDownFiles", kU1, kG1), 0);

        qint64 before = SqlRunner::statementCount();
        m_store->Save_RecentUpdate(1000, kU1, kG1);
        m_store->Save_RecentUpdate(1000, kU1, kG1);
        // The value last saved is remembered, and saving 1000 a second time runs no statement.
        QCOMPARE(SqlRunner::statementCount() - before, 1);
        // A failed write is tried again by the next save of the same value.
        SqlRunner::failStatementAfter(0);
        m_store->Save_RecentUpdate(2000, kU1, kG1);
        before = SqlRunner::statementCount();
        m_store->Save_RecentUpdate(2000, kU1, kG1);
        // The value may be remembered only once it is written. If the failed save of 2000 had
        // been, this second call would run nothing and the table would keep 1000; the count of one
        // shows the write being made again.
        QCOMPARE(SqlRunner::statementCount() - before, 1);
        QCOMPARE(rowsOf("TSync_Personal_RecentUpdate", kU1, kG1), 1);
        qint64 minutes = 0;
        // Read back through MyDatabase and not the store, so the value is known to be in the table
        // in the form the other reader expects, and not just in the store's memory.
        QVERIFY(MyDatabase::instance()->ReadRecentUpdateDay(minutes, kU1, kG1));
        QCOMPARE(minutes, 2000);
    }

    // What the offline-change check reads of a space: only that space's
    // rows, with the fields it compares; a read that fails answers false so
    // no comparison runs against a partial picture.
    void checkRecordsOfOneSpace()
    {
        SyncFile_Info f = fileRow(QStringLiteral("f1"), QStringLiteral("a.txt"), QStringLiteral("d1"));
        f.c_last_modify_time = 1600000000;
        QVERIFY(m_store->files().Replace_TSyncFiles(f, kU1, kG1));
        // The edit mark is set by its own call because the whole-row write before it does not
        // carry c_edit. The check needs it to tell a known pending edit from a new one.
        QVERIFY(m_store->files().Update_TSyncFiles_c_edit_c_sn(1, 7, QStringLiteral("f1"), kU1, kG1));
        QVERIFY(m_store->files().Replace_TSyncFiles(fileRow(QStringLiteral("f2"), QStringLiteral("b"), QStringLiteral("0")),
                                            kU1, kG1));
        QVERIFY(m_store->files().Replace_TSyncFiles(fileRow(QStringLiteral("g"), QStringLiteral("other"), QStringLiteral("0")),
                                            kU2, kG1));
        QVERIFY(m_store->folders().Replace_TSyncFolders(folderRow(QStringLiteral("d1"), QStringLiteral("D"), QStringLiteral("0")),
                                              kU1, kG1));
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("d1"), QStringLiteral("/D"), kU1, kG1));
        // This folder differs from the one being read by its group alone, while file "g" above
        // differs by its user. The loads must leave out both.
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("e"), QStringLiteral("/E"), kU1, kG2));

        QMap<QString, SyncFile_IdRow> files;
        QMap<QString, SyncFolder_IdRow> folders;
        QMap<QString, QString> paths;
        QVERIFY(m_store->files().Load_TSyncFiles_ForCheck(files, kU1, kG1));
        QVERIFY(m_store->folders().Load_TSyncFolders_ForCheck(folders, kU1, kG1));
        QVERIFY(m_store->folderMap().Load_TSync_Folder_IdPath_Map(paths, kU1, kG1));
        QCOMPARE(files.keys(), (QStringList{ "f1", "f2" }));
        // value returns a temporary. Binding it to a const reference keeps it alive to the end of
        // the function, so the reads below are valid.
        const SyncFile_IdRow& a = files.value(QStringLiteral("f1"));
        QCOMPARE(a.c_name, QStringLiteral("a.txt"));
        QCOMPARE(a.c_pid, QStringLiteral("d1"));
        QCOMPARE(a.c_edit, 1);
        QCOMPARE(a.c_last_modify_time, 1600000000);
        QCOMPARE(folders.keys(), QStringList{ "d1" });
        QCOMPARE(folders.value(QStringLiteral("d1")).c_name, QStringLiteral("D"));
        QCOMPARE(paths.value(QStringLiteral("d1")), QStringLiteral("/D"));
        QVERIFY(!paths.contains(QStringLiteral("e")));

        // Armed anew before each of the three loads, since one failed statement uses the injection
        // up. Each must answer false: an empty or partial map taken as complete would make the
        // check see known files as new or existing ones as deleted.
        SqlRunner::failStatementAfter(0);
        QVERIFY(!m_store->files().Load_TSyncFiles_ForCheck(files, kU1, kG1));
        SqlRunner::failStatementAfter(0);
        QVERIFY(!m_store->folders().Load_TSyncFolders_ForCheck(folders, kU1, kG1));
        SqlRunner::failStatementAfter(0);
        QVERIFY(!m_store->folderMap().Load_TSync_Folder_IdPath_Map(paths, kU1, kG1));
        SqlRunner::failStatementAfter(-1);
    }

    // A read that fails looks to the caller like a record that is not there: false with the output
    // kept, an empty string or list, or 0 for the folder state. Callers that need to tell the two
    // apart cannot do so from these answers.
    void failedReadsAnswerNotFound()
    {
        QVERIFY(m_store->files().Replace_TSyncFiles(fileRow("f", "a", "0"), kU1, kG1));
        QString value = QStringLiteral("kept");
        SqlRunner::failStatementAfter(0);
        QVERIFY(!m_store->files().Select_TSyncFiles_c_pid_By_file_id(value, "f", kU1, kG1));
        QCOMPARE(value, QStringLiteral("kept"));
        SqlRunner::failStatementAfter(0);
        QVERIFY(m_store->files().Select_TSyncFiles_file_id_By_c_name_c_pid_c_status("0", "a", 1, kU1, kG1).isEmpty());
        SqlRunner::failStatementAfter(0);
        QVERIFY(m_store->files().Select_TSyncFiles_file_id_By_c_pid("0", kU1, kG1).isEmpty());
        SqlRunner::failStatementAfter(0);
        QCOMPARE(m_store->states().Select_TPersonalSyncFolderState_visible("x", 1, kU1, kG1, false), 0u);
        SqlRunner::failStatementAfter(0);
        QVERIFY(!m_store->files().Update_TSyncFiles_c_edit_down(11, "f", kU1, kG1));
        // The injection is used up by now, so this read works and finds the record. The empty
        // answers above were therefore due to the failures and not to a missing row.
        QCOMPARE(m_store->files().Select_TSyncFiles_file_id_By_c_name_c_pid_c_status("0", "a", 1, kU1, kG1),
                 QStringLiteral("f"));
    }

    // ---- folder move on disk ------------------------------------------------------------

    void renameNeverReplacesTarget()
    {
        // Source and target both hold a file, under different names, so that a replaced target, a
        // merge of the two and a half-done move would each leave a different trace.
        const QString base = m_tmp.path() + QStringLiteral("/mv");
        QDir(base).removeRecursively();
        QVERIFY(QDir().mkpath(base + "/src/inner"));
        writeFile(base + "/src/inner/a.txt", "source");
        QVERIFY(QDir().mkpath(base + "/dst"));
        writeFile(base + "/dst/b.txt", "target");

        // Onto an existing folder: refused, neither folder touched.
        QVERIFY(!RenameDir_TwoAttempts(base + "/src", base + "/dst"));
        QVERIFY(QFile::exists(base + "/src/inner/a.txt"));
        QVERIFY(QFile::exists(base + "/dst/b.txt"));
        // Rules out a merge: the source's subfolder was not moved into the target. The two checks
        // before it rule out that either side lost its own file.
        QVERIFY(!QFile::exists(base + "/dst/inner"));
        // Onto an existing file: refused too.
        writeFile(base + "/file");
        QVERIFY(!RenameDir_TwoAttempts(base + "/src", base + "/file"));
        QVERIFY(QFileInfo(base + "/file").isFile());
        // Missing source, missing target parent.
        QVERIFY(!RenameDir_TwoAttempts(base + "/none", base + "/new"));
        // A missing parent of the target is not created; the move fails and the source stays in
        // place, as the check after it shows. Callers have to make the parent folder first.
        QVERIFY(!RenameDir_TwoAttempts(base + "/src", base + "/no/parent"));
        QVERIFY(QFile::exists(base + "/src/inner/a.txt"));
        // A free target.
        QVERIFY(RenameDir_TwoAttempts(base + "/src", base + "/moved"));
        QVERIFY(!QFile::exists(base + "/src"));
        QVERIFY(QFile::exists(base + "/moved/inner/a.txt"));
    }

    void renameAcrossFileSystems()
    {
        // /dev/shm is a file system of its own on most machines.
        const QStorageInfo here(m_tmp.path());
        const QStorageInfo shm(QStringLiteral("/dev/shm"));
        // The test makes sense only between two file systems. Where /dev/shm is missing, cannot be
        // written or is the same device as the temporary directory, it is skipped, since a plain
        // rename would then do and nothing new would be tested.
        if (!shm.isValid() || !QFileInfo(QStringLiteral("/dev/shm")).isWritable() || shm.device() == here.device())
            QSKIP("no second writable file system");
        QTemporaryDir other(QStringLiteral("/dev/shm/zelmv-XXXXXX"));
        QVERIFY(other.isValid());
        const QString src = m_tmp.path() + QStringLiteral("/xfs");
        QDir(src).removeRecursively();
        QVERIFY(QDir().mkpath(src + "/d"));
        writeFile(src + "/d/a.txt", QByteArray(70000, 'a'));
        QVERIFY(QDir().mkpath(other.path() + "/taken"));
        // The target is taken by an empty folder, and that is enough for a refusal. The source
        // must still be whole afterwards, so the target is judged before anything is removed.
        QVERIFY(!RenameDir_TwoAttempts(src, other.path() + "/taken"));
        QVERIFY(QFile::exists(src + "/d/a.txt"));
        // The system cannot rename a folder from one file system to another, so the content has to
        // be copied and the source removed. The checks after it cover both halves: the source is
        // gone, and the file in its subfolder has its full 70000 bytes.
        QVERIFY(RenameDir_TwoAttempts(src, other.path() + "/free"));
        QVERIFY(!QFile::exists(src));
        QCOMPARE(QFileInfo(other.path() + "/free/d/a.txt").size(), 70000);
    }
};

// Runs with a core application and no display. The event loop it provides is needed by the test of
// the hold time. The moc output is included after it because a class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestSyncPersonalStore)
#include "test_sync_personal_store.moc"
