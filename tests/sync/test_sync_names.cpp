// Names through two-way personal sync: an item replaced by one of the other
// kind under the same name keeps the user's name on both sides, a name the
// service refuses is told once and left alone until the user changes the
// file or renames the folder, and the client never renames a user's file on
// a guess (a rename it must make shows as its own, with the reason).

#include "SyncScenario.h"

#include "core/ZelCodes.h"
#include "core/listItemMes.h"

#include <QtTest>

#include <algorithm>

namespace {

using E = SyncEdit;

// The rows of the recent-operations list the engine hands to the window,
// collected on the test's thread.
class RowLog : public QObject
{
public:
    explicit RowLog(MySyncThread* engine)
    {
        connect(engine, &MySyncThread::sig_FileChange_Tomywindow, this,
                [this](const listItemMes& row) { m_rows.append(row); });
        connect(engine, &MySyncThread::sig_SyncSettled_To_MyWindow, this, [this](bool s) { m_settled = s; });
    }
    // What the engine last told the panel: in step or not (-1: nothing yet).
    int settled() const { return m_settled; }
    QList<listItemMes> rows() const { return m_rows; }
    QList<listItemMes> ofKind(int kind) const
    {
        QList<listItemMes> out;
        for (const listItemMes& r : m_rows)
            if (r.m_nChangeType == kind)
                out.append(r);
        return out;
    }
    QList<listItemMes> named(const QString& name) const
    {
        QList<listItemMes> out;
        for (const listItemMes& r : m_rows)
            if (r.m_strFileName == name)
                out.append(r);
        return out;
    }

private:
    QList<listItemMes> m_rows;
    int m_settled = -1;
};

// The engine still has rows to hand to the window.
bool listBusy(SyncHarness& h)
{
    bool busy = false;
    h.onEngine([&busy](MySyncThread& e) { busy = e.IsListTimerActive(); });
    return busy;
}

int linesWith(const QStringList& lines, const QString& text)
{
    return int(std::count_if(lines.cbegin(), lines.cend(), [&](const QString& l) { return l.contains(text); }));
}

SyncScenario inStep(const QString& name, const QString& seed, const QList<SyncEdit>& service,
                    const QList<SyncEdit>& local, const QString& expected)
{
    SyncScenario s;
    s.name = name;
    s.seed = seed;
    s.service = service;
    s.local = local;
    s.expected = expected;
    return s;
}

} // namespace

class TestSyncNames : public QObject
{
    Q_OBJECT
private slots:
    // A file replaced by a folder of its name, and a folder by a file,
    // between two cycles: once quiet, both sides hold the user's names.
    void replacedKeepsTheName_data()
    {
        QTest::addColumn<int>("side");
        QTest::newRow("local") << int(SyncSide::Local);
        QTest::newRow("service") << int(SyncSide::Service);
    }
    void replacedKeepsTheName()
    {
        QFETCH(int, side);
        const QList<SyncEdit> edits{ E::remove("A/x"), E::mkdir("A/x"), E::write("A/x/child.txt", "child"),
                                     E::remove("A/y"), E::write("A/y", "file y") };
        const bool local = side == int(SyncSide::Local);
        const SyncScenario s = inStep(QStringLiteral("replace"), QStringLiteral("A/a.txt=alpha, A/x=file x, A/y/old.txt=old"),
                                      local ? QList<SyncEdit>{} : edits, local ? edits : QList<SyncEdit>{},
                                      QStringLiteral("A/a.txt=alpha, A/x/child.txt=child, A/y=file y"));
        SyncHarness h;
        SyncScenarioRun run(h);
        QVERIFY2(run.start(s), qPrintable(run.error()));
        RowLog rows(h.engine());
        QVERIFY2(run.applyChanges(s), qPrintable(run.error()));
        QVERIFY2(run.runUntilQuiet(), qPrintable(run.error()));
        QVERIFY2(run.checkInvariant(), qPrintable(run.error()));
        // The engine renamed nothing, and told of no rename.
        QTRY_VERIFY(!listBusy(h));
        QVERIFY(rows.ofKind(List_Rename).isEmpty());
        QVERIFY(rows.ofKind(List_ClientRename).isEmpty());
        const SyncTree expected = syncTreeFromLiteral(s.expected);
        QCOMPARE(SyncHarness::describeDiff(expected, run.localTree()), QString());
        QCOMPARE(SyncHarness::describeDiff(expected, h.serverTree()), QString());
    }

