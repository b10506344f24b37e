// The earlier-version downloader: free names, failures that leave nothing
// behind, the queue, and program files that go in place only when their
// digest and size match.

#include <QtTest>

#include <atomic>
#include <memory>

#include "TransferFixture.h"
#include "transfer/MyThreadDownOldVersionFile.h"

// Drives MyThreadDownOldVersionFile against the server in TransferFixture and checks, task by
// task, the state number it signals and the files it leaves on disk. versionTask and programTask
// build the two kinds of task; most slots hand them to run, which feeds a fresh downloader and
// returns its signals for comparison. Server, folders and injected faults are shared through the
// fixture, so init and cleanup must bring them back to a known state around each data row.
class TestTransferOldVersion : public QObject
{
    Q_OBJECT

private:
    TransferFixture fx;
    // Not reset between rows, so each task built gets its own number and a signal can be tied to
    // the task that caused it.
    int taskNum = 0;

    FileDown_Info versionTask(const QString& servicePath, const QString& name, const QString& dir = QString())
    {
        FileDown_Info t;
        t.m_strURL = fx.dataUrl(fx.node(servicePath));
        t.m_strDirPath = dir.isEmpty() ? fx.targetDir : dir;
        t.m_strFileName = name;
        t.m_bMoveIntoPlace = false;
        t.m_nType = 3;
        t.m_nTaskNum = ++taskNum;
        return t;
    }

    // Starts from versionTask and takes digest and size from the node being served, so an
    // untouched task matches its download. Tests then spoil one field at a time.
    FileDown_Info programTask(const QString& servicePath, const QString& name)
    {
        const DevNode n = fx.node(servicePath);
        FileDown_Info t = versionTask(servicePath, name);
        t.m_bMoveIntoPlace = true;
        t.m_strTempDir = fx.base + QStringLiteral("/ZelUpdate");
        t.m_nType = 2;
        t.m_strMd5 = n.content.partsDigest();
        t.m_nFileSize = n.content.size();
        return t;
    }

    // Runs tasks and returns the (state, task) pairs in order.
    QList<QPair<int, int>> run(const QList<FileDown_Info>& tasks)
    {
        MyThreadDownOldVersionFile w{ ZelSettings() };
        QSignalSpy spy(&w, &MyThreadDownOldVersionFile::sig_DownFileState);
        // Everything is queued before the wait begins, so the order of the returned pairs shows
        // the order in which the queue was worked through.
        for (const FileDown_Info& t : tasks)
            w.slot_Add_DownFile_Task(t);
        QList<QPair<int, int>> out;
        // qWaitFor keeps the event loop turning while it waits. On timeout the list returned is
        // empty, which makes the caller's comparison fail.
        if (!QTest::qWaitFor([&spy, &tasks]() { return spy.count() >= tasks.size(); }, 10000))
            return out;
        for (const QList<QVariant>& args : spy)
            out.append(qMakePair(args.at(0).toInt(), args.at(1).toInt()));
        return out;
    }

private slots:
    void initTestCase()
    {
        // Kept far below the 10 seconds that run waits, so that a stalled transfer can fail and
        // the next task finish in time.
        ZelConfig::setOverride(QStringLiteral("oldversion_timeout_ms"), QStringLiteral("300"));
        QVERIFY(fx.tmp.isValid());
        QVERIFY2(fx.start(QStringLiteral("A/v.txt=an earlier version, P/ZelUpdate:5000, P/other:5000")),
                 qPrintable(fx.svc.errorString()));
    }
    // Qt Test calls this before each data row. Leftover files would count as taken names in
    // freeNames and upset the exact folder listing in failuresGoOnWithTheQueue.
    void init() { fx.resetFolders(); }
    void cleanup() { fx.releaseAll(); }

