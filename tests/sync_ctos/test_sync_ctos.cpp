// The client-to-server folder passes through the harness: folders created,
// renamed, moved and deleted in the cloud folder reach the dev service; the
// requests, their order, the service's tree and the engine's records are
// compared.

#include "SyncHarness.h"
#include "fixtures/SyncHarnessMirror.h"

#include "DevModel.h"
#include "core/SyncFolder_Info.h"
#include "store/SqlRunner.h"
#include "store/SyncStoreRules.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QString kTree = QStringLiteral("folder/tree");
const QString kDelEmpty = QStringLiteral("folder/del_empty_folder");

QJsonObject bodyOf(const DevRequest& r)
{
    return QJsonDocument::fromJson(r.body).object();
}

// The service's tree mirrored here, then one cycle: the engine takes its
// account at its first cycle and records local changes from then on.
bool startInStep(SyncHarness& h)
{
    return SyncHarnessMirror::mirrorService(h) && h.runCycle();
}

// A local change as the folder watcher reports it (paths relative to the
// cloud folder; oldRel empty for additions and deletions).
void report(SyncHarness& h, bool folder, FileChangeType change, const QString& oldRel, const QString& newRel)
{
    const QString root = h.cloudDir() + QLatin1Char('/');
    const QString oldPath = oldRel.isEmpty() ? QString() : root + oldRel;
    const QString newPath = root + newRel;
    h.onEngine([&](MySyncThread& e) {
        e.slot_From_myWindow_FileChange__S2_New(folder ? FileObject_Dir : FileObject_File, change, oldPath, newPath);
    });
}

// Creates the folders on disk and reports each one, parents first.
void addLocalFolders(SyncHarness& h, const QStringList& rels)
{
    for (const QString& rel : rels) {
        QVERIFY(h.localMkdir(rel));
        report(h, true, FileChange_Add, QString(), rel);
    }
}

// Names sent by the folder-creation requests, in order, with the parent number.
QStringList createRequests(SyncHarness& h)
{
    QStringList out;
    for (const DevRequest& r : h.faults().requests(kTree)) {
        const QJsonObject b = bodyOf(r);
        out << b.value(QStringLiteral("paramslist")).toArray().at(0).toString() + QLatin1Char('@')
                   + b.value(QStringLiteral("number")).toString();
    }
    return out;
}

QString numberOf(SyncHarness& h, const QString& path)
{
    return QString::number(h.model().numberOf(h.group(), path));
}

// Folder numbers sent by the empty-folder deletions, in order.
QStringList deleteRequests(SyncHarness& h)
{
    QStringList out;
    for (const DevRequest& r : h.faults().requests(kDelEmpty))
        out << bodyOf(r).value(QStringLiteral("number")).toString();
    return out;
}

int countOf(SyncHarness& h, const QString& sql)
{
    const QList<QVariantList> rows = h.query(sql);
    return rows.isEmpty() ? -1 : rows.first().value(0).toInt();
}

// Rows of the engine's tables that still name a temporary folder id.
int temporaryIdRows(SyncHarness& h)
{
    return countOf(h, QStringLiteral("SELECT (SELECT count(*) FROM TSyncFolders WHERE folder_id LIKE "
                                     "'client_temp_DirId%' OR c_pid LIKE 'client_temp_DirId%') + (SELECT count(*) "
                                     "FROM TSync_Folder_IdPath_Map WHERE folder_id LIKE 'client_temp_DirId%') + "
                                     "(SELECT count(*) FROM TPersonalSyncFolderState WHERE folder_Id LIKE "
                                     "'client_temp_DirId%') + (SELECT count(*) FROM TSyncFiles WHERE c_pid LIKE "
                                     "'client_temp_DirId%')"));
}

int stagedFolders(SyncHarness& h)
{
    return countOf(h, QStringLiteral("SELECT count(*) FROM TSync_folder_tempForClient_CtoS"));
}

} // namespace

class TestSyncCtoS : public QObject
{
    Q_OBJECT

private slots:
    // ---- new folders -----------------------------------------------------------------------

