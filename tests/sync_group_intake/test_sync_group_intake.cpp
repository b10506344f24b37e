// The intake of a group space's local changes: each kind of report against
// a small recorded tree (what rows it writes, which reports are the
// engine's own echoes, the new items parked until their folder is known),
// the changes kept when no change number can be had, the temporary ids, the
// row of a file made again after its deletion; and the staging that opens
// the client-to-server pass (the window of change numbers, one transaction,
// empty files alike).

#include "fixtures/GroupStoreFixture.h"
#include "core/SyncFile_Info.h"
#include "core/SyncFolder_Info.h"
#include "store/SqlStore.h"
#include "sync/common/SyncSpace.h"
#include "sync/group/GroupChangeIntake.h"
#include "sync/group/GroupCtoSPass.h"
#include "sync/group/GroupFolderRecovery.h"
#include "sync/group/GroupLocalPaths.h"
#include "sync/group/GroupSyncStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using GroupStoreFixture::writeFile;

// The user and group ids that key the rows seeded below and the serial lookups in the tests. The
// read-back queries mostly leave them out, so rows under a second user or group would be mixed
// into what those queries return.
const QString kUser = QStringLiteral("1001");
const int kGroup = 321;

// The local (c_) and server (s_) columns get the same name and parent, so a row starts out in
// agreement. With c_status 2 it stands for a folder deleted here while s_status stays 1. The c_sn
// of -1 means no change number yet, which is how the tests tell an untouched row from a recorded
// one.
SyncFolder_Info folderRow(const QString& id, const QString& name, const QString& pid, int c_status = 1)
{
    SyncFolder_Info f;
    f.folder_id = id;
    f.c_name = f.s_name = name;
    f.c_pid = f.s_pid = pid;
    f.c_status = c_status;
    f.s_status = 1;
    f.c_sn = -1;
    return f;
}

// The mark becomes c_edit_down: 10 is the resting value, 11 means a write by the engine is still
// expected back as a report. c_edit is not set here, yet untouched rows are expected to read back
// 2, so a 1 in that column shows a content change.
SyncFile_Info fileRow(const QString& id, const QString& name, const QString& pid, qint64 size, int c_status = 1,
                      int mark = 10)
{
    SyncFile_Info f;
    f.file_id = id;
    f.c_name = f.s_name = name;
    f.c_pid = f.s_pid = pid;
    f.c_status = c_status;
    f.s_status = 1;
    f.c_version = f.s_version = 1;
    f.s_file_size = size;
    f.c_sn = -1;
    f.c_edit_down = mark;
    return f;
}

// Renames in this file pass an old name without an old folder, moves an old folder without an old
// name. What is left out stays a null string.
FileChangeMes report(FileObjectType type, FileChangeType change, const QString& dir, const QString& name,
                     const QString& oldDir = QString(), const QString& oldName = QString())
{
    FileChangeMes m;
    m.setValue(type, change, dir, name, oldDir, oldName);
    return m;
}

} // namespace

// Each test starts from the same recorded tree. A test changes the disk first, then hands the
// matching report to the intake, either directly or through its queue, and reads the result back
// with SQL. A recorded change takes the next number, c_snAlready, and the staging tests pass the
// rows numbered above c_snNow on to the staging tables. Numbers start at 0 in a new space, so an
// expected number also tells how many changes were recorded before it.
class TestSyncGroupIntake : public QObject
{
    Q_OBJECT

private:
    // One temporary folder serves the whole test object, which is why init() gives each run a
    // subfolder of its own.
    QTemporaryDir m_tmp;
    QString m_root;
    QString m_outside;
    SyncSpace m_space;
    // Declared in the order they are built, each made from those above it, so destruction by the
    // compiler would also take the intake first and the store last.
    std::unique_ptr<GroupSyncStore> m_store;
    std::unique_ptr<GroupLocalPaths> m_paths;
    std::unique_ptr<GroupFolderRecovery> m_recovery;
    std::unique_ptr<GroupChangeIntake> m_intake;
    int m_nRun = 0;

    GroupSyncStore& store() { return *m_store; }
    // An empty argument gives the root with a trailing slash, which is why reports() handles the
    // root folder separately.
    QString at(const QString& rel) const { return m_root + QLatin1Char('/') + rel; }

