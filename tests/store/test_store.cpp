// The local store: encrypted file, schema and version, accounts, session,
// settings, folder states, download queue, shared state, locking.

#include "platform/MyLogger.h"
#include "core/NoticeSink.h"
#include "core/TokenCipher.h"
#include "core/ZelConfig.h"
#include "platform/PlatformPaths.h"
#include "store/MyDatabase.h"
#include "store/SafeName.h"
#include "store/SqlRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <QElapsedTimer>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace {

// Reads through a connection of our own, as another SQLite3 Multiple
// Ciphers client would: -1 when the file cannot be read with the key.
int rawCount(const QString& file, const QByteArray& key, const char* sql)
{
    // Starts out null because the open below may fail without handing back a handle, and
    // sqlite3_close takes a null pointer as a no-op.
    sqlite3* db = nullptr;
    // Opened read-only, so the check cannot create the file or change it. A failed open can still
    // leave a handle behind, which is why this branch closes it before giving up.
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    // The key has to be set before the first statement. Setting it does not compare it with the
    // file: a wrong key shows up when the prepare below has to read the schema, and then the
    // result stays -1.
    sqlite3_key(db, key.constData(), key.size());
    sqlite3_stmt* st = nullptr;
    int result = -1;
    // Takes the first column of the first row. A statement that cannot be prepared, a failing step
    // and an empty result all end as -1, so the queries passed in should have no -1 of their own.
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        result = sqlite3_column_int(st, 0);
    // Finalized before the close, because sqlite3_close refuses a connection that still has a
    // statement. When the prepare failed, st is null and this call does nothing.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return result;
}

// The whole file as bytes, for comparing it before and after a run. A file that cannot be opened
// gives the same empty array as an empty file, so a caller that compares two results must first
// check that one of them holds something.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// The permission bits of a file or folder, or -1 when stat fails. The mask removes the file type
// bits, so a folder open to its owner alone compares equal to 0700.
int fileMode(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return st.st_mode & 0777;
}

// An entry for the download queue. The fields not set here keep the defaults of CloudFileInfo, and
// readDownFilesOfSessionOnly relies on that: the version of such an entry reads back as -1 and its
// begin flag as false.
CloudFileInfo downFile(const QString& user, int group, const QString& parent, const QString& number)
{
    CloudFileInfo f;
    f.m_strUserNum = user;
    f.m_nGroupNum = group;
    f.m_strType = QStringLiteral("file");
    f.m_strName = QStringLiteral("f") + number + QStringLiteral(".txt");
    f.m_strNumber = number;
    f.m_strParentNumber = parent;
    f.m_strDiskType = QStringLiteral("cloud");
    f.m_nBytes = 5000000000LL; // above 32 bits
    return f;
}

// An account whose login and address follow from its number. Group 5 and type 2 are fixed here and
// expected elsewhere: readAccountFlags reads the type back as 2, defaultAccountHoldsAtMostOneRow
// the group as 5.
AccountInfo account(const QString& num, const QString& name, const QString& x, const QString& r)
{
    AccountInfo a;
    a.m_strUserNum = num;
    a.m_strUserName = QStringLiteral("login_") + num;
    a.m_strName = name;
    a.m_strEmail = num + QStringLiteral("@example.invalid");
    a.m_strXToken = x;
    a.m_strRefreshToken = r;
    a.m_nUserGroupId = 5;
    a.m_nUserType = 2;
    return a;
}

} // namespace

// The cases share one process-wide store object, one temporary folder, the settings overrides and
// the counter for forced statement failures. A case therefore begins with freshDb or its own
// destroyInstance, and puts back whatever global setting it changed, since Qt Test runs the slots
// one after another in the same process.
class TestStore : public QObject
{
    Q_OBJECT

private:
    // Holds the documents and data folders of the run and is removed when the test object goes.
    // cleanupTestCase closes the store before that, while the folder still exists.
    QTemporaryDir m_tmp;
    // The documents folder the store is pointed at. It is kept so that a case which moves the
    // store elsewhere can set it back.
    QString m_docs;

    // A new, empty store on a new file.
    MyDatabase* freshDb(bool withSchema = true)
    {
        // The old store is closed before its folder goes, so no open connection keeps working on a
        // deleted file or its write-ahead log. The instance made afterwards finds no folder and
        // starts with an empty file.
        MyDatabase::destroyInstance();
        QDir(m_docs + QStringLiteral("/ZelCloud")).removeRecursively();
        MyDatabase* db = MyDatabase::instance();
        if (withSchema && !db->InitSchema())
            qWarning("the fresh store's schema could not be made");
        // A schema that could not be made is only warned about, so the case goes on and fails at
        // its own checks. The pointer belongs to MyDatabase and is good until the next
        // destroyInstance.
        return db;
    }
    // Acts as a restart of the program: the file stays, while the session, the queue and the
    // folder states held in memory are lost. The schema is not checked here, so a case that needs
    // that calls InitSchema itself. Earlier pointers to the store are dead afterwards, hence the
    // callers assign the result to db.
    MyDatabase* reopen()
    {
        MyDatabase::destroyInstance();
        return MyDatabase::instance();
    }
    // Reads one integer through the current instance, so it also works after reopen. A failed
    // query gives -1 and a query without a row gives 0. Of several rows the last one counts, as
    // runnersBindEveryValue shows for QuerySqlInt.
    static int count(const QString& sql, const QVariantList& binds = QVariantList())
    {
        int value = 0;
        int rows = 0;
        if (!MyDatabase::instance()->Runner().QuerySqlInt(sql, value, rows, binds))
            return -1;
        return value;
    }

private slots:
    void initTestCase()
    {
        // Both folders are redirected before the first instance() call, because the store picks
        // its place when it is made. Without this the cases would work in the real documents
        // folder of whoever runs them, and freshDb would delete the store there.
        QVERIFY(m_tmp.isValid());
        m_docs = m_tmp.path() + QStringLiteral("/Documents");
        QDir().mkpath(m_docs);
        PlatformPaths::setDocumentsFolder(m_docs);
        PlatformPaths::setDataFolder(m_tmp.path() + QStringLiteral("/data"));
    }
    // Runs before every case and every data row. A failed QVERIFY leaves its function at once and
    // skips the lines that would tidy up, so what could leak into the next case is reset here
    // instead.
    void init()
    {
        // Deliver notices left over from the previous case before spying.
        QCoreApplication::sendPostedEvents();
        // An empty override brings back the normal key. unreadableFileIsKeptAndReported sets
        // another one, and a row that stops early would leave it in force for the cases after it.
        ZelConfig::setOverride(QStringLiteral("db_password"), QString());
    }
    void cleanupTestCase() { MyDatabase::destroyInstance(); }

    // ---- file, key and schema ------------------------------------------------

    void newFileIsEncryptedWithFullSchema()
    {
        // Made without the schema, to show that opening the file and building the tables are
        // separate steps: the store is usable before InitSchema has run.
        MyDatabase* db = freshDb(false);
        QVERIFY(db->IsDbUsable());
        QCOMPARE(db->GetDbDir(), m_docs + QStringLiteral("/ZelCloud"));
        QCOMPARE(db->GetDbFile(), m_docs + QStringLiteral("/ZelCloud/Storage.db"));
        QVERIFY(db->InitSchema());

        QCOMPARE(fileMode(db->GetDbDir()), 0700);
        QCOMPARE(fileMode(db->GetDbFile()), 0600);
        // Commits go to a write-ahead log beside the file (no journal made
        // and removed per transaction); the log is as private as the file.
        QStringList mode;
        QVERIFY(db->Runner().QueryTextColumn(QStringLiteral("PRAGMA journal_mode"), mode));
        QCOMPARE(mode, QStringList{QStringLiteral("wal")});
        // Looked for while the store is open, because SQLite normally removes the log when the
        // last connection to the file closes.
        QVERIFY(QFileInfo::exists(db->GetDbFile() + QStringLiteral("-wal")));
        QCOMPARE(fileMode(db->GetDbFile() + QStringLiteral("-wal")), 0600);

        // The same number is counted below from sqlite_master by the independent client, so a
        // table that is made but not listed, or listed but not made, shows up in one of the two
        // places.
        QCOMPARE(MyDatabase::TableNames().size(), 23);
        for (const QString& t : MyDatabase::TableNames())
            QVERIFY2(db->IsTableExist(t), qPrintable(t));
        QCOMPARE(count(QStringLiteral("select count(*) from TZelVersion")), 1);
        QCOMPARE(count(QStringLiteral("select version from TZelVersion")), 1125);

        // An independent client: the key opens it, another key does not,
        // and the file does not carry the plain SQLite header.
        MyDatabase::destroyInstance();
        const QString file = m_docs + QStringLiteral("/ZelCloud/Storage.db");
        // A plain SQLite file starts with these 15 characters and a NUL byte. The length is given
        // so that the NUL is left out of the comparison.
        QVERIFY(!readAll(file).startsWith(QByteArray("SQLite format 3", 15)));
        // SQLite adds sqlite_sequence by itself as soon as a table uses AUTOINCREMENT, so it is
        // kept out of the count.
        const char* tables = "select count(*) from sqlite_master where type='table' and name != 'sqlite_sequence'";
        QCOMPARE(rawCount(file, Db_Password().toUtf8(), tables), 23);
        QCOMPARE(rawCount(file, Db_Password().toUtf8(), "select version from TZelVersion"), 1125);
        QCOMPARE(rawCount(file, QByteArray("ab123456"), tables), -1);
    }

    // A regular file stands where the parent of the documents folder should be, so no folder can
    // be made below it. Unlike a folder with its rights taken away, this also stops a process that
    // runs as root.
    void unusableDocumentsFolderFallsBackToDataFolder()
    {
        MyDatabase::destroyInstance();
        const QString blocker = m_tmp.path() + QStringLiteral("/not-a-folder");
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        PlatformPaths::setDocumentsFolder(blocker + QStringLiteral("/Documents"));
        const QString expected = PlatformPaths::dataFolder() + QStringLiteral("/ZelCloud/Storage.db");
        // A file left with wider rights is narrowed when opened.
        QVERIFY(QDir().mkpath(PlatformPaths::dataFolder() + QStringLiteral("/ZelCloud")));
        // The file is left empty on purpose. SQLite treats a file of zero length as a new
        // database, so the store can still open it and build its schema inside.
        QFile loose(expected);
        QVERIFY(loose.open(QIODevice::WriteOnly));
        loose.close();
        // Group and others may read the file at this point, mode 0644, so the 0600 expected
        // further down can only come from the store narrowing it.
        QVERIFY(loose.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                     | QFileDevice::ReadOther));

