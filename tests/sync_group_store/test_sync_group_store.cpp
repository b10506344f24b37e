// The group sync store on its own: one database file per group, its tables,
// serial numbers, folder choice, download queue, staging tables, folder
// id-path map and file and folder records; and the main database layer
// reading a group's folder choice from the same file. No engine, window or
// service.

#include "core/GlobalData.h"
#include "core/ZelConfig.h"
#include "platform/PlatformPaths.h"
#include "store/GroupDatabaseFile.h"
#include "store/MyDatabase.h"
#include "store/SqlRunner.h"
#include "store/SqlStore.h"
#include "store/SqlTransaction.h"
#include "sync/group/GroupSyncStore.h"
#include "sync/group/MySync_GroupThread.h"
#include "ui/main/EngineComposition.h"

#include "fixtures/StoreQueries.h"
#include "fixtures/SyncStoreFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>

#include <atomic>
#include <memory>

namespace {

// Each user and group number is kept as text and, for groups, also as an int. The text forms make
// up file names and connection keys, the ints go into table columns, so kGroupA and kGA must stay
// the same number. The key used throughout is user plus group: "1001" and "123" give "1001123".
const QString kU1 = QStringLiteral("1001");
const QString kU2 = QStringLiteral("2002");
const QString kGroupA = QStringLiteral("123");
const QString kGroupB = QStringLiteral("456");
const int kGA = 123;
const int kGB = 456;

// A global list, because a Qt message handler is a plain function pointer and cannot carry a test
// object or captured variables. The log test clears it just before it installs collectMessages.
QStringList g_messages;

void collectMessages(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_messages << text;
}

// Group rows start at version 1.
SyncFile_Info fileRow(const QString& id, const QString& name, const QString& pid, int c_sn = 1)
{
    // The last argument is the fixed version 1; c_sn stays a parameter because several tests need
    // a particular change number.
    return SyncStoreFixture::fileRow(id, name, pid, c_sn, 1);
}

using SyncStoreFixture::folderRow;

// Returns the nine permission bits, for example 0600, or -1 when the file cannot be examined. The
// -1 cannot equal a masked mode, so a missing file fails the comparison instead of passing as some
// odd mode.
int fileMode(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

} // namespace

// Qt Test runs the private slots: initTestCase() once, then init() and cleanup() around each test
// function and around each row of its data table. A row therefore starts with a newly created
// database for group 123 and cannot lean on what an earlier row stored. The helpers above the
// slots read through m_store's connection, whatever user or group they are asked about.
class TestSyncGroupStore : public QObject
{
    Q_OBJECT

private:
    // Declared ahead of m_store, so it is destroyed after it: the folder with the database files
    // is still there when the store goes.
    QTemporaryDir m_tmp;
    QString m_root;
    std::unique_ptr<GroupSyncStore> m_store; // user kU1, group kGA

    // A store on the group's file ("<group>.db" in the data folder) under
    // the connection name user + group, opened and with its tables.
    std::unique_ptr<GroupSyncStore> openGroup(const QString& group, const QString& user, bool fresh)
    {
        // The path comes from the data folder set in initTestCase(), so the tests do not touch a
        // real profile.
        const QString file = GroupDatabaseFile(group);
        // The result is ignored because the file often does not exist yet. With fresh false the
        // same call becomes a restart on existing data, which the reopening tests use.
        if (fresh)
            QFile::remove(file);
        // Qt keeps database connections in a process-wide registry by name. Two stores open at
        // once therefore need different names, and user plus group gives that: "1001123" beside
        // "1001456".
        auto s = std::make_unique<GroupSyncStore>(SqlStore::qtSqlite(file, user + group));
        // The identity is set before Open(). Calls that take no user or group, such as
        // NextClientSn() or the status batch of the folder records, work on this pair.
        s->SetOwnIdentity(user, group.toInt());
        s->SetSyncRoot(m_root + QStringLiteral("/") + user + group);
        if (!s->Open())
            return nullptr;
        return s;
    }

    const SqlRunner& run() const { return m_store->Runner(); }
    // Reads one integer. A statement that fails and one that returns no row both give -12345, a
    // value no test expects, so either case shows up as a failed comparison and is not mistaken
    // for a count of 0.
    int intOf(const QString& sql, const QVariantList& binds = QVariantList()) const
    {
        int value = -12345;
        int rows = 0;
        if (!run().QuerySqlInt(sql, value, rows, binds) || rows == 0)
            return -12345;
        return value;
    }
    QString textOf(const QString& sql, const QVariantList& binds = QVariantList()) const
    {
        return StoreQueries::textOf(run(), sql, binds);
    }
    // The table name is pasted into the text because SQL cannot bind an identifier; user and group
    // are bound. The count comes from group A's file even when another group is passed, and the
    // last test uses that to show that a row of group 456 did not land there.
    int rowsOf(const QString& table, const QString& user = kU1, int group = kGA) const
    {
        return intOf(QStringLiteral("SELECT count(*) FROM %1 WHERE user_number = ? AND group_number = ?").arg(table),
                     { user, group });
    }
    // Returns the paths as stored, with their leading colon. The sort order matters to the
    // callers, which compare whole lists: by character code "/" comes before capitals, capitals
    // before "_", and "_" before small letters, so ":/A/B/D" precedes ":/A/BB".
    QStringList pathsOf(const QString& user = kU1, int group = kGA) const
    {
        return StoreQueries::columnOf(run(),
                                          QStringLiteral("SELECT path FROM TSync_Folder_IdPath_Map WHERE user_number = ? "
                                                         "AND group_number = ? ORDER BY path"),
                                          { user, group });
    }

private slots:
    // Runs once, before any store is opened, because GroupDatabaseFile() builds its paths from the
    // data folder set here. The folder itself has to be made by hand: SQLite creates a missing
    // database file but not a missing directory.
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        PlatformPaths::setDocumentsFolder(m_tmp.path() + QStringLiteral("/Documents"));
        PlatformPaths::setDataFolder(m_tmp.path() + QStringLiteral("/data"));
        m_root = m_tmp.path() + QStringLiteral("/cloud");
        QVERIFY(QDir().mkpath(PlatformPaths::dataFolder()));
    }

    // The failure counter belongs to SqlRunner as a whole, not to one store. It is switched off
    // with -1 before the store opens, otherwise a count left by a test that stopped early would
    // break the creation of the tables.
    void init()
    {
        SqlRunner::failStatementAfter(-1);
        m_store = openGroup(kGroupA, kU1, true);
        QVERIFY(m_store);
    }

    // Also runs after a failed test, since a failed QVERIFY merely returns from the test function.
    // The store is dropped here, before the next init() deletes its database file.
    void cleanup()
    {
        SqlRunner::failStatementAfter(-1);
        m_store.reset();
    }

    // ---- file, connection and tables ------------------------------------------------

    void groupFileNamesAreDigitsOnly_data()
    {
        // The refused names show why the text itself is checked and not its conversion to a
        // number: "-5" converts to an int without trouble, and "../123" would lead out of the data
        // folder. An empty name would otherwise produce a file called ".db".
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("number") << QStringLiteral("123") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("letters") << QStringLiteral("12a") << false;
        QTest::newRow("parent folder") << QStringLiteral("../123") << false;
        QTest::newRow("absolute") << QStringLiteral("/tmp/123") << false;
        QTest::newRow("sign") << QStringLiteral("-5") << false;
        QTest::newRow("space") << QStringLiteral("12 3") << false;
    }
    void groupFileNamesAreDigitsOnly()
    {
        QFETCH(QString, group);
        QFETCH(bool, accepted);
        const QString file = GroupDatabaseFile(group);
        // A refused group is reported as an empty path, which callers have to test before they use
        // it.
        QCOMPARE(!file.isEmpty(), accepted);
        if (accepted)
            QCOMPARE(file, PlatformPaths::dataFolder() + QStringLiteral("/") + group + QStringLiteral(".db"));
        // The engine's context gets no store for a group number that is not one.
        ZelGroupsInfo info;
        info.m_strUserNum = kU1;
        info.m_strGroupNum = group;
        info.m_strKey = kU1 + group;
        // A decoy path: if the context took its file from this field, the comparison of
        // context.store->file() below would fail for the accepted group.
        info.m_strDbPath = m_tmp.path() + QStringLiteral("/elsewhere.db"); // never used as the file
        const EngineContext context = EngineComposition(MyDatabase::instance(), GlobalData::instance()).groupContext(info);
        // A refused number yields a null store in the context and not a store on some fallback
        // file, so the user of the context must check the pointer.
        QCOMPARE(bool(context.store), accepted);
        if (accepted) {
            QCOMPARE(context.store->file(), file);
            QCOMPARE(context.store->connectionName(), kU1 + group);
        }
    }

