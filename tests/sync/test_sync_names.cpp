// Names through two-way personal sync: an item replaced by one of the other
// kind under the same name keeps the user's name on both sides, a name the
// service refuses is told once and left alone until the user changes the
// file, and the client never renames a user's file on a guess (a rename it
// must make shows as its own, with the reason).

#include "SyncScenario.h"

#include "core/ZelCodes.h"
#include "core/listItemMes.h"

#include <QtTest>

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
    }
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
};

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
        QVERIFY(rows.ofKind(List_Rename).isEmpty());
        QVERIFY(rows.ofKind(List_ClientRename).isEmpty());
        const SyncTree expected = syncTreeFromLiteral(s.expected);
        QCOMPARE(SyncHarness::describeDiff(expected, run.localTree()), QString());
        QCOMPARE(SyncHarness::describeDiff(expected, h.serverTree()), QString());
    }
};

QTEST_GUILESS_MAIN(TestSyncNames)
#include "test_sync_names.moc"