    // The counter goes before the last dot, or at the end if there is none: a.b.c becomes
    // a.b(1).c, while .profile, whose only dot comes first, becomes (1).profile. An entry in
    // "taken" that ends in / is created as a folder.
    void freeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("dirSuffix");
        QTest::newRow("free") << "report.pdf" << QStringList() << "report.pdf" << "";
        QTest::newRow("two taken") << "report.pdf" << QStringList{"report.pdf", "report(1).pdf"} << "report(2).pdf" << "";
        QTest::newRow("no dot") << "README" << QStringList{"README"} << "README(1)" << "";
        QTest::newRow("several dots") << "a.b.c" << QStringList{"a.b.c"} << "a.b(1).c" << "";
        QTest::newRow("leading dot") << ".profile" << QStringList{".profile"} << "(1).profile" << "";
        QTest::newRow("folder ending in /") << "x.txt" << QStringList{"x.txt"} << "x(1).txt" << "/";
        QTest::newRow("taken by a folder") << "d" << QStringList{"d/"} << "d(1)" << "";
    }
    void freeNames()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, taken);
        QFETCH(QString, saved);
        QFETCH(QString, dirSuffix);
        for (const QString& t : taken) {
            if (t.endsWith(QLatin1Char('/')))
                QDir().mkpath(fx.targetDir + QLatin1Char('/') + t);
            else
                QVERIFY(TransferFixture::writeFile(fx.targetDir + QLatin1Char('/') + t, "mine"));
        }
        const FileDown_Info t = versionTask(QStringLiteral("A/v.txt"), name, fx.targetDir + dirSuffix);
        // The extra parentheses keep the commas of the template and the braces from being read as
        // macro argument separators.
        QCOMPARE(run({t}), (QList<QPair<int, int>>{{5, t.m_nTaskNum}}));
        QCOMPARE(TransferFixture::readAll(fx.targetDir + QLatin1Char('/') + saved), QByteArray("an earlier version"));
        // Files already there must keep their content; folders hold no text to compare and are
        // passed over.
        for (const QString& other : taken)
            if (!other.endsWith(QLatin1Char('/')))
                QCOMPARE(TransferFixture::readAll(fx.targetDir + QLatin1Char('/') + other), QByteArray("mine"));
    }

    // Failed tasks report 4, leave no file, and the next task still runs.
    void failuresGoOnWithTheQueue_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("empty address") << "no url";
        QTest::newRow("missing folder") << "no dir";
        QTest::newRow("not found") << "404";
        QTest::newRow("cut short") << "cut";
        QTest::newRow("stalled") << "stall";
        QTest::newRow("name with a slash") << "slash";
        QTest::newRow("dot dot") << "dotdot";
    }
    void failuresGoOnWithTheQueue()
    {
        QFETCH(QString, fault);
        FileDown_Info bad = versionTask(QStringLiteral("A/v.txt"), QStringLiteral("bad.txt"));
        // Both tasks fetch the same node, so the server faults are given a final 1 to spend
        // themselves on the bad task. A lasting fault would fail the good one too.
        if (fault == QLatin1String("no url"))
            bad.m_strURL.clear();
        else if (fault == QLatin1String("no dir"))
            bad.m_strDirPath = fx.base + QStringLiteral("/nowhere");
        else if (fault == QLatin1String("404"))
            fx.svc.faults().forceStatus(QStringLiteral("files/data"), 404, 1);
        else if (fault == QLatin1String("cut"))
            fx.svc.faults().cutBody(QStringLiteral("files/data"), 5, 1);
        else if (fault == QLatin1String("stall"))
            fx.transfers().stallDataAfter(3, 1);
        else if (fault == QLatin1String("slash"))
            bad.m_strFileName = QStringLiteral("../bad.txt");
        else
            bad.m_strFileName = QStringLiteral("..");
        const FileDown_Info good = versionTask(QStringLiteral("A/v.txt"), QStringLiteral("good.txt"));
        QCOMPARE(run({bad, good}), (QList<QPair<int, int>>{{4, bad.m_nTaskNum}, {5, good.m_nTaskNum}}));
        // Comparing the whole listing catches a partial file under any visible name, not just
        // bad.txt.
        QCOMPARE(QDir(fx.targetDir).entryList(QDir::Files), QStringList{"good.txt"});
        // For the slash row, ../bad.txt points one level above the target folder, where the
        // listing would not see it.
        QVERIFY(!QFileInfo::exists(fx.base + QStringLiteral("/bad.txt")));
    }

    void programFile_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("digest and size match") << "ok" << 5 << true;
        QTest::newRow("digest differs") << "digest" << 4 << false;
        QTest::newRow("size differs") << "size" << 4 << false;
        QTest::newRow("no digest given") << "none" << 4 << false;
        QTest::newRow("stale scratch file replaced") << "stale" << 5 << true;
        // A reply far longer than the listed size is dropped, not received whole.
        QTest::newRow("endless reply") << "endless" << 4 << false;
    }
    void programFile()
    {
        QFETCH(QString, variant);
        QFETCH(int, state);
        QFETCH(bool, replaced);
        const QString installed = fx.targetDir + QStringLiteral("/ZelUpdate");
        QVERIFY(TransferFixture::writeFile(installed, "old program"));
        // Sets the execute bit on the old program, so the check at the end can tell whether the
        // replacement has it as well.
        QFile::setPermissions(installed, QFile::permissions(installed) | QFileDevice::ExeOwner);
        FileDown_Info t = programTask(QStringLiteral("P/ZelUpdate"), QStringLiteral("ZelUpdate"));
        // Shared ownership keeps the counter alive for as long as the server holds the lambdas,
        // even after this slot returns. It stays 0 in rows without the hook.
        auto served = std::make_shared<std::atomic<qint64>>(0);
        // Each branch changes one thing; "ok" matches none and runs the task as built. The digest
        // row borrows the real digest of other content, so it fails on the comparison and not on a
        // malformed value.
        if (variant == QLatin1String("digest"))
            t.m_strMd5 = fx.node(QStringLiteral("P/other")).content.partsDigest();
        else if (variant == QLatin1String("size"))
            t.m_nFileSize += 1;
        else if (variant == QLatin1String("none"))
            t.m_strMd5.clear();
        else if (variant == QLatin1String("endless")) {
            fx.svc.faults().setHook([served](const DevRequest& req, DevReply& rep) {
                if (req.kind != QLatin1String("files/data"))
                    return false;
                // Blocks are made on request, so 256 MiB never sits in memory. The counter keeps
                // the furthest offset asked for, which shows how much the downloader let through.
                rep.setStream(256LL * 1024 * 1024, [served](qint64 offset, qint64 len) {
                    *served = qMax<qint64>(*served, offset + len);
                    return QByteArray(int(len), 'x');
                });
                return true;
            });
        } else if (variant == QLatin1String("stale")) {
            QDir().mkpath(t.m_strTempDir);
            QVERIFY(TransferFixture::writeFile(t.m_strTempDir + QStringLiteral("/ZelUpdate"), "stale"));
        }
        QCOMPARE(run({t}), (QList<QPair<int, int>>{{state, t.m_nTaskNum}}));
        // The hook sits on the shared server and would go on answering data requests in later
        // tests.
        fx.svc.faults().setHook(nullptr);
        // A quarter of the stream leaves room for data already buffered when the downloader gives
        // up, yet still fails if the reply is taken whole.
        QVERIFY2(*served < 64LL * 1024 * 1024, qPrintable(QString::number(*served)));
        if (replaced) {
            QCOMPARE(TransferFixture::readAll(installed), fx.node(QStringLiteral("P/ZelUpdate")).content.bytes());
            QVERIFY(QFile::permissions(installed) & QFileDevice::ExeOwner);
        } else {
            QCOMPARE(TransferFixture::readAll(installed), QByteArray("old program"));
        }
        // Holds for success and failure alike: the scratch copy is either moved into place or
        // removed.
        QVERIFY(!QFileInfo::exists(t.m_strTempDir + QStringLiteral("/ZelUpdate")));
    }

    // The updater supplies its own state numbers.
    void updaterStateNumbers()
    {
        MyThreadDownOldVersionFile w{ ZelSettings() };
        // The failing task then reports 1 instead of 4 and the good one 2 instead of 5. The third
        // number does not come up here.
        w.setStateCodes(1, 2, 3);
        QSignalSpy spy(&w, &MyThreadDownOldVersionFile::sig_DownFileState);
        FileDown_Info bad = programTask(QStringLiteral("P/ZelUpdate"), QStringLiteral("ZelUpdate"));
        bad.m_strURL.clear();
        const FileDown_Info good = programTask(QStringLiteral("P/ZelUpdate"), QStringLiteral("ZelUpdate"));
        w.slot_Add_DownFile_Task(bad);
        w.slot_Add_DownFile_Task(good);
        QTRY_COMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toInt(), 1);
        QCOMPARE(spy.at(1).at(0).toInt(), 2);
    }
};

// Supplies a main with an event loop but no GUI, which the signals and waits need. The moc include
// has to follow because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestTransferOldVersion)
#include "test_transfer_oldversion.moc"