    // The first text column of a query, or "<none>".
    QString one(const QString& sql)
    {
        QStringList out;
        if (!store().Runner().QueryTextColumn(sql, out) || out.isEmpty())
            return QStringLiteral("<none>");
        return out.first();
    }
    int count(const QString& table) { return one(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toInt(); }

    // A folder counts as known to the intake by its row, its path and its visibility in scopes 1
    // and 2; visible 0 makes it a folder that is not synced. A QVERIFY failing in a helper like
    // this one marks the test failed but returns from the helper alone, so the caller runs on.
    void recordFolder(const SyncFolder_Info& f, const QString& path, int visible)
    {
        QVERIFY(store().folders().Replace_TSyncFolders(f, kUser, kGroup));
        QVERIFY(store().folderMap().Replace_TSync_Folder_IdPath_Map(f.folder_id, path, kUser, kGroup));
        QVERIFY(store().states().Replace_TPersonalSyncFolderState(f.folder_id, 1, visible, kUser, kGroup));
        QVERIFY(store().states().Replace_TPersonalSyncFolderState(f.folder_id, 2, visible, kUser, kGroup));
    }

    // The recorded tree, on disk as well:
    //   A (10, synced): a.txt (f1, 5 bytes), b.txt (f2, the engine's own
    //     write pending: c_edit_down 11), C (13, synced), gone.txt (f3,
    //     deleted here, not on disk)
    //   B (12, synced)
    //   U (11, not synced)
    //   D (14, deleted here, not on disk; its deletion not sent yet)
    //   top.txt (f4) in the root
    void seedTree()
    {
        // The folder chooser stores the root as ":/" with its files' choice.
        QVERIFY(store().folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("0"), QStringLiteral(":/"), kUser,
                                                                    kGroup));
        // The root has no row in TSyncFolders, and its state is kept under scope 3 instead of the
        // scopes 1 and 2 that the other folders use.
        QVERIFY(store().states().Replace_TPersonalSyncFolderState(QStringLiteral("0"), 3, 1, kUser, kGroup));
        recordFolder(folderRow("10", "A", "0"), ":/A", 1);
        recordFolder(folderRow("12", "B", "0"), ":/B", 1);
        recordFolder(folderRow("11", "U", "0"), ":/U", 0);
        recordFolder(folderRow("13", "C", "10"), ":/A/C", 1);
        // D is written without recordFolder() on purpose: it gets no visibility rows, so those
        // found after its revival must come from the intake.
        QVERIFY(store().folders().Replace_TSyncFolders(folderRow("14", "D", "0", 2), kUser, kGroup));
        QVERIFY(store().folderMap().Replace_TSync_Folder_IdPath_Map("14", ":/D", kUser, kGroup));
        // The deletion still waiting to be sent. The revival of D has to remove it, and the query
        // of that data row counts what is left.
        QVERIFY(store().staging().Replace_TSync_folder_del_tempforclient_CtoS("14", 0, kUser, kGroup));
        QVERIFY(store().files().Replace_TSyncFiles(fileRow("f1", "a.txt", "10", 5), kUser, kGroup));
        QVERIFY(store().files().Replace_TSyncFiles(fileRow("f2", "b.txt", "10", 3, 1, 11), kUser, kGroup));
        // This row stays under folder 10 with c_status 2, so a lookup by name in A finds it even
        // though the file is not on disk.
        QVERIFY(store().files().Replace_TSyncFiles(fileRow("f3", "gone.txt", "10", 4, 2), kUser, kGroup));
        QVERIFY(store().files().Replace_TSyncFiles(fileRow("f4", "top.txt", "0", 2), kUser, kGroup));
        // The byte counts match the sizes recorded above ("hello" is 5, "bbb" 3, "tt" 2), so a
        // changed size in a result comes from the report under test.
        QVERIFY(writeFile(at("A/a.txt"), "hello"));
        QVERIFY(writeFile(at("A/b.txt"), "bbb"));
        QVERIFY(writeFile(at("top.txt"), "tt"));
        QVERIFY(QDir().mkpath(at("A/C")));
        QVERIFY(QDir().mkpath(at("B")));
        QVERIFY(QDir().mkpath(at("U")));
    }

