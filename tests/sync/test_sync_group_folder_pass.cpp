// Another member of a group changes its folders on the dev service -
// creates, renames, moves, swaps and deletes them - and the group folder of
// this client follows through the group engine's folder pass, while a file
// the user put in a folder the member deleted is kept. The service's folder
// operations reach the group's staging table as the version listing stages
// them (read here from the dev service's operation log, in the listing's
// form), and a cycle of the engine applies them.

#include "SyncHarness.h"

#include "core/StoC_FolderListRow.h"
#include "sync/group/GroupSyncStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

namespace {

// The folder items of the group's operations after `since`, each once in
// its current state or as deleted (as the version listing answers them).
QList<StoC_FolderListRow> listedFolders(const DevModel& model, qint64 group, qint64 since)
{
    const std::optional<DevSpace> space = model.space(group);
    QList<StoC_FolderListRow> rows;
    if (!space)
        return rows;
    QMap<qint64, DevOp> latest;
    for (const DevOp& op : space->ops)
        if (op.serial > since && op.folder && op.disk == QLatin1String("cloud"))
            latest.insert(op.number, op);
    QMap<qint64, DevOp> bySerial;
    for (const DevOp& op : qAsConst(latest))
        bySerial.insert(op.serial, op);
    for (const DevOp& op : qAsConst(bySerial)) {
        StoC_FolderListRow r;
        r.type = QStringLiteral("folder");
        r.number = QString::number(op.number);
        const auto node = space->nodes.constFind(op.number);
        const bool present = node != space->nodes.constEnd();
        r.name = present ? node->name : op.nameAfter;
        r.parent_number = QString::number(present ? node->parent : op.parentAfter);
        r.status = present ? 1 : 2;
        int level = 1;
        for (qint64 at = r.parent_number.toLongLong(); at != 0 && level < 64; ++level) {
            const auto up = space->nodes.constFind(at);
            if (up == space->nodes.constEnd())
                break;
            at = up->parent;
        }
        r.level = level;
        rows.append(r);
    }
    return rows;
}

QStringList localTree(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out << path.mid(root.size() + 1) + (QFileInfo(path).isDir() ? QStringLiteral("/") : QString());
    }
    out.sort();
    return out;
}

} // namespace