    // Nested new folders go out parents first, each child after its parent's
    // reply gave it the parent's number; afterwards no temporary id is left
    // anywhere and the next cycles change nothing.
    void newFoldersParentsFirst()
    {
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("K/")), qPrintable(h.error()));
        QVERIFY(startInStep(h));
        addLocalFolders(h, { QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/c"), QStringLiteral("d"),
                             QStringLiteral("K/e") });
        h.localWrite(QStringLiteral("a/b/c/f.txt"), "x");
        report(h, false, FileChange_Add, QString(), QStringLiteral("a/b/c/f.txt"));
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);

        QStringList sent = createRequests(h);
        QVERIFY2(sent.size() == 5, qPrintable(sent.join(QLatin1Char(' '))));
        // Level by level: a and d first (in either order), then the others,
        // each child after its parent with the parent's number.
        QStringList first = sent.mid(0, 2);
        first.sort();
        QCOMPARE(first, (QStringList{ QStringLiteral("a@0"), QStringLiteral("d@0") }));
        const int b = sent.indexOf(QStringLiteral("b@") + numberOf(h, QStringLiteral("a")));
        const int c = sent.indexOf(QStringLiteral("c@") + numberOf(h, QStringLiteral("a/b")));
        QVERIFY(b >= 2 && c > b);
        QVERIFY(sent.indexOf(QStringLiteral("e@") + numberOf(h, QStringLiteral("K"))) >= 2);
        const SyncTree server = h.serverTree();
        for (const char* f : { "a/", "a/b/", "a/b/c/", "d/", "K/e/" })
            QVERIFY2(server.contains(QString::fromLatin1(f)), f);
        QCOMPARE(temporaryIdRows(h), 0);
        QCOMPARE(stagedFolders(h), 0);
        // The server's view is recorded under the server's numbers.
        const QList<QVariantList> rowC = h.query(QStringLiteral("SELECT folder_id, s_name, s_pid, s_status, c_name "
                                                             "FROM TSyncFolders WHERE c_name = 'c'"));
        QCOMPARE(rowC.size(), 1);
        QCOMPARE(rowC.first(), (QVariantList{ numberOf(h, QStringLiteral("a/b/c")), QStringLiteral("c"),
                                            numberOf(h, QStringLiteral("a/b")), 1, QStringLiteral("c") }));
        // The service's own listing of these folders changes nothing here.
        QString why;
        QVERIFY2(h.runUntilStable(4, &why), qPrintable(why));
        QCOMPARE(h.faults().count(kTree), 5);
        QVERIFY(h.localTree().contains(QStringLiteral("a/b/c/f.txt")));
        QVERIFY(h.localTree().contains(QStringLiteral("K/e/")));
    }

    // A parent whose creation fails keeps its children back for that cycle;
    // the pass still ends, and the next cycle creates all of them.
    void failedParentHoldsChildrenBack()
    {
        SyncHarness h;
        QVERIFY2(h.start(), qPrintable(h.error()));
        QVERIFY(startInStep(h));
        addLocalFolders(h, { QStringLiteral("p"), QStringLiteral("p/q") });
        h.faults().forceStatus(kTree, 500, 1);
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(h.faults().count(kTree), 1);
        QCOMPARE(h.serverTree(), SyncTree());
        QCOMPARE(stagedFolders(h), 2);

        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(createRequests(h).mid(1),
                 (QStringList{ QStringLiteral("p@0"), QStringLiteral("q@") + numberOf(h, QStringLiteral("p")) }));
        QCOMPARE(stagedFolders(h), 0);
        QCOMPARE(temporaryIdRows(h), 0);
    }

    // The service stores the folder under another name (someone made "A"
    // there meanwhile): the client renames nothing on that guess, and the
    // clash settles once the service's folder comes down.
    void serviceAnswersAnotherName_data()
    {
        QTest::addColumn<bool>("takenHere");
        QTest::newRow("free here") << false;
        QTest::newRow("a local file of the service's name") << true;
    }
    void serviceAnswersAnotherName()
    {
        QFETCH(bool, takenHere);
        SyncHarness h;
        QVERIFY2(h.start(), qPrintable(h.error()));
        QVERIFY(startInStep(h));
        if (takenHere) {
            // Something named A(1) stands beside it (a new file, not uploaded).
            QVERIFY(h.localWrite(QStringLiteral("A(1)"), "x"));
            report(h, false, FileChange_Add, QString(), QStringLiteral("A(1)"));
        }
        addLocalFolders(h, { QStringLiteral("A"), QStringLiteral("A/x") });
        const qint64 group = h.group();
        DevModel& model = h.model();
        bool clashMade = false;
        h.faults().setHook([&model, group, &clashMade](const DevRequest& req, DevReply&) {
            if (req.path == QLatin1String("/api/v2/folder/tree") && !clashMade) {
                clashMade = true;
                model.makeFolder(group, QStringLiteral("A"));
            }
            return false;
        });
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(createRequests(h),
                 (QStringList{ QStringLiteral("A@0"), QStringLiteral("x@") + numberOf(h, QStringLiteral("A(1)")) }));
        QVERIFY(h.serverTree().contains(QStringLiteral("A(1)/x/")));

        // Not renamed here on that answer: the folder keeps the user's name,
        // the service's is recorded, and a change number above the staged
        // window asks for the user's name again next cycle.
        const QString id = numberOf(h, QStringLiteral("A(1)"));
        const QList<QVariantList> row =
            h.query(QStringLiteral("SELECT c_name, s_name, c_sn FROM TSyncFolders WHERE folder_id = ?"), { id });
        QCOMPARE(row.size(), 1);
        QCOMPARE(row.first().value(0).toString(), QStringLiteral("A"));
        QCOMPARE(row.first().value(1).toString(), QStringLiteral("A(1)"));
        const QList<QVariantList> sn = h.query(QStringLiteral("SELECT c_snNow FROM SyncGroupsSN"));
        QVERIFY(row.first().value(2).toInt() > sn.first().value(0).toInt());
        QVERIFY(h.localTree().contains(QStringLiteral("A/x/")));
        const QList<QVariantList> path = h.query(
            QStringLiteral("SELECT path FROM TSync_Folder_IdPath_Map WHERE folder_id = ?"),
            { numberOf(h, QStringLiteral("A(1)/x")) });
        QCOMPARE(path.value(0).value(0).toString(), QStringLiteral(":/A/x"));

        // The next cycle asks for "A" again; the service answers "A(1)"
        // again, as its own "A" still holds the name: the folder then takes
        // the service's name here (or a free one beside a local "A(1)"),
        // told as the client's own rename, and both sides hold it.
        QString why;
        QVERIFY2(h.runUntilStable(6, &why), qPrintable(why));
        const SyncTree tree = h.serverTree();
        const SyncTree local = h.localTree();
        QVERIFY(tree.contains(QStringLiteral("A/")));
        QVERIFY(!tree.contains(QStringLiteral("A/x/")) && !local.contains(QStringLiteral("A/x/")));
        const QString aside = QStringLiteral("A(1)");
        QVERIFY2(tree.contains(aside + QStringLiteral("/x/")), qPrintable(SyncHarness::describeDiff({}, tree)));
        QVERIFY2(local.contains(aside + QStringLiteral("/x/")), qPrintable(SyncHarness::describeDiff({}, local)));
        if (takenHere) {
            // The local file "A(1)" met the service's folder of that name on
            // its upload and stepped aside to a free numbered name.
            QVERIFY(tree.contains(QStringLiteral("A(1)(1)")) && local.contains(QStringLiteral("A(1)(1)")));
        }
        QCOMPARE(h.query(QStringLiteral("SELECT path FROM TSync_Folder_IdPath_Map WHERE folder_id = ?"),
                         { numberOf(h, aside + QStringLiteral("/x")) })
                     .value(0)
                     .value(0)
                     .toString(),
                 QStringLiteral(":/") + aside + QStringLiteral("/x"));
    }

    // A name from the service that cannot be a local name fails the reply:
    // nothing on disk or in the records takes it, the folder stays staged.
    void unsafeServiceNameRefused_data()
    {
        QTest::addColumn<QString>("served");
        QTest::newRow("parent") << "..";
        QTest::newRow("path") << "x/../../y";
        QTest::newRow("empty") << "";
        QTest::newRow("control character") << "a\u0001b";
    }
    void unsafeServiceNameRefused()
    {
        QFETCH(QString, served);
        SyncHarness h;
        QVERIFY2(h.start(), qPrintable(h.error()));
        QVERIFY(startInStep(h));
        addLocalFolders(h, { QStringLiteral("n") });
        const QJsonObject item{ { "number", "4242" }, { "name", "n" }, { "new_name", served },
                                { "parent_number", "0" } };
        const QJsonObject frame{ { "status_code", 200 }, { "message", "ok" }, { "entity", QJsonArray{ item } } };
        h.faults().forceRaw(kTree, QJsonDocument(frame).toJson(QJsonDocument::Compact));
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(stagedFolders(h), 1);
        QCOMPARE(countOf(h, QStringLiteral("SELECT count(*) FROM TSyncFolders WHERE folder_id = '4242'")), 0);
        QCOMPARE(h.localTree(), (SyncTree{ { QStringLiteral("n/"), SyncTreeItem{ true, 0, QString() } } }));
        QVERIFY(QDir(h.cloudDir()).exists(QStringLiteral("n")));
        // Sent again, and created, by the next cycle.
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(h.serverTree().contains(QStringLiteral("n/")));
        QCOMPARE(stagedFolders(h), 0);
    }

    // A folder deleted here while its creation was on its way: the folder
    // the service made is deleted there in the same cycle, and no later
    // listing brings it back here.
    void deletedBeforeCreationReply()
    {
        SyncHarness h;
        QVERIFY2(h.start(), qPrintable(h.error()));
        QVERIFY(startInStep(h));
        addLocalFolders(h, { QStringLiteral("gone") });
        h.faults().stall(kTree, 800, 1);
        const int ended = h.cyclesEnded();
        h.tick();
        QVERIFY(SyncHarness::waitFor([&] { return h.faults().count(kTree) == 1; }));
        QVERIFY(h.localRemove(QStringLiteral("gone")));
        report(h, true, FileChange_Delete, QString(), QStringLiteral("gone"));
        QVERIFY(SyncHarness::waitFor([&] { return h.cyclesEnded() > ended; }));
        QCOMPARE(deleteRequests(h).size(), 1);
        QCOMPARE(h.serverTree(), SyncTree());
        QString why;
        QVERIFY2(h.runUntilStable(4, &why), qPrintable(why));
        QCOMPARE(h.localTree(), SyncTree());
        QCOMPARE(h.serverTree(), SyncTree());
        // Confirmed once, then forgotten: nothing is sent again.
        QCOMPARE(deleteRequests(h).size(), 1);
        QCOMPARE(countOf(h, QStringLiteral("SELECT count(*) FROM TSync_folder_del_tempforclient_CtoS")), 0);
        QCOMPARE(countOf(h, QStringLiteral("SELECT count(*) FROM TSyncFolders")), 0);
    }

    // ---- changed and deleted folders ------------------------------------------------------------

    // Renames go first, then moves, then moves with a rename, one request
    // after each reply.
    void changedFoldersInOrder()
    {
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("m/, r1/, r2/, r3/, t/, mr/")), qPrintable(h.error()));
        QVERIFY(startInStep(h));
        const QString t = numberOf(h, QStringLiteral("t"));
        // Moves and the move with a rename first on disk, so that the
        // database order does not put them first by chance.
        QVERIFY(QDir(h.cloudDir()).rename(QStringLiteral("mr"), QStringLiteral("t/mr2")));
        // The watcher reports a move with a new name as a move and a rename.
        report(h, true, FileChange_Move, QStringLiteral("mr"), QStringLiteral("t/mr"));
        report(h, true, FileChange_Rename, QStringLiteral("t/mr"), QStringLiteral("t/mr2"));
        QVERIFY(QDir(h.cloudDir()).rename(QStringLiteral("m"), QStringLiteral("t/m")));
        report(h, true, FileChange_Move, QStringLiteral("m"), QStringLiteral("t/m"));
        for (const char* n : { "r1", "r2", "r3" }) {
            const QString from = QString::fromLatin1(n);
            QVERIFY(h.localRename(from, from + QStringLiteral("x")));
            report(h, true, FileChange_Rename, from, from + QStringLiteral("x"));
        }
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QStringList sent;
        for (const DevRequest& r : h.faults().requests()) {
            const QJsonObject b = bodyOf(r);
            if (r.path == QLatin1String("/api/v2/rename"))
                sent << QStringLiteral("rename ") + b.value(QStringLiteral("name")).toString();
            else if (r.path == QLatin1String("/api/v2/operationFileOrFolder"))
                sent << b.value(QStringLiteral("action")).toString() + QLatin1Char(' ')
                            + b.value(QStringLiteral("number")).toString();
        }
        QCOMPARE(sent.size(), 5);
        QCOMPARE(QSet<QString>(sent.cbegin(), sent.cbegin() + 3),
                 (QSet<QString>{ QStringLiteral("rename r1x"), QStringLiteral("rename r2x"),
                                 QStringLiteral("rename r3x") }));
        QCOMPARE(sent.mid(3),
                 (QStringList{ QStringLiteral("move ") + t, QStringLiteral("move_rename_folder ") + t }));
        // The service now has the tree as it is here.
        QString diff;
        QVERIFY2(h.treesMatch(&diff), qPrintable(diff));
        QVERIFY(h.serverTree().contains(QStringLiteral("t/mr2/")));
        QCOMPARE(stagedFolders(h), 0);
        QString why;
        QVERIFY2(h.runUntilStable(4, &why), qPrintable(why));
        QVERIFY2(h.treesMatch(&diff), qPrintable(diff));
    }

    // A folder moved into a folder created in the same cycle: the move goes
    // out after the new folder's reply gave it its number.
    void moveIntoNewFolder()
    {
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("m/")), qPrintable(h.error()));
        QVERIFY(startInStep(h));
        addLocalFolders(h, { QStringLiteral("n") });
        QVERIFY(QDir(h.cloudDir()).rename(QStringLiteral("m"), QStringLiteral("n/m")));
        report(h, true, FileChange_Move, QStringLiteral("m"), QStringLiteral("n/m"));
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QString diff;
        QVERIFY2(h.treesMatch(&diff), qPrintable(diff));
        QVERIFY(h.serverTree().contains(QStringLiteral("n/m/")));
        QCOMPARE(stagedFolders(h), 0);
        QCOMPARE(temporaryIdRows(h), 0);
    }

    // A deleted tree a/b/c goes out deepest first, c, b, a; a deletion the
    // service refuses stays set aside and is sent again by the next cycle.
    void deletedTreeDeepestFirst_data()
    {
        QTest::addColumn<bool>("firstRefused");
        QTest::newRow("accepted") << false;
        QTest::newRow("first refused, retried next cycle") << true;
    }
    void deletedTreeDeepestFirst()
    {
        QFETCH(bool, firstRefused);
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("a/b/c/, keep/")), qPrintable(h.error()));
        QVERIFY(startInStep(h));
        const QStringList order{ numberOf(h, QStringLiteral("a/b/c")), numberOf(h, QStringLiteral("a/b")),
                                 numberOf(h, QStringLiteral("a")) };
        QVERIFY(h.localRemove(QStringLiteral("a")));
        report(h, true, FileChange_Delete, QString(), QStringLiteral("a"));
        if (firstRefused)
            h.faults().forceStatus(kDelEmpty, 4032, 1, QStringLiteral("refused"));
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(deleteRequests(h), order);
        if (firstRefused) {
            // c refused, so b and a are not empty on the service either.
            QVERIFY(h.serverTree().contains(QStringLiteral("a/b/c/")));
            QCOMPARE(countOf(h, QStringLiteral("SELECT count(*) FROM TSync_folder_del_tempforclient_CtoS")), 3);
            QVERIFY(h.runCycle(10000, &reached));
            QCOMPARE(deleteRequests(h), order + order);
        }
        const SyncTree onlyKeep{ { QStringLiteral("keep/"), SyncTreeItem{ true, 0, QString() } } };
        QCOMPARE(h.serverTree(), onlyKeep);
        QCOMPARE(countOf(h, QStringLiteral("SELECT count(*) FROM TSync_folder_del_tempforclient_CtoS")), 0);
        QString why;
        QVERIFY2(h.runUntilStable(4, &why), qPrintable(why));
        QCOMPARE(h.localTree(), onlyKeep);
        QCOMPARE(deleteRequests(h).size(), firstRefused ? 6 : 3);
    }

    // ---- the dev service's folder routes ------------------------------------------------------

    // The routes take bodies exactly as the engine sends them and refuse
    // anything else; a clash is answered with another name.
    void devServiceFolderRoutes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("afterwards"); // a folder that exists then ("-x": that is gone)
        const QString tree = QStringLiteral("/api/v2/folder/tree");
        const QString del = QStringLiteral("/api/v2/folder/del_empty_folder");
        QTest::newRow("create") << tree
                                << QByteArray(R"({"group_number": "","number": "0","disk_type": "cloud","paramslist": ["N"]})")
                                << 200 << "N/";
        QTest::newRow("create nested") << tree
                                       << QByteArray(R"({"group_number": "","number": "0","disk_type": "cloud","paramslist": ["x/y/z"]})")
                                       << 200 << "x/y/z/";
        QTest::newRow("clash: another name") << tree
                                             << QByteArray(R"({"group_number": "","number": "0","disk_type": "cloud","paramslist": ["K"]})")
                                             << 200 << "K(1)/";
        QTest::newRow("group number not text") << tree
                                               << QByteArray(R"({"group_number": 0,"number": "0","disk_type": "cloud","paramslist": ["N"]})")
                                               << 400 << "-N/";
        QTest::newRow("no list") << tree << QByteArray(R"({"group_number": "","number": "0","disk_type": "cloud"})")
                                 << 400 << "-N/";
        QTest::newRow("unsafe name") << tree
                                     << QByteArray(R"({"group_number": "","number": "0","disk_type": "cloud","paramslist": [".."]})")
                                     << 400 << "K/";
        QTest::newRow("unknown parent") << tree
                                        << QByteArray(R"({"group_number": "","number": "999999","disk_type": "cloud","paramslist": ["N"]})")
                                        << 4041 << "-N/";
        QTest::newRow("delete empty") << del << QByteArray(R"({"number": "@E","group_number":@G})") << 200 << "-K/E/";
        QTest::newRow("delete refused: not empty") << del << QByteArray(R"({"number": "@K","group_number":@G})")
                                                   << 4032 << "K/E/";
        QTest::newRow("delete: group number quoted") << del << QByteArray(R"({"number": "@E","group_number":"@G"})")
                                                     << 400 << "K/E/";
        QTest::newRow("delete unknown") << del << QByteArray(R"({"number": "999999","group_number":@G})") << 4041
                                        << "K/E/";
    }
    void devServiceFolderRoutes()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, afterwards);
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("K/E/")), qPrintable(h.error()));
        body.replace("@E", numberOf(h, QStringLiteral("K/E")).toUtf8());
        body.replace("@K", numberOf(h, QStringLiteral("K")).toUtf8());
        body.replace("@G", QByteArray::number(h.group()));
        DevRequest req;
        req.method = QStringLiteral("POST");
        req.path = path;
        req.body = body;
        req.bodyLength = body.size();
        req.headers.insert("x-auth-token", h.session().accessToken().toUtf8());
        req.headers.insert("content-type", "application/json");
        const DevReply rep = h.service().http().handle(req);
        QCOMPARE(rep.statusCode(), status);
        const SyncTree tree = h.serverTree();
        if (afterwards.startsWith(QLatin1Char('-')))
            QVERIFY(!tree.contains(afterwards.mid(1)));
        else
            QVERIFY2(tree.contains(afterwards), qPrintable(SyncHarness::describeDiff({}, tree)));
        if (path.endsWith(QLatin1String("tree")) && status == 200) {
            // One entry per element: the service's number and name of the
            // last folder, and its parent.
            const QJsonArray entity = QJsonDocument::fromJson(rep.body).object().value("entity").toArray();
            QCOMPARE(entity.size(), 1);
            const QJsonObject o = entity.at(0).toObject();
            QString made = afterwards;
            made.chop(1);
            QCOMPARE(o.value("number").toString(), numberOf(h, made));
            QCOMPARE(o.value("new_name").toString(), made.section(QLatin1Char('/'), -1));
            QCOMPARE(o.value("parent_number").toString(),
                     made.contains(QLatin1Char('/')) ? numberOf(h, made.section(QLatin1Char('/'), 0, -2))
                                                    : QStringLiteral("0"));
        }
    }

    // ---- staging and the chain ------------------------------------------------------------

    // Whichever statement of the staging fails, nothing is staged and the
    // change window stays where it was; the next staging takes all of it,
    // empty files included.
    void stagingFailureLosesNothing()
    {
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("e.txt:0")), qPrintable(h.error()));
        QVERIFY(startInStep(h));
        addLocalFolders(h, { QStringLiteral("s") });
        QVERIFY(h.localRename(QStringLiteral("e.txt"), QStringLiteral("e2.txt")));
        report(h, false, FileChange_Rename, QStringLiteral("e.txt"), QStringLiteral("e2.txt"));
        const auto window = [&h] {
            const QList<QVariantList> r = h.query(QStringLiteral("SELECT c_snNow, c_snAlready FROM SyncGroupsSN"));
            return qMakePair(r.value(0).value(0).toInt(), r.value(0).value(1).toInt());
        };
        const auto stagedCount = [&h] {
            return countOf(h, QStringLiteral("SELECT (SELECT count(*) FROM TSync_folder_tempForClient_CtoS) + "
                                             "(SELECT count(*) FROM TSync_file_tempForClient_CtoS)"));
        };
        const QPair<int, int> before = window();
        QVERIFY(before.second > before.first);
        int failures = 0;
        for (int n = 0;; ++n) {
            bool ok = false;
            int inMemory = -1;
            h.onEngine([&](MySyncThread& e) {
                SqlRunner::failStatementAfter(n);
                ok = e.Parts().Staging().CopyChangesToCtoS();
                SqlRunner::failStatementAfter(-1);
                inMemory = e.Store().serials().Sn(h.userNumber(), int(h.group())).c_snNow;
            });
            if (ok) {
                QCOMPARE(inMemory, before.second);
                break;
            }
            ++failures;
            QCOMPARE(stagedCount(), 0);
            QCOMPARE(window(), before);
            QCOMPARE(inMemory, before.first);
        }
        // Both inserts and the move of c_snNow can fail.
        QVERIFY(failures >= 3);
        QCOMPARE(window(), qMakePair(before.second, before.second));
        QCOMPARE(h.query(QStringLiteral("SELECT c_name FROM TSync_folder_tempForClient_CtoS")),
                 QList<QVariantList>{ { QStringLiteral("s") } });
        QCOMPARE(h.query(QStringLiteral("SELECT c_name, s_name, file_size FROM TSync_file_tempForClient_CtoS")),
                 (QList<QVariantList>{ { QStringLiteral("e2.txt"), QStringLiteral("e.txt"), 0 } }));
        // Nothing new to stage: the next copy adds nothing.
        h.onEngine([](MySyncThread& e) { QVERIFY(e.Parts().Staging().CopyChangesToCtoS()); });
        QCOMPARE(stagedCount(), 2);
    }

    // An expired token in the middle of the chain: the request is sent once
    // more after the refresh and the chain goes on from its reply.
    void tokenExpiryMidChainResentOnce()
    {
        SyncHarness h;
        QVERIFY2(h.start(), qPrintable(h.error()));
        QVERIFY(startInStep(h));
        addLocalFolders(h, { QStringLiteral("t1"), QStringLiteral("t1/t2") });
        h.faults().forceStatus(kTree, 4011, 1);
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(h.reports(), QList<int>{ SyncRep_TokenExpired });
        QCOMPARE(createRequests(h), (QStringList{ QStringLiteral("t1@0"), QStringLiteral("t1@0"),
                                                  QStringLiteral("t2@") + numberOf(h, QStringLiteral("t1")) }));
        QVERIFY(h.serverTree().contains(QStringLiteral("t1/t2/")));
        QCOMPARE(h.serverTree().size(), 2);
        QCOMPARE(stagedFolders(h), 0);
    }

    // Nothing changed: the pass ends the cycle at once and still records
    // the operation version reached.
    void nothingToSendEndsTheCycle()
    {
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("z/")), qPrintable(h.error()));
        QVERIFY(startInStep(h));
        h.serverMkdir(QStringLiteral("z/new"));
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(h.storedServerSn(), int(h.model().lastSerial(h.group())));
        QCOMPARE(h.faults().count(kTree) + h.faults().count(kDelEmpty), 0);
        QCOMPARE(h.engine()->SyncStatus(), QStringLiteral("同步 一次同步结束，可以进行下一次循环。SyncEnd915"));
    }
};

QTEST_GUILESS_MAIN(TestSyncCtoS)
#include "test_sync_ctos.moc"
