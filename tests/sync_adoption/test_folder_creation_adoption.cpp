// A new folder here whose creation went to the service and whose answer was
// never read, beside a folder the service lists: taken over only when the
// service's folder is the one that creation would have made (same parent,
// same name as sent, claimed by no record, and the folder still present and
// unrenamed here); otherwise both stay as they are, for the usual passes.
// Taking over gives the service's number to every record and staged row of
// the new folder, records its service side and ends its staged creation,
// all or nothing. On a group store of its own (the step is the same for the
// personal store).

#include "platform/PlatformPaths.h"
#include "store/SqlRunner.h"
#include "store/SqlStore.h"
#include "sync/common/FolderCreationAdoption.h"
#include "sync/group/GroupSyncStore.h"

#include "fixtures/SyncStoreFixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("1001");
const int kGroup = 77;
const QString kParent = QStringLiteral("500");
const QString kTemp = QStringLiteral("client_temp_DirId_7");
const QString kTempFile = QStringLiteral("client_temp_FileId_3");
const QString kListed = QStringLiteral("900");

struct Case
{
    bool sent = true;          // the creation left (its answer never read)
    bool refused = false;      // then the service answered that it made nothing
    QString listedName = QStringLiteral("M");
    QString listedParent = kParent;
    int listedStatus = 1;
    int localStatus = 1;       // the new folder here: 1 present, 2 deleted since
    QString localName = QStringLiteral("M"); // its name here now
    bool listedOnRecord = false; // a record claims the listed folder already
    bool takenOver = true;
};

} // namespace
Q_DECLARE_METATYPE(Case)