class TestSyncGroupFolderPass : public QObject
{
    Q_OBJECT

private:
    // Stages what the member did since `since` and runs one cycle.
    static bool followMember(SyncHarness& h, SyncGroupSpace& g, qint64& since)
    {
        const QList<StoC_FolderListRow> rows = listedFolders(h.model(), g.groupNumber(), since);
        since = h.model().lastSerial(g.groupNumber());
        bool staged = false;
        g.onEngine([&](MySync_GroupThread& e) { staged = e.Store().staging().StageListing(rows, {}); });
        return staged && g.runCycle();
    }

private slots:
    void groupFolderFollowsAnotherMember()
    {
        SyncHarness h;
        h.setOwnDatabase(true);
        h.addGroupSpace(7701, QStringLiteral("项目"), QStringLiteral("A/,B/,B/Inner/,P/,Q/"));
        QVERIFY2(h.start(), qPrintable(h.error()));
        SyncGroupSpace& g = h.groupSpace(0);
        g.word(QStringLiteral("Sync_Group_SetUp"));
        g.word(QStringLiteral("SyncThread_NewLog_In"));
        QVERIFY(g.waitForEngine([](MySync_GroupThread& e) { return e.Gate().CanCycle(); }));

        qint64 since = 0;
        QVERIFY(followMember(h, g, since));
        QCOMPARE(localTree(g.folder()), (QStringList{ "A/", "B/", "B/Inner/", "P/", "Q/" }));

        // The user's own files: one in a folder the member is about to
        // delete, never uploaded; one in a folder the member renames.
        QFile mine(g.folder() + QStringLiteral("/B/Inner/mine.txt"));
        QVERIFY(mine.open(QIODevice::WriteOnly));
        mine.write("only here");
        mine.close();
        QFile notes(g.folder() + QStringLiteral("/A/notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("notes");
        notes.close();

        QVERIFY(g.memberMkdir(QStringLiteral("New")) > 0);
        QVERIFY(g.memberMkdir(QStringLiteral("New/Deeper")) > 0);
        QVERIFY(g.memberRename(QStringLiteral("A"), QStringLiteral("A2")));
        QVERIFY(g.memberMove(QStringLiteral("A2"), QStringLiteral("New")));
        QVERIFY(g.memberRename(QStringLiteral("P"), QStringLiteral("T")));
        QVERIFY(g.memberRename(QStringLiteral("Q"), QStringLiteral("P")));
        QVERIFY(g.memberRename(QStringLiteral("T"), QStringLiteral("Q")));
        QVERIFY(g.memberRemove(QStringLiteral("B")));
        QVERIFY(followMember(h, g, since));

        QStringList serverFolders;
        const SyncTree server = SyncHarness::serverTree(h.model(), g.groupNumber());
        for (auto it = server.constBegin(); it != server.constEnd(); ++it)
            serverFolders << it.key();
        QStringList local = localTree(g.folder());
        QCOMPARE(local, (QStringList{ "New/", "New/A2/", "New/A2/notes.txt", "New/Deeper/", "P/", "Q/" }));
        QCOMPARE(serverFolders, (QStringList{ "New/", "New/A2/", "New/Deeper/", "P/", "Q/" }));
        // The records follow the disk: every stored folder path is a folder
        // there, and every folder there is stored.
        QMap<QString, QString> stored;
        bool loaded = false;
        g.onEngine([&](MySync_GroupThread& e) {
            loaded = e.Store().folderMap().Load_TSync_Folder_IdPath_Map(stored, e.Space().user, e.Space().group);
        });
        QVERIFY(loaded);
        QStringList storedFolders;
        for (const QString& rel : qAsConst(stored))
            storedFolders << rel.mid(1) + QLatin1Char('/');
        storedFolders.sort();
        QStringList localFolders;
        for (const QString& item : qAsConst(local))
            if (item.endsWith(QLatin1Char('/')))
                localFolders << item;
        QCOMPARE(storedFolders, localFolders);
        // Nothing lost: the user's file from the deleted folder is kept.
        QFile kept(h.conflictDir() + QStringLiteral("/mine.txt"));
        QVERIFY2(kept.open(QIODevice::ReadOnly), qPrintable(kept.fileName()));
        QCOMPARE(kept.readAll(), QByteArray("only here"));

        // A later cycle with nothing new changes nothing.
        QVERIFY(followMember(h, g, since));
        QCOMPARE(localTree(g.folder()), local);

        // A listing with names that are no plain names (a service gone
        // wrong): refused, nothing outside the group folder is touched.
        const QStringList besideBefore = localTree(h.rootDir());
        QList<StoC_FolderListRow> hostile;
        QString pNumber;
        const std::optional<DevSpace> space = h.model().space(g.groupNumber());
        QVERIFY(space.has_value());
        for (const DevNode& node : space->nodes)
            if (node.parent == 0 && node.name == QLatin1String("P"))
                pNumber = QString::number(node.number);
        QVERIFY(!pNumber.isEmpty());
        for (const QString& name : { QStringLiteral(".."), QStringLiteral("../../escape"), QStringLiteral("a/b") }) {
            StoC_FolderListRow r;
            r.type = QStringLiteral("folder");
            r.number = QString::number(900000 + hostile.size());
            r.name = name;
            r.parent_number = QStringLiteral("0");
            r.status = 1;
            r.level = 1;
            hostile << r;
        }
        StoC_FolderListRow renamed = hostile.first();
        renamed.number = pNumber; // an existing folder "renamed" out of the group folder
        renamed.name = QStringLiteral("../../escape");
        hostile << renamed;
        bool staged = false;
        g.onEngine([&](MySync_GroupThread& e) { staged = e.Store().staging().StageListing(hostile, {}); });
        QVERIFY(staged);
        QVERIFY(g.runCycle());
        QCOMPARE(localTree(g.folder()), local);
        QCOMPARE(localTree(h.rootDir()), besideBefore);
    }
};

QTEST_GUILESS_MAIN(TestSyncGroupFolderPass)
#include "test_sync_group_folder_pass.moc"
