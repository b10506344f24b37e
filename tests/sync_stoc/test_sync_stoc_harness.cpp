// The server-to-client passes through the harness: the dev service's tree is
// mirrored into the cloud folder and the records (as a finished first sync
// leaves them), the service side changes, cycles run until nothing changes,
// and the local tree, the records and the recycle folder are compared.

#include "SyncHarness.h"
#include "fixtures/SyncHarnessMirror.h"

#include "core/SyncFile_Info.h"
#include "core/ZelCodes.h"
#include "core/ZelMetaTypes.h"
#include "core/listItemMes.h"
#include "core/SyncFolder_Info.h"
#include "DevModel.h"
#include "store/SqlRunner.h"
#include "store/SyncStoreRules.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <atomic>

namespace {

using SyncHarnessMirror::mirrorService;

QStringList recycled(const SyncHarness& h)
{
    QStringList out;
    const QString root = h.recycleDir();
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next().mid(root.size() + 1);
        out << p.mid(p.indexOf(QLatin1Char('/')) + 1); // without the day folder
    }
    out.sort();
    return out;
}

// Counts the statements failed by injection while it lives (their warning).
class InjectedFailures
{
public:
    InjectedFailures() { s_previous = qInstallMessageHandler(&InjectedFailures::handler); }
    ~InjectedFailures() { qInstallMessageHandler(s_previous); }
    int count() const { return s_count.load(); }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
    {
        if (msg.contains(QLatin1String("injected failure")))
            ++s_count;
        if (s_previous)
            s_previous(type, context, msg);
    }
    static inline std::atomic<int> s_count{ 0 };
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace

class TestSyncStoCHarness : public QObject
{
    Q_OBJECT

private slots:
    // Server-side folder and file operations end with the same tree here.
    void serverChangesArriveHere_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("new nested folders") << "mkdir";
        QTest::newRow("rename and move folders") << "renameMove";
        QTest::newRow("folder swap") << "swap";
        QTest::newRow("file renames, moves, deletes") << "files";
        QTest::newRow("file swap") << "fileSwap";
    }
    void serverChangesArriveHere()
    {
        QFETCH(QString, scenario);
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("S/, S/A/, S/A/sub/, S/A/sub/deep.txt:6, S/AB/, S/B/, S/B/b.txt:3, "
                                        "S/f.txt:5, S/g.txt:7, T/")),
                 qPrintable(h.error()));
        QVERIFY(mirrorService(h));
        QVERIFY(h.runCycle());

        if (scenario == "mkdir") {
            QVERIFY(h.serverMkdir(QStringLiteral("S/新建 100% 'q'")) > 0);
            QVERIFY(h.serverMkdir(QStringLiteral("S/A/sub/N1")) > 0);
            QVERIFY(h.serverMkdir(QStringLiteral("S/A/sub/N1/N2")) > 0);
        } else if (scenario == "renameMove") {
            QVERIFY(h.serverRename(QStringLiteral("S/A"), QStringLiteral("A \"2\"")));
            QVERIFY(h.serverMove(QStringLiteral("S/B"), QStringLiteral("T")));
        } else if (scenario == "swap") {
            QVERIFY(h.serverRename(QStringLiteral("S/A"), QStringLiteral("X")));
            QVERIFY(h.serverRename(QStringLiteral("S/B"), QStringLiteral("A")));
            QVERIFY(h.serverRename(QStringLiteral("S/X"), QStringLiteral("B")));
        } else if (scenario == "files") {
            QVERIFY(h.serverRename(QStringLiteral("S/f.txt"), QStringLiteral("f 50%.txt")));
            QVERIFY(h.serverMove(QStringLiteral("S/g.txt"), QStringLiteral("S/AB")));
            QVERIFY(h.serverRemove(QStringLiteral("S/B/b.txt")));
        } else if (scenario == "fileSwap") {
            QVERIFY(h.serverRename(QStringLiteral("S/f.txt"), QStringLiteral("x.txt")));
            QVERIFY(h.serverRename(QStringLiteral("S/g.txt"), QStringLiteral("f.txt")));
            QVERIFY(h.serverRename(QStringLiteral("S/x.txt"), QStringLiteral("g.txt")));
        }
        QString why;
        QVERIFY2(h.runUntilStable(6, &why), qPrintable(why));
        QString diff;
        QVERIFY2(h.treesMatch(&diff), qPrintable(diff + h.logLines().join(QLatin1Char('\n'))));
        // Nothing is left parked and no name is waiting to be sent.
        QVERIFY(h.query(QStringLiteral("select 1 from TSync_Temp_FolderName_StoC")).isEmpty());
        QVERIFY(h.query(QStringLiteral("select 1 from TSync_Temp_FileName_StoC")).isEmpty());
        QVERIFY(h.query(QStringLiteral("select 1 from TSyncFolders where c_sn > 0")).isEmpty());
        QVERIFY(h.query(QStringLiteral("select 1 from TSyncFiles where c_sn > 0")).isEmpty());
        if (scenario == "files")
            QCOMPARE(recycled(h), QStringList{ QStringLiteral("S/B/b.txt") });
    }

    // The service renames a folder and a file and moves another file; the
    // cycle that takes it in fails one statement, each statement in turn.
    // The step that failed keeps its staged row and its records as they
    // were (or follows the disk as a whole), so the next cycles still end
    // with the service's tree here and nothing left parked.
    void serverChangesSurviveAFailedStatement()
    {
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("S/, S/A0/, S/A0/a.txt:4, S/f0.txt:5, S/m.txt:3, T/")), qPrintable(h.error()));
        QVERIFY(mirrorService(h));
        QVERIFY(h.runCycle());
        InjectedFailures injected;
        QString moved = QStringLiteral("S");
        for (int k = 0;; ++k) {
            const QString was = QString::number(k), now = QString::number(k + 1);
            QVERIFY(h.serverRename(QStringLiteral("S/A") + was, QStringLiteral("A") + now));
            QVERIFY(h.serverRename(QStringLiteral("S/f%1.txt").arg(was), QStringLiteral("f%1.txt").arg(now)));
            const QString to = moved == QLatin1String("S") ? QStringLiteral("T") : QStringLiteral("S");
            QVERIFY(h.serverMove(moved + QStringLiteral("/m.txt"), to));
            moved = to;

            const int before = injected.count();
            SqlRunner::failStatementAfter(k);
            QVERIFY(h.runCycle());
            SqlRunner::failStatementAfter(-1);
            const bool failed = injected.count() != before;

            QString why;
            QVERIFY2(h.runUntilStable(6, &why), qPrintable(QStringLiteral("statement %1: ").arg(k) + why));
            QString diff;
            QString records;
            for (const QVariantList& r : h.query(QStringLiteral("select file_id, c_name, c_pid from TSyncFiles")))
                records += QStringLiteral(" %1:%2@%3").arg(r.value(0).toString(), r.value(1).toString(),
                                                           r.value(2).toString());
            QVERIFY2(h.treesMatch(&diff),
                     qPrintable(QStringLiteral("statement %1: ").arg(k) + diff + QStringLiteral("\nrecords:") + records));
            QVERIFY(h.query(QStringLiteral("select 1 from TSync_Temp_FolderName_StoC")).isEmpty());
            QVERIFY(h.query(QStringLiteral("select 1 from TSync_Temp_FileName_StoC")).isEmpty());
            QVERIFY(h.query(QStringLiteral("select 1 from TSyncfile_tempStoC")).isEmpty());
            QVERIFY(h.query(QStringLiteral("select 1 from TSyncfolder_tempStoC")).isEmpty());
            if (!failed)
                break;
        }
    }

    // A folder deleted on the service that holds a file the service never
    // had: the folder with the file goes to the recycle folder; while the
    // recycle folder cannot take it, everything stays and is tried again.
    void deletedFolderKeepsLocalWork()
    {
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("S/, S/D/, S/D/d.txt:4")), qPrintable(h.error()));
        QVERIFY(mirrorService(h));
        QVERIFY(h.runCycle());
        QVERIFY(h.localWrite(QStringLiteral("S/D/only here.txt"), "local work"));
        QVERIFY(h.serverRemove(QStringLiteral("S/D/d.txt")));
        QVERIFY(h.serverRemove(QStringLiteral("S/D")));

        // A plain file stands where the recycle folder should be.
        QVERIFY(QDir(h.recycleDir()).removeRecursively());
        {
            QFile blocker(h.recycleDir());
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        QVERIFY(h.runCycle());
        QVERIFY(QFileInfo::exists(h.cloudDir() + QStringLiteral("/S/D/only here.txt")));
        QCOMPARE(h.query(QStringLiteral("select 1 from TSync_folder_del_temp_StoC")).size(), 1);
        QVERIFY(!h.logLines().filter(QStringLiteral("回收站")).isEmpty());

        QVERIFY(QFile::remove(h.recycleDir()));
        QVERIFY(h.runCycle());
        QVERIFY(!QFileInfo::exists(h.cloudDir() + QStringLiteral("/S/D")));
        // The service's file went first (the file pass runs before the folder
        // pass), so the folder takes the time-stamped name beside it.
        const QStringList inRecycle = recycled(h);
        QCOMPARE(inRecycle.size(), 2);
        QCOMPARE(inRecycle.at(0), QStringLiteral("S/D/d.txt"));
        QVERIFY2(QRegularExpression(QStringLiteral("^S/D__\\d{4}\\.\\d\\d\\.\\d\\d \\d\\d\\.\\d\\d/only here\\.txt$"))
                     .match(inRecycle.at(1))
                     .hasMatch(),
                 qPrintable(inRecycle.at(1)));
        QVERIFY(h.query(QStringLiteral("select 1 from TSync_folder_del_temp_StoC")).isEmpty());
        QVERIFY(h.query(QStringLiteral("select 1 from TSyncFolders where s_name = 'D'")).isEmpty());
    }

    // Names a faulty or hostile service lists never reach outside the cloud
    // folder, and nothing outside it changes.
    void hostileNamesStayOut()
    {
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("S/, S/f.txt:5")), qPrintable(h.error()));
        QVERIFY(mirrorService(h));
        QVERIFY(h.runCycle());
        const QString outside = QFileInfo(h.cloudDir()).path();
        auto snapshot = [&] {
            QStringList out;
            QDirIterator it(outside, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString p = it.next();
                if (!p.startsWith(h.cloudDir() + QLatin1Char('/')) && !p.startsWith(h.recycleDir()))
                    out << p;
            }
            out.sort();
            return out;
        };
        const QStringList before = snapshot();
        const qint64 s = h.model().numberOf(h.group(), QStringLiteral("S"));
        QVERIFY(h.model().addNodeRaw(h.group(), s, QStringLiteral(".."), true) > 0);
        QVERIFY(h.model().addNodeRaw(h.group(), s, QStringLiteral("../../escape"), true) > 0);
        QVERIFY(h.model().renameRaw(h.group(), h.model().numberOf(h.group(), QStringLiteral("S/f.txt")),
                                    QStringLiteral("../../f.txt")));
        QVERIFY(h.runCycle());
        QVERIFY(h.runCycle());
        QCOMPARE(snapshot(), before);
        QVERIFY(QFileInfo::exists(h.cloudDir() + QStringLiteral("/S/f.txt")));
    }

    // Names longer than the local file system holds (NAME_MAX bytes) are
    // refused once, with a line in the user's log, and not fetched again
    // while they stay as they are; a name of exactly the limit is placed.
    void overlongNamesRefusedOnce()
    {
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("S/, S/f.txt:5")), qPrintable(h.error()));
        QVERIFY(mirrorService(h));
        QVERIFY(h.runCycle());
        const qint64 s = h.model().numberOf(h.group(), QStringLiteral("S"));
        const QString longFile = QString(300, QLatin1Char('n')) + QStringLiteral(".txt");
        const QString longFolder = QString(128, QChar(0x00e9));  // 256 bytes of UTF-8
        const QString fits = QString(251, QLatin1Char('k')) + QStringLiteral(".txt");  // 255 bytes
        QVERIFY(h.model().addNodeRaw(h.group(), s, longFile, false, DevContent::fromBytes("long")) > 0);
        QVERIFY(h.model().addNodeRaw(h.group(), s, longFolder, true) > 0);
        QVERIFY(h.model().addNodeRaw(h.group(), s, fits, false, DevContent::fromBytes("fits")) > 0);
        const int fetchedBefore = h.faults().count(QStringLiteral("files/data"));
        QVERIFY(h.runCycle());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(h.cloudDir() + QStringLiteral("/S/") + fits), 10000);
        const int fetched = h.faults().count(QStringLiteral("files/data"));
        QCOMPARE(fetched - fetchedBefore, 1);
        QVERIFY(h.runCycle());
        QVERIFY(h.runCycle());
        QCOMPARE(h.faults().count(QStringLiteral("files/data")), fetched);
        for (const QString& name : {longFile, longFolder})
            QCOMPARE(h.logLines().filter(name).size(), 1);
        QStringList placed = QDir(h.cloudDir() + QStringLiteral("/S")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        placed.sort();
        QCOMPARE(placed, QStringList({QStringLiteral("f.txt"), fits}));
    }

    // A file changed on both sides whose local copy cannot go to the
    // conflict folder at first: it stays, nothing is fetched over it; once
    // the folder takes it, the service's version is fetched once and listed
    // once, however many cycles run while its download is under way.
    void delayedConflictCopyListedOnce()
    {
        registerZelMetaTypes();
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("S/, S/d.txt:4")), qPrintable(h.error()));
        QVERIFY(mirrorService(h));
        QVERIFY(h.runCycle());
        QList<listItemMes> rows;
        QObject receiver;
        connect(h.engine(), &MySyncThread::sig_FileChange_Tomywindow, &receiver,
                [&rows](const listItemMes& row) { rows << row; });
        auto downloadRows = [&rows] {
            int n = 0;
            for (const listItemMes& row : qAsConst(rows))
                n += row.m_nChangeType == List_Download && row.m_strFileName == QLatin1String("d.txt");
            return n;
        };

        QVERIFY(h.localWrite(QStringLiteral("S/d.txt"), "local work"));
        QVERIFY(h.serverWrite(QStringLiteral("S/d.txt"), "service version") > 0);
        // A plain file stands where the conflict folder should be.
        QVERIFY(QDir(h.conflictDir()).removeRecursively());
        {
            QFile blocker(h.conflictDir());
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        h.faults().resetCounts();
        QVERIFY(h.runCycle());
        QCOMPARE(h.faults().count(QStringLiteral("download_new")), 0);
        QFile local(h.cloudDir() + QStringLiteral("/S/d.txt"));
        QVERIFY(local.open(QIODevice::ReadOnly));
        QCOMPARE(local.readAll(), QByteArray("local work"));
        local.close();

        // The folder can be made now; the download hangs while quick cycles run.
        QVERIFY(QFile::remove(h.conflictDir()));
        h.faults().stall(QStringLiteral("files/data"), -1, -1);
        for (int i = 0; i < 4; ++i)
            QVERIFY(h.runCycle());
        QVERIFY(h.waitFor([&h] { return h.faults().count(QStringLiteral("files/data")) > 0; }));
        h.faults().releaseStalls();
        h.faults().clear();
        QVERIFY(h.waitFor([&h, &downloadRows] {
            bool quiet = false;
            h.onEngine([&quiet](MySyncThread& e) { quiet = !e.IsDownloading() && !e.IsListTimerActive(); });
            return quiet && downloadRows() > 0
                   && h.query(QStringLiteral("select 1 from TSyncfile_tempStoC")).isEmpty();
        }));
        QVERIFY(h.runCycle());
        QVERIFY(h.runCycle());
        QVERIFY(h.waitFor([&h] {
            bool quiet = false;
            h.onEngine([&quiet](MySyncThread& e) { quiet = !e.IsDownloading() && !e.IsListTimerActive(); });
            return quiet;
        }));

        QCOMPARE(downloadRows(), 1);
        QCOMPARE(h.faults().count(QStringLiteral("download_new")), 1);
        QString diff;
        QVERIFY2(h.treesMatch(&diff), qPrintable(diff));
        // The local work is kept beside the temporary folder, once.
        QList<qint64> kept;
        const SyncTree conflicts = h.conflictTree();
        for (const SyncTreeItem& item : conflicts) {
            if (!item.folder)
                kept << item.size;
        }
        QCOMPARE(kept, QList<qint64>{10});
    }
};

QTEST_GUILESS_MAIN(TestSyncStoCHarness)
#include "test_sync_stoc_harness.moc"