    // Disk steps before a report: "write:rel=bytes", "mkdir:rel", "rm:rel",
    // "rmdir:rel", "mv:rel>rel", separated by ";".
    void onDisk(const QString& steps)
    {
        // Empty parts are skipped, so a data row with no disk step can pass an empty string. The
        // separators are not escaped: names and contents must not hold ";", "=" or ">" where they
        // would split a step.
        for (const QString& step : steps.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const int colon = step.indexOf(QLatin1Char(':'));
            const QString verb = step.left(colon);
            const QString arg = step.mid(colon + 1);
            if (verb == QLatin1String("write")) {
                // "write:A/e.txt=" splits into the path and an empty second part, which writes an
                // empty file. Anything after a second "=" would be dropped.
                const QStringList kv = arg.split(QLatin1Char('='));
                QVERIFY(writeFile(at(kv.value(0)), kv.value(1).toUtf8()));
            } else if (verb == QLatin1String("mkdir")) {
                QVERIFY(QDir().mkpath(at(arg)));
            } else if (verb == QLatin1String("rm")) {
                QVERIFY(QFile::remove(at(arg)));
            } else if (verb == QLatin1String("rmdir")) {
                QVERIFY(QDir(at(arg)).removeRecursively());
            } else if (verb == QLatin1String("mv")) {
                const QStringList ft = arg.split(QLatin1Char('>'));
                // The parent of the target must already exist, as B and U do from seedTree(),
                // because a rename does not make missing folders.
                QVERIFY(QDir().rename(at(ft.value(0)), at(ft.value(1))));
            } else {
                // Fails on a mistyped verb; otherwise the report would run against a disk that was
                // not prepared.
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            }
        }
    }

private slots:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // the changes of the one before.
    void init()
    {
        QVERIFY(m_tmp.isValid());
        // The counter is raised here and used again below, so the folder and the name given to
        // openSpace() carry the same run number and differ between runs.
        const QString base = m_tmp.path() + QStringLiteral("/run%1").arg(++m_nRun);
        m_outside = base + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(m_outside));
        QVERIFY(GroupStoreFixture::openSpace(base, QStringLiteral("张三的群盘_设计"), kUser, kGroup,
                                             QStringLiteral("group-intake-%1").arg(m_nRun), m_space, m_store));
        // Valid only after openSpace() has filled m_space; at() and the seeding below depend on
        // it.
        m_root = m_space.root;
        m_paths = std::make_unique<GroupLocalPaths>(*m_store, m_space);
        m_recovery = std::make_unique<GroupFolderRecovery>(*m_store, m_space, *m_paths);
        m_intake = std::make_unique<GroupChangeIntake>(*m_store, m_space, *m_paths, *m_recovery);
        // Comes last because it needs both the open store and m_root.
        seedTree();
    }

    void cleanup()
    {
        // Taken down in reverse order of building: the intake was given the other objects by
        // reference and the store was given to all of them, so the store goes last. A reset on a
        // pointer that init() never filled does nothing.
        m_intake.reset();
        m_recovery.reset();
        m_paths.reset();
        m_store.reset();
    }

    // ---- one report, the rows it leaves ----

    void reports_data()
    {
        QTest::addColumn<QString>("disk");   // steps made on disk before the report
        QTest::addColumn<int>("type");       // FileObjectType
        QTest::addColumn<int>("change");     // FileChangeType
        QTest::addColumn<QString>("dir");    // relative to the group folder ("" the folder itself)
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("oldDir");
        QTest::addColumn<QString>("oldName");
        QTest::addColumn<QString>("query");  // one text
        QTest::addColumn<QString>("expect");
        // Since numbering starts at 0, this is the count of change numbers the report used. 0
        // means it was taken as no change at all, 5 that one report numbered five rows.
        QTest::addColumn<int>("serial");     // c_snAlready afterwards

        // Plain ints, because the type column is declared as int; reports() casts them back to the
        // enum.
        const int F = FileObject_File, D = FileObject_Dir;
        // Joins the columns into one text, so a single comparison covers the row. An untouched f1
        // reads "a.txt|10|1|2|5|-1|10": name, parent, c_status, c_edit, size, c_sn, mark. A NULL
        // in any joined column would make the whole text NULL.
        const QString fileCols = QStringLiteral(
            "SELECT c_name||'|'||c_pid||'|'||c_status||'|'||c_edit||'|'||s_file_size||'|'||c_sn||'|'||c_edit_down "
            "FROM TSyncFiles WHERE file_id = '%1'");
        // New rows are found by name, because their id is drawn at random. The id is checked by
        // shape: "client_temp_FileId_" is 19 characters, and with a nine-digit number the length
        // is 28.
        const QString newFile = QStringLiteral(
            "SELECT substr(file_id,1,19)||'|'||length(file_id)||'|'||c_pid||'|'||c_status||'|'||s_status||'|'||"
            "s_version||'|'||c_edit||'|'||s_file_size||'|'||c_level||'|'||c_sn||'|'||c_edit_down FROM TSyncFiles "
            "WHERE c_name = '%1'");
        // The inner join needs a path row as well, so a folder whose path was lost yields no row
        // rather than a partial text.
        const QString folderCols = QStringLiteral(
            "SELECT f.c_name||'|'||f.c_pid||'|'||f.c_status||'|'||f.c_sn||'|'||m.path FROM TSyncFolders f JOIN "
            "TSync_Folder_IdPath_Map m ON m.folder_id = f.folder_id WHERE f.folder_id = '%1'");

        // Reading the expected text after the id: parent 10, c_status 1, then s_status and
        // s_version -1 because the server does not know the file, c_edit 2, size 8, level 2,
        // change number 1 and the resting mark 10.
        QTest::newRow("file added")
            << "write:A/n.txt=12345678" << F << int(FileChange_Add) << "A" << "n.txt" << "" << ""
            << newFile.arg("n.txt") << "client_temp_FileId_|28|10|1|-1|-1|2|8|2|1|10" << 1;
        // The empty folder stands for the root, so the parent is "0" and the level 1, against
        // level 2 for a file in A.
        QTest::newRow("file added in the root")
            << "write:r.txt=x" << F << int(FileChange_Add) << "" << "r.txt" << "" << ""
            << newFile.arg("r.txt") << "client_temp_FileId_|28|0|1|-1|-1|2|1|1|1|10" << 1;
        QTest::newRow("empty file added: recorded with size 0")
            << "write:A/e.txt=" << F << int(FileChange_Add) << "A" << "e.txt" << "" << ""
            << newFile.arg("e.txt") << "client_temp_FileId_|28|10|1|-1|-1|2|0|2|1|10" << 1;
        // U is recorded with visible 0. The report leaves no row and uses no number, and the file
        // is not parked either, since its folder is known.
        QTest::newRow("file added in a folder not synced")
            << "write:U/x.txt=x" << F << int(FileChange_Add) << "U" << "x.txt" << "" << ""
            << newFile.arg("x.txt") << "<none>" << 0;
        // f1 is already recorded and present, so a second add must not raise c_sn or make a second
        // row.
        QTest::newRow("present file reported added again")
            << "" << F << int(FileChange_Add) << "A" << "a.txt" << "" << ""
            << fileCols.arg("f1") << "a.txt|10|1|2|5|-1|10" << 0;
        // The row keeps its id: the name and c_sn change, while c_edit stays 2 because the content
        // did not.
        QTest::newRow("file renamed")
            << "mv:A/a.txt>A/z.txt" << F << int(FileChange_Rename) << "A" << "z.txt" << "" << "a.txt"
            << fileCols.arg("f1") << "z.txt|10|1|2|5|1|10" << 1;
        // The same row moves from parent 10 to 12. The old name is left empty because a move keeps
        // the name.
        QTest::newRow("file moved")
            << "mv:A/a.txt>B/a.txt" << F << int(FileChange_Move) << "B" << "a.txt" << "A" << ""
            << fileCols.arg("f1") << "a.txt|12|1|2|5|1|10" << 1;
        // A deletion keeps the row and sets c_status to 2, so the change can still be staged under
        // its number.
        QTest::newRow("file deleted")
            << "rm:A/a.txt" << F << int(FileChange_Delete) << "A" << "a.txt" << "" << ""
            << fileCols.arg("f1") << "a.txt|10|2|2|5|1|10" << 1;
        // "changed!" is 8 bytes, so the size goes from 5 to 8, and c_edit turns from 2 to 1 to
        // mark new content.
        QTest::newRow("file edited")
            << "write:A/a.txt=changed!" << F << int(FileChange_Edit) << "A" << "a.txt" << "" << ""
            << fileCols.arg("f1") << "a.txt|10|1|1|8|1|10" << 1;
        // The new content is also 3 bytes, so the size says nothing here. The echo shows in c_edit
        // staying 2, c_sn staying -1 and the mark going from 11 to 10.
        QTest::newRow("own write echoed as an edit: mark dropped only")
            << "write:A/b.txt=new" << F << int(FileChange_Edit) << "A" << "b.txt" << "" << ""
            << fileCols.arg("f2") << "b.txt|10|1|2|3|-1|10" << 0;
        // c_status stays 1 although the file is gone from disk: while the mark is 11, the report
        // is put down to the engine and not to the user.
        QTest::newRow("own write echoed as a delete: mark dropped only")
            << "rm:A/b.txt" << F << int(FileChange_Delete) << "A" << "b.txt" << "" << ""
            << fileCols.arg("f2") << "b.txt|10|1|2|3|-1|10" << 0;
        QTest::newRow("own write echoed as an add: mark dropped only")
            << "" << F << int(FileChange_Add) << "A" << "b.txt" << "" << ""
            << fileCols.arg("f2") << "b.txt|10|1|2|3|-1|10" << 0;
        // The id f3 is kept: c_status goes from 2 back to 1, the size from 4 to 5 for "back!", and
        // c_edit becomes 1 because the content is new.
        QTest::newRow("deleted file made again: its row revives")
            << "write:A/gone.txt=back!" << F << int(FileChange_Add) << "A" << "gone.txt" << "" << ""
            << fileCols.arg("f3") << "gone.txt|10|1|1|5|1|10" << 1;
        // The comma-joined text is looked up as one name. No row has it, so a.txt and b.txt stay
        // as they are and nothing is queued for a retry.
        QTest::newRow("rename of several names at once matches no row")
            << "" << F << int(FileChange_Rename) << "A" << "x.txt,y.txt" << "" << "a.txt,b.txt"
            << fileCols.arg("f1") << "a.txt|10|1|2|5|-1|10" << 0;
        // The ".." is left in the path as it is, so the reported folder still begins with the text
        // of the root. It must neither be recorded nor parked.
        QTest::newRow("file outside the group folder")
            << "" << F << int(FileChange_Add) << "../outside" << "o.txt" << "" << ""
            << newFile.arg("o.txt") << "<none>" << 0;

        // The last part, "12,22", is scope followed by visible: scopes 1 and 2, both with visible
        // 2, where the seeded folders have 1. A folder directly in A gets level 1, while a file
        // there gets level 2.
        QTest::newRow("folder added")
            << "mkdir:A/N" << D << int(FileChange_Add) << "A" << "N" << "" << ""
            << QStringLiteral("SELECT substr(f.folder_id,1,18)||'|'||f.c_pid||'|'||f.c_status||'|'||f.s_status||'|'||"
                              "f.s_level||'|'||f.c_sn||'|'||m.path||'|'||(SELECT group_concat(scope||visible) FROM "
                              "TPersonalSyncFolderState s WHERE s.folder_Id = f.folder_id) FROM TSyncFolders f JOIN "
                              "TSync_Folder_IdPath_Map m ON m.folder_id = f.folder_id WHERE f.c_name = 'N'")
            << "client_temp_DirId_|10|1|-1|1|1|:/A/N|12,22" << 1;
        // The second SELECT adds the path of the subfolder C as a second row. reports() checks it
        // by the start of this row's tag, so changing the tag would drop that check without a
        // sound.
        QTest::newRow("folder renamed: paths below follow")
            << "mv:A>A2" << D << int(FileChange_Rename) << "" << "A2" << "" << "A"
            << folderCols.arg("10") + " UNION ALL SELECT path FROM TSync_Folder_IdPath_Map WHERE folder_id = '13'"
            << "A2|0|1|1|:/A2" << 1;
        // C's parent goes from 10 to 12 and its path from ":/A/C" to ":/B/C", with one number for
        // the whole move.
        QTest::newRow("folder moved: paths below follow")
            << "mv:A/C>B/C" << D << int(FileChange_Move) << "B" << "C" << "A" << ""
            << folderCols.arg("13") << "C|12|1|1|:/B/C" << 1;
        // Folders A and C and the three file rows below A end with c_status 2, and five numbers
        // are used. b.txt is included in spite of its pending mark, unlike in the single-file
        // delete above.
        QTest::newRow("folder deleted: its files marked too")
            << "rmdir:A" << D << int(FileChange_Delete) << "" << "A" << "" << ""
            << QStringLiteral("SELECT (SELECT c_status FROM TSyncFolders WHERE folder_id = '10')||'|'||(SELECT "
                              "c_status FROM TSyncFolders WHERE folder_id = '13')||'|'||(SELECT group_concat(c_status) "
                              "FROM TSyncFiles WHERE c_pid = '10')")
            << "2|2|2,2,2" << 5;
        // The target is recorded but not synced, so the row keeps its old parent and path and
        // takes no number, even though the folder has left A on disk.
        QTest::newRow("folder moved into a folder not synced")
            << "mv:A/C>U/C" << D << int(FileChange_Move) << "U" << "C" << "A" << ""
            << folderCols.arg("13") << "C|10|1|-1|:/A/C" << 0;
        // The five rows are the seeded folders 10 to 14. The count would be 6 if the repeated
        // report made a second row for C.
        QTest::newRow("folder of the own path already synced")
            << "" << D << int(FileChange_Add) << "A" << "C" << "" << ""
            << "SELECT count(*) FROM TSyncFolders" << "5" << 0;
        // Seen in the result: c_status back from 2 to 1, a new change number, visibility rows for
        // both scopes that the seed did not have, and no staged deletion left.
        QTest::newRow("deleted folder made again: its row revives")
            << "mkdir:D" << D << int(FileChange_Add) << "" << "D" << "" << ""
            << QStringLiteral("SELECT f.c_name||'|'||f.c_status||'|'||f.c_sn||'|'||m.path||'|'||(SELECT "
                              "group_concat(scope||visible) FROM TPersonalSyncFolderState WHERE folder_Id = '14')||'|'"
                              "||(SELECT count(*) FROM TSync_folder_del_tempforclient_CtoS) FROM TSyncFolders f JOIN "
                              "TSync_Folder_IdPath_Map m ON m.folder_id = f.folder_id WHERE f.folder_id = '14'")
            << "D|1|1|:/D|12,22|0" << 1;
    }

    void reports()
    {
        QFETCH(QString, disk);
        QFETCH(int, type);
        QFETCH(int, change);
        QFETCH(QString, dir);
        QFETCH(QString, name);
        QFETCH(QString, oldDir);
        QFETCH(QString, oldName);
        QFETCH(QString, query);
        QFETCH(QString, expect);
        QFETCH(int, serial);
        // The disk is changed before the report, as with a real watcher, which reports what has
        // already happened.
        onDisk(disk);
        // Maps the empty folder to the root without the trailing slash that at() would add.
        const auto abs = [&](const QString& rel) { return rel.isEmpty() ? m_root : at(rel); };
        // An empty old folder is passed as a null string, not as the root, so the table cannot
        // express a move out of the root.
        m_intake->RecordLocalChange(report(FileObjectType(type), FileChangeType(change), abs(dir), name,
                                           oldDir.isEmpty() ? QString() : abs(oldDir), oldName));
        QStringList rows;
        QVERIFY(store().Runner().QueryTextColumn(query, rows));
        QCOMPARE(rows.isEmpty() ? QStringLiteral("<none>") : rows.first(), expect);
        if (QByteArray(QTest::currentDataTag()).startsWith("folder renamed"))
            QCOMPARE(rows.value(1), QStringLiteral(":/A2/C"));
        QCOMPARE(store().serials().Sn(kUser, kGroup).c_snAlready, serial);
        // None of these reports may leave anything behind; counts cannot be negative, so a sum of
        // 0 means that each of the three is 0.
        QCOMPARE(m_intake->PendingNewDirs() + m_intake->PendingNewFiles() + m_intake->ChangesToRetry(), 0);
    }

    // A deleted file's row revives for the file made again, and the staged
    // deletion that had not gone up yet goes with it.
    void revivedFileDropsItsStagedDeletion()
    {
        // Stands for a deletion of f3 that was staged but not yet sent: c_status is 2 while
        // s_status is still 1.
        QVERIFY(store().Runner().ExecSql(
            QStringLiteral("INSERT INTO TSync_file_tempForClient_CtoS (user_number, file_id, group_number, c_name, "
                           "c_pid, c_status, c_version, s_name, s_pid, s_status, s_version, file_size, c_edit, level, "
                           "c_sn, state) VALUES (?, 'f3', ?, 'gone.txt', '10', 2, 1, 'gone.txt', '10', 1, 1, 4, 2, 2, "
                           "1, 1)"),
            { kUser, kGroup }));
        onDisk(QStringLiteral("write:A/gone.txt=again"));
        m_intake->RecordLocalChange(report(FileObject_File, FileChange_Add, at("A"), QStringLiteral("gone.txt")));
        QCOMPARE(count(QStringLiteral("TSync_file_tempForClient_CtoS")), 0);
        // One row means f3 was reused; a new temporary row beside it would give 2.
        QCOMPARE(one(QStringLiteral("SELECT count(*) FROM TSyncFiles WHERE c_name = 'gone.txt'")), QStringLiteral("1"));
    }

    // The group folder's own path is stripped once, as a prefix only: a
    // folder inside that repeats the path keeps it in its relative path.
    void relativePathsStripTheRootOnce()
    {
        // The second copy of the root, inside the path, has to survive.
        QCOMPARE(GroupLocalPaths::ToRelativePath(m_root + "/in" + m_root + "/x", m_root), "/in" + m_root + "/x");
        QCOMPARE(GroupLocalPaths::ToRelativePath(m_root + "/", m_root), QStringLiteral("/"));
        // A root in the middle of a path, or one followed by more letters of the same folder name,
        // is not inside the group folder and gives an empty result.
        QCOMPARE(GroupLocalPaths::ToRelativePath("/pre" + m_root + "/x", m_root), QString());
        QCOMPARE(GroupLocalPaths::ToRelativePath(m_root + "extra/x", m_root), QString());
        // Recorded under the folder it is in, not under a shortened path.
        const QString inner = QStringLiteral("A") + m_root;
        QVERIFY(QDir().mkpath(at(inner)));
        QVERIFY(writeFile(at(inner + "/x.txt"), "x"));
        recordFolder(folderRow("20", "deep", "10"), ":/" + inner, 1);
        m_intake->RecordLocalChange(report(FileObject_File, FileChange_Add, at(inner), QStringLiteral("x.txt")));
        QCOMPARE(one(QStringLiteral("SELECT c_pid FROM TSyncFiles WHERE c_name = 'x.txt'")), QStringLiteral("20"));
    }

    // ---- the queue and the parked items ----

    void queueRecordsInOrder()
    {
        // A short tick, so the waiting below ends quickly.
        m_intake->SetTickMs(5);
        // The disk already shows m.txt when the add is reported, and k.txt is not made at all: the
        // rename is recorded from the report and the row.
        onDisk(QStringLiteral("write:A/n.txt=1;mv:A/n.txt>A/m.txt"));
        m_intake->slot_From_myWindow_FileChange__S2(report(FileObject_File, FileChange_Add, at("A"), "m.txt"));
        m_intake->slot_From_myWindow_FileChange__S2(
            report(FileObject_File, FileChange_Rename, at("A"), "k.txt", QString(), "m.txt"));
        // Nothing is recorded while the slots are called; the timer needs the event loop, which
        // first runs in QTRY_COMPARE.
        QCOMPARE(m_intake->QueuedChanges(), 2);
        QVERIFY(m_intake->ChangeTimerRunning());
        QTRY_COMPARE(m_intake->QueuedChanges(), 0);
        QTRY_VERIFY(!m_intake->ChangeTimerRunning());
        // The add went first, so the rename found its row.
        QCOMPARE(one(QStringLiteral("SELECT c_name||'|'||c_sn FROM TSyncFiles WHERE file_id LIKE 'client_temp_%'")),
                 QStringLiteral("k.txt|2"));
    }

    // A tick takes in the queued reports in their order until its share of
    // time is spent, at least one: a new folder and the files the watcher
    // reported inside it right after are recorded in one tick, each file
    // under the folder's id (not parked).
    void tickRecordsQueuedReportsWithinItsTime_data()
    {
        QTest::addColumn<int>("budgetMs");
        QTest::addColumn<int>("left");
        // Four reports are queued. With no time the tick still takes one, the folder, and leaves
        // 3; with a minute it takes all four.
        QTest::newRow("no time: one report") << 0 << 3;
        QTest::newRow("time enough: all") << 60000 << 0;
    }
    void tickRecordsQueuedReportsWithinItsTime()
    {
        QFETCH(int, budgetMs);
        QFETCH(int, left);
        // Long enough that the timer does not fire during the test, so the direct call to the
        // handler below is the one tick that counts.
        m_intake->SetTickMs(60000); // ticks only from here
        m_intake->SetTickBudgetMs(budgetMs);
        onDisk(QStringLiteral("mkdir:A/N;write:A/N/f1.txt=1;write:A/N/f2.txt=22;write:A/N/f3.txt=333"));
        m_intake->slot_From_myWindow_FileChange__S2(report(FileObject_Dir, FileChange_Add, at("A"), "N"));
        for (const char* name : { "f1.txt", "f2.txt", "f3.txt" })
            m_intake->slot_From_myWindow_FileChange__S2(report(FileObject_File, FileChange_Add, at("A/N"), name));
        m_intake->Handle_Sig_fileWatcher_Group_FileChange();
        QCOMPARE(m_intake->QueuedChanges(), left);
        // The timer must run on while reports are left and stop once the queue is empty.
        QCOMPARE(m_intake->ChangeTimerRunning(), left > 0);
        const QString folderId = one(QStringLiteral("SELECT folder_id FROM TSyncFolders WHERE c_name = 'N'"));
        QVERIFY(folderId.startsWith(QStringLiteral("client_temp_DirId_")));
        // The folder is taken first, so with 3 left no file is recorded yet, and with 0 left all
        // three are.
        QCOMPARE(one(QStringLiteral("SELECT count(*) FROM TSyncFiles WHERE c_pid = '%1'").arg(folderId)).toInt(),
                 3 - left);
        QCOMPARE(m_intake->PendingNewFiles(), 0);
    }

    void innerItemsParkedUntilTheirFolderIsKnown()
    {
        // The whole tree is on disk before the first report, so what holds an item back is the
        // missing folder id, not a missing file.
        onDisk(QStringLiteral("mkdir:A/N/M;write:A/N/M/f.txt=abc;write:A/N/g.txt=x"));
        // Reported inside out: each finds no folder id for its parent yet.
        m_intake->RecordLocalChange(report(FileObject_File, FileChange_Add, at("A/N/M"), "f.txt"));
        m_intake->RecordLocalChange(report(FileObject_Dir, FileChange_Add, at("A/N"), "M"));
        m_intake->RecordLocalChange(report(FileObject_Dir, FileChange_Add, at("A"), "N"));
        m_intake->RecordLocalChange(report(FileObject_File, FileChange_Add, at("A/N"), "g.txt"));
        // M and f.txt wait, since neither N nor M had an id when they were reported. N was
        // recorded at once because A is known, and g.txt after it because N then had an id.
        QCOMPARE(m_intake->PendingNewDirs(), 1);
        QCOMPARE(m_intake->PendingNewFiles(), 1);
        // The next cycle: folders first, so the file inside follows its folder.
        m_intake->DrainQueuedChanges();
        QCOMPARE(m_intake->PendingNewDirs() + m_intake->PendingNewFiles(), 0);
        const QString n = one(QStringLiteral("SELECT folder_id FROM TSyncFolders WHERE c_name = 'N'"));
        const QString m = one(QStringLiteral("SELECT folder_id FROM TSyncFolders WHERE c_name = 'M'"));
        QVERIFY(n.startsWith(QLatin1String("client_temp_DirId_")));
        // Both parents must be the ids drawn for the new folders; a folder recorded without its
        // parent's id would break the chain from f.txt up to A.
        QCOMPARE(one(QStringLiteral("SELECT c_pid FROM TSyncFolders WHERE c_name = 'M'")), n);
        QCOMPARE(one(QStringLiteral("SELECT c_pid FROM TSyncFiles WHERE c_name = 'f.txt'")), m);
        QCOMPARE(one(QStringLiteral("SELECT c_pid FROM TSyncFiles WHERE c_name = 'g.txt'")), n);
        QCOMPARE(one(QStringLiteral("SELECT path FROM TSync_Folder_IdPath_Map WHERE folder_id = '%1'").arg(m)),
                 QStringLiteral(":/A/N/M"));
    }

    void parkedItemGoneBeforeTheNextCycleIsDropped()
    {
        // Q has no recorded row and no mkdir step; writeFile() is relied on to make the folder.
        onDisk(QStringLiteral("write:Q/f.txt=abc"));
        m_intake->RecordLocalChange(report(FileObject_File, FileChange_Add, at("Q"), "f.txt"));
        QCOMPARE(m_intake->PendingNewFiles(), 1);
        onDisk(QStringLiteral("rmdir:Q"));
        // The disk is looked at again before a parked item is tried. Otherwise an item deleted in
        // the meantime would stay parked or be recorded as new.
        m_intake->DrainQueuedChanges();
        QCOMPARE(m_intake->PendingNewFiles(), 0);
        QCOMPARE(one(QStringLiteral("SELECT count(*) FROM TSyncFiles WHERE c_name = 'f.txt'")), QStringLiteral("0"));
    }

    // ---- change numbers and temporary ids ----

    // Without the group's serial row no change number can be had: nothing
    // is written (no row with -1000), and the change waits, with the ones
    // after it, until the next cycle can number them.
    void changeWithoutNumberIsKeptNotWritten()
    {
        // Clears the cached serial first; with it in place, numbers could still be handed out
        // while the table is away.
        store().serials().RestoreSn(kUser, kGroup, std::nullopt);
        QVERIFY(store().Runner().ExecSql(QStringLiteral("ALTER TABLE SyncGroupsSN RENAME TO SyncGroupsSN_away")));
        onDisk(QStringLiteral("write:A/n.txt=1;write:A/a.txt=edited"));
        m_intake->RecordLocalChange(report(FileObject_File, FileChange_Add, at("A"), "n.txt"));
        m_intake->RecordLocalChange(report(FileObject_File, FileChange_Edit, at("A"), "a.txt"));
        QCOMPARE(m_intake->ChangesToRetry(), 2);
        // -1 is the normal value of an unnumbered row, so any other negative number would be an
        // error value written as if it were a change number.
        QCOMPARE(one(QStringLiteral("SELECT count(*) FROM TSyncFiles WHERE c_sn < 0 AND c_sn <> -1")),
                 QStringLiteral("0"));
        QCOMPARE(one(QStringLiteral("SELECT count(*) FROM TSyncFiles WHERE c_name = 'n.txt'")), QStringLiteral("0"));
        // A cycle that still gets no number must keep both changes, neither dropping them nor
        // queuing them twice.
        m_intake->DrainQueuedChanges();
        QCOMPARE(m_intake->ChangesToRetry(), 2);

        QVERIFY(store().Runner().ExecSql(QStringLiteral("ALTER TABLE SyncGroupsSN_away RENAME TO SyncGroupsSN")));
        m_intake->DrainQueuedChanges();
        QCOMPARE(m_intake->ChangesToRetry(), 0);
        // The add gets 1 and the edit 2, so the retry keeps the order in which the changes were
        // reported.
        QCOMPARE(one(QStringLiteral("SELECT c_sn FROM TSyncFiles WHERE c_name = 'n.txt'")), QStringLiteral("1"));
        QCOMPARE(one(QStringLiteral("SELECT c_sn||'|'||c_edit FROM TSyncFiles WHERE file_id = 'f1'")),
                 QStringLiteral("2|1"));
    }

    // A temporary id is new to this run and to the rows: one of an earlier
    // run that still keys a row is drawn again.
    void temporaryIdsAreNewToMemoryAndRows()
    {
        // Plays the part of a row left by an earlier run, whose id the new intake has not drawn
        // itself.
        QVERIFY(store().files().Replace_TSyncFiles(fileRow("client_temp_FileId_100100100", "old.txt", "10", 1), kUser,
                                                   kGroup));
        // For n1.txt, 100100100 is refused because a row has it, and 200200200 is taken. For
        // n2.txt, 200200200 and 100100100 are both refused, and 300300300 is taken.
        QList<int> draws{ 100100100, 200200200, 200200200, 100100100, 300300300 };
        // The lambda refers to the local list, so nothing may draw after this function returns;
        // cleanup() then drops the intake. The fallback 999999999 would show up as a wrong id if
        // more draws were made than planned.
        m_intake->SetNumberDraw([&draws] { return draws.isEmpty() ? 999999999 : draws.takeFirst(); });
        onDisk(QStringLiteral("write:A/n1.txt=1;write:A/n2.txt=2"));
        m_intake->RecordLocalChange(report(FileObject_File, FileChange_Add, at("A"), "n1.txt"));
        m_intake->RecordLocalChange(report(FileObject_File, FileChange_Add, at("A"), "n2.txt"));
        QCOMPARE(one(QStringLiteral("SELECT file_id FROM TSyncFiles WHERE c_name = 'n1.txt'")),
                 QStringLiteral("client_temp_FileId_200200200"));
        QCOMPARE(one(QStringLiteral("SELECT file_id FROM TSyncFiles WHERE c_name = 'n2.txt'")),
                 QStringLiteral("client_temp_FileId_300300300"));
        // A row written under the same id would have replaced old.txt, which is what the second
        // draw prevents.
        QCOMPARE(one(QStringLiteral("SELECT c_name FROM TSyncFiles WHERE file_id = 'client_temp_FileId_100100100'")),
                 QStringLiteral("old.txt"));
    }

    // ---- staging ----

    // Exactly the rows numbered in (c_snNow, c_snAlready] are staged, empty
    // files alike, and c_snNow moves to c_snAlready in the same transaction.
    void stagingTakesTheWindow()
    {
        onDisk(QStringLiteral("write:A/n.txt=12;write:A/e.txt=;mkdir:A/N"));
        m_intake->RecordLocalChange(report(FileObject_File, FileChange_Add, at("A"), "n.txt")); // 1
        // Moves the lower end of the window past n.txt. The stored value and the cached one are
        // set together, since they are kept separately and the pass must see the same start in
        // both.
        QVERIFY(store().serials().Update_SyncGroupsSN_c_snNow(kUser, kGroup, 1));
        store().serials().SetSn_c_snNow(kUser, kGroup, 1);
        m_intake->RecordLocalChange(report(FileObject_File, FileChange_Add, at("A"), "e.txt")); // 2
        m_intake->RecordLocalChange(report(FileObject_Dir, FileChange_Add, at("A"), "N"));      // 3
        onDisk(QStringLiteral("mv:A/a.txt>A/z.txt"));
        m_intake->RecordLocalChange(
            report(FileObject_File, FileChange_Rename, at("A"), "z.txt", QString(), "a.txt")); // 4

        int ended = 0;
        // Without a chain the pass ends by itself after staging, so the callback counts finished
        // passes.
        GroupCtoSPass pass(store(), m_space, [&ended] { ++ended; });
        pass.SyncStep3_0();
        QCOMPARE(ended, 1);
        // The inner query sorts by c_sn to give the joined text a fixed order. n.txt has number 1,
        // outside (1, 4], and must be absent; e.txt is staged with size 0 and z.txt under its new
        // name.
        QCOMPARE(one(QStringLiteral("SELECT group_concat(c_name||':'||file_size||':'||c_sn, ',') FROM (SELECT * FROM "
                                    "TSync_file_tempForClient_CtoS ORDER BY c_sn)")),
                 QStringLiteral("e.txt:0:2,z.txt:5:4"));
        QCOMPARE(one(QStringLiteral("SELECT group_concat(c_name||':'||level||':'||c_sn) FROM "
                                    "TSync_folder_tempForClient_CtoS")),
                 QStringLiteral("N:1:3"));
        QCOMPARE(one(QStringLiteral("SELECT c_snNow||'|'||c_snAlready FROM SyncGroupsSN")), QStringLiteral("4|4"));
        QCOMPARE(store().serials().Sn(kUser, kGroup).c_snNow, 4);

        // Nothing new: nothing staged again.
        pass.SyncStep3_0();
        // The window (4, 4] is empty: the pass still ends normally, and the two staged files are
        // not doubled.
        QCOMPARE(ended, 2);
        QCOMPARE(count(QStringLiteral("TSync_file_tempForClient_CtoS")), 2);
    }

    // A failing statement stages nothing and keeps c_snNow (stored and
    // cached): the next pass stages the same window.
    void failedStagingKeepsTheWindow()
    {
        onDisk(QStringLiteral("write:A/n.txt=12;mkdir:A/N"));
        m_intake->RecordLocalChange(report(FileObject_File, FileChange_Add, at("A"), "n.txt"));
        m_intake->RecordLocalChange(report(FileObject_Dir, FileChange_Add, at("A"), "N"));
        // Takes away the table for folders alone, so the file rows could be staged but the folder
        // rows cannot. The file table being empty afterwards shows that the transaction was undone
        // as a whole.
        QVERIFY(store().Runner().ExecSql(
            QStringLiteral("ALTER TABLE TSync_folder_tempForClient_CtoS RENAME TO TSync_folder_tempForClient_CtoS_x")));
        int ended = 0;
        QStringList statuses;
        // The fourth argument receives the status texts in order, which lets the test check the
        // first and the last of them.
        GroupCtoSPass pass(store(), m_space, [&ended] { ++ended; },
                           [&statuses](const QString& s) { statuses << s; });
        pass.SyncStep3_0();
        QCOMPARE(ended, 1); // the pass still goes on and ends
        QCOMPARE(statuses.value(0), QStringLiteral("同步   Step3_0 "));
        QCOMPARE(statuses.last(), GroupCtoSPass::EndStatus());
        QCOMPARE(count(QStringLiteral("TSync_file_tempForClient_CtoS")), 0);
        // Had c_snNow moved to 2 here, both changes would lie below the window and no later pass
        // would stage them.
        QCOMPARE(one(QStringLiteral("SELECT c_snNow FROM SyncGroupsSN")), QStringLiteral("0"));
        QCOMPARE(store().serials().Sn(kUser, kGroup).c_snNow, 0);

        QVERIFY(store().Runner().ExecSql(
            QStringLiteral("ALTER TABLE TSync_folder_tempForClient_CtoS_x RENAME TO TSync_folder_tempForClient_CtoS")));
        // With the table back, the same window (0, 2] is staged: one file, one folder, and c_snNow
        // moves to 2.
        pass.SyncStep3_0();
        QCOMPARE(count(QStringLiteral("TSync_file_tempForClient_CtoS")), 1);
        QCOMPARE(count(QStringLiteral("TSync_folder_tempForClient_CtoS")), 1);
        QCOMPARE(one(QStringLiteral("SELECT c_snNow FROM SyncGroupsSN")), QStringLiteral("2"));
    }

    // With a chain plugged in, the pass hands over to it after staging and
    // ends only when the chain says so.
    void chainStartsAfterStaging()
    {
        onDisk(QStringLiteral("write:A/n.txt=12"));
        m_intake->RecordLocalChange(report(FileObject_File, FileChange_Add, at("A"), "n.txt"));
        int ended = 0;
        GroupCtoSPass pass(store(), m_space, [&ended] { ++ended; });
        QString user;
        int group = 0;
        // Starts at -1, so a chain that was not called can be told from one called with nothing
        // staged.
        int stagedAtStart = -1;
        // Counting inside the callback shows that the row is already staged when the chain takes
        // over, not merely by the end of the pass.
        pass.SetChainStart([&](const QString& u, int g) {
            user = u;
            group = g;
            stagedAtStart = count(QStringLiteral("TSync_file_tempForClient_CtoS"));
        });
        pass.SyncStep3_0();
        QCOMPARE(user, kUser);
        QCOMPARE(group, kGroup);
        QCOMPARE(stagedAtStart, 1);
        // With a chain set, SyncStep3_0() must not report the end by itself; that comes with
        // PassEnded(), which the chain calls when it is done.
        QCOMPARE(ended, 0);
        pass.PassEnded();
        QCOMPARE(ended, 1);
    }
};

// Runs without a GUI but with a core application, whose event loop the timer in
// queueRecordsInOrder() needs. The .moc include after it is required because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(TestSyncGroupIntake)
#include "test_sync_group_intake.moc"