    void newFileGetsAllTablesPrivatelyAndUnkeyed()
    {
        const QString file = GroupDatabaseFile(kGroupA);
        // 0600 means that the owner may read and write and nobody else has access.
        QCOMPARE(fileMode(file), 0600);
        QCOMPARE(GroupStoreSchema::TableNames().size(), 15);
        for (const QString& t : GroupStoreSchema::TableNames())
            QVERIFY2(m_store->schema().Table_Exists(t), qPrintable(t));
        // Whole rows are written by position: the column order is the format.
        QStringList columns;
        QList<QVariantList> info;
        QVERIFY(run().QueryRows(QStringLiteral("PRAGMA table_info(TSyncFiles)"), info));
        for (const QVariantList& c : qAsConst(info))
            columns << c.value(1).toString();
        QCOMPARE(columns.join(QLatin1Char(',')),
                 QStringLiteral("id,user_number,file_id,group_number,c_name,c_pid,c_status,c_version,s_name,s_pid,"
                                "s_status,s_version,c_edit,s_file_size,c_level,c_sn,c_last_modify_time,c_edit_down"));
        // An ordinary SQLite file: no key was handed to the driver.
        m_store->Close();
        // A plain SQLite file begins with the text "SQLite format 3" followed by a zero byte. The
        // 15 characters are compared without that zero; in a file encrypted as a whole this text
        // would not be readable. The store is closed first so that the file is looked at with no
        // connection of this test on it.
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.read(15) == QByteArray("SQLite format 3"));
    }

    // Collects what Qt logs while a store is opened, written to, made to fail and read by the main
    // layer, then searches each message for the password. The forced failures are there to provoke
    // messages, as error paths are where a connection string or statement would most likely be
    // printed.
    void passwordNeverReachesTheLog()
    {
        m_store.reset();
        const QString secret = Db_Password();
        QVERIFY(!secret.isEmpty());
        g_messages.clear();
        QtMessageHandler previous = qInstallMessageHandler(collectMessages);
        // The results are stored and checked after the handler has been put back, because a
        // failing QVERIFY returns at once and would leave collectMessages installed for later
        // tests. The first two flags start with the opposite of the expected value, so a write
        // that did not happen cannot pass.
        bool firstWritten = false;
        bool failedWritten = true;
        bool loaded = false;
        {
            // The store lives in this inner block so that it is destroyed while messages are still
            // being collected; whatever is logged on closing is searched too.
            auto s = openGroup(kGroupB, kU1, true);
            firstWritten = s->files().Replace_TSyncFiles(
                fileRow(QStringLiteral("f"), QStringLiteral("a"), QStringLiteral("0")), kU1, kGB);
            // Zero lets no statement through before the failure, so the same write that has just
            // succeeded now fails.
            SqlRunner::failStatementAfter(0);
            failedWritten = s->files().Replace_TSyncFiles(
                fileRow(QStringLiteral("f"), QStringLiteral("a"), QStringLiteral("0")), kU1, kGB);
            loaded = MyDatabase::instance()->LoadFolderStateByQtSql(kU1, kU1 + kGroupB, 1, kGroupB);
        }
        qInstallMessageHandler(previous);
        QVERIFY(firstWritten);
        QVERIFY(!failedWritten);
        // The main store's read of the group's file meets the failing
        // statements too, and says so in the log.
        QVERIFY(!loaded);
        // Without this check an empty log would pass the loop below without proving anything.
        QVERIFY(!g_messages.isEmpty());
        for (const QString& m : qAsConst(g_messages))
            QVERIFY2(!m.contains(secret), qPrintable(m));
    }

    // Opening must be repeatable. Two tables are dropped to imitate a file that lacks them, while
    // a row in a third shows that the existing tables are not recreated. Calling
    // Create_Group_Tables() once more on a complete file succeeds as well and leaves the row count
    // at 1.
    void secondSetUpKeepsTablesAndRows()
    {
        QVERIFY(m_store->files().Replace_TSyncFiles(fileRow(QStringLiteral("f1"), QStringLiteral("a"),
                                                            QStringLiteral("0")),
                                                    kU1, kGA));
        QVERIFY(run().ExecSql(QStringLiteral("DROP TABLE TDownFiles")));
        QVERIFY(run().ExecSql(QStringLiteral("DROP TABLE TSync_Temp_FileName_StoC")));
        m_store.reset();
        // Reopened: the missing tables come back, the other rows stay.
        m_store = openGroup(kGroupA, kU1, false);
        QVERIFY(m_store);
        for (const QString& t : GroupStoreSchema::TableNames())
            QVERIFY2(m_store->schema().Table_Exists(t), qPrintable(t));
        QCOMPARE(rowsOf(QStringLiteral("TSyncFiles")), 1);
        QVERIFY(m_store->schema().Create_Group_Tables());
        QCOMPARE(rowsOf(QStringLiteral("TSyncFiles")), 1);
    }

    // A record, a staging row or a queued download is found by its number
    // through an index, not by reading the whole table (which made a first
    // sync of many files quadratic); a file made before the indexes gets
    // them at its next opening.
    void lookupsByNumberUseAnIndex_data()
    {
        // One row for each lookup that has to stay quick, written as the text to be planned. The
        // column looked for differs: the file table needs an index both for file_id and for c_pid,
        // the folder of the file.
        QTest::addColumn<QString>("statement");
        QTest::newRow("file record") << "SELECT id FROM TSyncFiles WHERE user_number = ? AND file_id = ? AND "
                                        "group_number = ?";
        QTest::newRow("files of a folder") << "SELECT id FROM TSyncFiles WHERE c_pid = ? AND user_number = ? AND "
                                              "group_number = ?";
        QTest::newRow("folder record") << "SELECT id FROM TSyncFolders WHERE folder_id = ? AND user_number = ? AND "
                                          "group_number = ?";
        QTest::newRow("staged server file") << "DELETE FROM TSyncfile_tempStoC WHERE f_id = ? AND user_number = ? "
                                               "AND group_number = ?";
        QTest::newRow("folder path") << "SELECT path FROM TSync_Folder_IdPath_Map WHERE folder_id = ? AND "
                                        "user_number = ? AND group_number = ?";
        QTest::newRow("queued download") << "DELETE FROM TDownFiles WHERE number = ? AND user_number = ? AND "
                                            "group_number = ?";
    }
    void lookupsByNumberUseAnIndex()
    {
        QFETCH(QString, statement);
        // Removes the indexes to imitate an older file, then reopens without deleting it. DROP
        // INDEX has no IF EXISTS, so this step also proves that init() had created the indexes
        // under the names IX_table_column.
        for (const QPair<QString, QString>& index : GroupStoreSchema::LookupIndexes())
            QVERIFY(run().ExecSql(QStringLiteral("DROP INDEX IX_%1_%2").arg(index.first, index.second)));
        m_store.reset();
        m_store = openGroup(kGroupA, kU1, false);
        QVERIFY(m_store);
        QList<QVariantList> plan;
        // EXPLAIN QUERY PLAN only describes how the statement would run, so the DELETE rows remove
        // nothing and the bound values need not fit their columns. They are there to fill the
        // three placeholders.
        QVERIFY(run().QueryRows(QStringLiteral("EXPLAIN QUERY PLAN ") + statement, plan,
                                { QStringLiteral("1"), kU1, kGA }));
        QString details;
        // The readable description is the last value of a plan row, which is why it is addressed
        // from the end.
        for (const QVariantList& row : qAsConst(plan))
            details += row.value(row.size() - 1).toString() + QLatin1Char(';');
        // The IX_ prefix matters: an index that SQLite makes by itself for a UNIQUE constraint is
        // called sqlite_autoindex and would not satisfy this check.
        QVERIFY2(details.contains(QLatin1String("USING INDEX IX_")), qPrintable(details));
    }

    // One failed creation must not stop the set-up of unrelated tables, but the file staging table
    // is skipped when its folder counterpart is missing. A second run of Create_Group_Tables()
    // then fills both gaps, so a file left incomplete repairs itself.
    void failedCreateOfFolderStagingSkipsItsFileTable()
    {
        m_store.reset();
        const QString file = GroupDatabaseFile(kGroupB);
        QFile::remove(file);
        auto s = std::make_unique<GroupSyncStore>(SqlStore::qtSqlite(file, kU1 + kGroupB));
        // Five tables of two statements each (existence check, creation),
        // then the check of TSyncfolder_tempStoC; its CREATE fails.
        SqlRunner::failStatementAfter(11);
        QVERIFY(s->Open()); // the last step (TDownFiles) decides the answer
        QVERIFY(!s->schema().Table_Exists(QStringLiteral("TSyncfolder_tempStoC")));
        QVERIFY(!s->schema().Table_Exists(QStringLiteral("TSyncfile_tempStoC")));
        QVERIFY(s->schema().Table_Exists(QStringLiteral("SyncGroupsSN")));
        QVERIFY(s->schema().Table_Exists(QStringLiteral("TSync_folder_del_temp_StoC")));
        QVERIFY(s->schema().Table_Exists(QStringLiteral("TDownFiles")));
        QVERIFY(s->schema().Create_Group_Tables());
        for (const QString& t : GroupStoreSchema::TableNames())
            QVERIFY2(s->schema().Table_Exists(t), qPrintable(t));
    }

    // After Close() the store object still exists and may be called, but the calls report failure.
    // The read also leaves its output argument as it was, so a caller must go by the returned bool
    // and not by the value.
    void closedConnectionFailsEveryStatement()
    {
        m_store->Close();
        QVERIFY(!m_store->schema().Table_Exists(QStringLiteral("TSyncFiles")));
        QVERIFY(!m_store->files().Replace_TSyncFiles(fileRow(QStringLiteral("f"), QStringLiteral("a"),
                                                             QStringLiteral("0")),
                                                     kU1, kGA));
        QString c_pid = QStringLiteral("kept");
        QVERIFY(!m_store->files().Select_TSyncFiles_c_pid_By_file_id(c_pid, QStringLiteral("f"), kU1, kGA));
        QCOMPARE(c_pid, QStringLiteral("kept"));
    }

    // A group file is its own database: the process-wide lock of the main
    // file is not its to take. The statements that hold that lock across
    // several steps on the main file (serial load and lowering, id-path
    // lists, staged-edit cleanup, folder status batch) run to the end on a
    // group engine's thread while a personal transaction is open.
    void groupStatementsDoNotWaitForAPersonalTransaction()
    {
        // This is the personal engine's database, a second store beside the group file. A
        // transaction opened on it below stands for a long-running personal sync.
        std::shared_ptr<SqlStore> main;
        SyncStoreFixture::openEngineStore(m_tmp.path(), main);
        QVERIFY(main);
        // Written on the engine thread and polled on the test thread, hence atomic. Both are
        // declared ahead of the thread object, so they still exist while its deleter waits for the
        // thread.
        std::atomic<bool> finished{ false };
        std::atomic<bool> succeeded{ false };
        // Joined on the way out, after the transaction below has ended.
        auto join = [](QThread* t) {
            t->wait();
            delete t;
        };
        // The order of declaration matters on an early return. The transaction below is declared
        // later and so is destroyed first; if the thread were blocked by it, that would release
        // the thread and let the wait in the deleter come to an end.
        std::unique_ptr<QThread, decltype(join)> engine(QThread::create([&] {
            {
                // The store is opened on the thread that uses it, because a Qt SQL connection may
                // be used only by the thread that created it. The surrounding block destroys the
                // store before finished is set, so the connection does not outlive the signal.
                auto s = openGroup(kGroupB, kU2, true);
                if (s) {
                    // The calls are chained with &&, so the first failure ends the sequence and
                    // succeeded stays false. Folder 7 has no folder record here; the status batch
                    // still counts as done, because a statement that matches no row is not an
                    // error.
                    const bool ok = s->serials().Load_SyncGroupsSN(kU2, kGB)
                        && s->serials().Lower_SyncGroupsSN_s_sn(kU2, kGB, 5)
                        && s->folderMap().Replace_TSync_Folder_IdPath_Map_List({ { QStringLiteral("7"), QStringLiteral(":/A") } },
                                                                             kU2, kGB)
                        && s->staging().Delete_TSync_file_tempForClient_CtoS_Unless_Edited(QStringLiteral("f1"), kU2, kGB)
                        && s->folders().Update_TSyncFolders_c_status_To_1({ { QStringLiteral("7"), QStringLiteral("/A") } });
                    succeeded = ok && s->serials().HasSn(kU2, kGB);
                    s->Close();
                }
            }
            finished = true;
        }), join);
        SqlTransaction personal(main->runner());
        QVERIFY(personal.isActive());
        // Started only after the transaction is known to be active. Were the thread started
        // earlier, it could finish before the lock was held and the test would show nothing.
        engine->start();
        // The personal transaction stays open all along.
        QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 10000);
        // Confirms that the transaction was still open when the thread finished, so the group
        // statements did run beside it and not after it.
        QVERIFY(main->runner().inTransaction());
        QVERIFY(personal.commit());
        QVERIFY(engine->wait(10000));
        // A thread that finished has not necessarily succeeded: a store that did not open would
        // also set finished.
        QVERIFY(succeeded.load());
        main->close();
    }

    // ---- isolation --------------------------------------------------------------------

    void groupsAndUsersNeverSeeEachOthersRows()
    {
        // Group B in its own file, on its own connection, open at the same time.
        auto other = openGroup(kGroupB, kU1, true);
        QVERIFY(other);
        QVERIFY(GroupDatabaseFile(kGroupA) != GroupDatabaseFile(kGroupB));

        // The same ids in both groups and, within group A, for a second user.
        struct Space
        {
            // A borrowed pointer; m_store and the local store for group B keep ownership and
            // outlive the list.
            GroupSyncStore* store;
            QString user;
            int group;
            QString name;
        };
        // Three spaces with the same ids "d" and "f" and different names. The first two share a
        // file and are kept apart by user number alone, the third is separated by its file. A read
        // that forgot a condition would return a name of the wrong space.
        const QList<Space> spaces = { { m_store.get(), kU1, kGA, QStringLiteral("a1") },
                                      { m_store.get(), kU2, kGA, QStringLiteral("a2") },
                                      { other.get(), kU1, kGB, QStringLiteral("b1") } };
        for (const Space& s : spaces) {
            QVERIFY(s.store->folders().Replace_TSyncFolders(folderRow(QStringLiteral("d"), s.name, QStringLiteral("0")),
                                                            s.user, s.group));
            QVERIFY(s.store->files().Replace_TSyncFiles(fileRow(QStringLiteral("f"), s.name, QStringLiteral("d")),
                                                        s.user, s.group));
            QVERIFY(s.store->folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("d"),
                                                                         QStringLiteral("/") + s.name, s.user,
                                                                         s.group));
            QVERIFY(s.store->states().Replace_TPersonalSyncFolderState(QStringLiteral("d"), 1, 1, s.user, s.group));
            // Loaded after the folder and file have been stored, so that the numbering starts from
            // their change number 1 and not from an empty table.
            QVERIFY(s.store->serials().Load_SyncGroupsSN(s.user, s.group));
            CloudFileInfo q;
            q.m_strUserNum = s.user;
            q.m_nGroupNum = s.group;
            q.m_strNumber = QStringLiteral("f");
            q.m_strName = s.name;
            QList<CloudFileInfo> batch{ q };
            QVERIFY(s.store->queue().SaveDownFiles(batch));
        }
        // Each space changes its own rows only.
        QVERIFY(m_store->files().Update_TSyncFiles_c_name_c_sn(QStringLiteral("a1x"), 7, QStringLiteral("f"), kU1, kGA));
        QVERIFY(m_store->folderMap().Delete_TSync_Folder_IdPath_Map_By_folder_id(QStringLiteral("d"), kU2, kGA));
        // Every space counts on from its own highest recorded change (1 here).
        QCOMPARE(m_store->serials().NextClientSnOf(kU2, kGA), 2);
        QCOMPARE(m_store->serials().NextClientSnOf(kU2, kGA), 3);
        QVERIFY(m_store->queue().Delete_TDownFiles_By_number(QStringLiteral("f"), kU1, kGA));

        SyncFolder_Info row;
        QVERIFY(other->folders().Select_TSyncFolders_Row(row, QStringLiteral("d"), kU1, kGB));
        QCOMPARE(row.c_name, QStringLiteral("b1"));
        // The new name from group A must not be found in group B, while the next call still finds
        // "b1" under the same file id.
        QCOMPARE(other->files().Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(QStringLiteral("d"),
                                                                                  QStringLiteral("a1x"), 1, kU1, kGB),
                 QString());
        QCOMPARE(other->files().Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(QStringLiteral("d"),
                                                                                  QStringLiteral("b1"), 1, kU1, kGB),
                 QStringLiteral("f"));
        QCOMPARE(m_store->files().Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(QStringLiteral("d"),
                                                                                    QStringLiteral("a2"), 1, kU2, kGA),
                 QStringLiteral("f"));
        QString path;
        QVERIFY(m_store->folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(path, QStringLiteral("d"), kU1,
                                                                                      kGA));
        // Paths are stored with a leading colon and handed out without it: saved as "/a1", kept as
        // ":/a1", read as "/a1".
        QCOMPARE(path, QStringLiteral("/a1"));
        QVERIFY(!m_store->folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(path, QStringLiteral("d"),
                                                                                       kU2, kGA));
        QVERIFY(other->folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(path, QStringLiteral("d"), kU1,
                                                                                    kGB));
        QCOMPARE(path, QStringLiteral("/b1"));
        // Loaded again so that the numbering takes in the 7 just written to the file table; the
        // next number is then 8. Group B, whose highest change is still 1, goes on with 2.
        QVERIFY(m_store->serials().Load_SyncGroupsSN(kU1, kGA));
        QCOMPARE(m_store->serials().NextClientSnOf(kU1, kGA), 8); // after the 7 above
        QCOMPARE(other->serials().NextClientSnOf(kU1, kGB), 2);
        QCOMPARE(m_store->queue().Load_TDownFiles(kU1, kGA).size(), 0);
        QCOMPARE(m_store->queue().Load_TDownFiles(kU2, kGA).size(), 1);
        QCOMPARE(other->queue().Load_TDownFiles(kU1, kGB).size(), 1);
        // Nothing of group B is in group A's file, nor the reverse.
        QCOMPARE(intOf(QStringLiteral("SELECT count(*) FROM TSyncFiles WHERE group_number = ?"), { kGB }), 0);
    }

    // ---- serial numbers -------------------------------------------------------------

    void serialRowIsCreatedOnceAndNumbersStartAtOne()
    {
        // Called twice on purpose: the first call inserts the missing row, the second has to find
        // it and not add another.
        QVERIFY(m_store->serials().Load_SyncGroupsSN(kU1, kGA));
        QVERIFY(m_store->serials().Load_SyncGroupsSN(kU1, kGA));
        QCOMPARE(rowsOf(QStringLiteral("SyncGroupsSN")), 1);
        // The three counters are added up to check them in one query; a new row holds 0 in each of
        // them.
        QCOMPARE(intOf(QStringLiteral("SELECT s_sn + c_snNow + c_snAlready FROM SyncGroupsSN")), 0);
        QCOMPARE(m_store->serials().NextClientSn(), 1);
        QCOMPARE(m_store->serials().NextClientSn(), 2);
        // Each number handed out is also written to c_snAlready. After 1 and 2 the table holds 2,
        // so a later run can continue from there.
        QCOMPARE(intOf(QStringLiteral("SELECT c_snAlready FROM SyncGroupsSN")), 2);
    }

    // Puts a row into the table behind the store's back and asks for a number without loading
    // first. The answer has to be c_snAlready plus one, 50 + 1 = 51, and not 1, which shows that
    // the store consults the table on its own.
    void serialNumbersContinueAfterARestart()
    {
        // A number handed out before the engine loaded its row is never one
        // that an earlier run already used (its change would never be sent).
        QVERIFY(run().ExecSql(QStringLiteral("INSERT INTO SyncGroupsSN (user_number, group_number, s_sn, c_snNow, "
                                             "c_snAlready) VALUES (?, ?, 30, 40, 50)"),
                              { kU1, kGA }));
        QCOMPARE(m_store->serials().NextClientSn(), 51);
        QCOMPARE(intOf(QStringLiteral("SELECT c_snAlready FROM SyncGroupsSN")), 51);
        // Two rows for the group: both kept, the last one's values used.
        QVERIFY(run().ExecSql(QStringLiteral("INSERT INTO SyncGroupsSN (user_number, group_number, s_sn, c_snNow, "
                                             "c_snAlready) VALUES (?, ?, 3, 4, 5)"),
                              { kU1, kGA }));
        // A second store on the same file while the first is still open plays the restarted
        // program. It needs a connection name of its own, and since no identity is set on it, user
        // and group are passed with each call.
        auto restarted = std::make_unique<GroupSyncStore>(SqlStore::qtSqlite(GroupDatabaseFile(kGroupA),
                                                                             QStringLiteral("restart")));
        QVERIFY(restarted->Open());
        QVERIFY(restarted->serials().Load_SyncGroupsSN(kU1, kGA));
        QCOMPARE(rowsOf(QStringLiteral("SyncGroupsSN")), 2);
        QCOMPARE(restarted->serials().Sn(kU1, kGA).s_sn, 3);
        QCOMPARE(restarted->serials().Sn(kU1, kGA).c_snNow, 4);
    }

    // The server serial exists twice, as a table column and as a copy in memory.
    // Update_SyncGroupsSN_s_sn writes the column for one user and group: user 1001 gets 900, user
    // 2002 in the same file stays at 0, and the copy still says 0. Code that needs both to agree
    // has to set the copy as well.
    void serverSerialWritesTouchOnlyTheirGroup()
    {
        QVERIFY(m_store->serials().Load_SyncGroupsSN(kU1, kGA));
        QVERIFY(m_store->serials().Load_SyncGroupsSN(kU2, kGA));
        QVERIFY(m_store->serials().Update_SyncGroupsSN_s_sn(kU1, kGA, 900));
        QVERIFY(m_store->serials().Update_SyncGroupsSN_c_snNow(kU1, kGA, 12));
        const QString sSn = QStringLiteral("SELECT s_sn FROM SyncGroupsSN WHERE user_number = ?");
        QCOMPARE(intOf(sSn, { kU1 }), 900);
        QCOMPARE(intOf(sSn, { kU2 }), 0);
        // The update writes the table only; the engine's copy moves with it
        // where the engine says so.
        QCOMPARE(m_store->serials().Sn(kU1, kGA).s_sn, 0);
        // Mind the order of the arguments: the reset takes the value first and then user and
        // group, whereas the update takes user and group first.
        QVERIFY(m_store->serials().Reset_SyncGroupsSN_s_sn(0, kU1, kGA));
        QCOMPARE(intOf(sSn, { kU1 }), 0);
        // A write that matches no row still ran.
        QVERIFY(m_store->serials().Update_SyncGroupsSN_s_sn(QStringLiteral("9999"), kGA, 5));
    }

    // ---- folder choice -----------------------------------------------------------------

    void rootFolderAnswersForItself_data()
    {
        // Select_..._visible answers with the stored number plus one, which leaves 0 free for "no
        // row": stored 0 reads as 1, stored 2 as 3. Scope 1 has no stored row for the root and
        // still answers 3, a fixed reply. Scope 2 is looked up as scope 3, finds 0 and answers 1.
        QTest::addColumn<int>("scope");
        QTest::addColumn<uint>("visible");   // Select_..._visible
        QTest::addColumn<bool>("known");     // IsSynced result
        QTest::addColumn<bool>("synced");    // its flag (starts false)
        // Stored for the root: scope 3 (root files) visible 0, scope 0 visible 2.
        QTest::newRow("scope 1: the root itself") << 1 << 3u << true << true;
        QTest::newRow("scope 2: read as root files") << 2 << 1u << true << false;
        QTest::newRow("scope 3") << 3 << 1u << true << false;
        QTest::newRow("scope 0 read unchanged") << 0 << 3u << true << true;
    }
    // The two rows stored here serve each line of the data table. The flag starts as false, so the
    // lines expecting true also show that IsSynced writes it.
    void rootFolderAnswersForItself()
    {
        QFETCH(int, scope);
        QFETCH(uint, visible);
        QFETCH(bool, known);
        QFETCH(bool, synced);
        QVERIFY(m_store->states().Replace_TPersonalSyncFolderState(QStringLiteral("0"), 3, 0, kU1, kGA));
        QVERIFY(m_store->states().Replace_TPersonalSyncFolderState(QStringLiteral("0"), 0, 2, kU1, kGA));
        QCOMPARE(m_store->states().Select_TPersonalSyncFolderState_visible(QStringLiteral("0"), scope, kU1, kGA),
                 visible);
        bool flag = false;
        QCOMPARE(m_store->states().Select_TPersonalSyncFolderState_IsSynced(flag, QStringLiteral("0"), scope, kU1,
                                                                            kGA),
                 known);
        QCOMPARE(flag, synced);
    }

    // Covers the plain folder lookups. Folder, scope, user and group together form the key, so
    // folder 11 with scope 2, or asked for by the second user, answers 0. Stored values 1 and 2
    // both count as synced and 0 as not; an unexpected 5 is reported as known, but the flag is
    // left alone.
    void folderChoiceReads()
    {
        auto& st = m_store->states();
        QVERIFY(st.Replace_TPersonalSyncFolderState(QStringLiteral("10"), 1, 0, kU1, kGA));
        QVERIFY(st.Replace_TPersonalSyncFolderState(QStringLiteral("11"), 1, 2, kU1, kGA));
        QVERIFY(st.Replace_TPersonalSyncFolderState(QStringLiteral("12"), 1, 5, kU1, kGA));
        // The second write for folder 11 overwrites its 2 with 1. The count stays at 3 and the
        // lookup below answers 1 + 1 = 2.
        QVERIFY(st.Replace_TPersonalSyncFolderState(QStringLiteral("11"), 1, 1, kU1, kGA)); // in place
        QCOMPARE(rowsOf(QStringLiteral("TPersonalSyncFolderState")), 3);
        QCOMPARE(st.Select_TPersonalSyncFolderState_visible(QStringLiteral("10"), 1, kU1, kGA), 1u);
        QCOMPARE(st.Select_TPersonalSyncFolderState_visible(QStringLiteral("11"), 1, kU1, kGA), 2u);
        QCOMPARE(st.Select_TPersonalSyncFolderState_visible(QStringLiteral("11"), 2, kU1, kGA), 0u);
        QCOMPARE(st.Select_TPersonalSyncFolderState_visible(QStringLiteral("11"), 1, kU2, kGA), 0u);
        bool flag = true;
        // The flag starts as true here, so a false afterwards was really written by the call.
        QVERIFY(st.Select_TPersonalSyncFolderState_IsSynced(flag, QStringLiteral("10"), 1, kU1, kGA));
        QCOMPARE(flag, false);
        QVERIFY(st.Select_TPersonalSyncFolderState_IsSynced(flag, QStringLiteral("11"), 1, kU1, kGA));
        QCOMPARE(flag, true);
        flag = false; // visible 5: answered, flag left as it was
        QVERIFY(st.Select_TPersonalSyncFolderState_IsSynced(flag, QStringLiteral("12"), 1, kU1, kGA));
        QCOMPARE(flag, false);
        QVERIFY(!st.Select_TPersonalSyncFolderState_IsSynced(flag, QStringLiteral("13"), 1, kU1, kGA));
        // By path: the folder id of the stored path.
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("11"), QStringLiteral("/A"), kU1,
                                                                     kGA));
        // A path is first translated to a folder id through the id-path map, so both spellings
        // "/A" and ":/A" reach folder 11. "/B" is not in the map and answers 0 like a missing row,
        // while ":" is the root and answers 3 without a stored choice.
        QCOMPARE(st.Select_TPersonalSyncFolderState_visible_By_Path(QStringLiteral("/A"), 1, kU1, kGA), 2u);
        QCOMPARE(st.Select_TPersonalSyncFolderState_visible_By_Path(QStringLiteral(":/A"), 1, kU1, kGA), 2u);
        QCOMPARE(st.Select_TPersonalSyncFolderState_visible_By_Path(QStringLiteral("/B"), 1, kU1, kGA), 0u);
        QCOMPARE(st.Select_TPersonalSyncFolderState_visible_By_Path(QStringLiteral(":"), 1, kU1, kGA), 3u);
    }

    // Replacing the selection is one unit: the old rows of this user and group go, the new ones
    // come, and the server serial returns to 0. The callback tells other holders of a copy,
    // identified by the key, that the old choice is gone.
    void newSelectionReplacesTheOldOneWhole()
    {
        auto& st = m_store->states();
        QStringList cleared;
        st.SetOnSelectionCleared([&cleared](const QString& key) { cleared << key; });
        QVERIFY(st.Replace_TPersonalSyncFolderState(QStringLiteral("10"), 1, 1, kU1, kGA));
        QVERIFY(st.Replace_TPersonalSyncFolderState(QStringLiteral("10"), 1, 1, kU2, kGA));
        QVERIFY(m_store->serials().Load_SyncGroupsSN(kU1, kGA));
        QVERIFY(m_store->serials().Update_SyncGroupsSN_s_sn(kU1, kGA, 77));
        // The table and the copy in memory are both set to 77, since the update above writes the
        // table alone. Only then can the checks below show that a failed replacement leaves either
        // of them untouched.
        m_store->serials().SetSn_s_sn(kU1, kGA, 77);

        // Refused: an empty user number, an unknown mode.
        QVERIFY(!st.DeleteFolderState(QString(), kU1 + kGroupA, 1, kGA));
        QVERIFY(!st.DeleteFolderState(kU1, kU1 + kGroupA, 2, kGA));
        QVERIFY(!st.SaveFolderState(kU1, kGA, { QStringLiteral("1"), 1, 1 }, 2));
        QCOMPARE(rowsOf(QStringLiteral("TPersonalSyncFolderState")), 1);
        QVERIFY(cleared.isEmpty());

        // A statement fails half-way: the old choice and s_sn stay.
        const QList<GroupFolderState> choice = { { QStringLiteral("20"), 1, 1 },
                                                 { QStringLiteral("21"), 2, 2 },
                                                 { QStringLiteral("0"), 3, 0 } };
        // The failure comes after the old rows were deleted and one new row was written, the worst
        // moment for it. Folder 10 must be back and folder 20 gone, which requires the transaction
        // to be rolled back. The position shifts if ReplaceSelection gains or loses a statement.
        SqlRunner::failStatementAfter(4); // begin, table check, delete, first save; the second save fails
        QVERIFY(!st.ReplaceSelection(kU1, kU1 + kGroupA, kGA, choice));
        QCOMPARE(st.Select_TPersonalSyncFolderState_visible(QStringLiteral("10"), 1, kU1, kGA), 2u);
        QCOMPARE(st.Select_TPersonalSyncFolderState_visible(QStringLiteral("20"), 1, kU1, kGA), 0u);
        QCOMPARE(intOf(QStringLiteral("SELECT s_sn FROM SyncGroupsSN WHERE user_number = ?"), { kU1 }), 77);
        // The copy in memory has no rollback of its own, so it must not be lowered before the
        // replacement has succeeded.
        QCOMPARE(m_store->serials().Sn(kU1, kGA).s_sn, 77);

        // Emptied so that the comparison below counts the notifications of the successful attempt
        // alone, which has to be exactly one.
        cleared.clear();
        QVERIFY(st.ReplaceSelection(kU1, kU1 + kGroupA, kGA, choice));
        QCOMPARE(cleared, QStringList{ kU1 + kGroupA });
        QCOMPARE(rowsOf(QStringLiteral("TPersonalSyncFolderState")), 3);
        QCOMPARE(st.Select_TPersonalSyncFolderState_visible(QStringLiteral("10"), 1, kU1, kGA), 0u);
        // Folder 21 was saved with scope 2 and value 2, hence the answer 2 + 1 = 3. Folder 10 is
        // not part of the new choice and now answers 0.
        QCOMPARE(st.Select_TPersonalSyncFolderState_visible(QStringLiteral("21"), 2, kU1, kGA), 3u);
        QCOMPARE(rowsOf(QStringLiteral("TPersonalSyncFolderState"), kU2), 1); // the other user's choice stays
        QCOMPARE(intOf(QStringLiteral("SELECT s_sn FROM SyncGroupsSN WHERE user_number = ?"), { kU1 }), 0);
        QCOMPARE(m_store->serials().Sn(kU1, kGA).s_sn, 0);
    }

    // Two layers read the same rows and answer in different codes. A stored 0 becomes 2 in the
    // main layer, a stored 1 or 2 becomes 1, and a folder without a row becomes 0. The main layer
    // answers from a copy loaded under the key, so a later change in the file has to be announced
    // to it.
    void mainStoreReadsTheGroupsChoiceFromTheSameFile()
    {
        // The group engine writes its choice; the main database layer reads
        // it from the same file through a connection of its own.
        const QString key = kU1 + kGroupA;
        QVERIFY(m_store->states().ReplaceSelection(kU1, key, kGA,
                                                   { { QStringLiteral("40"), 1, 0 },
                                                     { QStringLiteral("41"), 2, 2 },
                                                     { QStringLiteral("42"), 1, 1 } }));
        QVERIFY(m_store->states().Replace_TPersonalSyncFolderState(QStringLiteral("43"), 1, 1, kU2, kGA));
        MyDatabase* db = MyDatabase::instance();
        // Loads one user's rows. Folder 43 belongs to the other user in the same file and must
        // therefore answer 0 below.
        QVERIFY(db->LoadFolderStateByQtSql(kU1, key, 1, kGroupA));
        // The main layer's answers: 0 no row, 1 selected, 2 not selected.
        QCOMPARE(db->GetSyncFolderState(QStringLiteral("40"), key), 2);
        QCOMPARE(db->GetSyncFolderStateByScope(QStringLiteral("41"), false, key), 1);
        QCOMPARE(db->GetSyncFolderState(QStringLiteral("42"), key), 1);
        QCOMPARE(db->GetSyncFolderState(QStringLiteral("43"), key), 0); // another user's row
        // The engine's connection is still usable and nothing was changed.
        QCOMPARE(rowsOf(QStringLiteral("TPersonalSyncFolderState")), 3);
        QVERIFY(m_store->files().Replace_TSyncFiles(fileRow(QStringLiteral("f"), QStringLiteral("a"),
                                                            QStringLiteral("0")),
                                                    kU1, kGA));
        // The engine's deletion of the choice empties the main layer's copy.
        m_store->states().SetOnSelectionCleared([db](const QString& k) { db->ClearSyncFolderMap(k); });
        QVERIFY(m_store->states().DeleteFolderState(kU1, key, 1, kGA));
        QCOMPARE(db->GetSyncFolderState(QStringLiteral("42"), key), 0);
    }

    // ---- download queue -------------------------------------------------------------

    void taskNumbersFollowTheHighestOfTheFile()
    {
        auto& q = m_store->queue();
        int last = -1;
        QVERIFY(q.GetLastDownTaskNumber(last));
        // An empty table reports 1 as the last number, so the first task gets 2. The variable
        // starts at -1 to show that the call fills it in.
        QCOMPARE(last, 1);
        CloudFileInfo f;
        f.m_strUserNum = kU1;
        f.m_nGroupNum = kGA;
        f.m_strNumber = QStringLiteral("big");
        // 5 GiB plus 3 bytes is 5368709123, more than 32 bits can hold. The odd 3 bytes would also
        // reveal a detour through a type that rounds.
        f.m_nBytes = Q_INT64_C(5) * 1024 * 1024 * 1024 + 3;
        f.m_bDownLoadBegin = true;
        QList<CloudFileInfo> batch{ f };
        // The list already holds a copy of f, so changing f now prepares the second entry and
        // leaves "big" as it was.
        f.m_strNumber = QStringLiteral("small");
        f.m_nBytes = 1;
        f.m_bDownLoadBegin = false;
        batch << f;
        QVERIFY(q.SaveDownFiles(batch));
        // SaveDownFiles writes the assigned numbers back into the caller's list, in list order: 2
        // and 3 after the initial 1.
        QCOMPARE(batch.at(0).m_nDownTaskNum, 2);
        QCOMPARE(batch.at(1).m_nDownTaskNum, 3);
        // The flag is stored as 11 for a download that has begun and 10 for one that has not, and
        // loading turns it back into a bool.
        QCOMPARE(intOf(QStringLiteral("SELECT DownLoad_Begin FROM TDownFiles WHERE number = 'big'")), 11);
        QCOMPARE(intOf(QStringLiteral("SELECT DownLoad_Begin FROM TDownFiles WHERE number = 'small'")), 10);
        const QList<CloudFileInfo> loaded = q.Load_TDownFiles(kU1, kGA);
        QCOMPARE(loaded.size(), 2);
        QCOMPARE(loaded.at(0).m_nBytes, Q_INT64_C(5) * 1024 * 1024 * 1024 + 3);
        QVERIFY(loaded.at(0).m_bDownLoadBegin);

        // Numbers of any user or group in the file count.
        f.m_strUserNum = kU2;
        f.m_nGroupNum = 999;
        // SaveDownFile keeps the number it is given, unlike the batch call. The 17 belongs to
        // another user and group, yet the next batch gets 17 + 1 = 18, because numbering looks at
        // the whole file.
        f.m_nDownTaskNum = 17;
        QVERIFY(q.SaveDownFile(f));
        f.m_strUserNum = kU1;
        f.m_nGroupNum = kGA;
        batch = { f };
        QVERIFY(q.SaveDownFiles(batch));
        QCOMPARE(batch.at(0).m_nDownTaskNum, 18);

        // A batch whose insert fails leaves nothing queued and no numbers taken.
        const int before = intOf(QStringLiteral("SELECT count(*) FROM TDownFiles"));
        batch = { f, f, f };
        SqlRunner::failStatementAfter(3); // select, begin, two inserts; the third fails
        QVERIFY(!q.SaveDownFiles(batch));
        QCOMPARE(intOf(QStringLiteral("SELECT count(*) FROM TDownFiles")), before);
        // f still carries 17 from above, as the 18 was written into the list and not into f.
        // Finding 17 here shows that a failed batch leaves the caller's entries unnumbered as well
        // as the table unchanged.
        QCOMPARE(batch.at(0).m_nDownTaskNum, 17);
    }

    // RecordDownloaded does two things that belong together: it stores the file record and removes
    // the file from the queue. If the queue entry went first and the record failed, the download
    // would be forgotten, so both happen or neither does.
    void finishedDownloadBecomesASyncedFile()
    {
        auto& q = m_store->queue();
        CloudFileInfo f;
        f.m_strUserNum = kU1;
        f.m_nGroupNum = kGA;
        f.m_strNumber = QStringLiteral("77");
        // Two queue entries for one file id; a finished download has to clear both, as the count
        // of 0 below shows.
        QList<CloudFileInfo> batch{ f, f }; // queued twice
        QVERIFY(q.SaveDownFiles(batch));
        SyncFile_Info old = fileRow(QStringLiteral("77"), QStringLiteral("old.txt"), QStringLiteral("5"), 9);
        old.c_edit_down = 11;
        QVERIFY(m_store->files().Replace_TSyncFiles(old, kU1, kGA));
        // The row id is remembered to prove later that the old record was updated in place and not
        // deleted and inserted again.
        const int id = intOf(QStringLiteral("SELECT id FROM TSyncFiles WHERE file_id = '77'"));

        DownloadFileInfo task;
        task.m_strFileId = QStringLiteral("77");
        task.m_strFileName = QStringLiteral("new.txt");
        task.m_strParentNumber = QStringLiteral("6");
        // The level is worked out from this path relative to the sync root: a file in "/A/B", two
        // folders down, is expected at level 3.
        task.m_strDirPath = m_store->SyncRoot() + QStringLiteral("/A/B");
        task.m_nVersion = 4;
        task.m_nFileSize = Q_INT64_C(6) * 1024 * 1024 * 1024;
        task.m_strUserNum = kU1;
        task.m_nGroupNum = kGA;

        // The record cannot be stored: the file stays queued.
        SqlRunner::failStatementAfter(1);
        QVERIFY(!q.RecordDownloaded(task));
        QCOMPARE(rowsOf(QStringLiteral("TDownFiles")), 2);
        QCOMPARE(textOf(QStringLiteral("SELECT c_name FROM TSyncFiles WHERE file_id = '77'")),
                 QStringLiteral("old.txt"));

        QVERIFY(q.RecordDownloaded(task));
        QCOMPARE(rowsOf(QStringLiteral("TDownFiles")), 0);
        QCOMPARE(rowsOf(QStringLiteral("TSyncFiles")), 1);
        QList<QVariantList> rows;
        QVERIFY(run().QueryRows(QStringLiteral("SELECT id, c_name, s_name, c_pid, s_pid, c_status, s_status, "
                                               "c_version, s_version, c_edit, s_file_size, c_level, c_sn, "
                                               "c_last_modify_time, c_edit_down FROM TSyncFiles"),
                                rows));
        // The task supplies name, parent, version and size for the client and the server side
        // alike, so the two sides agree after a download. The old change number 9 becomes -1,
        // outside the client numbers, which start at 1, and c_edit_down goes from 11 to 10.
        const QVariantList expected = { id, QStringLiteral("new.txt"), QStringLiteral("new.txt"), QStringLiteral("6"),
                                        QStringLiteral("6"), 1, 1, 4, 4, 2, Q_INT64_C(6) * 1024 * 1024 * 1024, 3, -1,
                                        -1, 10 };
        QCOMPARE(rows.size(), 1);
        // Compared as text because the database may return another integer type than the literals
        // here, and a QVariant comparison would make the test depend on that.
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(rows.at(0).at(i).toString(), expected.at(i).toString());
    }

    // ---- staging tables ---------------------------------------------------------------

    void stagingRowsAreKeyedAndReplacedInPlace()
    {
        // The staged rows get no user or group here, yet they are counted under kU1 and kGA: the
        // store adds the identity set in openGroup().
        auto& s = m_store->staging();
        StoC_FileListRow file;
        file.type = QStringLiteral("file");
        file.number = QStringLiteral("f1");
        file.name = QStringLiteral("a");
        file.file_size = Q_INT64_C(5000000000);
        file.version = 2;
        StoC_FolderListRow folder;
        folder.type = QStringLiteral("folder");
        folder.number = QStringLiteral("d1");
        folder.name = QStringLiteral("D");
        QVERIFY(s.StageListing({ folder }, { file }));
        file.name = QStringLiteral("b");
        QVERIFY(s.Replace_TSyncfile_tempStoC(file));
        QCOMPARE(rowsOf(QStringLiteral("TSyncfile_tempStoC")), 1);
        QCOMPARE(textOf(QStringLiteral("SELECT name FROM TSyncfile_tempStoC")), QStringLiteral("b"));
        // Read as text because intOf() returns an int and 5000000000 does not fit into 32 bits.
        QCOMPARE(textOf(QStringLiteral("SELECT file_size FROM TSyncfile_tempStoC")), QStringLiteral("5000000000"));

        // A listing whose second item cannot be staged leaves nothing of it.
        file.number = QStringLiteral("f2");
        folder.number = QStringLiteral("d2");
        // Two statements pass and the third fails, after the folder has been staged. Both tables
        // must still hold one row, d1 and f1, so the folder d2 was taken back.
        SqlRunner::failStatementAfter(2);
        QVERIFY(!s.StageListing({ folder }, { file }));
        QCOMPARE(rowsOf(QStringLiteral("TSyncfolder_tempStoC")), 1);
        QCOMPARE(rowsOf(QStringLiteral("TSyncfile_tempStoC")), 1);

        // The argument order differs between these two deletes: this one takes user, group and id,
        // the next one id, user and group. The ids and user numbers are both strings, so the
        // compiler would not notice a swap.
        QVERIFY(s.Delete_TSyncfile_tempStoC_By_f_id_2(kU1, kGA, QStringLiteral("f1")));
        QVERIFY(s.Delete_TSyncfolder_tempStoC_By_f_id(QStringLiteral("d1"), kU1, kGA));
        QCOMPARE(rowsOf(QStringLiteral("TSyncfile_tempStoC")) + rowsOf(QStringLiteral("TSyncfolder_tempStoC")), 0);

        // The same folder is parked twice; the second level, 3, replaces the first instead of
        // adding a row.
        QVERIFY(s.Replace_TSync_folder_del_temp_StoC(QStringLiteral("d1"), 2, kU1, kGA));
        QVERIFY(s.Replace_TSync_folder_del_temp_StoC(QStringLiteral("d1"), 3, kU1, kGA));
        QCOMPARE(rowsOf(QStringLiteral("TSync_folder_del_temp_StoC")), 1);
        QCOMPARE(intOf(QStringLiteral("SELECT level FROM TSync_folder_del_temp_StoC")), 3);
    }

    // While an item carries a temporary name, its real name is parked under its id. Files and
    // folders have separate tables, so id 7 can be used by one of each, and deleting the file
    // entry leaves the folder entry alone. Parking the same file again overwrites the temporary
    // name.
    void temporaryNamesAreParkedPerKind()
    {
        auto& s = m_store->staging();
        QVERIFY(s.Replace_TSync_Temp_FileName_StoC(QStringLiteral("7"), QStringLiteral("0"), QStringLiteral("/A"), kU1,
                                                   kGA, QStringLiteral("a.txt"), QStringLiteral("a_temp1.txt")));
        QVERIFY(s.Replace_TSync_Temp_FileName_StoC(QStringLiteral("7"), QStringLiteral("0"), QStringLiteral("/A"), kU1,
                                                   kGA, QStringLiteral("a.txt"), QStringLiteral("a_temp2.txt")));
        QVERIFY(s.Replace_TSync_Temp_FolderName_StoC(QStringLiteral("7"), QStringLiteral("0"), QStringLiteral("/B"),
                                                     kU1, kGA, QStringLiteral("B"), QStringLiteral("Btemp_1")));
        QCOMPARE(rowsOf(QStringLiteral("TSync_Temp_FileName_StoC")), 1);
        QCOMPARE(rowsOf(QStringLiteral("TSync_Temp_FolderName_StoC")), 1);
        // Joins the columns to check them at once: "folder", then "B" twice for the names and "/B"
        // twice for the paths. Client and server columns receive the same values.
        QCOMPARE(textOf(QStringLiteral("SELECT type || c_name || s_name || c_path || s_path FROM "
                                       "TSync_Temp_FolderName_StoC")),
                 QStringLiteral("folderBB/B/B"));
        QString temp;
        QVERIFY(s.Select_TSync_Temp_FileName_StoC_temp_name_By_file_id(temp, QStringLiteral("7"), kU1, kGA));
        QCOMPARE(temp, QStringLiteral("a_temp2.txt"));
        QVERIFY(s.Delete_TSync_Temp_FileName_StoC_By_file_id(QStringLiteral("7"), kU1, kGA));
        // A miss clears the output here, unlike the reads that leave it as it was, so an old
        // temporary name cannot be used by mistake.
        QVERIFY(!s.Select_TSync_Temp_FileName_StoC_temp_name_By_file_id(temp, QStringLiteral("7"), kU1, kGA));
        QCOMPARE(temp, QString());
        QCOMPARE(rowsOf(QStringLiteral("TSync_Temp_FolderName_StoC")), 1);
    }

    // Covers two steps on the client staging tables: copying changed folders within a range of
    // change numbers, and deleting staged files without losing entries that still have to be sent.
    void clientStagingCopiesAndSparesTheRightRows()
    {
        auto& s = m_store->staging();
        // Folders changed with client numbers 3..6; the pass takes (4, 6].
        for (int sn = 3; sn <= 6; ++sn) {
            SyncFolder_Info d = folderRow(QStringLiteral("d%1").arg(sn), QStringLiteral("D"), QStringLiteral("0"), sn);
            d.s_level = sn * 10;
            QVERIFY(m_store->folders().Replace_TSyncFolders(d, kU1, kGA));
        }
        QVERIFY(m_store->folders().Replace_TSyncFolders(folderRow(QStringLiteral("o"), QStringLiteral("D"),
                                                                  QStringLiteral("0"), 5),
                                                        kU2, kGA));
        // The lower bound is excluded and the upper one included, so consecutive passes such as
        // (4, 6] and (6, 9] neither repeat nor skip a number. Folders d5 and d6 qualify; folder
        // "o" has number 5 too but belongs to the other user.
        QVERIFY(s.Insert_TSync_folder_tempForClient_CtoS_FromTSyncFolders(4, 6, kU1, kGA));
        QStringList ids;
        QVERIFY(run().QueryTextColumn(QStringLiteral("SELECT folder_id || ':' || level || ':' || state FROM "
                                                     "TSync_folder_tempForClient_CtoS ORDER BY folder_id"),
                                      ids));
        QCOMPARE(ids, (QStringList{ QStringLiteral("d5:50:11"), QStringLiteral("d6:60:11") }));

        // Files staged for upload under folder 9: the delete by server parent
        // spares files the service does not know yet, compared exactly.
        const QStringList fileIds = { QStringLiteral("100"), QStringLiteral("client_temp_FileId_123456789"),
                                      QStringLiteral("clientXtempXFileId_1"), QStringLiteral("edited") };
        for (const QString& id : fileIds) {
            QVERIFY(run().ExecSql(QStringLiteral("INSERT INTO TSync_file_tempForClient_CtoS (user_number, file_id, "
                                                 "group_number, c_name, c_pid, c_status, c_version, s_name, s_pid, "
                                                 "s_status, s_version, file_size, c_edit, level, c_sn) VALUES (?, ?, "
                                                 "?, 'n', '9', 1, 1, 'n', '9', 1, 1, 0, ?, 1, 1)"),
                                  { kU1, id, kGA, id == QLatin1String("edited") ? 1 : 2 }));
        }
        // For the row with c_edit 1 the call keeps the row and empties its server name and parent.
        // For "100", which has c_edit 2, the same call removes the row.
        QVERIFY(s.Delete_TSync_file_tempForClient_CtoS_Unless_Edited(QStringLiteral("edited"), kU1, kGA));
        // The brackets tell empty text from NULL: joining a NULL with || gives NULL, whereas two
        // empty strings give "[]".
        QCOMPARE(textOf(QStringLiteral("SELECT '[' || s_name || s_pid || ']' FROM TSync_file_tempForClient_CtoS "
                                       "WHERE file_id = 'edited'")),
                 QStringLiteral("[]"));
        QVERIFY(s.Delete_TSync_file_tempForClient_CtoS_Unless_Edited(QStringLiteral("100"), kU1, kGA));
        // Restores the parent for the remaining rows, since the step above emptied it for
        // "edited". Otherwise the delete by parent would pass over that row for the wrong reason.
        QVERIFY(run().ExecSql(QStringLiteral("UPDATE TSync_file_tempForClient_CtoS SET s_pid = '9'")));
        QVERIFY(s.Delete_TSync_file_tempForClient_CtoS_By_s_pid(QStringLiteral("9"), kU1, kGA));
        ids.clear();
        QVERIFY(run().QueryTextColumn(QStringLiteral("SELECT file_id FROM TSync_file_tempForClient_CtoS"), ids));
        QCOMPARE(ids, QStringList{ QStringLiteral("client_temp_FileId_123456789") });
    }

    // ---- folder id-path map ---------------------------------------------------------

    void pathsAreStoredInOneForm_data()
    {
        // The stored form has one leading colon and single separators. A relative path gets the
        // colon but no slash, and a colon inside a name is kept, so only the start of the text may
        // be treated as a marker.
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        QTest::newRow("relative") << QStringLiteral("A/B") << QStringLiteral(":A/B");
        QTest::newRow("doubled separator") << QStringLiteral("/A//B") << QStringLiteral(":/A/B");
        QTest::newRow("doubled marker") << QStringLiteral("::/A") << QStringLiteral(":/A");
        QTest::newRow("stored form") << QStringLiteral(":/A") << QStringLiteral(":/A");
        QTest::newRow("colon in a name") << QStringLiteral("/a:b") << QStringLiteral(":/a:b");
    }
    void pathsAreStoredInOneForm()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("9"), given, kU1, kGA));
        // Saved a second time to show that the entry is replaced; pathsOf() must return a single
        // path.
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("9"), given, kU1, kGA));
        QCOMPARE(pathsOf(), QStringList{ stored });
        QString id;
        QVERIFY(m_store->folderMap().Select_TSync_Folder_IdPath_Map_folder_id_By_path(id, stored, kU1, kGA));
        QCOMPARE(id, QStringLiteral("9"));
    }

    // Each row gives the whole map expected after one rewrite, so an entry changed by mistake is
    // noticed as well as one missed. The lists have to be in the order in which pathsOf() sorts.
    void prefixRewriteFollowsWholeNames_data()
    {
        // The first row has two traps: ":/A/BB" begins with the same letters but is another
        // folder, and ":/A/B/A/B" contains the old path twice. Only the leading part may be
        // replaced, giving ":/C/B/A/B".
        QTest::addColumn<QString>("oldPath");
        QTest::addColumn<QString>("newPath");
        QTest::addColumn<QStringList>("expected");
        // Stored: see the test body.
        QTest::newRow("move B into C")
            << QStringLiteral(":/A/B") << QStringLiteral(":/C/B")
            << QStringList{ ":/A", ":/A/BB", ":/A/BB/E", ":/A/_", ":/A/_/x", ":/C", ":/C/B", ":/C/B/A/B",
                            ":/C/B/D", ":/X/A/B", ":/p%", ":/p%/q", ":/pz", ":/q'r", ":/q'r/s" };
        QTest::newRow("rename A to X")
            << QStringLiteral("/A") << QStringLiteral("/X")
            << QStringList{ ":/C", ":/X", ":/X/A/B", ":/X/B", ":/X/B/A/B", ":/X/B/D", ":/X/BB", ":/X/BB/E",
                            ":/X/_", ":/X/_/x", ":/p%", ":/p%/q", ":/pz", ":/q'r", ":/q'r/s" };
        // Used as a LIKE pattern, ":/p%" would also match ":/pz"; that entry has to stay where it
        // is.
        QTest::newRow("percent is no wildcard")
            << QStringLiteral(":/p%") << QStringLiteral(":/P")
            << QStringList{ ":/A", ":/A/B", ":/A/B/A/B", ":/A/B/D", ":/A/BB", ":/A/BB/E", ":/A/_", ":/A/_/x", ":/C",
                            ":/P", ":/P/q", ":/X/A/B", ":/pz", ":/q'r", ":/q'r/s" };
        // As a pattern, ":/A/_" would match ":/A/B" too, since "_" stands for any one character.
        QTest::newRow("underscore is no wildcard")
            << QStringLiteral(":/A/_") << QStringLiteral(":/A/u")
            << QStringList{ ":/A", ":/A/B", ":/A/B/A/B", ":/A/B/D", ":/A/BB", ":/A/BB/E", ":/A/u", ":/A/u/x", ":/C",
                            ":/X/A/B", ":/p%", ":/p%/q", ":/pz", ":/q'r", ":/q'r/s" };
        // The new name really contains two quote characters. Text pasted into SQL would fail on
        // the single quote or read the pair as one quote; bound values keep both as they are.
        QTest::newRow("quote in a name")
            << QStringLiteral(":/q'r") << QStringLiteral(":/q''r")
            << QStringList{ ":/A", ":/A/B", ":/A/B/A/B", ":/A/B/D", ":/A/BB", ":/A/BB/E", ":/A/_", ":/A/_/x", ":/C",
                            ":/X/A/B", ":/p%", ":/p%/q", ":/pz", ":/q''r", ":/q''r/s" };
        const QStringList unchanged = { ":/A", ":/A/B", ":/A/B/A/B", ":/A/B/D", ":/A/BB", ":/A/BB/E", ":/A/_",
                                        ":/A/_/x", ":/C", ":/X/A/B", ":/p%", ":/p%/q", ":/pz", ":/q'r", ":/q'r/s" };
        // The root marker is the beginning of each stored path, so rewriting it would move the
        // complete map. This call and the one with an empty path still return true and change
        // nothing.
        QTest::newRow("root marker rewrites nothing") << QStringLiteral(":") << QStringLiteral(":/Z") << unchanged;
        QTest::newRow("empty rewrites nothing") << QString() << QStringLiteral("/Z") << unchanged;
        QTest::newRow("unknown path") << QStringLiteral(":/A/B/Q") << QStringLiteral(":/Z") << unchanged;
    }
    void prefixRewriteFollowsWholeNames()
    {
        QFETCH(QString, oldPath);
        QFETCH(QString, newPath);
        QFETCH(QStringList, expected);
        const QStringList stored = { ":/A", ":/A/B", ":/A/B/A/B", ":/A/B/D", ":/A/BB", ":/A/BB/E", ":/A/_", ":/A/_/x",
                                     ":/C", ":/X/A/B", ":/p%", ":/p%/q", ":/pz", ":/q'r", ":/q'r/s" };
        QList<QPair<QString, QString>> pairs;
        for (int i = 0; i < stored.size(); ++i)
            pairs.append({ QString::number(i + 1), stored.at(i) });
        // The same map is stored for both users, with ids 1 to 15. The rewrite runs for the first
        // user alone, and the second user's list is compared with the original.
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map_List(pairs, kU1, kGA));
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map_List(pairs, kU2, kGA));
        QVERIFY(m_store->folderMap().Update_TSync_Folder_IdPath_Map_PathPrefix(oldPath, newPath, kU1, kGA));
        QCOMPARE(pathsOf(), expected);
        QCOMPARE(pathsOf(kU2), stored); // another user's map is never touched
    }

    // The new path is built from the stored path of the target plus the new name: ":/C" and "B2"
    // give ":/C/B2". The prefix rewrite then takes ":/A/B/D" along to ":/C/B2/D", while the
    // neighbour ":/A/BB" stays.
    void movedFolderTakesItsSubtreeAlong()
    {
        auto& map = m_store->folderMap();
        QVERIFY(map.Replace_TSync_Folder_IdPath_Map_List({ { QStringLiteral("a"), QStringLiteral(":/A") },
                                                           { QStringLiteral("b"), QStringLiteral(":/A/B") },
                                                           { QStringLiteral("d"), QStringLiteral(":/A/B/D") },
                                                           { QStringLiteral("bb"), QStringLiteral(":/A/BB") },
                                                           { QStringLiteral("c"), QStringLiteral(":/C") } },
                                                         kU1, kGA));
        map.Update_TSync_Folder_IdPath_Map_MovedFolder(QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("B2"),
                                                       kU1, kGA);
        QCOMPARE(pathsOf(), (QStringList{ ":/A", ":/A/BB", ":/C", ":/C/B2", ":/C/B2/D" }));
        // Into the root.
        map.Update_TSync_Folder_IdPath_Map_MovedFolder(QStringLiteral("b"), QStringLiteral("0"), QStringLiteral("B"),
                                                       kU1, kGA);
        QCOMPARE(pathsOf(), (QStringList{ ":/A", ":/A/BB", ":/B", ":/B/D", ":/C" }));
        // A folder, or a target, without a stored path: nothing changes.
        map.Update_TSync_Folder_IdPath_Map_MovedFolder(QStringLiteral("zz"), QStringLiteral("c"), QStringLiteral("Q"),
                                                       kU1, kGA);
        map.Update_TSync_Folder_IdPath_Map_MovedFolder(QStringLiteral("a"), QStringLiteral("zz"), QStringLiteral("Q"),
                                                       kU1, kGA);
        QCOMPARE(pathsOf(), (QStringList{ ":/A", ":/A/BB", ":/B", ":/B/D", ":/C" }));
    }

    void localPathsAreBuiltBelowTheGroupFolder()
    {
        // The folder need not exist, because the calls below only put strings together. The root
        // plus the stored path without its colon gives "D:/Group/A/B".
        m_store->SetSyncRoot(QStringLiteral("D:/Group"));
        auto& map = m_store->folderMap();
        QVERIFY(map.Replace_TSync_Folder_IdPath_Map(QStringLiteral("b"), QStringLiteral(":/A/B"), kU1, kGA));
        QString local = QStringLiteral("untouched");
        QVERIFY(map.Get_Folder_LocalPath(local, QStringLiteral("b"), kU1, kGA));
        QCOMPARE(local, QStringLiteral("D:/Group/A/B"));
        QVERIFY(map.Get_Folder_LocalPath(local, QStringLiteral("0"), kU1, kGA));
        // The root folder comes back with a trailing slash, other folders without one; the file
        // path below still has a single separator in both cases.
        QCOMPARE(local, QStringLiteral("D:/Group/"));
        QVERIFY(map.Get_File_LocalPath(local, QStringLiteral("0"), QStringLiteral("f.txt"), kU1, kGA));
        QCOMPARE(local, QStringLiteral("D:/Group/f.txt"));
        QVERIFY(map.Get_File_LocalPath(local, QStringLiteral("b"), QStringLiteral("g.txt"), kU1, kGA));
        QCOMPARE(local, QStringLiteral("D:/Group/A/B/g.txt"));
        // Set back so that the check at the end covers the failing calls that follow: none of them
        // may write to the output.
        local = QStringLiteral("untouched");
        QVERIFY(!map.Get_Folder_LocalPath(local, QStringLiteral("zz"), kU1, kGA));
        QVERIFY(!map.Get_File_LocalPath(local, QStringLiteral("zz"), QStringLiteral("f"), kU1, kGA));
        QVERIFY(!map.Get_Folder_LocalPath(local, QStringLiteral("b"), kU2, kGA));
        // A stored path or a name that would leave the group folder is not used.
        QVERIFY(map.Replace_TSync_Folder_IdPath_Map(QStringLiteral("up"), QStringLiteral(":/../x"), kU1, kGA));
        QVERIFY(!map.Get_Folder_LocalPath(local, QStringLiteral("up"), kU1, kGA));
        QVERIFY(!map.Get_File_LocalPath(local, QStringLiteral("b"), QStringLiteral(".."), kU1, kGA));
        QCOMPARE(local, QStringLiteral("untouched"));
    }

    // ---- temporary folder id numbered by the service ---------------------------------------

    void temporaryFolderIdIsReplacedEverywhere()
    {
        // A folder created locally has a temporary id until the service gives it a number. That id
        // is used by the folder's own row, as the parent in subfolders and files, and in the path
        // map and the folder choice, so all these places must change together or children would
        // point at a parent that no longer exists.
        const QString temp = QStringLiteral("client_temp_DirId_100200300");
        for (const QString& user : { kU1, kU2 }) {
            QVERIFY(m_store->folders().Replace_TSyncFolders(folderRow(temp, QStringLiteral("N"), QStringLiteral("0")),
                                                            user, kGA));
            QVERIFY(m_store->folders().Replace_TSyncFolders(folderRow(QStringLiteral("sub"), QStringLiteral("S"), temp),
                                                            user, kGA));
            SyncFolder_Info gone = folderRow(QStringLiteral("gone"), QStringLiteral("G"), temp);
            // Status 2 marks a row as deleted locally. The subfolder and the file with this status
            // must get the new parent as well, which is why the counts below are 2 and not 1.
            gone.c_status = 2;
            QVERIFY(m_store->folders().Replace_TSyncFolders(gone, user, kGA));
            QVERIFY(m_store->files().Replace_TSyncFiles(fileRow(QStringLiteral("f"), QStringLiteral("x"), temp), user,
                                                        kGA));
            SyncFile_Info deleted = fileRow(QStringLiteral("g"), QStringLiteral("y"), temp);
            deleted.c_status = 2;
            QVERIFY(m_store->files().Replace_TSyncFiles(deleted, user, kGA));
            QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map(temp, QStringLiteral("/N"), user, kGA));
            QVERIFY(m_store->states().Replace_TPersonalSyncFolderState(temp, 1, 1, user, kGA));
        }
        // The new id comes first, then the temporary one; both are strings, so a swap would
        // compile.
        QVERIFY(m_store->Rekey_TempFolderId(QStringLiteral("555"), temp, kU1, kGA));

        SyncFolder_Info row;
        QVERIFY(m_store->folders().Select_TSyncFolders_Row(row, QStringLiteral("555"), kU1, kGA));
        QCOMPARE(row.c_name, QStringLiteral("N"));
        QCOMPARE(m_store->folders().Select_TSyncFolders_folder_id_By_c_pid(QStringLiteral("555"), kU1, kGA).size(), 2);
        QCOMPARE(m_store->files().Select_TSyncFiles_file_id_By_c_pid(QStringLiteral("555"), kU1, kGA).size(), 2);
        QString path;
        QVERIFY(m_store->folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(path, QStringLiteral("555"), kU1,
                                                                                      kGA));
        QCOMPARE(path, QStringLiteral("/N"));
        QCOMPARE(m_store->states().Select_TPersonalSyncFolderState_visible(QStringLiteral("555"), 1, kU1, kGA), 2u);
        // The server's parent of the files is not the client's to change.
        QCOMPARE(textOf(QStringLiteral("SELECT s_pid FROM TSyncFiles WHERE user_number = ? AND file_id = 'f'"), { kU1 }),
                 temp);
        // Nothing of the other user moved, nothing of this user stayed behind.
        QCOMPARE(m_store->files().Select_TSyncFiles_file_id_By_c_pid(temp, kU2, kGA).size(), 2);
        QCOMPARE(m_store->folders().Select_TSyncFolders_folder_id_By_c_pid(temp, kU2, kGA).size(), 2);
        QCOMPARE(m_store->states().Select_TPersonalSyncFolderState_visible(temp, 1, kU2, kGA), 2u);
        QCOMPARE(m_store->files().Select_TSyncFiles_file_id_By_c_pid(temp, kU1, kGA).size(), 0);
        QVERIFY(!m_store->folders().Select_TSyncFolders_Row(row, temp, kU1, kGA));

        // A failure half-way changes none of the five tables.
        SqlRunner::failStatementAfter(3); // begin, folder, subfolders; the files fail
        QVERIFY(!m_store->Rekey_TempFolderId(QStringLiteral("777"), temp, kU2, kGA));
        QCOMPARE(m_store->folders().Select_TSyncFolders_folder_id_By_c_pid(temp, kU2, kGA).size(), 2);
        QVERIFY(m_store->folders().Select_TSyncFolders_Row(row, temp, kU2, kGA));
    }

    // ---- file records -------------------------------------------------------------------

    void wholeFileRowIsReplacedInPlace()
    {
        auto& files = m_store->files();
        SyncFile_Info f = fileRow(QStringLiteral("f"), QStringLiteral("a"), QStringLiteral("0"));
        // Stored as 2 although 1 is passed in, as the joined text "b:2:5000000000" below shows:
        // the whole-row write does not take over c_edit from the caller.
        f.c_edit = 1;
        f.s_file_size = Q_INT64_C(5000000000);
        // The table has no columns for the client's size or the two checksums, so these three
        // values do not reach the database.
        f.c_file_size = 3;
        f.c_md5 = QStringLiteral("cm");
        f.s_md5 = QStringLiteral("sm");
        QVERIFY(files.Replace_TSyncFiles(f, kU1, kGA));
        const int id = intOf(QStringLiteral("SELECT id FROM TSyncFiles WHERE file_id = 'f'"));
        f.c_name = QStringLiteral("b");
        QVERIFY(files.Replace_TSyncFiles(f, kU1, kGA));
        QVERIFY(files.Replace_TSyncFiles(fileRow(QStringLiteral("g"), QStringLiteral("g"), QStringLiteral("0")), kU1,
                                         kGA));
        QCOMPARE(rowsOf(QStringLiteral("TSyncFiles")), 2);
        // The id survives the rename, so the row was updated and not replaced by a new one.
        QCOMPARE(intOf(QStringLiteral("SELECT id FROM TSyncFiles WHERE file_id = 'f'")), id);
        QCOMPARE(textOf(QStringLiteral("SELECT c_name || ':' || c_edit || ':' || s_file_size FROM TSyncFiles WHERE "
                                       "file_id = 'f'")),
                 QStringLiteral("b:2:5000000000"));
        // A change number that is no change number is never stored.
        f.c_sn = SyncSerials::NoClientSn;
        QVERIFY(!files.Replace_TSyncFiles(f, kU1, kGA));
    }

    // Three completion calls on one row, each writing its own set of columns. The whole row is
    // compared after the steps, so a value landing in the wrong column is noticed. Many arguments
    // share a type, and a swapped pair would compile.
    void uploadAndDownloadCompletionsTakeTheirOwnOrder()
    {
        auto& files = m_store->files();
        const QString temp = QStringLiteral("client_temp_FileId_100200300");
        SyncFile_Info f = fileRow(temp, QStringLiteral("a"), QStringLiteral("3"), 8);
        f.c_level = 2;
        f.c_edit_down = 11;
        f.c_last_modify_time = 1234;
        f.s_version = -1;
        QVERIFY(files.Replace_TSyncFiles(f, kU1, kGA));
        // new id, c_version, s_status, s_version, c_edit, s_name, s_pid, old id
        QVERIFY(files.Update_TSyncFiles_UploadedNewFile(QStringLiteral("900"), 5, 1, 6, 2, QStringLiteral("srv"),
                                                        QStringLiteral("4"), temp, kU1, kGA));
        const QString cols = QStringLiteral(
            "SELECT file_id || '|' || c_name || '|' || c_pid || '|' || c_version || '|' || s_name || '|' || s_pid || "
            "'|' || s_status || '|' || s_version || '|' || c_edit || '|' || s_file_size || '|' || c_level || '|' || "
            "c_sn || '|' || c_last_modify_time || '|' || c_edit_down FROM TSyncFiles");
        // Name "a", parent 3, level 2, change number 8 and modification time 1234 are still the
        // client's own. The upload supplied the id, both versions (5 and 6), the server name and
        // parent, the server status and c_edit.
        QCOMPARE(textOf(cols), QStringLiteral("900|a|3|5|srv|4|1|6|2|0|2|8|1234|11"));
        int c_edit = 0;
        QVERIFY(!files.Select_TSyncFiles_c_edit_By_file_id(c_edit, kU1, temp, kGA));
        // On a miss this read sets -1, so the value alone already tells that no record was found.
        // The variable started at 0.
        QCOMPARE(c_edit, -1);
        // An id that is not stored: nothing changes, the statement ran.
        QVERIFY(files.Update_TSyncFiles_UploadedNewFile(QStringLiteral("901"), 1, 1, 1, 2, QStringLiteral("x"),
                                                        QStringLiteral("x"), temp, kU1, kGA));
        QCOMPARE(textOf(cols), QStringLiteral("900|a|3|5|srv|4|1|6|2|0|2|8|1234|11"));

        // user, group, file id, c_version, s_version, s_file_size, c_edit
        QVERIFY(files.Update_TSyncFiles_LocalEdit(1, 7, 9, 99, QStringLiteral("900"), kU1, kGA));
        QVERIFY(files.Update_TSyncFiles_Downloaded(kU1, kGA, QStringLiteral("900"), 7, 8, Q_INT64_C(5000000001), 2));
        QCOMPARE(textOf(cols), QStringLiteral("900|a|3|7|srv|4|1|8|2|5000000001|2|9|99|11"));
        QVERIFY(files.Update_TSyncFiles_Versions(10, 11, QStringLiteral("900"), kU1, kGA));
        QCOMPARE(textOf(cols), QStringLiteral("900|a|3|10|srv|4|1|11|2|5000000001|2|9|99|11"));
        QVERIFY(files.Select_TSyncFiles_c_edit_By_file_id(c_edit, kU1, QStringLiteral("900"), kGA));
        QCOMPARE(c_edit, 2);
    }

    void namesAndIdsMatchExactly_data()
    {
        // Names come from users and may contain anything, so they have to be bound as values. "%1"
        // would be swallowed by QString::arg if a name were pasted into a statement, and the last
        // three rows would be found by LIKE, which ignores ASCII case and knows wildcards.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("found");
        QTest::newRow("quote") << QStringLiteral("it's \"x\".txt") << QStringLiteral("it's \"x\".txt") << true;
        QTest::newRow("percent") << QStringLiteral("100%.txt") << QStringLiteral("100%.txt") << true;
        QTest::newRow("placeholder") << QStringLiteral("%1 %2.txt") << QStringLiteral("%1 %2.txt") << true;
        QTest::newRow("Chinese") << QStringLiteral("报告 v2.docx") << QStringLiteral("报告 v2.docx") << true;
        QTest::newRow("case differs") << QStringLiteral("Readme.md") << QStringLiteral("README.md") << false;
        QTest::newRow("percent is no wildcard") << QStringLiteral("100x.txt") << QStringLiteral("100%.txt") << false;
        QTest::newRow("underscore is no wildcard") << QStringLiteral("axb") << QStringLiteral("a_b") << false;
    }
    // Runs the same question through the lookups for files and folders. The output flags start
    // with the opposite of the expected result, so a call that forgot to set them would fail.
    void namesAndIdsMatchExactly()
    {
        QFETCH(QString, stored);
        QFETCH(QString, asked);
        QFETCH(bool, found);
        auto& files = m_store->files();
        auto& folders = m_store->folders();
        QVERIFY(files.Replace_TSyncFiles(fileRow(QStringLiteral("f"), stored, QStringLiteral("0")), kU1, kGA));
        SyncFolder_Info deletedFolder = folderRow(QStringLiteral("d"), stored, QStringLiteral("0"));
        deletedFolder.c_status = 2;
        QVERIFY(folders.Replace_TSyncFolders(deletedFolder, kU1, kGA));

        QCOMPARE(files.Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(QStringLiteral("0"), asked, 1, kU1, kGA),
                 found ? QStringLiteral("f") : QString());
        // The file is stored with status 1; asked for with status 2 it is not found, even if the
        // name matches.
        QCOMPARE(files.Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(QStringLiteral("0"), asked, 2, kU1, kGA),
                 QString());
        bool any = !found;
        QString id;
        int down = -7;
        // A true result means that the query ran; whether a file was found is told by the flag.
        // The last rows of the data table return true with the flag false.
        QVERIFY(files.Select_TSyncFiles_id_file_id_c_edit_down_By_c_name_c_pid(any, id, down, asked,
                                                                               QStringLiteral("0"), kU1, kGA));
        QCOMPARE(any, found);
        // The same-name check counts a folder deleted locally too.
        bool exists = !found;
        QVERIFY(folders.Select_TSyncFolders_id_By_c_name_c_pid(exists, asked, QStringLiteral("0"), kU1, kGA));
        QCOMPARE(exists, found);
        // Takes no user or group and works on the identity given to the store in openGroup().
        QCOMPARE(folders.Select_TSyncFolders_folder_id_By_c_name_c_pid_c_status(QStringLiteral("0"), asked, 2),
                 found ? QStringLiteral("d") : QString());
    }

    // Fixes what callers may expect on a miss: these two reads return false and leave their
    // outputs alone, so defaults set beforehand survive.
    void fileReadsKeepOrSetTheirOutValues()
    {
        auto& files = m_store->files();
        QString c_pid = QStringLiteral("kept");
        QVERIFY(!files.Select_TSyncFiles_c_pid_By_file_id(c_pid, QStringLiteral("none"), kU1, kGA));
        QCOMPARE(c_pid, QStringLiteral("kept"));
        QString id = QStringLiteral("kept");
        int down = 42;
        QVERIFY(!files.Select_TSyncFiles_file_id_c_edit_down_By_c_name_c_pid_c_status(id, down, QStringLiteral("0"),
                                                                                     QStringLiteral("x"), 1, kU1, kGA));
        QCOMPARE(id, QStringLiteral("kept"));
        QCOMPARE(down, 42);
        // A c_edit_down that holds no value reads as 0.
        QVERIFY(run().ExecSql(QStringLiteral("INSERT INTO TSyncFiles (user_number, file_id, group_number, c_name, "
                                             "c_pid, c_status, c_version, s_name, s_pid, s_status, s_version, c_edit, "
                                             "s_file_size, c_level, c_sn) VALUES (?, 'n', ?, 'x', '0', 1, 1, 'x', '0', "
                                             "1, 1, 2, 0, 1, 1)"),
                              { kU1, kGA }));
        QVERIFY(files.Select_TSyncFiles_file_id_c_edit_down_By_c_name_c_pid_c_status(id, down, QStringLiteral("0"),
                                                                                    QStringLiteral("x"), 1, kU1, kGA));
        QCOMPARE(id, QStringLiteral("n"));
        QCOMPARE(down, 0);
    }

    // ---- folder records ---------------------------------------------------------------

    void folderRowReader()
    {
        // Checks three answers of the row reader: the root, which gets status 1 on both sides and
        // keeps the other fields as passed in; an unknown id, which changes nothing; and a stored
        // folder, which fills in the row.
        auto& folders = m_store->folders();
        SyncFolder_Info row;
        row.c_name = QStringLiteral("keep");
        row.c_pid = QStringLiteral("keep");
        // The root answers without a statement, whatever the table holds.
        QVERIFY(folders.Replace_TSyncFolders(folderRow(QStringLiteral("0"), QStringLiteral("R"), QStringLiteral("9")),
                                             kU1, kGA));
        QVERIFY(folders.Select_TSyncFolders_Row(row, QStringLiteral("0"), kU1, kGA));
        QCOMPARE(row.c_status, 1);
        QCOMPARE(row.s_status, 1);
        QCOMPARE(row.c_name, QStringLiteral("keep"));
        row.c_status = 0;
        QVERIFY(!folders.Select_TSyncFolders_Row(row, QStringLiteral("none"), kU1, kGA));
        QCOMPARE(row.c_status, 0);
        QCOMPARE(row.c_pid, QStringLiteral("keep"));
        // In place on the key.
        QVERIFY(folders.Replace_TSyncFolders(folderRow(QStringLiteral("d"), QStringLiteral("A"), QStringLiteral("0")),
                                             kU1, kGA));
        const int id = intOf(QStringLiteral("SELECT id FROM TSyncFolders WHERE folder_id = 'd'"));
        QVERIFY(folders.Replace_TSyncFolders(folderRow(QStringLiteral("d"), QStringLiteral("B"), QStringLiteral("0")),
                                             kU1, kGA));
        QCOMPARE(intOf(QStringLiteral("SELECT id FROM TSyncFolders WHERE folder_id = 'd'")), id);
        QVERIFY(folders.Select_TSyncFolders_Row(row, QStringLiteral("d"), kU1, kGA));
        QCOMPARE(row.c_name, QStringLiteral("B"));
        // Marked present again, one statement per folder.
        QVERIFY(folders.Update_TSyncFolders_c_status_c_sn(2, 3, QStringLiteral("d"), kU1, kGA));
        // The unknown folder comes first to show that an entry without a row does not end the
        // batch; folder "d" after it is still set from 2 back to 1.
        QVERIFY(folders.Update_TSyncFolders_c_status_To_1({ { QStringLiteral("none"), QStringLiteral("/x") },
                                                            { QStringLiteral("d"), QStringLiteral("/B") } }));
        QVERIFY(folders.Select_TSyncFolders_Row(row, QStringLiteral("d"), kU1, kGA));
        QCOMPARE(row.c_status, 1);
        // An empty list must return true without touching the database, which the statement
        // counter shows by not moving.
        const qint64 before = SqlRunner::statementCount();
        QVERIFY(folders.Update_TSyncFolders_c_status_To_1({}));
        QCOMPARE(SqlRunner::statementCount(), before);
    }

    // A created folder needs both its record and its map entry, because later path lookups go
    // through the map. The path is the cleaned parent path plus the name: "/A//B" and "New" give
    // ":/A/B/New".
    void createdFolderIsRecordedWithItsPath()
    {
        CreateDir_SaveTSyncFolder dir;
        dir.m_strFolderId = QStringLiteral("31");
        dir.m_strParentId = QStringLiteral("30");
        dir.m_strName = QStringLiteral("New");
        dir.m_strDirPath = QStringLiteral("/A//B");
        dir.m_strUserNum = kU1;
        dir.m_nGroupNum = kGA;
        QVERIFY(m_store->RecordCreatedDir(dir));
        QCOMPARE(pathsOf(), QStringList{ QStringLiteral(":/A/B/New") });
        // Read in pieces the text is "New", "New", "30", "30", "1", "1", "-1", then ":2". Both
        // sides agree, and the -1 lies below the client's change numbers, which start at 1.
        QCOMPARE(textOf(QStringLiteral("SELECT c_name || s_name || c_pid || s_pid || c_status || s_status || c_sn "
                                       "|| ':' || s_level FROM TSyncFolders")),
                 QStringLiteral("NewNew303011-1:2"));
        // The path cannot be stored: no folder row either.
        dir.m_strFolderId = QStringLiteral("32");
        // The folder record has been written when the third statement fails, so the count of 1
        // shows that it was rolled back and that only folder 31 remains.
        SqlRunner::failStatementAfter(2);
        QVERIFY(!m_store->RecordCreatedDir(dir));
        QCOMPARE(rowsOf(QStringLiteral("TSyncFolders")), 1);
    }

    void ensureSyncDirStaysInsideTheGroupFolder_data()
    {
        // The sibling case is the subtle one: "<root>2/x" starts with the same characters as the
        // root, so a plain text prefix test would take it for a path inside. The check has to stop
        // at a separator.
        QTest::addColumn<QString>("path");     // "<root>" stands for the group folder
        QTest::addColumn<QString>("created");  // relative to the group folder, empty: nothing
        QTest::newRow("absolute inside") << QStringLiteral("<root>/A") << QStringLiteral("A");
        QTest::newRow("relative, two levels") << QStringLiteral("P/Q") << QStringLiteral("P/Q");
        QTest::newRow("doubled separators") << QStringLiteral("/R//S") << QStringLiteral("R/S");
        QTest::newRow("parent folder") << QStringLiteral("../out") << QString();
        QTest::newRow("sibling of the root") << QStringLiteral("<root>2/x") << QString();
    }
    void ensureSyncDirStaysInsideTheGroupFolder()
    {
        QFETCH(QString, path);
        QFETCH(QString, created);
        // The root lies one level below a folder of its own, so that a directory wrongly created
        // through "../out" would appear at a known place inside the temporary folder.
        const QString root = m_tmp.path() + QStringLiteral("/ensure/G");
        // Earlier rows may have left directories behind. Removing them also means that the root
        // itself does not exist when EnsureSyncDir() is called.
        QDir(m_tmp.path() + QStringLiteral("/ensure")).removeRecursively();
        m_store->SetSyncRoot(root);
        // QString::replace() changes the string it is called on, hence the temporary copy. Rows
        // without the marker pass through unchanged.
        m_store->folders().EnsureSyncDir(QString(path).replace(QStringLiteral("<root>"), root));
        if (created.isEmpty()) {
            QVERIFY(!QFileInfo::exists(m_tmp.path() + QStringLiteral("/ensure/out")));
            QVERIFY(!QFileInfo::exists(root + QStringLiteral("2")));
        } else {
            QVERIFY(QFileInfo(root + QStringLiteral("/") + created).isDir());
        }
    }

    // ---- the group engine opens its store ------------------------------------------------

    void engineOpensItsStoreOnItsSetUpOrder()
    {
        // Runs the engine's slots by direct calls on the test thread, so their effect is complete
        // when they return and needs no waiting.
        const QString file = GroupDatabaseFile(kGroupB);
        QFile::remove(file);
        ZelGroupsInfo info;
        info.m_strUserNum = kU1;
        info.m_strGroupNum = kGroupB;
        info.m_strKey = kU1 + kGroupB;
        info.m_strGroupDir = m_tmp.path() + QStringLiteral("/engine");
        EngineContext context;
        // Handed over unopened: the engine opens it when its own set-up order arrives. The
        // connection name is the engine's key and differs from that of m_store, which stays open
        // on group 123.
        context.store = SqlStore::qtSqlite(file, info.m_strKey);
        MySync_GroupThread engine(info, context);
        // Every engine hears every order; another group's set-up opens nothing.
        engine.slot_From_myWindow(QStringLiteral("Sync_Group_SetUp"), kU1 + kGroupA);
        QVERIFY(!engine.Store().IsOpen());
        engine.slot_From_myWindow(QStringLiteral("Sync_Group_SetUp"), info.m_strKey);
        QVERIFY(engine.Store().IsOpen());
        for (const QString& t : GroupStoreSchema::TableNames())
            QVERIFY2(engine.Store().schema().Table_Exists(t), qPrintable(t));
        // The set-up also gave the store its identity, taken from the engine's user and group
        // number; this test does not set it.
        QCOMPARE(engine.Store().OwnUser(), kU1);
        QCOMPARE(engine.Store().OwnGroup(), kGB);

        // A finished download reaches the engine's own file.
        DownloadFileInfo task;
        task.m_strFileId = QStringLiteral("5");
        task.m_strFileName = QStringLiteral("f.txt");
        task.m_strParentNumber = QStringLiteral("0");
        // The file lies directly in the group folder, matching the parent number "0" used for the
        // root.
        task.m_strDirPath = info.m_strGroupDir;
        task.m_strUserNum = kU1;
        task.m_nGroupNum = kGB;
        engine.slot_DownFile_SaveSql(task, 0);
        QCOMPARE(engine.Store().files().Select_TSyncFiles_file_id_By_c_name_c_pid_c_status(
                     QStringLiteral("0"), QStringLiteral("f.txt"), 1, kU1, kGB),
                 QStringLiteral("5"));
        QCOMPARE(rowsOf(QStringLiteral("TSyncFiles"), kU1, kGB), 0); // not in group A's file
    }
};

// Starts the tests with a QCoreApplication, so no display is needed, but there is an event loop
// for the timed wait in the thread test. The .moc include below is required because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestSyncGroupStore)
#include "test_sync_group_store.moc"