    // A new file whose name the service refuses is told once (a list row
    // and the user's log, with the name and the reason) and not sent again;
    // everything else goes up and the panel hears that the client is in
    // step. Renamed by the user, the file goes up.
    void refusedNameWaitsForTheUser()
    {
        const QString bad = QStringLiteral("back\\slash.txt");
        SyncHarness h;
        SyncScenarioRun run(h);
        const SyncScenario s = inStep(QStringLiteral("refused"), QStringLiteral("A/a.txt=alpha"), {},
                                      { E::write("A/" + bad, "mine"), E::write("A/ok.txt", "fine") }, QString());
        QVERIFY2(run.start(s), qPrintable(run.error()));
        RowLog rows(h.engine());
        QVERIFY2(run.applyChanges(s), qPrintable(run.error()));
        QVERIFY2(run.runUntilQuiet(), qPrintable(run.error()));
        const int asked = h.faults().count(QStringLiteral("file/upload_url"));
        // More cycles send nothing more.
        QVERIFY(h.runCycle());
        QVERIFY(h.runCycle());
        QCOMPARE(h.faults().count(QStringLiteral("file/upload_url")), asked);

        QCOMPARE(h.serverTree().keys(), (QStringList{ "A/", "A/a.txt", "A/ok.txt" }));
        QVERIFY(run.localTree().contains("A/" + bad));
        QTRY_COMPARE(rows.ofKind(List_NameRefused).size(), 1);
        const QList<listItemMes> refused = rows.ofKind(List_NameRefused);
        QCOMPARE(refused.first().m_strFileName, bad);
        QVERIFY2(refused.first().m_strHtml.contains(QStringLiteral("字符")), qPrintable(refused.first().m_strHtml));
        QCOMPARE(refused.first().m_strFileId, QStringLiteral("-1"));
        QCOMPARE(linesWith(h.logLines(), bad), 1);
        QTRY_COMPARE(rows.settled(), 1);
        bool pending = true;
        h.onEngine([&](MySyncThread& e) {
            pending = e.Store().fullSync().Has_PendingLocalRows(h.userNumber(), int(h.group()), e.Store().serials().Sn(h.userNumber(), int(h.group())).c_snNow);
        });
        QVERIFY(!pending);

        QVERIFY2(run.apply(E::rename("A/" + bad, "back-slash.txt"), SyncSide::Local), qPrintable(run.error()));
        QVERIFY2(run.runUntilQuiet(), qPrintable(run.error()));
        QVERIFY2(run.checkInvariant(), qPrintable(run.error()));
        QVERIFY(h.serverTree().contains(QStringLiteral("A/back-slash.txt")));
        QCOMPARE(rows.ofKind(List_NameRefused).size(), 1);
    }

