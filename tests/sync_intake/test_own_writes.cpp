// The registry of the engine's own writes, over a store on a temporary
// database: a noted rename answers once, a row's mark (c_edit_down 11)
// answers once and is reset, and an edit that left the content the row
// records is no edit. What the intake records for a report that is not the
// engine's own is proven by test_sync_intake.

#include "sync/personal/OwnWrites.h"
#include "sync/personal/PersonalSyncStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "fixtures/SyncStoreFixture.h"

namespace {

const QString kUser = QStringLiteral("u1001");
const int kGroup = 7;
const QString kHelloMd5 = QStringLiteral("5d41402abc4b2a76b9719d911017c592"); // "hello"

} // namespace

class TestOwnWrites : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    std::shared_ptr<SqlStore> m_db;
    std::unique_ptr<PersonalSyncStore> m_store;
    std::unique_ptr<OwnWrites> m_writes;
    QString m_file;

    int markOf(const QString& fileId)
    {
        QString id;
        int mark = -1;
        if (!m_store->files().Select_TSyncFiles_file_id_c_edit_down_By_c_name_c_pid_c_status(
                id, mark, QStringLiteral("100"), QStringLiteral("f.txt"), 1, kUser, kGroup)
            || id != fileId)
            return -1;
        return mark;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        SyncStoreFixture::openEngineStore(m_tmp.path(), m_db);
        QVERIFY(m_db);
        m_file = m_tmp.path() + QStringLiteral("/f.txt");
    }

    void init()
    {
        QVERIFY(m_db->runner().ExecSql(QStringLiteral("DELETE FROM TSyncFiles")));
        m_store = std::make_unique<PersonalSyncStore>(m_db);
        m_store->SetOwnIdentity(kUser, kGroup);
        m_writes = std::make_unique<OwnWrites>(*m_store);
    }

    void cleanupTestCase()
    {
        m_writes.reset();
        m_store.reset();
        m_db->close();
        MyDatabase::destroyInstance();
    }

    // Renames and moves are known by their exact (cleaned) paths and answer
    // once; the other kinds of report never match a noted rename.
    void renamesAnswerOnce()
    {
        m_writes->NoteOwnRename(QStringLiteral("/r/a"), QStringLiteral("/r/b"));
        m_writes->NoteOwnRename(QStringLiteral("/r/c"), QStringLiteral("/r/d"));
        struct Ask
        {
            FileChangeType change;
            QString from, to;
            OwnWrites::Own own;
        };
        const QList<Ask> asks = {
            { FileChange_Rename, "/r/b", "/r/a", OwnWrites::Own::No },      // the other way round
            { FileChange_Add, "/r/a", "/r/b", OwnWrites::Own::No },         // not a rename
            { FileChange_Move, "/r/a", "/r/b", OwnWrites::Own::Renamed },
            { FileChange_Rename, "/r/a", "/r/b", OwnWrites::Own::No },      // taken already
            { FileChange_Rename, "/r//c", "/r/x/../d", OwnWrites::Own::Renamed },
        };
        for (const Ask& a : asks) {
            OwnWrites::Report r;
            r.change = a.change;
            r.oldPath = a.from;
            r.newPath = a.to;
            QCOMPARE(m_writes->IsOwnWrite(r), a.own);
        }
        QCOMPARE(m_writes->NotedRenames(), 0);

        // Renames the watcher never reports do not pile up: the oldest go.
        for (int i = 0; i < 600; ++i)
            m_writes->NoteOwnRename(QStringLiteral("/r/%1").arg(i), QStringLiteral("/r/n%1").arg(i));
        QCOMPARE(m_writes->NotedRenames(), 512);
        QVERIFY(!m_writes->TakeOwnRename(QStringLiteral("/r/0"), QStringLiteral("/r/n0")));
        QVERIFY(m_writes->TakeOwnRename(QStringLiteral("/r/599"), QStringLiteral("/r/n599")));
    }

    // A batch that is rolled back gives back the renames it took; one that
    // is committed does not. A step whose records could not follow forgets
    // the notes it made (the older ones stay).
    void notesAcrossTransactions()
    {
        const QString a = QStringLiteral("/r/a"), b = QStringLiteral("/r/b");
        const QString c = QStringLiteral("/r/c"), d = QStringLiteral("/r/d");
        m_writes->NoteOwnRename(a, b);
        m_writes->NoteOwnRename(c, d);
        m_writes->KeepTaken();
        QVERIFY(m_writes->TakeOwnRename(a, b));
        m_writes->GiveBackTaken();
        QVERIFY(m_writes->TakeOwnRename(a, b));   // recognised again
        m_writes->GiveBackTaken();                // nothing kept outside a batch
        QVERIFY(!m_writes->TakeOwnRename(a, b));
        m_writes->KeepTaken();
        QVERIFY(m_writes->TakeOwnRename(c, d));
        m_writes->DropTaken();
        m_writes->GiveBackTaken();
        QVERIFY(!m_writes->TakeOwnRename(c, d));

        m_writes->NoteOwnRename(a, b);
        const OwnWrites::Mark mark = m_writes->NoteMark();
        m_writes->NoteOwnRename(b, c);
        m_writes->NoteOwnRename(c, d);
        m_writes->ForgetNotesSince(mark);
        QCOMPARE(m_writes->NotedRenames(), 1);
        QVERIFY(!m_writes->TakeOwnRename(b, c));
        QVERIFY(m_writes->TakeOwnRename(a, b));
    }

    // A step whose records were rolled back undoes its renames on disk,
    // newest first, and notes the undoing as its own; a rename whose old
    // name is taken meanwhile stays, and its note goes so that the
    // watcher's report of it is recorded.
    void undoRenamesSince()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString a = dir.filePath(QStringLiteral("a")), b = dir.filePath(QStringLiteral("b"));
        const QString c = dir.filePath(QStringLiteral("c")), d = dir.filePath(QStringLiteral("d"));
        for (const QString& p : { a, c }) {
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const OwnWrites::Mark mark = m_writes->NoteMark();
        QVERIFY(QFile::rename(a, b));
        m_writes->NoteOwnRename(a, b);
        QVERIFY(QFile::rename(b, d));   // a second step of the same row
        m_writes->NoteOwnRename(b, d);
        QVERIFY(QFile::rename(c, dir.filePath(QStringLiteral("e"))));
        m_writes->NoteOwnRename(c, dir.filePath(QStringLiteral("e")));
        {
            QFile taken(c);             // the old name is taken meanwhile
            QVERIFY(taken.open(QIODevice::WriteOnly));
        }
        m_writes->UndoRenamesSince(mark);
        QVERIFY(QFileInfo::exists(a));
        QVERIFY(!QFileInfo::exists(b) && !QFileInfo::exists(d));
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("e"))));
        // The step's renames and their undoing answer once each; the one
        // left in place answers no more.
        for (const auto& [from, to] : { std::pair{ a, b }, { b, d }, { d, b }, { b, a } })
            QVERIFY2(m_writes->TakeOwnRename(from, to), qPrintable(from + " -> " + to));
        QVERIFY(!m_writes->TakeOwnRename(c, dir.filePath(QStringLiteral("e"))));
        QCOMPARE(m_writes->NotedRenames(), 0);
    }

    void fileReports_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<int>("mark");
        QTest::addColumn<QByteArray>("content"); // on disk
        QTest::addColumn<QString>("serverMd5");  // the row's c_md5 is kHelloMd5
        QTest::addColumn<int>("cEdit");
        QTest::addColumn<int>("own");
        QTest::addColumn<int>("markAfter");
        const int no = int(OwnWrites::Own::No);
        const int write = int(OwnWrites::Own::FileWrite);
        const int same = int(OwnWrites::Own::SameContent);
        const QByteArray hello("hello");
        QTest::newRow("marked edit") << int(FileChange_Edit) << 11 << QByteArray("other") << kHelloMd5 << 2 << write << 10;
        QTest::newRow("marked deletion") << int(FileChange_Delete) << 11 << hello << kHelloMd5 << 2 << write << 10;
        QTest::newRow("marked addition") << int(FileChange_Add) << 11 << hello << kHelloMd5 << 2 << write << 10;
        QTest::newRow("edit leaving the content") << int(FileChange_Edit) << 10 << hello << kHelloMd5 << 2 << same << 10;
        QTest::newRow("edit of the content") << int(FileChange_Edit) << 10 << QByteArray("HELLO") << kHelloMd5 << 2 << no << 10;
        QTest::newRow("edit of the size") << int(FileChange_Edit) << 10 << QByteArray("hello!") << kHelloMd5 << 2 << no << 10;
        QTest::newRow("local edit pending") << int(FileChange_Edit) << 10 << hello << kHelloMd5 << 1 << no << 10;
        QTest::newRow("service holds other content") << int(FileChange_Edit) << 10 << hello << "0123" << 2 << no << 10;
        QTest::newRow("deletion, content as recorded") << int(FileChange_Delete) << 10 << hello << kHelloMd5 << 2 << no << 10;
    }
    void fileReports()
    {
        QFETCH(int, change);
        QFETCH(int, mark);
        QFETCH(QByteArray, content);
        QFETCH(QString, serverMd5);
        QFETCH(int, cEdit);
        QFETCH(int, own);
        QFETCH(int, markAfter);
        QFile f(m_file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        SyncFile_Info row = SyncStoreFixture::fileRow(QStringLiteral("f1"), QStringLiteral("f.txt"), QStringLiteral("100"));
        row.c_md5 = kHelloMd5;
        row.s_md5 = serverMd5;
        row.c_file_size = row.s_file_size = 5;
        row.c_edit = cEdit;
        row.c_edit_down = mark;
        QVERIFY(m_store->files().Replace_TSyncFiles(row, kUser, kGroup));
        // A pending local edit is written by the intake, not with the row.
        QVERIFY(m_db->runner().ExecSql(QStringLiteral("UPDATE TSyncFiles SET c_edit = ? WHERE file_id = ?"),
                                       { cEdit, QStringLiteral("f1") }));

        OwnWrites::Report r;
        r.change = FileChangeType(change);
        r.newPath = m_file;
        r.fileId = QStringLiteral("f1");
        r.mark = markOf(r.fileId);
        QCOMPARE(r.mark, mark);
        r.user = kUser;
        r.group = kGroup;
        QCOMPARE(int(m_writes->IsOwnWrite(r)), own);
        QCOMPARE(markOf(r.fileId), markAfter);
        // A mark answers once: the next report about the file is judged on
        // what it holds.
        if (own == int(OwnWrites::Own::FileWrite)) {
            r.mark = markOf(r.fileId);
            QVERIFY(m_writes->IsOwnWrite(r) != OwnWrites::Own::FileWrite);
        }
        // Without a row nothing is the engine's own.
        r.fileId.clear();
        QCOMPARE(m_writes->IsOwnWrite(r), OwnWrites::Own::No);
    }

    // An empty file recorded empty needs no digest; a folder in its place
    // is not the file.
    void emptyFileAsRecorded()
    {
        SyncFile_Info row = SyncStoreFixture::fileRow(QStringLiteral("f1"), QStringLiteral("f.txt"), QStringLiteral("100"));
        row.c_md5 = row.s_md5 = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
        row.c_file_size = row.s_file_size = 0;
        QVERIFY(m_store->files().Replace_TSyncFiles(row, kUser, kGroup));
        QFile f(m_file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.close();
        QVERIFY(m_writes->ContentAsRecorded(QStringLiteral("f1"), m_file, kUser, kGroup));
        QVERIFY(QFile::remove(m_file));
        QVERIFY(QDir().mkdir(m_file));
        QVERIFY(!m_writes->ContentAsRecorded(QStringLiteral("f1"), m_file, kUser, kGroup));
        QVERIFY(QDir().rmdir(m_file));
    }

    // The writers' side: the mark is set in the row and taken back.
    void noteAndForgetFileWrite()
    {
        SyncFile_Info row = SyncStoreFixture::fileRow(QStringLiteral("f1"), QStringLiteral("f.txt"), QStringLiteral("100"));
        QVERIFY(m_store->files().Replace_TSyncFiles(row, kUser, kGroup));
        QVERIFY(m_writes->NoteOwnFileWrite(QStringLiteral("f1"), kUser, kGroup));
        QCOMPARE(markOf(QStringLiteral("f1")), 11);
        QVERIFY(m_writes->ForgetOwnFileWrite(QStringLiteral("f1"), kUser, kGroup));
        QCOMPARE(markOf(QStringLiteral("f1")), 10);
    }
};

QTEST_GUILESS_MAIN(TestOwnWrites)
#include "test_own_writes.moc"