        MyDatabase* db = MyDatabase::instance();
        // Set back as soon as the instance exists, before the first check that could leave the
        // function. The store keeps the place it chose when it was made, which the next comparison
        // also shows.
        PlatformPaths::setDocumentsFolder(m_docs);
        QCOMPARE(db->GetDbFile(), expected);
        QVERIFY(db->IsDbUsable());
        QVERIFY(db->InitSchema());
        QCOMPARE(fileMode(expected), 0600);
        // Copied out of the store, because db is gone by the time the folder is removed.
        const QString dir = db->GetDbDir();
        QCOMPARE(fileMode(dir), 0700);
        MyDatabase::destroyInstance();
        QDir(dir).removeRecursively();
    }

    void tableColumnsInDeclaredOrder()
    {
        // Readers use "select *" by position: spot-check the column order.
        MyDatabase* db = freshDb();
        QList<QVariantList> rows;
        QVERIFY(db->Runner().QueryRows(QStringLiteral("select name from pragma_table_info('TDownFiles')"), rows));
        QCOMPARE(rows.size(), 19);
        QCOMPARE(rows.at(0).at(0).toString(), QStringLiteral("id"));
        QCOMPARE(rows.at(3).at(0).toString(), QStringLiteral("downTask_number"));
        QCOMPARE(rows.at(16).at(0).toString(), QStringLiteral("DownLoad_Begin"));
        rows.clear();
        QVERIFY(db->Runner().QueryRows(QStringLiteral("select name from pragma_table_info('TZelAccounts')"), rows));
        QCOMPARE(rows.size(), 14);
        QCOMPARE(rows.at(5).at(0).toString(), QStringLiteral("XToken"));
        QCOMPARE(rows.at(13).at(0).toString(), QStringLiteral("user_type"));
    }

    // Each row damages or keeps the version record, and "kept" tells whether the account and the
    // log file survive the next InitSchema.
    void versionRule_data()
    {
        QTest::addColumn<QString>("change"); // applied before the restart
        QTest::addColumn<bool>("kept");
        QTest::newRow("older version") << QStringLiteral("update TZelVersion set version = 1124") << false;
        // A version table without a row is treated like an old version and the data is dropped.
        // The last row is the contrast: with no version table at all the data stays.
        QTest::newRow("empty version table") << QStringLiteral("delete from TZelVersion") << false;
        QTest::newRow("two rows, last 1125")
            << QStringLiteral("insert into TZelVersion (version) values (1125)") << true;
        // An empty change runs no statement, so this row is a plain restart.
        QTest::newRow("current version") << QString() << true;
        QTest::newRow("no version table") << QStringLiteral("drop table TZelVersion") << true;
    }
    void versionRule()
    {
        // The change goes into a working store with one account, then the store restarts and
        // InitSchema decides. Whichever way it goes, all tables must exist and the version must
        // read 1125 at the end.
        QFETCH(QString, change);
        QFETCH(bool, kept);
        MyDatabase* db = freshDb();
        QVERIFY(db->SaveAccount(account(QStringLiteral("u1"), QStringLiteral("Ann"), QStringLiteral("x"),
                                        QStringLiteral("r")),
                                QStringLiteral("/r"), false, false));
        if (!change.isEmpty())
            QVERIFY(db->Runner().ExecSql(change));
        // An old log is planted because dropping the data also removes the log file. Its presence
        // after the restart must therefore agree with that of the account.
        QFile log(MyLogger::LogFilePath());
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("old log\n");
        log.close();

        db = reopen();
        QVERIFY(db->InitSchema());
        QCOMPARE(db->IsAccountExist(QStringLiteral("u1")), kept);
        QCOMPARE(QFile::exists(MyLogger::LogFilePath()), kept);
        // In the row with the dropped table this also shows that InitSchema made the table again
        // and wrote its version. In the row with two version rows, count returns the last one.
        QCOMPARE(count(QStringLiteral("select version from TZelVersion")), 1125);
        for (const QString& t : MyDatabase::TableNames())
            QVERIFY2(db->IsTableExist(t), qPrintable(t));
        // The rows with "kept" leave the planted file behind. It is removed so that the cases
        // after this one start without it.
        QFile::remove(MyLogger::LogFilePath());
    }

    // The kinds fail in different ways: a sound file under another key, bytes that are no
    // database, a sound database that was never encrypted, and an encrypted one with damage far
    // from its start.
    void unreadableFileIsKeptAndReported_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("wrong key") << QStringLiteral("key");
        QTest::newRow("damaged file") << QStringLiteral("garbage");
        QTest::newRow("plain sqlite file") << QStringLiteral("plain");
        QTest::newRow("damaged data page") << QStringLiteral("page");
    }
    void unreadableFileIsKeptAndReported()
    {
        QFETCH(QString, kind);
        MyDatabase* db = freshDb();
        // This is the row looked for at the end, once the right key is back.
        QVERIFY(db->SaveTransferRate(QStringLiteral("u1"), 10, 20));
        if (kind == QLatin1String("page")) {
            // Enough rows that the file ends in pages of table data, far
            // from the schema that an open reads.
            QVERIFY(db->Runner().ExecSql(QStringLiteral("create table filler(a)")));
            // A 4000-byte value nearly fills a page of 4096, so 40 rows take about 40 pages. That
            // puts the file well above the 16 pages asked for before the damage is done.
            for (int i = 0; i < 40; ++i)
                QVERIFY(db->Runner().ExecSql(QStringLiteral("insert into filler values (randomblob(4000))")));
        }
        const QString file = db->GetDbFile();
        // Closing the last connection copies the write-ahead log back into the database file. The
        // damage below then hits data that counts, with no newer copy of the page in a log.
        MyDatabase::destroyInstance();

        if (kind == QLatin1String("key")) {
            // Set before the next instance() call, since the store opens its file while it is
            // being made.
            ZelConfig::setOverride(QStringLiteral("db_password"), QStringLiteral("zz999999"));
        } else if (kind == QLatin1String("garbage")) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QByteArray junk(8192, '\0');
            // Gives a varied but repeatable pattern, starting 7, 138, 13 (7, 131 + 7, 262 + 7 cut
            // to one byte). It is neither a run of zeros nor a plain SQLite header.
            for (int i = 0; i < junk.size(); ++i)
                junk[i] = char((i * 131 + 7) & 0xff);
            f.write(junk);
        } else if (kind == QLatin1String("page")) {
            // A few bytes in the middle of the last page go bad.
            QFile f(file);
            // ReadWrite leaves the content in place. WriteOnly would cut the file to nothing, and
            // the row would no longer be about one bad page.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.size() > 16 * 4096);
            // With pages of 4096 bytes, 2048 before the end is the middle of the last page. The 16
            // bytes written there leave the file's length and its first pages as they were.
            QVERIFY(f.seek(f.size() - 2048));
            f.write(QByteArray(16, '\x5a'));
        } else {
            QVERIFY(QFile::remove(file));
            sqlite3* raw = nullptr;
            // Opened without a key, so the result is a valid SQLite file in plain form. The store
            // has to leave it as it is and not take it over.
            QCOMPARE(sqlite3_open(file.toUtf8().constData(), &raw), SQLITE_OK);
            QCOMPARE(sqlite3_exec(raw, "create table t(a); insert into t values (1);", nullptr, nullptr, nullptr),
                     SQLITE_OK);
            sqlite3_close(raw);
        }
        // Taken after the damage and before the store sees the file, so the comparison at the end
        // covers everything the store does with it.
        const QByteArray before = readAll(file);
        // readAll returns nothing for a file it cannot open. Without this check two failed reads
        // would compare as equal.
        QVERIFY(!before.isEmpty());

        db = MyDatabase::instance();
        // Raised while the store was made, delivered later: still seen here.
        QSignalSpy spy(db, &MyDatabase::notice);
        QVERIFY(!db->IsDbUsable());
        QVERIFY(!db->InitSchema());
        // An unusable store refuses writes and reads with false, so callers do not need to ask
        // IsDbUsable first.
        QVERIFY(!db->SaveTransferRate(QStringLiteral("u2"), 1, 1));
        int up = 0;
        int down = 0;
        QVERIFY(!db->ReadTransferRate(QStringLiteral("u1"), up, down));
        // The start-up creators fail quietly: one notice in all.
        QVERIFY(!db->Create_TSyncFiles());
        QVERIFY(!db->Create_StoC_TempTables());
        // Notices are queued, and no event loop is running here. This call hands them out before
        // the spy is counted.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(spy.count(), 1);
        QVERIFY(spy.at(0).at(1).toString().contains(file));
        QCOMPARE(spy.at(0).at(2).value<NoticeSink::Kind>(), NoticeSink::Critical);
        // Closed before the file is read again, so that something written during the close would
        // be noticed too.
        MyDatabase::destroyInstance();
        QCOMPARE(readAll(file), before); // never deleted, rebuilt or written

        if (kind == QLatin1String("key")) {
            // With the right key everything is still there.
            ZelConfig::setOverride(QStringLiteral("db_password"), QString());
            // A new instance is needed because the failed one opened the file with the other key.
            // Finding 10 and 20 again shows that the failed start left the data whole.
            db = MyDatabase::instance();
            QVERIFY(db->IsDbUsable());
            QVERIFY(db->ReadTransferRate(QStringLiteral("u1"), up, down));
            QCOMPARE(up, 10);
            QCOMPARE(down, 20);
        }
    }

    void deleteUserRowsKeepsOthersAndVersion()
    {
        MyDatabase* db = freshDb();
        // Both users get the same set of rows, one in each of the five tables checked below. A
        // deletion that forgot the user condition would also empty B's share.
        for (const QString& u : { QStringLiteral("A"), QStringLiteral("B") }) {
            QVERIFY(db->SaveAccount(account(u, u + QStringLiteral("name"), QStringLiteral("x"), QStringLiteral("r")),
                                    QStringLiteral("/root"), true, true));
            QVERIFY(db->SaveTransferRate(u, 1, 2));
            QVERIFY(db->SaveInitState(1, u, 5));
            QVERIFY(db->SaveFolderState(u, 5, FolderStateKey(QStringLiteral("12"), 1), 2, 1));
            QVERIFY(db->SaveDownFile(downFile(u, 5, QStringLiteral("7"), QStringLiteral("100"))));
        }
        db->DeleteUserRows(QStringLiteral("A"));
        const QStringList tables = { QStringLiteral("TZelAccounts"), QStringLiteral("TtransferRate"),
                                     QStringLiteral("TZelInit"), QStringLiteral("TPersonalSyncFolderState"),
                                     QStringLiteral("TDownFiles") };
        for (const QString& t : tables) {
            // A table name cannot be bound as a value, so it is put into the text from the fixed
            // list above. The user number is bound.
            const QString sql = QStringLiteral("select count(*) from ") + t + QStringLiteral(" where user_number = ?");
            QCOMPARE(count(sql, { QStringLiteral("A") }), 0);
            QCOMPARE(count(sql, { QStringLiteral("B") }), 1);
        }
        QCOMPARE(count(QStringLiteral("select version from TZelVersion")), 1125);

        // The next start keeps user B.
        db = reopen();
        // The version row belongs to no user and must survive the deletion. Without it this
        // InitSchema would take the store for an old one and drop B's data too, as versionRule
        // shows for an empty version table.
        QVERIFY(db->InitSchema());
        QVERIFY(db->IsAccountExist(QStringLiteral("B")));
    }

    // ---- accounts --------------------------------------------------------------

    void accountUpsertKeepsFirstIdAndCiphersTokens()
    {
        MyDatabase* db = freshDb();
        const QString x1 = QStringLiteral("access-token-1");
        const QString r1 = QStringLiteral("refresh-token-1");
        QVERIFY(db->SaveAccount(account(QStringLiteral("u1"), QStringLiteral("Ann"), x1, r1), QStringLiteral("/one"),
                                true, false));
        // A second account lies between the two saves of u1. If the later save deleted the row and
        // inserted it again, u1 would come back with an id after u2's, and the comparison with
        // firstId would fail.
        QVERIFY(db->SaveAccount(account(QStringLiteral("u2"), QStringLiteral("Bob"), x1, r1), QStringLiteral("/two"),
                                false, false));
        const int firstId = count(QStringLiteral("select id from TZelAccounts where user_number = 'u1'"));

        // A token with characters outside ASCII shows that enciphering and deciphering keep the
        // text whole.
        const QString x2 = QStringLiteral("访问令牌-2");
        const QString r2 = QStringLiteral("refresh-token-2");
        AccountInfo second = account(QStringLiteral("u1"), QStringLiteral("Ann2"), x2, r2);
        second.m_bSyncPersonal = 0;
        QVERIFY(db->SaveAccount(second, QStringLiteral("/three"), false, true));

        QList<QVariantList> rows;
        QVERIFY(db->Runner().QueryRows(
            QStringLiteral("select id, name, XToken, refresh_Token, folder, autoStart, syncAll, isSync_Personal "
                           "from TZelAccounts where user_number = ?"),
            rows, { QStringLiteral("u1") }));
        QCOMPARE(rows.size(), 1);
        const QVariantList& row = rows.first();
        // The same id proves that the row was updated in place. Everything else in the row comes
        // from the second save.
        QCOMPARE(row.at(0).toInt(), firstId);
        QCOMPARE(row.at(1).toString(), QStringLiteral("Ann2"));
        QVERIFY(row.at(2).toString() != x2);
        QVERIFY(row.at(3).toString() != r2);
        QVERIFY(!row.at(2).toString().contains(QStringLiteral("访问")));
        QCOMPARE(DecryptTokenString(row.at(2).toString()), x2);
        QCOMPARE(DecryptTokenString(row.at(3).toString()), r2);
        QCOMPARE(row.at(4).toString(), QStringLiteral("/three"));
        // Flags are stored as codes, 10 for true and 11 for false. The second save passed
        // autoStart false and syncAll true and had m_bSyncPersonal at 0, which gives 11, 10 and
        // 11.
        QCOMPARE(row.at(5).toInt(), 11);
        QCOMPARE(row.at(6).toInt(), 10);
        QCOMPARE(row.at(7).toInt(), 11);
        QCOMPARE(count(QStringLiteral("select count(*) from TZelAccounts")), 2);
    }

    // The two flags treat a code they do not know differently. autoStart is true for 10 and false
    // otherwise, while the personal sync flag goes off for 11 and stays on otherwise, so 12 reads
    // as false for one and true for the other.
    void readAccountFlags_data()
    {
        QTest::addColumn<int>("autoStart");
        QTest::addColumn<int>("syncPersonal");
        QTest::addColumn<bool>("autoStartRead");
        QTest::addColumn<bool>("syncPersonalAfter"); // session flag, which starts true
        QTest::newRow("10/10") << 10 << 10 << true << true;
        QTest::newRow("11/11") << 11 << 11 << false << false;
        QTest::newRow("12/12 unknown codes") << 12 << 12 << false << true;
    }
    void readAccountFlags()
    {
        QFETCH(int, autoStart);
        QFETCH(int, syncPersonal);
        QFETCH(bool, autoStartRead);
        QFETCH(bool, syncPersonalAfter);
        MyDatabase* db = freshDb();
        QVERIFY(db->SaveAccount(account(QStringLiteral("u1"), QStringLiteral("Ann"), QStringLiteral("x"),
                                        QStringLiteral("r")),
                                QStringLiteral("/loc"), true, true));
        // The codes are written straight into the table, since SaveAccount takes its autoStart
        // argument as a bool and could not be asked for a 12.
        QVERIFY(db->Runner().ExecSql(QStringLiteral("update TZelAccounts set autoStart = ?, isSync_Personal = ?"),
                                     { autoStart, syncPersonal }));
        QString avatar;
        QString folder;
        // Starts as the opposite of the expected value, so a ReadAccount that left the argument
        // alone would fail. s starts false for the same reason, as syncAll was saved as true.
        bool a = !autoStartRead;
        bool s = false;
        int type = 0;
        QVERIFY(db->ReadAccount(QStringLiteral("u1"), avatar, folder, a, s, type));
        QCOMPARE(a, autoStartRead);
        QVERIFY(s);
        QCOMPARE(folder, QStringLiteral("/loc"));
        QCOMPARE(type, 2);
        // ReadAccount has no argument for this flag: it puts it into the session as a side effect.
        // The new instance from freshDb starts with true, so a false here must come from the row.
        QCOMPARE(db->GetSyncPersonal(), syncPersonalAfter);

        // Unknown user: false, out-arguments as passed in.
        folder = QStringLiteral("unchanged");
        QVERIFY(!db->ReadAccount(QStringLiteral("nobody"), avatar, folder, a, s, type));
        QCOMPARE(folder, QStringLiteral("unchanged"));
    }

    void defaultAccountHoldsAtMostOneRow()
    {
        MyDatabase* db = freshDb();
        // The out-arguments are set before the first read, because a read that finds no row must
        // return false and leave them as they are.
        AccountInfo out;
        QString folder = QStringLiteral("before");
        bool a = true;
        bool s = true;
        QVERIFY(!db->ReadDefaultAccount(out, folder, a, s));
        QCOMPARE(folder, QStringLiteral("before"));

        QVERIFY(db->SaveDefaultAccount(account(QStringLiteral("u1"), QStringLiteral("Ann"), QStringLiteral("x1"),
                                               QStringLiteral("r1")),
                                       QStringLiteral("/one"), true, false, false));
        // The second save replaces the first user rather than adding a row. The tokens read back
        // below are the plain ones, so ReadDefaultAccount does the deciphering itself.
        QVERIFY(db->SaveDefaultAccount(account(QStringLiteral("u2"), QStringLiteral("Bob"), QStringLiteral("x2"),
                                               QStringLiteral("r2")),
                                       QStringLiteral("/two"), false, true, false));
        QCOMPARE(count(QStringLiteral("select count(*) from TDefaultAccount")), 1);
        QVERIFY(db->ReadDefaultAccount(out, folder, a, s));
        QCOMPARE(out.m_strUserNum, QStringLiteral("u2"));
        QCOMPARE(out.m_strXToken, QStringLiteral("x2"));
        QCOMPARE(out.m_strRefreshToken, QStringLiteral("r2"));
        QCOMPARE(out.m_nUserGroupId, 5);
        QCOMPARE(folder, QStringLiteral("/two"));
        QVERIFY(!a);
        QVERIFY(s);

        // Refreshed tokens reach both tables for the signed-in user only.
        db->SetCurrentAccount(out);
        // SaveTokens updates the row of the signed-in user in TZelAccounts and the default
        // account. Both the session user and that row must therefore exist before the tokens are
        // refreshed.
        QVERIFY(db->SaveAccount(out, QStringLiteral("/two"), false, true));
        QVERIFY(db->SaveTokens(QStringLiteral("x3"), QStringLiteral("r3")));
        QVERIFY(db->ReadDefaultAccount(out, folder, a, s));
        QCOMPARE(out.m_strXToken, QStringLiteral("x3"));
        QCOMPARE(out.m_strRefreshToken, QStringLiteral("r3"));

        // A failed update of the first table still updates the second.
        SqlRunner::failStatementAfter(0);
        // The update of TZelAccounts is the statement that fails and the default account still
        // gets its new tokens. The result is false even though half of the work was stored, so the
        // two tables differ until the next successful save.
        QVERIFY(!db->SaveTokens(QStringLiteral("x9"), QStringLiteral("r9")));
        // Turns forced failures off before the checks, which run statements of their own.
        SqlRunner::failStatementAfter(-1);
        {
            QList<QVariantList> rows;
            QVERIFY(db->Runner().QueryRows(QStringLiteral("select XToken from TZelAccounts"), rows));
            QCOMPARE(rows.size(), 1);
            QCOMPARE(DecryptTokenString(rows.first().first().toString()), QStringLiteral("x3"));
        }
        QVERIFY(db->ReadDefaultAccount(out, folder, a, s));
        QCOMPARE(out.m_strRefreshToken, QStringLiteral("r9"));
        // Brings both tables back to the same tokens. The end of the case expects x3 in
        // TZelAccounts.
        QVERIFY(db->SaveTokens(QStringLiteral("x3"), QStringLiteral("r3")));

        // Sign-out clears without inserting.
        QVERIFY(db->SaveDefaultAccount(AccountInfo(), QString(), false, false, true));
        QCOMPARE(count(QStringLiteral("select count(*) from TDefaultAccount")), 0);

        // No signed-in user: nothing updated, still success.
        MyDatabase::destroyInstance();
        // A new instance has no signed-in user, although the account row is still in the file.
        // SaveTokens then has nothing to update and x3 stays where it was.
        db = MyDatabase::instance();
        QVERIFY(db->SaveTokens(QStringLiteral("x4"), QStringLiteral("r4")));
        QList<QVariantList> rows;
        QVERIFY(db->Runner().QueryRows(QStringLiteral("select XToken from TZelAccounts"), rows));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(DecryptTokenString(rows.first().first().toString()), QStringLiteral("x3"));
    }

    void cloudFolderOfAnyAccount()
    {
        MyDatabase* db = freshDb();
        QVERIFY(db->SaveAccount(account(QStringLiteral("u1"), QStringLiteral("Ann"), QString(), QString()),
                                QStringLiteral("/data/sync/"), false, false));
        // The cloud folder is put together from the saved location and the display name, and the
        // path must equal it exactly. The next line differs in one capital letter and does not
        // match.
        QVERIFY(db->IsCloudFolderOfAnyAccount(QStringLiteral("/data/sync/Ann的Zel云盘")));
        QVERIFY(!db->IsCloudFolderOfAnyAccount(QStringLiteral("/data/sync/ann的Zel云盘")));
        QVERIFY(!db->IsCloudFolderOfAnyAccount(QStringLiteral("/data/sync")));
        // The location is compared as it was saved, including its closing slash, so the same
        // folder written without the slash is not recognised.
        QVERIFY(db->IsFolderOfAnyAccount(QStringLiteral("/data/sync/")));
        QVERIFY(!db->IsFolderOfAnyAccount(QStringLiteral("/data/sync")));
    }

    // ---- session ---------------------------------------------------------------

    void userFolders_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("cloud");
        QTest::addColumn<QString>("conflict");
        QTest::addColumn<QString>("recycle");
        QTest::addColumn<QString>("temp");
        // The conflict and recycle folders lie beside the cloud folder and share its name as a
        // prefix. The temp folder lies inside the conflict folder.
        QTest::newRow("plain root") << QStringLiteral("/d/Sync") << QStringLiteral("/d/Sync/Ann的Zel云盘")
                                    << QStringLiteral("/d/Sync/Ann的Zel云盘_冲突")
                                    << QStringLiteral("/d/Sync/Ann的Zel云盘_回收站")
                                    << QStringLiteral("/d/Sync/Ann的Zel云盘_冲突/Ann的Zel云盘Temp");
        // The location is used as given: a closing slash is not removed, and the derived paths
        // carry a double slash.
        QTest::newRow("root with slash") << QStringLiteral("/d/") << QStringLiteral("/d//Ann的Zel云盘")
                                         << QStringLiteral("/d//Ann的Zel云盘_冲突")
                                         << QStringLiteral("/d//Ann的Zel云盘_回收站")
                                         << QStringLiteral("/d//Ann的Zel云盘_冲突/Ann的Zel云盘Temp");
        // A location may contain "%2", which chained QString::arg calls could mistake for a
        // placeholder. The text has to arrive unchanged in all derived paths.
        QTest::newRow("root with %2") << QStringLiteral("/d/50%2") << QStringLiteral("/d/50%2/Ann的Zel云盘")
                                      << QStringLiteral("/d/50%2/Ann的Zel云盘_冲突")
                                      << QStringLiteral("/d/50%2/Ann的Zel云盘_回收站")
                                      << QStringLiteral("/d/50%2/Ann的Zel云盘_冲突/Ann的Zel云盘Temp");
    }
    void userFolders()
    {
        QFETCH(QString, root);
        QFETCH(QString, cloud);
        QFETCH(QString, conflict);
        QFETCH(QString, recycle);
        QFETCH(QString, temp);
        MyDatabase* db = freshDb(false);
        AccountInfo a = account(QStringLiteral("u1"), QStringLiteral("Ann"), QStringLiteral("x"), QStringLiteral("r"));
        a.m_nUserGroupId = 0;
        // A key handed in with the account is not used. The store builds its own from the user
        // number and the group id, so "u1" and 0 give "u10".
        a.m_strUserKey = QStringLiteral("ignored");
        db->SetCurrentAccount(a);
        QCOMPARE(db->GetUserKey(), QStringLiteral("u10"));
        db->SetUserFolders(root);
        QCOMPARE(db->GetRootFolder(), root);
        QCOMPARE(db->GetCloudFolder(), cloud);
        QCOMPARE(db->GetConflictFolder(), conflict);
        QCOMPARE(db->GetRecycleFolder(), recycle);
        QCOMPARE(db->GetTempFolder(), temp);
        // The personal folder sits under the data folder and takes just the display name, so it
        // does not move with the chosen location. It is still cleared with the others when the
        // location is empty.
        QCOMPARE(db->GetPersonalFolder(), PlatformPaths::dataFolder() + QStringLiteral("/AnnPersonal"));

        // Sign-out: nothing is derived from an empty location.
        db->SetUserFolders(QString());
        QCOMPARE(db->GetRootFolder(), QString());
        QCOMPARE(db->GetCloudFolder(), QString());
        QCOMPARE(db->GetConflictFolder(), QString());
        QCOMPARE(db->GetTempFolder(), QString());
        QCOMPARE(db->GetPersonalFolder(), QString());
        QCOMPARE(db->GetName(), QStringLiteral("Ann")); // the account stays until the next sign-in
    }

    // Names that could not serve as a single folder name. Used in a path, they might point to
    // another folder or cut the path short.
    void unusableDisplayNameKeepsFolders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString();
        QTest::newRow("separator") << QStringLiteral("a/b");
        QTest::newRow("backslash") << QStringLiteral("a\\b");
        QTest::newRow("dot dot") << QStringLiteral("..");
        // The length is passed so that the NUL in the middle is kept. Without it the conversion
        // would stop after "a", which is a usable name.
        QTest::newRow("NUL") << QString::fromUtf8("a\0b", 3);
        QTest::newRow("control") << QStringLiteral("a\tb");
    }
    void unusableDisplayNameKeepsFolders()
    {
        QFETCH(QString, name);
        MyDatabase* db = freshDb(false);
        // A first sign-in with a usable name gives the store folders that can be kept. The second
        // sign-in brings the name under test.
        db->SetSignedInUser(QStringLiteral("u1"), QStringLiteral("l"), QStringLiteral("Ann"), QString(), QString(),
                            QString(), QString(), 3, 0);
        db->SetUserFolders(QStringLiteral("/old"));
        // The spy starts after the first sign-in, so the one notice expected below belongs to the
        // second user.
        QSignalSpy spy(db, &MyDatabase::notice);
        db->SetSignedInUser(QStringLiteral("u2"), QStringLiteral("l"), name, QString(), QString(), QString(),
                            QString(), 3, 0);
        db->SetUserFolders(QStringLiteral("/new"));
        // The location itself is taken over, but the folders that depend on the name stay those of
        // the earlier user. After this the root is /new while the cloud folder is still below
        // /old.
        QCOMPARE(db->GetRootFolder(), QStringLiteral("/new"));
        QCOMPARE(db->GetCloudFolder(), QStringLiteral("/old/Ann的Zel云盘"));
        QCOMPARE(db->GetPersonalFolder(), PlatformPaths::dataFolder() + QStringLiteral("/AnnPersonal"));
        // The notice is delivered later, so the macro keeps running events until it has arrived.
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("警告"));
    }

    // ---- settings and progress -------------------------------------------------

    void settingsTablesKeepOneRowPerKey()
    {
        MyDatabase* db = freshDb();
        // The 7 tells an untouched argument from a stored 0, which is a valid rate and is expected
        // back further down.
        int up = 7;
        int down = 7;
        QVERIFY(!db->ReadTransferRate(QStringLiteral("u1"), up, down));
        QCOMPARE(up, 7);
        QVERIFY(db->SaveTransferRate(QStringLiteral("u1"), 100, -1));
        // The second save overwrites both rates of the row. The -1 stored before for the download
        // rate is replaced by 300.
        QVERIFY(db->SaveTransferRate(QStringLiteral("u1"), 0, 300));
        QCOMPARE(count(QStringLiteral("select count(*) from TtransferRate")), 1);
        QVERIFY(db->ReadTransferRate(QStringLiteral("u1"), up, down));
        QCOMPARE(up, 0);
        QCOMPARE(down, 300);

        int code = -5;
        QVERIFY(!db->ReadInitState(code, QStringLiteral("u1"), 5));
        QCOMPARE(code, -5);
        QVERIFY(db->SaveInitState(1, QStringLiteral("u1"), 5));
        // The key is the user together with the group. Two saves for group 5 and one for group 6
        // leave two rows, and the state of group 5 is the later 4.
        QVERIFY(db->SaveInitState(4, QStringLiteral("u1"), 5));
        QVERIFY(db->SaveInitState(2, QStringLiteral("u1"), 6));
        QCOMPARE(count(QStringLiteral("select count(*) from TZelInit")), 2);
        QVERIFY(db->ReadInitState(code, QStringLiteral("u1"), 5));
        QCOMPARE(code, 4);

        // Sync progress of any group counts.
        QVERIFY(!db->HasSyncGroupsSN(QStringLiteral("u1")));
        QVERIFY(db->Runner().ExecSql(QStringLiteral("insert into SyncGroupsSN (user_number, group_number, s_sn, "
                                                    "c_snNow, c_snAlready) values (?, ?, 0, 0, 0)"),
                                     { QStringLiteral("u1"), 99 }));
        QVERIFY(db->HasSyncGroupsSN(QStringLiteral("u1")));
        // 6000000000 does not fit into 32 bits. It is compared inside the query because count
        // reads an int, so the expected 1 is the true of that comparison and not the number.
        QVERIFY(db->Update_SyncGroupsSN_s_sn(6000000000LL, QStringLiteral("u1"), 99));
        QCOMPARE(count(QStringLiteral("select s_sn = 6000000000 from SyncGroupsSN")), 1);

        qint64 minutes = -1;
        QVERIFY(!db->ReadRecentUpdateDay(minutes, QStringLiteral("u1"), 5));
        QVERIFY(db->Runner().ExecSql(QStringLiteral("insert into TSync_Personal_RecentUpdate (user_number, "
                                                    "group_number, last_modify_day) values (?, ?, ?)"),
                                     { QStringLiteral("u1"), 5, qint64(29000000) }));
        QVERIFY(db->ReadRecentUpdateDay(minutes, QStringLiteral("u1"), 5));
        QCOMPARE(minutes, qint64(29000000));
    }

    // ---- folder selection ------------------------------------------------------

    void folderStateRules()
    {
        MyDatabase* db = freshDb();
        const QString personal = QStringLiteral("0");
        // The root shows partially checked without any stored row.
        QCOMPARE(db->GetFolderStateByType(QStringLiteral("0"), 1, 1, personal), 2);
        QCOMPARE(db->GetFolderStateByType(QStringLiteral("0"), 2, 1, personal), 0);

        // A confirm that unchecks everything.
        QVERIFY(db->DeleteFolderState(QStringLiteral("u1"), 5, 1));
        db->BeginTransaction();
        const QList<FolderStateKey> keys = { FolderStateKey(QStringLiteral("0"), 3),
                                             FolderStateKey(QStringLiteral("12"), 1),
                                             FolderStateKey(QStringLiteral("12"), 2),
                                             FolderStateKey(QStringLiteral("13"), 1) };
        // Each state is written twice, by SetFolderState into the map in memory and by
        // SaveFolderState into the table. The getters answer from memory, so saving to the table
        // alone would not change what they return.
        for (const FolderStateKey& k : keys) {
            db->SetFolderState(k, 0, 1, personal);
            QVERIFY(db->SaveFolderState(QStringLiteral("u1"), 5, k, 0, 1));
        }
        QVERIFY(db->CommitTransaction());
        // This getter has its own scale: 2 for a folder stored as unchecked, 1 for one stored with
        // a value above 0, and 0 for a folder without an entry, such as 14.
        QCOMPARE(db->GetSyncFolderState(QStringLiteral("12"), personal), 2);
        QCOMPARE(db->GetSyncFolderState(QStringLiteral("13"), personal), 2);
        QCOMPARE(db->GetSyncFolderState(QStringLiteral("14"), personal), 0);
        QCOMPARE(db->GetSyncFolderStateByScope(QStringLiteral("0"), true, personal), 2);
        QCOMPARE(db->GetSyncFolderStateByScope(QStringLiteral("12"), false, personal), 2);
        // Scope 2 of the root is stored as scope 3.
        QCOMPARE(db->GetFolderStateByType(QStringLiteral("0"), 2, 1, personal), 1);

        // Check one again and reload from the table.
        QVERIFY(db->SaveFolderState(QStringLiteral("u1"), 5, FolderStateKey(QStringLiteral("12"), 1), 2, 1));
        QVERIFY(db->SaveFolderState(QStringLiteral("u1"), 5, FolderStateKey(QStringLiteral("13"), 1), 1, 1));
        // Still four rows: saving a key again replaces its row. Folder 12 at scope 1 now holds 2
        // and folder 13 holds 1.
        QCOMPARE(count(QStringLiteral("select count(*) from TPersonalSyncFolderState")), 4);
        db = reopen();
        // The restart emptied the map, and nothing is read from the table until LoadFolderState is
        // called.
        QVERIFY(!db->IsFolderStateLoaded(1));
        QVERIFY(db->LoadFolderState(QStringLiteral("u1"), 5, 1));
        QVERIFY(db->IsFolderStateLoaded(1));
        // The stored 2 and the stored 1 both count as selected here. GetFolderStateByType still
        // tells them apart and gives 3 for the stored 2.
        QCOMPARE(db->GetSyncFolderState(QStringLiteral("12"), personal), 1);
        QCOMPARE(db->GetSyncFolderState(QStringLiteral("13"), personal), 1);
        QCOMPARE(db->GetFolderStateByType(QStringLiteral("12"), 1, 1, personal), 3);
        QVERIFY(!db->LoadFolderState(QStringLiteral("u1"), 6, 1)); // other group: nothing
        // A load that finds no row returns false but has still cleared the old entries. Folder 12
        // therefore falls back to 0, the answer for a folder without an entry.
        QCOMPARE(db->GetSyncFolderState(QStringLiteral("12"), personal), 0);

        // Unknown space keys: the scope lookup does not create the key, the
        // folder lookup does.
        QMap<FolderStateKey, int> copy;
        QCOMPARE(db->GetSyncFolderStateByScope(QStringLiteral("12"), false, QStringLiteral("g9")), 0);
        QVERIFY(!db->GetSyncFolderMap(QStringLiteral("g9"), copy));
        QCOMPARE(db->GetSyncFolderState(QStringLiteral("12"), QStringLiteral("g9")), 0);
        QVERIFY(db->GetSyncFolderMap(QStringLiteral("g9"), copy));
        QVERIFY(copy.isEmpty());

        // An empty user number is refused, and no statement is needed to find that out from the
        // result.
        QVERIFY(!db->DeleteFolderState(QString(), 5, 1));
    }

    void folderIdPath()
    {
        MyDatabase* db = freshDb();
        QVERIFY(db->SaveFolderIdPath(QStringLiteral("12"), QStringLiteral("://a//b"), QStringLiteral("u1"), 5));
        // The path is kept per folder id, so this save replaces the one before it. The query below
        // starts with rows at 0 and must count exactly one.
        QVERIFY(db->SaveFolderIdPath(QStringLiteral("12"), QStringLiteral(":/a/c"), QStringLiteral("u1"), 5));
        QVERIFY(db->SaveFolderIdPath(QStringLiteral("13"), QStringLiteral(":/a/b"), QStringLiteral("u1"), 5));
        QString path;
        int rows = 0;
        QVERIFY(db->Runner().QuerySqlText(QStringLiteral("select path from TSync_Folder_IdPath_Map where folder_id = ?"),
                                          path, rows, { QStringLiteral("12") }));
        QCOMPARE(rows, 1);
        QCOMPARE(path, QStringLiteral(":/a/c"));
        QVERIFY(db->Runner().QuerySqlText(QStringLiteral("select path from TSync_Folder_IdPath_Map where folder_id = ?"),
                                          path, rows, { QStringLiteral("13") }));
        QCOMPARE(path, QStringLiteral(":/a/b"));
    }

    void groupFolderStatesThroughQtSql()
    {
        MyDatabase* db = freshDb();
        // The key of a group space is the user number followed by the group number: "7" and "123"
        // give "7123".
        const QString key = QStringLiteral("7123");
        // An entry that has to outlive the three refused loads and be gone after the successful
        // one.
        db->SetFolderState(FolderStateKey(QStringLiteral("1"), 1), 2, 1, key);
        // Missing file, or a name that is not a group number: no change.
        QVERIFY(!db->LoadFolderStateByQtSql(QStringLiteral("7"), key, 1, QStringLiteral("555")));
        // The name becomes part of a file path, and this one would lead out of the data folder's
        // own level to the main store. It is refused because it does not consist of digits.
        QVERIFY(!db->LoadFolderStateByQtSql(QStringLiteral("7"), key, 1, QStringLiteral("../ZelCloud/Storage")));
        QVERIFY(!db->LoadFolderStateByQtSql(QStringLiteral("7"), key, 1, QStringLiteral("12a")));
        QCOMPARE(db->GetSyncFolderState(QStringLiteral("1"), key), 1);

        const QString file = PlatformPaths::dataFolder() + QStringLiteral("/123.db");
        {
            // The connection and its query live in a block of their own. Both must be destroyed
            // before removeDatabase, or Qt warns that the connection is still in use.
            QSqlDatabase g = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
            g.setDatabaseName(file);
            QVERIFY(g.open());
            QSqlQuery q(g);
            QVERIFY(q.exec(QStringLiteral("create table TPersonalSyncFolderState (id INTEGER PRIMARY KEY "
                                          "AUTOINCREMENT, user_number VARCHAR(60) NOT NULL, group_number INTEGER "
                                          "NOT NULL, folder_Id VARCHAR(60) NOT NULL, scope INTEGER, visible INTEGER)")));
            QVERIFY(q.prepare(QStringLiteral("insert into TPersonalSyncFolderState (user_number, group_number, "
                                             "folder_Id, scope, visible) values (?, ?, ?, ?, ?)")));
            // The group engine keys its rows with the group number (123).
            const QVariantList rows[] = { { QStringLiteral("7"), 123, QStringLiteral("40"), 1, 0 },
                                          { QStringLiteral("7"), 123, QStringLiteral("41"), 2, 2 },
                                          { QStringLiteral("8"), 123, QStringLiteral("42"), 1, 2 },
                                          { QStringLiteral("7"), 7123, QStringLiteral("43"), 1, 2 } };
            // The statement is prepared once and run four times. Each round binds five values in
            // the order of the placeholders.
            for (const QVariantList& r : rows) {
                for (const QVariant& v : r)
                    q.addBindValue(v);
                QVERIFY(q.exec());
            }
            g.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("writer"));
        QVERIFY(db->LoadFolderStateByQtSql(QStringLiteral("7"), key, 1, QStringLiteral("123")));
        // The reading connection is closed and forgotten again.
        QVERIFY(!QSqlDatabase::contains(key + QStringLiteral("read")));
        // Folder 40 was written with visible 0 and reads as 2, the answer for a stored but
        // unchecked folder. Folder 41 has just a row of scope 2, which is the scope the lookup
        // with false uses.
        QCOMPARE(db->GetSyncFolderState(QStringLiteral("40"), key), 2);
        QCOMPARE(db->GetSyncFolderStateByScope(QStringLiteral("41"), false, key), 1);
        QCOMPARE(db->GetSyncFolderState(QStringLiteral("42"), key), 0); // another user's row
        QCOMPARE(db->GetSyncFolderState(QStringLiteral("43"), key), 0); // keyed by the space key, not the group
        QCOMPARE(db->GetSyncFolderState(QStringLiteral("1"), key), 0);  // replaced
        QFile::remove(file);
    }

    // ---- download queue and retries --------------------------------------------

    void downloadTaskNumbering()
    {
        MyDatabase* db = freshDb();
        // The counter is taken from the table before numbers are given out. On an empty table the
        // first task saved gets number 2.
        db->InitDownTaskCounter();
        DownFileMap queue;
        // Folder 9 is put in first, but the queue is ordered by its key. The files of folder 7 are
        // saved before it, and the numbers are 100 to 2, 200 to 3 and 300 to 4.
        queue[QStringLiteral("9")] << downFile(QStringLiteral("u1"), 5, QStringLiteral("9"), QStringLiteral("300"));
        queue[QStringLiteral("7")] << downFile(QStringLiteral("u1"), 5, QStringLiteral("7"), QStringLiteral("100"))
                                   << downFile(QStringLiteral("u1"), 5, QStringLiteral("7"), QStringLiteral("200"));
        queue[QStringLiteral("7")][1].m_bDownLoadBegin = true;
        db->SetDownFileMap(queue);
        db->SaveDownFileMap();

        QList<QVariantList> rows;
        QVERIFY(db->Runner().QueryRows(
            QStringLiteral("select number, downTask_number, DownLoad_Begin, Bytes from TDownFiles order by id"), rows));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0][0].toString(), QStringLiteral("100"));
        QCOMPARE(rows[0][1].toInt(), 2);
        QCOMPARE(rows[1][1].toInt(), 3);
        QCOMPARE(rows[2][0].toString(), QStringLiteral("300"));
        QCOMPARE(rows[2][1].toInt(), 4);
        QCOMPARE(rows[0][2].toInt(), 10); // false
        QCOMPARE(rows[1][2].toInt(), 11); // true
        // Read as a 64-bit value, because the size set by downFile does not fit into an int.
        QCOMPARE(rows[0][3].toLongLong(), 5000000000LL);
        // The queue carries the same numbers.
        const DownFileMap numbered = db->GetDownFileMap();
        QCOMPARE(numbered[QStringLiteral("9")].first().m_nDownTaskNum, 4);

        // A full update records both digests, empty for unknown numbers.
        QMap<QString, QPair<QString, QString>> digests;
        // Digests are given for file 100 alone. The files 200 and 300 stay unknown and show what
        // is stored for them.
        digests.insert(QStringLiteral("100"), qMakePair(QStringLiteral("c1"), QStringLiteral("s1")));
        db->SaveDownFileMap_AllUpdate(digests);
        // The full update saves the queue again under new numbers. After 2 to 4 the files 100, 200
        // and 300 get 5, 6 and 7, which is why the queries below look at 5 and 7.
        QCOMPARE(count(QStringLiteral("select max(downTask_number) from TDownFiles")), 7);
        QString c;
        int n = 0;
        QVERIFY(db->Runner().QuerySqlText(
            QStringLiteral("select AllUpdate_c_md5 || '|' || AllUpdate_s_md5 from TDownFiles where downTask_number = 5"),
            c, n));
        QCOMPARE(c, QStringLiteral("c1|s1"));
        QVERIFY(db->Runner().QuerySqlText(
            QStringLiteral("select AllUpdate_c_md5 || '|' || AllUpdate_s_md5 from TDownFiles where downTask_number = 7"),
            c, n));
        // In SQL, joining with a NULL gives NULL. The bare "|" therefore also shows that both
        // digests were stored as empty text.
        QCOMPARE(c, QStringLiteral("|"));

        // After a restart numbering continues above the stored maximum.
        db = reopen();
        db->InitDownTaskCounter();
        // Task 7 is the highest one stored, so the counter stands at 8. A number used before the
        // restart is not given out again.
        QCOMPARE(db->GetDownTaskCounter(), 8);
    }

    // A queue save with one refused row stores none of it, and an unreadable
    // table does not empty the queue in memory.
    void downloadQueueFailureKeepsWhatWasThere()
    {
        MyDatabase* db = freshDb();
        db->InitDownTaskCounter();
        // The trigger refuses the middle one of three files. By then file 100 has been inserted,
        // so a count of 0 shows that the earlier insert was taken back with the rest.
        QVERIFY(db->Runner().ExecSql(QStringLiteral(
            "CREATE TRIGGER refuse_200 BEFORE INSERT ON TDownFiles WHEN NEW.number = '200' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
        DownFileMap queue;
        queue[QStringLiteral("7")] << downFile(QStringLiteral("u1"), 5, QStringLiteral("7"), QStringLiteral("100"))
                                   << downFile(QStringLiteral("u1"), 5, QStringLiteral("7"), QStringLiteral("200"))
                                   << downFile(QStringLiteral("u1"), 5, QStringLiteral("7"), QStringLiteral("300"));
        db->SetDownFileMap(queue);
        db->SaveDownFileMap();
        QCOMPARE(count(QStringLiteral("select count(*) from TDownFiles")), 0);

        // ReadDownFiles also returns false when nobody is signed in. The user is set so that the
        // failure below comes from the dropped table.
        db->SetSignedInUser(QStringLiteral("u1"), QString(), QStringLiteral("Ann"), QString(), QString(), QString(),
                            QString(), 5, 0);
        QVERIFY(db->Runner().ExecSql(QStringLiteral("drop table TDownFiles")));
        // The queue in memory is replaced only after the rows could be read. The three files set
        // above are therefore still counted.
        QVERIFY(!db->ReadDownFiles());
        QCOMPARE(db->CountDownFiles(), 3);
    }

    void readDownFilesOfSessionOnly()
    {
        MyDatabase* db = freshDb();
        // Files 1, 2 and 3 belong to user u1 in group 5. File 4 differs in the group and file 5 in
        // the user, so neither may show up in the queue.
        QVERIFY(db->SaveDownFile(downFile(QStringLiteral("u1"), 5, QStringLiteral("7"), QStringLiteral("1"))));
        CloudFileInfo second = downFile(QStringLiteral("u1"), 5, QStringLiteral("7"), QStringLiteral("2"));
        second.m_bDownLoadBegin = true;
        second.m_nVersion = 4;
        QVERIFY(db->SaveDownFile(second));
        QVERIFY(db->SaveDownFile(downFile(QStringLiteral("u1"), 5, QStringLiteral("9"), QStringLiteral("3"))));
        QVERIFY(db->SaveDownFile(downFile(QStringLiteral("u1"), 6, QStringLiteral("7"), QStringLiteral("4"))));
        QVERIFY(db->SaveDownFile(downFile(QStringLiteral("u2"), 5, QStringLiteral("7"), QStringLiteral("5"))));

        QVERIFY(!db->ReadDownFiles()); // nobody signed in
        db->SetSignedInUser(QStringLiteral("u1"), QString(), QStringLiteral("Ann"), QString(), QString(), QString(),
                            QString(), 5, 0);
        QVERIFY(db->ReadDownFiles());
        const DownFileMap q = db->GetDownFileMap();
        // The rows are sorted into lists by the number of their parent folder: files 1 and 2 under
        // 7, file 3 under 9. Within a list they keep the order in which they were saved.
        QCOMPARE(q.keys(), QStringList({ QStringLiteral("7"), QStringLiteral("9") }));
        QCOMPARE(q[QStringLiteral("7")].size(), 2);
        QCOMPARE(q[QStringLiteral("7")][0].m_strNumber, QStringLiteral("1"));
        QCOMPARE(q[QStringLiteral("7")][0].m_nVersion, -1);
        QCOMPARE(q[QStringLiteral("7")][0].m_bDownLoadBegin, false);
        QCOMPARE(q[QStringLiteral("7")][1].m_strNumber, QStringLiteral("2"));
        QCOMPARE(q[QStringLiteral("7")][1].m_nVersion, 4);
        QCOMPARE(q[QStringLiteral("7")][1].m_bDownLoadBegin, true);
        QCOMPARE(q[QStringLiteral("7")][1].m_nBytes, 5000000000LL);
        QCOMPARE(q[QStringLiteral("9")].size(), 1);
        QCOMPARE(db->CountDownFiles(), 3);

        // Without a user number nothing is deleted. The next call removes the three rows of u1 in
        // group 5, which leaves two of the five.
        QVERIFY(!db->DeleteDownFiles(QString(), 5));
        QVERIFY(db->DeleteDownFiles(QStringLiteral("u1"), 5));
        QCOMPARE(count(QStringLiteral("select count(*) from TDownFiles")), 2);
    }

    void failedDownloadRetries()
    {
        // No schema is made, yet the retry records work, as they are held in memory.
        MyDatabase* db = freshDb(false);
        bool nonEmpty = true;
        QVERIFY(db->GetFailDownFiles(nonEmpty, QStringLiteral("u1"), 5).isEmpty());
        QVERIFY(!nonEmpty);
        // Setting a state does not create the record. The file must have been added first, and
        // until then the call returns false.
        QVERIFY(!db->SetFailDownFileState(QStringLiteral("u1"), 5, QStringLiteral("f1"), 3));
        db->AddFailDownFile(QStringLiteral("u1"), 5, QStringLiteral("f1"));
        QVERIFY(db->SetFailDownFileState(QStringLiteral("u1"), 5, QStringLiteral("f1"), 3));
        db->AddFailDownFile(QStringLiteral("u1"), 5, QStringLiteral("f1")); // existing record unchanged
        const auto map = db->GetFailDownFiles(nonEmpty, QStringLiteral("u1"), 5);
        QVERIFY(nonEmpty);
        QCOMPARE(map.size(), 1);
        // Still 3, the state set before the second AddFailDownFile. Adding a file again does not
        // start its retries over.
        QCOMPARE(map.first().m_nState, 3);
        QVERIFY(db->GetFailDownFiles(nonEmpty, QStringLiteral("u1"), 6).isEmpty());
        QVERIFY(db->DeleteFailDownFile(QStringLiteral("u1"), 5, QStringLiteral("f1")));
        QVERIFY(!db->DeleteFailDownFile(QStringLiteral("u1"), 5, QStringLiteral("f1")));
    }

    void syncGroups()
    {
        MyDatabase* db = freshDb();
        ZelGroupsInfo g;
        g.m_strUserNum = QStringLiteral("u1");
        // The leading zeros belong to the number. As an integer it would become 12, and the lookup
        // for "12" further down would find it.
        g.m_strGroupNum = QStringLiteral("0012");
        // A name with both kinds of quotes and a statement in it. It has to come back unchanged,
        // with TZelAccounts still there, which holds as long as the name is bound and not put into
        // the SQL text.
        g.m_strGroupName = QStringLiteral("组 ' \"; drop table TZelAccounts; --");
        g.m_strDbName = QStringLiteral("0012.db");
        bool found = true;
        // The result and the out-argument say the same thing. found starts as true, so the lookup
        // has to set it to false itself.
        QVERIFY(!db->IsSyncGroupExist(found, QStringLiteral("u1"), QStringLiteral("0012")));
        QVERIFY(!found);
        QVERIFY(db->SaveSyncGroup(g));
        QVERIFY(db->IsSyncGroupExist(found, QStringLiteral("u1"), QStringLiteral("0012")));
        QVERIFY(!db->IsSyncGroupExist(found, QStringLiteral("u1"), QStringLiteral("12"))); // compared as text
        QVERIFY(db->IsTableExist(QStringLiteral("TZelAccounts")));
        QString name;
        int rows = 0;
        QVERIFY(db->Runner().QuerySqlText(QStringLiteral("select group_name from TZelSyncGroups"), name, rows));
        QCOMPARE(name, g.m_strGroupName);
    }

    // ---- shared run-time state ----------------------------------------------

    void deletedDirs_data()
    {
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("recorded");
        // A folder is not recorded when something below it already is. In the other order, parent
        // first and then child, both are kept.
        QTest::newRow("parent after child") << QStringList({ QStringLiteral("/a/b/c"), QStringLiteral("/a/b") })
                                            << QStringList({ QStringLiteral("/a/b/c") });
        QTest::newRow("child after parent") << QStringList({ QStringLiteral("/a/b"), QStringLiteral("/a/b/c") })
                                            << QStringList({ QStringLiteral("/a/b"), QStringLiteral("/a/b/c") });
        // "/a/bc" begins with the text "/a/b" but does not lie inside it, so a plain prefix
        // comparison would wrongly drop one of the two.
        QTest::newRow("sibling sharing a prefix")
            << QStringList({ QStringLiteral("/a/bc"), QStringLiteral("/a/b") })
            << QStringList({ QStringLiteral("/a/b"), QStringLiteral("/a/bc") });
        QTest::newRow("same path twice") << QStringList({ QStringLiteral("/a"), QStringLiteral("/a") })
                                         << QStringList({ QStringLiteral("/a") });
        // The folders come out with the shallower path first. "/b" has one level and "/z/y/x" has
        // three.
        QTest::newRow("depth order") << QStringList({ QStringLiteral("/z/y/x"), QStringLiteral("/b") })
                                     << QStringList({ QStringLiteral("/b"), QStringLiteral("/z/y/x") });
    }
    void deletedDirs()
    {
        QFETCH(QStringList, added);
        QFETCH(QStringList, recorded);
        MyDatabase* db = freshDb(false);
        for (const QString& p : added)
            db->AddDeletedDir(p);
        QStringList got;
        // The order of the map is part of what is checked, so its keys are collected by iterating
        // and compared as a list.
        const auto map = db->GetDeletedDirs();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            got << it.key().path();
        QCOMPARE(got, recorded);
    }

    void scanPersonalFolderStaysInside()
    {
        MyDatabase* db = freshDb(false);
        const QString root = m_tmp.path() + QStringLiteral("/scanroot");
        const QString outside = m_tmp.path() + QStringLiteral("/outside");
        db->SetSignedInUser(QStringLiteral("u1"), QString(), QStringLiteral("Ann"), QString(), QString(), QString(),
                            QString(), 5, 0);
        db->SetUserFolders(root);
        const QString cloud = db->GetCloudFolder();
        // mkpath makes x.lnk itself a folder, which is the odd case checked below.
        QVERIFY(QDir().mkpath(cloud + QStringLiteral("/A/x.lnk")));
        QVERIFY(QDir().mkpath(cloud + QStringLiteral("/B")));
        QVERIFY(QDir().mkpath(cloud + QStringLiteral("/.hidden")));
        QVERIFY(QDir().mkpath(outside));
        // Creates an empty file; the QFile closes it when the lambda returns.
        auto touch = [](const QString& p) {
            QFile f(p);
            return f.open(QIODevice::WriteOnly);
        };
        QVERIFY(touch(cloud + QStringLiteral("/A/a.txt")));
        QVERIFY(touch(outside + QStringLiteral("/secret.txt")));
        // The link leads to a folder outside the scanned one. Following it would list secret.txt
        // as if it were part of the cloud folder.
        QVERIFY(QFile::link(outside, cloud + QStringLiteral("/link")));
        // The link points back to the folder being scanned. A scan that followed it would go round
        // through /B/loop/B/loop and on.
        QVERIFY(QFile::link(cloud, cloud + QStringLiteral("/B/loop")));

        // An entry from before the scan, to show that the scan replaces the lists and does not add
        // to them.
        db->AddLocalFilePath(QStringLiteral("/stale"));
        db->ScanPersonalFolder(cloud);
        QVERIFY(!db->HasLocalFilePath(QStringLiteral("/stale")));
        // The paths are kept relative to the scanned folder and begin with a slash.
        QVERIFY(db->HasLocalFolderPath(QStringLiteral("/A")));
        QVERIFY(db->HasLocalFolderPath(QStringLiteral("/B")));
        QVERIFY(db->HasLocalFilePath(QStringLiteral("/A/a.txt")));
        QVERIFY(db->HasLocalFilePath(QStringLiteral("/A/x.lnk"))); // a folder named .lnk counts as a file
        QVERIFY(db->HasLocalFilePath(QStringLiteral("/link")));
        QVERIFY(db->HasLocalFilePath(QStringLiteral("/B/loop")));
        QVERIFY(!db->HasLocalFilePath(QStringLiteral("/link/secret.txt")));
        QVERIFY(!db->HasLocalFolderPath(QStringLiteral("/link")));
        QVERIFY(!db->HasLocalFolderPath(QStringLiteral("/.hidden")));
        QVERIFY(!db->HasLocalFolderPath(QStringLiteral("/B/loop/A")));
    }

    void isRealDir()
    {
        // The ending is compared with its case: a folder x.lnk does not count as a real one, while
        // x.LNK does. The two names stay apart on a file system that distinguishes case.
        const QString base = m_tmp.path() + QStringLiteral("/lnk");
        QVERIFY(QDir().mkpath(base + QStringLiteral("/x.lnk")));
        QVERIFY(QDir().mkpath(base + QStringLiteral("/x.LNK")));
        QVERIFY(!Is_Real_Dir(base + QStringLiteral("/x.lnk")));
        QVERIFY(Is_Real_Dir(base + QStringLiteral("/x.LNK")));
        QVERIFY(!Is_Real_Dir(base + QStringLiteral("/missing")));
    }

    void safeNames_data()
    {
        // Two questions are asked of each name: can it stand as a single path component, and does
        // it consist of the digits 0 to 9 alone.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("component");
        QTest::addColumn<bool>("digits");
        QTest::newRow("chinese name") << QStringLiteral("张三 (研究组)") << true << false;
        QTest::newRow("number") << QStringLiteral("0042") << true << true;
        // Two dots inside a name are harmless. The refused ones are "." and "..", which stand for
        // folders, as the rows below show.
        QTest::newRow("dots inside") << QStringLiteral("a..b") << true << false;
        QTest::newRow("empty") << QString() << false << false;
        QTest::newRow("dot") << QStringLiteral(".") << false << false;
        QTest::newRow("dotdot") << QStringLiteral("..") << false << false;
        QTest::newRow("slash") << QStringLiteral("1/2") << false << false;
        QTest::newRow("backslash") << QStringLiteral("..\\x") << false << false;
        QTest::newRow("newline") << QStringLiteral("a\nb") << false << false;
        QTest::newRow("DEL") << QStringLiteral("a\x7f") << false << false;
        QTest::newRow("C1 control") << QString(QChar(0x85)) << false << false;
        QTest::newRow("signed number") << QStringLiteral("-12") << true << false;
        // These characters are digits to Unicode, and QChar::isDigit accepts them. They are still
        // refused, so the check has to go by the ASCII range.
        QTest::newRow("full-width digits") << QStringLiteral("１２") << true << false;
    }
    void safeNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, component);
        QFETCH(bool, digits);
        QCOMPARE(SafeName::isSafeComponent(name), component);
        QCOMPARE(SafeName::isDigits(name), digits);
    }

    // ---- locking -----------------------------------------------------------------

    void transactionDoesNotAbsorbOtherThreads()
    {
        MyDatabase* db = freshDb();
        // Atomic because the worker writes these flags while the main thread polls them.
        std::atomic<bool> started{ false };
        std::atomic<bool> done{ false };
        std::atomic<bool> ok{ false };
        db->BeginTransaction();
        QVERIFY(db->SaveTransferRate(QStringLiteral("inside"), 1, 1));
        // The worker uses the same store and connection. If it did not have to wait, its row would
        // become part of the transaction opened above and disappear with it.
        QThread* t = QThread::create([&] {
            started = true;
            ok = db->SaveTransferRate(QStringLiteral("other"), 2, 2);
            done = true;
        });
        t->start();
        QTRY_VERIFY(started);
        // The started flag is set before the worker reaches its save. The pause gives it time to
        // get there, so that "not done" means waiting.
        QTest::qWait(100);
        QVERIFY(!done); // waits for the transaction to end
        // The transaction is abandoned: only its own statement is undone.
        QVERIFY(db->Runner().ExecSql(QStringLiteral("rollback transaction")));
        // The transaction has already ended in SQLite, so the commit fails. The call is still
        // needed: it ends the hold on the lock, without which the worker's save would not go on.
        QVERIFY(!db->Runner().CommitTransaction());
        QVERIFY(t->wait(10000));
        delete t;
        QVERIFY(ok);
        int up = 0;
        int down = 0;
        QVERIFY(!db->ReadTransferRate(QStringLiteral("inside"), up, down));
        QVERIFY(db->ReadTransferRate(QStringLiteral("other"), up, down));
        QCOMPARE(SqlRunner::transactionDepth(), 0);
    }

    void secondConnectionWaitsInsteadOfFailing()
    {
        // The sync engine's own connection to the same file.
        MyDatabase* db = freshDb();
        sqlite3* conn = nullptr;
        // The caller owns this connection and closes it with SqlRunner::Close at the end of the
        // case.
        conn = db->OpenExtraConnection();
        QVERIFY(conn);
        SqlRunner engine(conn);
        std::atomic<bool> ok{ false };
        db->BeginTransaction();
        QVERIFY(db->SaveTransferRate(QStringLiteral("main"), 1, 1));
        QThread* t = QThread::create([&] {
            ok = engine.ExecSql(QStringLiteral("insert into TtransferRate (user_number, upSpeed, downSpeed) "
                                               "values (?, ?, ?)"),
                                { QStringLiteral("engine"), 3, 3 });
        });
        t->start();
        QTest::qWait(50);
        // Written on the main connection while the engine's insert is pending. The open
        // transaction goes on undisturbed, and the insert gets its turn after the commit.
        QVERIFY(db->SaveTransferRate(QStringLiteral("main2"), 1, 1));
        QVERIFY(db->CommitTransaction());
        QVERIFY(t->wait(10000));
        delete t;
        QVERIFY(ok);
        // Two rows from the main connection and one from the engine. The insert waited and was not
        // lost.
        QCOMPARE(count(QStringLiteral("select count(*) from TtransferRate")), 3);
        SqlRunner::Close(conn);
    }

    // The window reads while an engine writes: with the write-ahead log a
    // reader on another connection neither waits for an open write
    // transaction nor sees it before its commit. Both connections run with
    // the journal a sync client keeps.
    void readerDoesNotWaitForOpenWriter()
    {
        MyDatabase* db = freshDb();
        sqlite3* conn = db->OpenExtraConnection();
        QVERIFY(conn);
        SqlRunner engine(conn);
        QList<QVariantList> rows;
        QVERIFY(engine.QueryRows(QStringLiteral("PRAGMA journal_mode"), rows));
        QCOMPARE(rows.value(0).value(0).toString(), QStringLiteral("wal"));
        rows.clear();
        QVERIFY(engine.QueryRows(QStringLiteral("PRAGMA synchronous"), rows));
        QCOMPARE(rows.value(0).value(0).toInt(), 1); // NORMAL

        const int before = count(QStringLiteral("select count(*) from TtransferRate"));
        // BEGIN IMMEDIATE takes SQLite's write lock at once and not at the first write. From here
        // the engine is a writer with an open transaction.
        QVERIFY(engine.ExecSql(QStringLiteral("BEGIN IMMEDIATE")));
        QVERIFY(engine.ExecSql(QStringLiteral("insert into TtransferRate (user_number, upSpeed, downSpeed) "
                                              "values (?, ?, ?)"),
                               { QStringLiteral("engine"), 3, 3 }));
        QElapsedTimer clock;
        clock.start();
        // Goes over the main connection and still sees the old number, since the engine's row has
        // not been committed.
        QCOMPARE(count(QStringLiteral("select count(*) from TtransferRate")), before);
        // A reader blocked by the writer would use up the busy timeout before giving up. Half of
        // it is a generous limit for a read that does not wait.
        QVERIFY2(clock.elapsed() < SqlRunner::busyTimeoutMs() / 2, "the reader waited for the writer");
        QVERIFY(engine.ExecSql(QStringLiteral("COMMIT")));
        QCOMPARE(count(QStringLiteral("select count(*) from TtransferRate")), before + 1);
        SqlRunner::Close(conn);
    }

    void concurrentWritersAllLand()
    {
        MyDatabase* db = freshDb();
        sqlite3* conn = nullptr;
        conn = db->OpenExtraConnection();
        QVERIFY(conn);
        SqlRunner engine(conn);
        constexpr int kThreads = 4;
        constexpr int kRounds = 25;
        // A check macro in a worker would just leave that worker's function. Failures are counted
        // instead and compared once by the main thread.
        std::atomic<int> failures{ 0 };
        QList<QThread*> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value, because the loop changes it while the threads are being
            // made. The rest is captured by reference and outlives the threads, which are waited
            // for below.
            threads << QThread::create([&, t] {
                const QString user = QStringLiteral("user%1").arg(t);
                for (int i = 0; i < kRounds; ++i) {
                    if (t % 2 == 0) {
                        // Transactions on the main connection.
                        db->BeginTransaction();
                        for (int k = 0; k < 3; ++k) {
                            // i * 3 + k gives each file of a thread its own number, from 0 in the
                            // first round to 24 * 3 + 2 = 74 in the last.
                            if (!db->SaveDownFile(downFile(user, 5, QStringLiteral("p"), QString::number(i * 3 + k))))
                                ++failures;
                        }
                        if (!db->Runner().CommitTransaction())
                            ++failures;
                    } else {
                        // Single statements, half of them on the second connection.
                        const SqlRunner& r = (i % 2) ? engine : db->Runner();
                        // The transaction is on the engine's connection in each round, also in the
                        // even ones where the insert goes through the main connection. This mixes
                        // both connections under one thread's turn.
                        engine.BeginTransaction();
                        if (!r.ExecSql(QStringLiteral("insert into TZelInit (user_number, group_number, initState) "
                                                      "values (?, ?, ?)"),
                                       { user, i, 1 }))
                            ++failures;
                        if (!engine.CommitTransaction())
                            ++failures;
                        int code = 0;
                        // Reads back over the main connection, whichever one wrote. The row must
                        // be visible as soon as the commit has returned.
                        if (!db->ReadInitState(code, user, i))
                            ++failures;
                    }
                }
            });
        }
        for (QThread* t : threads)
            t->start();
        for (QThread* t : threads) {
            QVERIFY(t->wait(60000));
            delete t;
        }
        QCOMPARE(failures.load(), 0);
        // Two of the four threads save three files in each of 25 rounds, which makes 150 rows. The
        // other two insert one row per round, 50 in all.
        QCOMPARE(count(QStringLiteral("select count(*) from TDownFiles")), (kThreads / 2) * kRounds * 3);
        QCOMPARE(count(QStringLiteral("select count(*) from TZelInit")), (kThreads / 2) * kRounds);
        // Closed after the threads have ended, because their runner uses this connection to the
        // last round.
        SqlRunner::Close(conn);
    }

    // Statements are kept prepared from one run to the next: a run binds
    // its own values, sees what another connection wrote meanwhile, leaves
    // no lock behind, follows a table made again with other columns, and
    // closing the connection still releases the file.
    void keptStatementsStayCorrect()
    {
        const int busyBefore = SqlRunner::busyTimeoutMs();
        // With a short timeout, a lock left behind by a finished read makes the other connection's
        // write fail quickly. The old value is put back at the end for the cases that follow.
        SqlRunner::setBusyTimeoutMs(300);
        MyDatabase* db = freshDb();
        const SqlRunner& runner = db->Runner();
        sqlite3* conn = db->OpenExtraConnection();
        QVERIFY(conn);
        SqlRunner other(conn);
        const QString insert = QStringLiteral("INSERT INTO kept (a, b) VALUES (?, ?)");
        const QString select = QStringLiteral("SELECT b FROM kept WHERE a = ? ORDER BY rowid");
        QVERIFY(runner.ExecSql(QStringLiteral("CREATE TABLE kept (a INTEGER, b TEXT)")));
        QVERIFY(runner.ExecSql(insert, { 1, QStringLiteral("one") }));
        QVERIFY(runner.ExecSql(insert, { 2, QStringLiteral("two") }));
        QStringList seen;
        QVERIFY(runner.QueryTextColumn(select, seen, { 1 }));
        QVERIFY(runner.QueryTextColumn(select, seen, { 2 }));
        // QueryTextColumn adds to the list, so the three runs collect their results in one. The
        // run for 3 matches nothing and adds nothing, which shows that the value 2 of the run
        // before is not still bound.
        QVERIFY(runner.QueryTextColumn(select, seen, { 3 }));
        QCOMPARE(seen, QStringList({ "one", "two" }));

        // The reader's connection holds no lock: the other one writes at once.
        QVERIFY(other.ExecSql(insert, { 1, QStringLiteral("uno") }));
        seen.clear();
        QVERIFY(runner.QueryTextColumn(select, seen, { 1 }));
        QCOMPARE(seen, QStringList({ "one", "uno" }));

        // A run that failed leaves the statement usable for the next one.
        const QString once = QStringLiteral("INSERT INTO once (k) VALUES (?)");
        QVERIFY(runner.ExecSql(QStringLiteral("CREATE TABLE once (k INTEGER UNIQUE)")));
        QVERIFY(runner.ExecSql(once, { 1 }));
        // The second 1 breaks the UNIQUE rule. The statement is kept after that failure and must
        // run again with the value 2, leaving two rows.
        QVERIFY(!runner.ExecSql(once, { 1 }));
        QVERIFY(runner.ExecSql(once, { 2 }));
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM once")), 2);

        // The table made again, its columns in another order.
        QVERIFY(other.ExecSql(QStringLiteral("DROP TABLE kept")));
        // The kept select was prepared for the old table, where b was the second column. It has to
        // be prepared anew, or it would read the wrong column or fail.
        QVERIFY(other.ExecSql(QStringLiteral("CREATE TABLE kept (b TEXT, a INTEGER)")));
        QVERIFY(other.ExecSql(insert, { 2, QStringLiteral("deux") }));
        seen.clear();
        QVERIFY(runner.QueryTextColumn(select, seen, { 2 }));
        QCOMPARE(seen, QStringList({ "deux" }));

        // Closing with kept statements closes the connection. Its handle of
        // the write-ahead log is what tells: SQLite keeps the database file's
        // own handle of a closed connection while another connection of the
        // process holds a lock on that file.
        const auto handlesOfFile = [&] {
            int n = 0;
            // The links under /proc/self/fd show resolved paths. The name is resolved the same
            // way, so a temporary folder reached through a link still compares equal.
            const QString file = QFileInfo(db->GetDbFile() + QStringLiteral("-wal")).canonicalFilePath();
            const QDir fds(QStringLiteral("/proc/self/fd"));
            // Each entry stands for one open handle of this process. QDir::System is needed
            // because QDir otherwise leaves out sockets, devices and links that lead nowhere.
            for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
                char target[4096];
                // readlink does not end its result with a NUL, so the text is built from the
                // returned length. An entry that cannot be read gives an empty text.
                const ssize_t len = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target,
                                               sizeof(target));
                const QString open = len > 0 ? QString::fromLocal8Bit(target, int(len)) : QString();
                n += open == file || open == file + QStringLiteral("-wal") ? 1 : 0;
            }
            return n;
        };
        const int before = handlesOfFile();
        // The main connection and the extra one each hold the log open. After one of them is
        // closed the number must go down.
        QVERIFY(before >= 2);
        SqlRunner::Close(conn);
        QVERIFY2(handlesOfFile() < before, qPrintable(QString::number(before)));
        SqlRunner::setBusyTimeoutMs(busyBefore);
    }

    void noticesArriveOnGuiThread()
    {
        NoticeSink* sink = NoticeSink::instance();
        // Delivery on the main thread depends on where the sink object lives, so this is checked
        // first.
        QCOMPARE(sink->thread(), QCoreApplication::instance()->thread());
        QList<QThread*> seenOn;
        QStringList texts;
        // With this object as the receiver, the lambda runs in the thread the object belongs to,
        // and seenOn records which one that was.
        auto c = connect(sink, &NoticeSink::notice, this, [&](const QString& title, const QString& text) {
            seenOn << QThread::currentThread();
            texts << title + QLatin1Char('|') + text;
        });
        QThread* worker = QThread::create([sink] { sink->post(QStringLiteral("警告"), QStringLiteral("来自线程")); });
        worker->start();
        // The worker ends before events are processed here. Its notice has to survive the thread
        // that posted it.
        QVERIFY(worker->wait(5000));
        delete worker;
        sink->post(QStringLiteral("提示"), QStringLiteral("本线程"));
        QVERIFY(texts.isEmpty() || texts.size() == 1); // never delivered inside post()
        QTRY_COMPARE(texts.size(), 2);
        // The lambda refers to local variables of this function. Without the disconnect, a later
        // notice would write to them after they are gone.
        disconnect(c);
        // Both notices arrive, in the order in which they were posted, although they come from two
        // threads.
        QCOMPARE(texts, QStringList({ QStringLiteral("警告|来自线程"), QStringLiteral("提示|本线程") }));
        for (QThread* t : seenOn)
            QCOMPARE(t, QCoreApplication::instance()->thread());
    }

    void failingStatementIsReported_data()
    {
        // SaveDefaultAccount runs "begin", a delete, an insert and "commit".
        // A failed delete still lets the new row in; a failed insert or
        // commit keeps the rows that were there.
        QTest::addColumn<int>("failAt");
        // "failAt" is the number of statements that pass before one is made to fail. Only the
        // failed insert raises a notice; the other failures show in the result alone.
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("rowsAfter");
        QTest::addColumn<int>("notices");
        QTest::newRow("begin fails") << 0 << false << 2 << 0;
        // The two stale rows stay and the new one joins them, which makes 3. The result is false
        // although the new account was stored.
        QTest::newRow("delete fails, insert still runs") << 1 << false << 3 << 0;
        QTest::newRow("insert fails") << 2 << false << 2 << 1;
        QTest::newRow("commit fails") << 3 << false << 2 << 0;
        // The four statements have the numbers 0 to 3, so a failure set for number 4 is not
        // reached. The two stale rows are replaced by the new one.
        QTest::newRow("nothing fails") << 4 << true << 1 << 0;
    }
    void failingStatementIsReported()
    {
        QFETCH(int, failAt);
        QFETCH(bool, result);
        QFETCH(int, rowsAfter);
        QFETCH(int, notices);
        MyDatabase* db = freshDb();
        // Two stale rows, as an older client could have left them.
        for (int i = 0; i < 2; ++i)
            QVERIFY(db->Runner().ExecSql(QStringLiteral("insert into TDefaultAccount (user_number, email, folder) "
                                                        "values (?, '', '')"),
                                         { QString::number(i) }));
        QSignalSpy spy(db, &MyDatabase::notice);
        SqlRunner::failStatementAfter(failAt);
        const bool ok = db->SaveDefaultAccount(account(QStringLiteral("u1"), QStringLiteral("Ann"), QStringLiteral("x"),
                                                       QStringLiteral("r")),
                                               QStringLiteral("/f"), false, false, false);
        // Switched off before the checks, because in the last row the failure is still pending and
        // would hit the count below.
        SqlRunner::failStatementAfter(-1);
        QCOMPARE(ok, result);
        QCOMPARE(count(QStringLiteral("select count(*) from TDefaultAccount")), rowsAfter);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(spy.count(), notices);
        // The connection stays usable after the failure.
        QVERIFY(db->SaveTransferRate(QStringLiteral("u1"), 1, 1));
    }

    void failedCommitRollsBack()
    {
        MyDatabase* db = freshDb();
        db->BeginTransaction();
        QVERIFY(db->SaveTransferRate(QStringLiteral("u1"), 1, 1));
        QVERIFY(db->SaveInitState(1, QStringLiteral("u1"), 5));
        SqlRunner::failStatementAfter(0); // the commit
        QVERIFY(!db->Runner().CommitTransaction());
        SqlRunner::failStatementAfter(-1);
        // The depth must go back to 0 even though the commit failed. Otherwise the next
        // BeginTransaction would count as nested and begin nothing.
        QCOMPARE(SqlRunner::transactionDepth(), 0);
        QCOMPARE(count(QStringLiteral("select count(*) from TtransferRate")), 0);
        QCOMPARE(count(QStringLiteral("select count(*) from TZelInit")), 0);
        // Not left inside a transaction: a new one begins and commits.
        db->BeginTransaction();
        QVERIFY(db->SaveTransferRate(QStringLiteral("u2"), 1, 1));
        QVERIFY(db->Runner().CommitTransaction());
        QCOMPARE(count(QStringLiteral("select count(*) from TtransferRate")), 1);
    }

    void failedPairCreationSkipsSecondTable()
    {
        MyDatabase* db = freshDb();
        QVERIFY(db->Runner().ExecSql(QStringLiteral("drop table TSyncfolder_tempStoC")));
        QVERIFY(db->Runner().ExecSql(QStringLiteral("drop table TSyncfile_tempStoC")));
        QSignalSpy spy(db, &MyDatabase::notice);
        const qint64 before = SqlRunner::statementCount();
        // The value 1 lets one statement through and fails the one after it.
        SqlRunner::failStatementAfter(1); // lookup of the first table passes, its creation fails
        QVERIFY(!db->Create_StoC_TempTables());
        SqlRunner::failStatementAfter(-1);
        // Forced failures are counted as statements too: one lookup and one failed creation make
        // 2.
        QCOMPARE(SqlRunner::statementCount() - before, qint64(2)); // nothing tried for the second
        QVERIFY(!db->IsTableExist(QStringLiteral("TSyncfolder_tempStoC")));
        QVERIFY(!db->IsTableExist(QStringLiteral("TSyncfile_tempStoC")));
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("创建folder_临时表出错"));
        // The next start creates both.
        QVERIFY(db->InitSchema());
    }

    void runnersBindEveryValue()
    {
        MyDatabase* db = freshDb();
        const SqlRunner& r = db->Runner();
        // Text that looks like SQL stays text; empty text is "", not NULL.
        QVERIFY(r.ExecSql(QStringLiteral("insert into TZelSyncGroups (user_number, group_number, group_name) values "
                                         "(?, ?, ?)"),
                          { QStringLiteral("x'); drop table TDownFiles; --"), QString(), QStringLiteral("") }));
        QVERIFY(db->IsTableExist(QStringLiteral("TDownFiles")));
        QCOMPARE(count(QStringLiteral("select count(*) from TZelSyncGroups where group_number = '' and group_name = ''")),
                 1);
        // A syntax error fails and leaves the connection usable.
        QVERIFY(!r.ExecSql(QStringLiteral("insert into nowhere values (")));
        // Wrong number of values is refused rather than run with NULLs.
        QVERIFY(!r.ExecSql(QStringLiteral("insert into TZelInit (user_number, group_number, initState) values (?, ?, ?)"),
                           { QStringLiteral("u") }));
        QCOMPARE(count(QStringLiteral("select count(*) from TZelInit")), 0);
        // Row counting: added to, not reset; no row leaves both untouched.
        QVERIFY(r.ExecSql(QStringLiteral("insert into TZelInit (user_number, group_number, initState) values "
                                         "('a', 1, 7), ('a', 2, 8), ('a', 3, 9)")));
        int value = -1;
        int rows = 10;
        // rows starts at 10 and three rows are read, so it ends at 13. value is overwritten by
        // each row and keeps the last one, 9.
        QVERIFY(r.QuerySqlInt(QStringLiteral("select initState from TZelInit order by id"), value, rows));
        QCOMPARE(rows, 13);
        QCOMPARE(value, 9);
        QVERIFY(r.QuerySqlInt(QStringLiteral("select initState from TZelInit where 0"), value, rows));
        QCOMPARE(rows, 13);
        QCOMPARE(value, 9);
        // Creating an existing table runs nothing.
        QVERIFY(r.CreateTable(QStringLiteral("TZelInit"), QStringLiteral("this is not sql")));
    }

    void namedConnectionRunnerBindsAndReadsRows()
    {
        const QString name = QStringLiteral("namedRunner");
        const QString file = PlatformPaths::dataFolder() + QStringLiteral("/named-runner.db");
        // Removed first, so that "create table t" does not meet a table left in the file.
        QFile::remove(file);
        const QString insert = QStringLiteral("insert into t (a, b) values (?, ?)");
        // Unknown or closed connection: nothing runs.
        QVERIFY(!SqlRunner::ExecOnNamedConnection(name, insert, { 1, QStringLiteral("x") }));
        {
            QSqlDatabase g = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            g.setDatabaseName(file);
            // The connection is registered now but not yet open. The runner refuses it and does
            // not open it by itself.
            QVERIFY(!SqlRunner::ExecOnNamedConnection(name, insert, { 1, QStringLiteral("x") }));
            QVERIFY(g.open());
            QVERIFY(SqlRunner::ExecOnNamedConnection(name, QStringLiteral("create table t (a INTEGER, b TEXT)"), {}));
            // Values are bound in order; text that looks like SQL stays text.
            QVERIFY(SqlRunner::ExecOnNamedConnection(name, insert, { 1, QStringLiteral("x'); drop table t; --") }));
            QVERIFY(SqlRunner::ExecOnNamedConnection(name, insert, { 2, QStringLiteral("y") }));
            QList<QVariantList> rows;
            // The select names b before a, and the values of a row follow the select, not the
            // table. The text is therefore found at position 0 and the number at position 1.
            QVERIFY(SqlRunner::ExecOnNamedConnection(name, QStringLiteral("select b, a from t where a >= ? order by a"),
                                                     { 1 }, &rows));
            QCOMPARE(rows.size(), 2);
            QCOMPARE(rows.at(0), (QVariantList{ QStringLiteral("x'); drop table t; --"), 1 }));
            QCOMPARE(rows.at(1).value(1).toInt(), 2);
            // A failing statement reports false and adds no row.
            QVERIFY(!SqlRunner::ExecOnNamedConnection(name, QStringLiteral("select * from nowhere"), {}, &rows));
            QCOMPARE(rows.size(), 2);
            g.close();
        }
        // Called after the block has ended and its QSqlDatabase is gone, as Qt requires.
        QSqlDatabase::removeDatabase(name);
        QFile::remove(file);
    }

    // The sync records are found by their number through an index, also in
    // a file made before the indexes existed (the next start adds them);
    // rows listed without that number still come back in the order they
    // were written, not in the index's.
    void syncRecordsFoundThroughAnIndex()
    {
        MyDatabase* db = freshDb();
        const SqlRunner& runner = db->Runner();
        // Dropping the indexes puts the file into the state it had before they were introduced.
        // Each entry is a pair of table and column, from which the index name IX_table_column is
        // built.
        for (const auto& index : MyDatabase::SyncLookupIndexes())
            QVERIFY(runner.ExecSql(QStringLiteral("DROP INDEX IF EXISTS IX_%1_%2").arg(index.first, index.second)));
        // The version is current, so the tables and their rows stay. The call still has to add the
        // indexes that are not there.
        QVERIFY(db->InitSchema());
        for (const auto& index : MyDatabase::SyncLookupIndexes()) {
            QList<QVariantList> plan;
            // EXPLAIN QUERY PLAN runs nothing and returns the chosen way of access as text in the
            // last column. The table and column names are put in with arg, while the values stay
            // bound.
            QVERIFY(runner.QueryRows(QStringLiteral("EXPLAIN QUERY PLAN SELECT * FROM %1 WHERE user_number = ? AND "
                                                    "%2 = ? AND group_number = ?")
                                         .arg(index.first, index.second),
                                     plan, { QStringLiteral("u1"), QStringLiteral("7"), 1 }));
            QString text;
            for (const QVariantList& row : plan)
                text += row.last().toString() + QLatin1Char(' ');
            QVERIFY2(text.contains(QStringLiteral("INDEX IX_%1_%2").arg(index.first, index.second)), qPrintable(text));
        }
        // The order 9, 10, 1 is neither the numeric order (1, 9, 10) nor that of the ids as text
        // (1, 10, 9). A result read in the order of an index on the id would therefore be noticed.
        for (const char* id : { "9", "10", "1" })
            QVERIFY(runner.ExecSql(QStringLiteral("INSERT INTO TSyncFiles (user_number, file_id, group_number, c_name, "
                                                  "c_pid, c_status, c_version, c_file_size, c_md5, s_name, s_pid, "
                                                  "s_status, s_version, s_md5, c_edit, s_file_size, c_level, c_sn) "
                                                  "VALUES ('u1', ?, 1, 'n', '0', 1, 1, 1, '', 'n', '0', 1, 1, '', 2, "
                                                  "1, 1, -1)"),
                                   { QString::fromLatin1(id) }));
        QList<QVariantList> rows;
        QVERIFY(runner.QueryRows(QStringLiteral("SELECT file_id FROM TSyncFiles WHERE user_number = ? AND "
                                                "group_number = ?"),
                                 rows, { QStringLiteral("u1"), 1 }));
        QStringList order;
        for (const QVariantList& row : rows)
            order << row.value(0).toString();
        QCOMPARE(order, QStringList({ "9", "10", "1" }));
    }
};

// Starts the cases with a QCoreApplication and no window system. The application object is needed
// for the queued notices and for the thread checks in noticesArriveOnGuiThread.
QTEST_GUILESS_MAIN(TestStore)
#include "test_store.moc"