    // A known file or folder renamed here to a name the service refuses:
    // told once, not sent again until renamed again, and in step meanwhile.
    void refusedRenameWaitsForTheUser_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("file") << QStringLiteral("A/a.txt");
        QTest::newRow("folder") << QStringLiteral("A/F");
    }
    void refusedRenameWaitsForTheUser()
    {
        QFETCH(QString, path);
        const QString bad = QStringLiteral("back\\slash");
        SyncHarness h;
        SyncScenarioRun run(h);
        const SyncScenario s = inStep(QStringLiteral("refused rename"), QStringLiteral("A/a.txt=alpha, A/F/f.txt=f"),
                                      {}, { E::rename(path, bad) }, QString());
        QVERIFY2(run.start(s), qPrintable(run.error()));
        RowLog rows(h.engine());
        QVERIFY2(run.applyChanges(s), qPrintable(run.error()));
        QVERIFY2(run.runUntilQuiet(), qPrintable(run.error()));
        const int renames = h.faults().count(QStringLiteral("rename")) + h.faults().count(QStringLiteral("rename_ext"));
        QVERIFY(h.runCycle());
        QVERIFY(h.runCycle());
        QCOMPARE(h.faults().count(QStringLiteral("rename")) + h.faults().count(QStringLiteral("rename_ext")), renames);
        QVERIFY(h.serverTree().contains(path + (path.endsWith(QLatin1String("F")) ? QStringLiteral("/") : QString())));
        QTRY_COMPARE(rows.ofKind(List_NameRefused).size(), 1);
        QCOMPARE(rows.ofKind(List_NameRefused).first().m_strFileName, bad);
        QCOMPARE(linesWith(h.logLines(), bad), 1);
        QTRY_COMPARE(rows.settled(), 1);

        QVERIFY2(run.apply(E::rename("A/" + bad, QStringLiteral("fine")), SyncSide::Local), qPrintable(run.error()));
        QVERIFY2(run.runUntilQuiet(), qPrintable(run.error()));
        QVERIFY2(run.checkInvariant(), qPrintable(run.error()));
        QVERIFY(h.serverTree().contains(QStringLiteral("A/fine")) || h.serverTree().contains(QStringLiteral("A/fine/")));
    }

    // A new folder whose name the service refuses is told once and not
    // asked for again; what it holds (files, a folder inside, a file added
    // later) waits with it and does not keep the client out of step.
    // Renamed by the user, the folder and everything in it go up.
    void refusedFolderWaitsForTheUser()
    {
        const QString bad = QStringLiteral("back\\slash");
        SyncHarness h;
        SyncScenarioRun run(h);
        const SyncScenario s = inStep(QStringLiteral("refused folder"), QStringLiteral("A/a.txt=alpha"), {},
                                      { E::mkdir("A/" + bad), E::write("A/" + bad + "/in.txt", "inside"),
                                        E::mkdir("A/" + bad + "/sub"), E::write("A/" + bad + "/sub/deep.txt", "deep"),
                                        E::write("A/ok.txt", "fine") },
                                      QString());
        QVERIFY2(run.start(s), qPrintable(run.error()));
        RowLog rows(h.engine());
        QVERIFY2(run.applyChanges(s), qPrintable(run.error()));
        QVERIFY2(run.runUntilQuiet(), qPrintable(run.error()));
        auto sent = [&h] {
            return h.faults().count(QStringLiteral("folder/tree")) + h.faults().count(QStringLiteral("file/upload_url"));
        };
        const int asked = sent();
        QVERIFY(h.runCycle());
        QVERIFY(h.runCycle());
        QCOMPARE(sent(), asked);
        QCOMPARE(h.serverTree().keys(), (QStringList{ "A/", "A/a.txt", "A/ok.txt" }));
        QTRY_COMPARE(rows.ofKind(List_NameRefused).size(), 1);
        QCOMPARE(rows.ofKind(List_NameRefused).first().m_strFileName, bad);
        QCOMPARE(linesWith(h.logLines(), QStringLiteral("云端不接受名称")), 1);
        QTRY_COMPARE(rows.settled(), 1);

        // A file written into it later waits too, untold.
        QVERIFY2(run.apply(E::write("A/" + bad + "/later.txt", "later"), SyncSide::Local), qPrintable(run.error()));
        QVERIFY2(run.runUntilQuiet(), qPrintable(run.error()));
        QCOMPARE(sent(), asked);
        QTRY_COMPARE(rows.settled(), 1);
        QCOMPARE(rows.ofKind(List_NameRefused).size(), 1);

        QVERIFY2(run.apply(E::rename("A/" + bad, QStringLiteral("back-slash")), SyncSide::Local), qPrintable(run.error()));
        QVERIFY2(run.runUntilQuiet(), qPrintable(run.error()));
        QVERIFY2(run.checkInvariant(), qPrintable(run.error()));
        const SyncTree expected = syncTreeFromLiteral(QStringLiteral(
            "A/a.txt=alpha, A/ok.txt=fine, A/back-slash/in.txt=inside, A/back-slash/later.txt=later, "
            "A/back-slash/sub/deep.txt=deep"));
        QCOMPARE(SyncHarness::describeDiff(expected, h.serverTree()), QString());
        QCOMPARE(SyncHarness::describeDiff(expected, run.localTree()), QString());
        QCOMPARE(rows.ofKind(List_NameRefused).size(), 1);
    }

    // A name ending in "." is a plain name here: it goes up and stays as
    // the user gave it, new or renamed, and the client renames nothing.
    void trailingDotStays()
    {
        SyncHarness h;
        SyncScenarioRun run(h);
        const SyncScenario s = inStep(QStringLiteral("dot"), QStringLiteral("A/a.txt=alpha, A/b=beta"), {},
                                      { E::write("A/ends-with-dot.", "dot"), E::rename("A/b", "b.") },
                                      QStringLiteral("A/a.txt=alpha, A/b.=beta, A/ends-with-dot.=dot"));
        QVERIFY2(run.start(s), qPrintable(run.error()));
        RowLog rows(h.engine());
        QVERIFY2(run.applyChanges(s), qPrintable(run.error()));
        QVERIFY2(run.runUntilQuiet(), qPrintable(run.error()));
        QVERIFY2(run.checkInvariant(), qPrintable(run.error()));
        QVERIFY2(run.checkExpected(s), qPrintable(run.error()));
        QTRY_VERIFY(!listBusy(h));
        QVERIFY(rows.ofKind(List_ClientRename).isEmpty());
        QVERIFY(rows.named(QStringLiteral("ends-with-dot")).isEmpty());
        QVERIFY(rows.named(QStringLiteral("b")).size() <= 1); // the old name's row, if any
    }
};

QTEST_GUILESS_MAIN(TestSyncNames)
#include "test_sync_names.moc"