class TestFolderCreationAdoption : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    std::unique_ptr<GroupSyncStore> m_store;
    std::unique_ptr<FolderCreationAdoption> m_adoption;

    const SqlRunner& run() const { return m_store->Runner(); }
    int count(const QString& sql, const QVariantList& binds) const
    {
        int value = -1;
        int rows = 0;
        if (!run().QuerySqlInt(sql, value, rows, binds) || rows == 0)
            return -1;
        return value;
    }
    // Rows anywhere in the store that still name the temporary id.
    int tempIdRows() const
    {
        return count(QStringLiteral(
                         "SELECT (SELECT count(*) FROM TSyncFolders WHERE folder_id = ? OR c_pid = ?) + (SELECT "
                         "count(*) FROM TSyncFiles WHERE c_pid = ?) + (SELECT count(*) FROM "
                         "TSync_Folder_IdPath_Map WHERE folder_id = ?) + (SELECT count(*) FROM "
                         "TSync_folder_tempForClient_CtoS WHERE folder_id = ? OR c_pid = ?) + (SELECT count(*) FROM "
                         "TSync_file_tempForClient_CtoS WHERE c_pid = ?)"),
                     { kTemp, kTemp, kTemp, kTemp, kTemp, kTemp, kTemp });
    }
    void stageNewFolder(const QString& name)
    {
        QVERIFY(run().ExecSql(
            QStringLiteral("INSERT INTO TSync_folder_tempForClient_CtoS (user_number, folder_id, group_number, "
                           "c_name, c_pid, c_status, s_name, s_pid, s_status, level, c_sn, state) VALUES (?, ?, ?, "
                           "?, ?, 1, '', '', 0, 2, 5, 1)"),
            { kUser, kTemp, kGroup, name, kParent }));
    }

    // The parent on record; the new folder in it, with a new file inside,
    // both staged for the service; the service's listed folder staged.
    void seed(const Case& c)
    {
        QVERIFY(m_store->folders().Replace_TSyncFolders(SyncStoreFixture::folderRow(kParent, QStringLiteral("P"),
                                                                                    QStringLiteral("0")),
                                                        kUser, kGroup));
        SyncFolder_Info fresh = SyncStoreFixture::folderRow(kTemp, QStringLiteral("M"), kParent, 5);
        fresh.s_name.clear();
        fresh.s_pid.clear();
        fresh.s_status = 0;
        QVERIFY(m_store->folders().Replace_TSyncFolders(fresh, kUser, kGroup));
        SyncFile_Info file = SyncStoreFixture::fileRow(kTempFile, QStringLiteral("f.txt"), kTemp, 6);
        file.s_name.clear();
        file.s_pid.clear();
        file.s_status = 0;
        QVERIFY(m_store->files().Replace_TSyncFiles(file, kUser, kGroup));
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map(kTemp, QStringLiteral(":/P/M"), kUser, kGroup));
        stageNewFolder(QStringLiteral("M"));
        QVERIFY(run().ExecSql(
            QStringLiteral("INSERT INTO TSync_file_tempForClient_CtoS (user_number, file_id, group_number, c_name, "
                           "c_pid, c_status, c_version, s_name, s_pid, s_status, s_version, file_size, c_edit, level, "
                           "c_sn, state, c_last_modify_time) VALUES (?, ?, ?, 'f.txt', ?, 1, 1, '', '', 0, 0, 4, 0, "
                           "3, 6, 1, 0)"),
            { kUser, kTempFile, kGroup, kTemp }));

        if (c.sent)
            QVERIFY(m_adoption->NoteSent(kTemp, QStringLiteral("M"), kParent, kUser, kGroup));
        if (c.refused)
            m_adoption->NoteRefused(kTemp, QStringLiteral("M"), kParent, kUser, kGroup);
        // What happened here after the creation left.
        QVERIFY(m_store->folders().Update_TSyncFolders_c_name(c.localName, kTemp));
        if (c.localName != QLatin1String("M"))
            stageNewFolder(c.localName);
        QVERIFY(run().ExecSql(QStringLiteral("UPDATE TSyncFolders SET c_status = ? WHERE folder_id = ?"),
                              { c.localStatus, kTemp }));
        if (c.listedOnRecord)
            QVERIFY(m_store->folders().Replace_TSyncFolders(
                SyncStoreFixture::folderRow(kListed, QStringLiteral("M"), QStringLiteral("0")), kUser, kGroup));

        StoC_FolderListRow listed;
        listed.type = QStringLiteral("folder");
        listed.number = kListed;
        listed.name = c.listedName;
        listed.parent_number = c.listedParent;
        listed.path = QStringLiteral("/P/") + c.listedName;
        listed.status = c.listedStatus;
        listed.level = 2;
        QVERIFY(m_store->staging().Replace_TSyncfolder_tempStoC(listed));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
            QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    }

    void init()
    {
        SqlRunner::failStatementAfter(-1);
        const QString file = m_tmp.filePath(QStringLiteral("adoption.db"));
        m_adoption.reset();
        m_store.reset();
        QFile::remove(file);
        m_store = std::make_unique<GroupSyncStore>(SqlStore::qtSqlite(file, QStringLiteral("adoption")));
        m_store->SetOwnIdentity(kUser, kGroup);
        m_store->SetSyncRoot(m_tmp.filePath(QStringLiteral("group")));
        QVERIFY(m_store->Open());
        GroupSyncStore* store = m_store.get();
        m_adoption = std::make_unique<FolderCreationAdoption>(
            store->Runner(), store->staging(), store->folders(),
            [store](const QString& number, const QString& tempId, const QString& user, int group) {
                return store->Rekey_TempFolderId(number, tempId, user, group);
            });
    }

    void cleanup()
    {
        SqlRunner::failStatementAfter(-1);
        m_adoption.reset();
        m_store.reset();
    }

    void adoptListed_data()
    {
        QTest::addColumn<Case>("c");
        Case lost;
        QTest::newRow("answer lost: taken over") << lost;
        Case c = lost;
        c.sent = false;
        c.takenOver = false;
        QTest::newRow("never sent") << c;
        c = lost;
        c.refused = true;
        c.takenOver = false;
        QTest::newRow("refused by the service") << c;
        c = lost;
        c.listedName = QStringLiteral("M(1)");
        c.takenOver = false;
        QTest::newRow("listed under another name") << c;
        c = lost;
        c.listedName = QStringLiteral("m");
        c.takenOver = false;
        QTest::newRow("listed under another case") << c;
        c = lost;
        c.listedParent = QStringLiteral("501");
        c.takenOver = false;
        QTest::newRow("listed in another folder") << c;
        c = lost;
        c.listedStatus = 2;
        c.takenOver = false;
        QTest::newRow("listed as deleted") << c;
        c = lost;
        c.listedOnRecord = true;
        c.takenOver = false;
        QTest::newRow("listed folder claimed by a record") << c;
        c = lost;
        c.localStatus = 2;
        c.takenOver = false;
        QTest::newRow("deleted here since") << c;
        c = lost;
        c.localName = QStringLiteral("M2");
        c.takenOver = false;
        QTest::newRow("renamed here since") << c;
    }

    void adoptListed()
    {
        QFETCH(Case, c);
        seed(c);
        if (QTest::currentTestFailed())
            return;
        const int tempRowsBefore = tempIdRows();
        QVERIFY(tempRowsBefore > 0);

        QCOMPARE(m_adoption->AdoptListed(kUser, kGroup), c.takenOver ? 1 : 0);

        if (!c.takenOver) {
            QCOMPARE(tempIdRows(), tempRowsBefore);
            QCOMPARE(count(QStringLiteral("SELECT count(*) FROM TSyncFolders WHERE folder_id = ?"), { kListed }),
                     c.listedOnRecord ? 1 : 0);
            return;
        }
        QCOMPARE(tempIdRows(), 0);
        SyncFolder_Info row;
        QVERIFY(m_store->folders().Select_TSyncFolders_Row(row, kListed, kUser, kGroup));
        QCOMPARE(row.c_name, QStringLiteral("M"));
        QCOMPARE(row.c_pid, kParent);
        QCOMPARE(row.c_status, 1);
        QCOMPARE(row.s_name, QStringLiteral("M"));
        QCOMPARE(row.s_pid, kParent);
        QCOMPARE(row.s_status, 1);
        // The file inside goes up into the service's folder; the folder's own
        // creation is over.
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM TSync_file_tempForClient_CtoS WHERE file_id = ? AND "
                                      "c_pid = ?"),
                       { kTempFile, kListed }),
                 1);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM TSyncFiles WHERE file_id = ? AND c_pid = ?"),
                       { kTempFile, kListed }),
                 1);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM TSync_Folder_IdPath_Map WHERE folder_id = ?"),
                       { kListed }),
                 1);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM TSync_folder_tempForClient_CtoS"), {}), 0);
        // Once only.
        QCOMPARE(m_adoption->AdoptListed(kUser, kGroup), 0);
    }

    // A statement that fails while taking over leaves every row as it was;
    // the next listing takes it over.
    void failedStatementKeepsAll()
    {
        seed(Case());
        const int tempRowsBefore = tempIdRows();
        // Each statement of the step fails in turn (0: the first), until the
        // failure comes after the step's last one.
        int failedRuns = 0;
        for (int nth = 0; nth < 30; ++nth) {
            SqlRunner::failStatementAfter(nth);
            const int adopted = m_adoption->AdoptListed(kUser, kGroup);
            SqlRunner::failStatementAfter(-1);
            if (adopted == 1)
                break;
            ++failedRuns;
            QCOMPARE(tempIdRows(), tempRowsBefore);
            QCOMPARE(count(QStringLiteral("SELECT count(*) FROM TSyncFolders WHERE folder_id = ?"), { kListed }), 0);
        }
        QVERIFY(failedRuns >= 5);
        QCOMPARE(tempIdRows(), 0);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM TSyncFolders WHERE folder_id = ? AND s_status = 1"),
                       { kListed }),
                 1);
    }
};

QTEST_GUILESS_MAIN(TestFolderCreationAdoption)
#include "test_folder_creation_adoption.moc"
