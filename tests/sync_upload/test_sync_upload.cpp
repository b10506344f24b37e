// New files through the harness: the new-files sub-pass asks for upload
// addresses smallest first, the uploader sends the parts and the engine
// records the service's number and name; conflicts keep both versions, a
// file gone before its upload is dropped, an expired token and a failed
// upload are sent again later.

#include "SyncHarness.h"
#include "fixtures/SyncHarnessMirror.h"

#include "DevContent.h"
#include "DevModel.h"
#include "DevTransfers.h"
#include "core/ZelConfig.h"
#include "core/ZelFileUtil.h"
#include "core/ZelMetaTypes.h"
#include "transfer/UpLoadPart_Info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

const QString kUrl = QStringLiteral("file/upload_url");
const QString kPart = QStringLiteral("upload/part");
const QString kComplete = QStringLiteral("file/complete");
// A small part size, so that a few kilobytes make several parts.
constexpr qint64 kSlice = 1024;

// Starts the harness with the small part size (the dev service's is set
// for the whole program) and mirrors the service's tree into the cloud
// folder; one cycle takes the account in.
bool startInStep(SyncHarness& h, const QString& seed = QString())
{
    h.settings().set(ZelKeys::TransferSliceSize, kSlice);
    if (!h.start(seed)) {
        qWarning() << h.error();
        return false;
    }
    return SyncHarnessMirror::mirrorService(h) && h.runCycle();
}

void report(SyncHarness& h, bool folder, FileChangeType change, const QString& rel)
{
    const QString path = h.cloudDir() + QLatin1Char('/') + rel;
    h.onEngine([&](MySyncThread& e) {
        e.slot_From_myWindow_FileChange__S2_New(folder ? FileObject_Dir : FileObject_File, change, QString(), path);
    });
}

// A new local file as the watcher reports it.
void addFile(SyncHarness& h, const QString& rel, const QByteArray& bytes)
{
    QVERIFY(h.localWrite(rel, bytes));
    report(h, false, FileChange_Add, rel);
}

QByteArray patterned(int size, char seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char(seed + i % 23);
    return b;
}

QString digestOf(const QByteArray& bytes)
{
    return DevContent::fromBytes(bytes).digest();
}

int countOf(SyncHarness& h, const QString& sql, const QVariantList& binds = QVariantList())
{
    const QList<QVariantList> rows = h.query(sql, binds);
    return rows.isEmpty() ? -1 : rows.first().value(0).toInt();
}

int stagedFiles(SyncHarness& h)
{
    return countOf(h, QStringLiteral("SELECT count(*) FROM TSync_file_tempForClient_CtoS"));
}

// The file names of the upload-address requests, in order.
QStringList addressRequests(SyncHarness& h)
{
    QStringList out;
    for (const DevRequest& r : h.faults().requests(kUrl))
        out << r.queryValue(QStringLiteral("file_name"));
    return out;
}

// The record of the file of that local name: file_id, s_name, s_pid, s_status, c_edit, s_md5.
QVariantList recordOf(SyncHarness& h, const QString& name)
{
    const QList<QVariantList> rows = h.query(QStringLiteral("SELECT file_id, s_name, s_pid, s_status, c_edit, s_md5 "
                                                         "FROM TSyncFiles WHERE c_name = ?"),
                                             { name });
    return rows.size() == 1 ? rows.first() : QVariantList();
}

// The files of a tree (the conflict folder also holds the temporary folder).
QStringList filesOf(const SyncTree& tree)
{
    QStringList out;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (!it->folder)
            out << it.key();
    }
    return out;
}

QString numberOf(SyncHarness& h, const QString& path)
{
    return QString::number(h.model().numberOf(h.group(), path));
}

// The changed-files sub-pass asks for the address of the new content of a
// known file with the version the edit started from (1); true once the
// answer was handled.
bool askEditAddress(SyncHarness& h, const QString& number, const QString& name)
{
    const QString path = h.cloudDir() + QLatin1Char('/') + name;
    const int before = h.faults().count(kUrl);
    h.onEngine([&](MySyncThread& e) {
        Sync_UpFileInfo info;
        info.m_bNewFile = false;
        info.m_nLocalVersion = 1;
        info.m_nServerVersion = 1;
        info.m_strParentId = QStringLiteral("0");
        info.m_strFileId = number;
        info.m_nGroupNum = int(h.group());
        info.m_strUserNum = h.userNumber();
        info.m_strLocalName = name;
        info.m_nFileSize = QFileInfo(path).size();
        info.m_strSyncRoot = h.cloudDir();
        info.m_nModifyTime = int(QFileInfo(path).lastModified().toSecsSinceEpoch());
        info.m_nSn = 1;
        e.Parts().Uploads().HttpGetUploadUrl(info, e.Parts().ChangedFiles().Replies());
    });
    return SyncHarness::waitFor([&] { return h.faults().count(kUrl) == before + 1; })
           && SyncHarness::waitFor([&] {
                  int pending = -1;
                  h.onEngine([&](MySyncThread& e) { pending = e.PendingRequestCount(); });
                  return pending == 0;
              });
}

} // namespace

class TestSyncUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The dev service reads the part size from the configuration, the
        // engine's uploader from its settings: both get the small one.
        ZelConfig::setOverride(QStringLiteral("transfer_slice_size"), QString::number(kSlice));
        registerZelMetaTypes();
    }
    void cleanupTestCase() { ZelConfig::setOverride(QStringLiteral("transfer_slice_size"), QString()); }

    // Three new files go up smallest first, each address asked only after
    // the previous file's completion; the largest goes in several parts.
    // Each record takes the service's number, name and digest, nothing
    // stays staged, and later cycles send nothing again.
    void newFilesSmallestFirstOneAtATime()
    {
        SyncHarness h;
        h.settings().set(ZelKeys::TransferSliceSize, kSlice);
        QVERIFY(startInStep(h, QStringLiteral("K/")));
        const QByteArray big = patterned(int(4 * kSlice + 100), 'a');
        const QByteArray mid = patterned(int(kSlice + 1), 'b');
        const QByteArray small = "tiny";
        addFile(h, QStringLiteral("K/big.bin"), big);
        addFile(h, QStringLiteral("mid.txt"), mid);
        addFile(h, QStringLiteral("K/small.txt"), small);
        // The rows of the recent-operations list, as the main window gets them.
        QList<listItemMes> listRows;
        QObject receiver;
        connect(h.engine(), &MySyncThread::sig_FileChange_Tomywindow, &receiver,
                [&listRows](const listItemMes& row) { listRows << row; });
        h.faults().resetCounts();
        bool reached = false;
        QVERIFY(h.runCycle(15000, &reached));
        QVERIFY(reached);

        QCOMPARE(addressRequests(h),
                 (QStringList{ QStringLiteral("small.txt"), QStringLiteral("mid.txt"), QStringLiteral("big.bin") }));
        // One at a time: every address request after the previous completion.
        QStringList order;
        for (const DevRequest& r : h.faults().requests()) {
            if (r.kind == kUrl || r.kind == kComplete)
                order << r.kind;
        }
        QCOMPARE(order, (QStringList{ kUrl, kComplete, kUrl, kComplete, kUrl, kComplete }));
        QCOMPARE(h.faults().count(kPart), 1 + 2 + 5);
        const DevRequest bigAddress = h.faults().requests(kUrl).at(2);
        QCOMPARE(bigAddress.queryValue(QStringLiteral("byte")), QString::number(big.size()));
        QCOMPARE(bigAddress.queryValue(QStringLiteral("file_number")), QStringLiteral("0"));
        QCOMPARE(bigAddress.queryValue(QStringLiteral("storage")), QStringLiteral("plim"));
        QCOMPARE(bigAddress.queryValue(QStringLiteral("disk_type")), QStringLiteral("cloud"));

        const SyncTree server = h.serverTree();
        QCOMPARE(server.value(QStringLiteral("K/big.bin")).digest, digestOf(big));
        QCOMPARE(server.value(QStringLiteral("mid.txt")).digest, digestOf(mid));
        QCOMPARE(server.value(QStringLiteral("K/small.txt")).digest, digestOf(small));
        QCOMPARE(recordOf(h, QStringLiteral("big.bin")),
                 (QVariantList{ numberOf(h, QStringLiteral("K/big.bin")), QStringLiteral("big.bin"),
                                numberOf(h, QStringLiteral("K")), 1, 2, digestOf(big) }));
        QCOMPARE(countOf(h, QStringLiteral("SELECT count(*) FROM TSyncFiles WHERE file_id LIKE 'client_temp%'")), 0);
        QCOMPARE(stagedFiles(h), 0);
        QCOMPARE(countOf(h, QStringLiteral("SELECT count(*) FROM TSyncUpFileFailRecord")), 0);
        QVERIFY(SyncHarness::waitFor([&] { return listRows.size() == 3; }, 5000));
        QCOMPARE(listRows.at(0).m_strFileName, QStringLiteral("small.txt"));
        QCOMPARE(listRows.at(0).m_strDirPath, h.cloudDir() + QStringLiteral("/K"));
        QCOMPARE(listRows.at(0).m_strFileId, numberOf(h, QStringLiteral("K/small.txt")));
        for (const listItemMes& row : qAsConst(listRows))
            QCOMPARE(row.m_nChangeType, int(List_UploadNew));

        QString why;
        QVERIFY2(h.runUntilStable(4, &why), qPrintable(why));
        QCOMPARE(h.faults().count(kUrl), 3);
        QVERIFY2(h.treesMatch(&why), qPrintable(why));
    }

    // An empty file asks for no address (the uploader sends no empty file)
    // and is not tried again every cycle; once it has content it goes up.
    void emptyFileGoesUpWithItsContent()
    {
        SyncHarness h;
        QVERIFY(startInStep(h));
        addFile(h, QStringLiteral("empty.txt"), QByteArray());
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(h.faults().count(kUrl), 0);
        QCOMPARE(stagedFiles(h), 0);
        QCOMPARE(countOf(h, QStringLiteral("SELECT count(*) FROM TSyncUpFileFailRecord")), 0);
        QVERIFY(h.localTree().contains(QStringLiteral("empty.txt")));

        QVERIFY(h.localWrite(QStringLiteral("empty.txt"), "now with content"));
        report(h, false, FileChange_Edit, QStringLiteral("empty.txt"));
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(h.faults().count(kUrl), 1);
        QCOMPARE(h.serverTree().value(QStringLiteral("empty.txt")).digest, digestOf("now with content"));
        QCOMPARE(recordOf(h, QStringLiteral("empty.txt")).value(4).toInt(), 2);
    }

    // A new file whose folder's path cannot be had (the map row missing
    // for a while, as when its read fails) is not taken for gone: no
    // address is asked, the staging stays, and the file goes up once the
    // path is back.
    void newFileWaitsForItsFolderPath()
    {
        SyncHarness h;
        QVERIFY(startInStep(h, QStringLiteral("B/")));
        const QString folder = numberOf(h, QStringLiteral("B"));
        const QList<QVariantList> mapRow = h.query(
            QStringLiteral("SELECT id, user_number, group_number, folder_id, path FROM TSync_Folder_IdPath_Map "
                           "WHERE folder_id = ?"),
            { folder });
        QCOMPARE(mapRow.size(), 1);
        addFile(h, QStringLiteral("B/x.txt"), "waits for its folder");
        h.query(QStringLiteral("DELETE FROM TSync_Folder_IdPath_Map WHERE folder_id = ?"), { folder });
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(h.faults().count(kUrl), 0);
        QCOMPARE(stagedFiles(h), 1);

        h.query(QStringLiteral("INSERT INTO TSync_Folder_IdPath_Map (id, user_number, group_number, folder_id, path) "
                               "VALUES (?, ?, ?, ?, ?)"),
                mapRow.first());
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(h.faults().count(kUrl), 1);
        QCOMPARE(h.serverTree().value(QStringLiteral("B/x.txt")).digest, digestOf("waits for its folder"));
        QCOMPARE(stagedFiles(h), 0);
    }

    // A new file in a new folder goes up in the same cycle, into the folder
    // the service just made; when that folder could not be made, its files
    // are passed over (the others still go up smallest first), stay staged
    // and go up with their folder next cycle.
    void newFileInNewFolder_data()
    {
        QTest::addColumn<bool>("folderFailsFirst");
        QTest::newRow("folder made in the same cycle") << false;
        QTest::newRow("folder creation fails once") << true;
    }
    void newFileInNewFolder()
    {
        QFETCH(bool, folderFailsFirst);
        SyncHarness h;
        QVERIFY(startInStep(h));
        QVERIFY(h.localMkdir(QStringLiteral("n")));
        report(h, true, FileChange_Add, QStringLiteral("n"));
        addFile(h, QStringLiteral("n/f.txt"), "inside");
        // Files of other sizes around it, inside and outside the folder.
        addFile(h, QStringLiteral("s.txt"), "s");
        addFile(h, QStringLiteral("n/g.txt"), "four");
        addFile(h, QStringLiteral("m.txt"), "larger than all");
        if (folderFailsFirst)
            h.faults().forceStatus(QStringLiteral("folder/tree"), 500, 1);
        h.faults().resetCounts();
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        if (folderFailsFirst) {
            // The files outside go up in size order, passing over those waiting.
            QCOMPARE(addressRequests(h), QStringList({ "s.txt", "m.txt" }));
            QCOMPARE(stagedFiles(h), 2);
            h.faults().resetCounts();
            QVERIFY(h.runCycle(10000, &reached));
            QVERIFY(reached);
            QCOMPARE(addressRequests(h), QStringList({ "g.txt", "f.txt" }));
        } else {
            QCOMPARE(addressRequests(h), QStringList({ "s.txt", "g.txt", "f.txt", "m.txt" }));
        }
        for (const DevRequest& r : h.faults().requests(kUrl)) {
            if (r.queryValue(QStringLiteral("file_name")) == QLatin1String("f.txt"))
                QCOMPARE(r.path.section(QLatin1Char('/'), -1), numberOf(h, QStringLiteral("n")));
        }
        QCOMPARE(h.serverTree().value(QStringLiteral("n/f.txt")).digest, digestOf("inside"));
        QCOMPARE(h.serverTree().value(QStringLiteral("n/g.txt")).digest, digestOf("four"));
        QCOMPARE(h.serverTree().value(QStringLiteral("m.txt")).digest, digestOf("larger than all"));
        QCOMPARE(recordOf(h, QStringLiteral("f.txt")).value(2).toString(), numberOf(h, QStringLiteral("n")));
        QCOMPARE(stagedFiles(h), 0);
    }

    // The service stores report.txt as report(1).txt: the local file keeps
    // its name, whether or not report(1).txt is taken here, and the next
    // cycle renames the service's file back to it.
    void serviceStoresAnotherName_data()
    {
        QTest::addColumn<bool>("takenHere");
        QTest::newRow("free here") << false;
        QTest::newRow("taken here") << true;
    }
    void serviceStoresAnotherName()
    {
        QFETCH(bool, takenHere);
        SyncHarness h;
        QVERIFY(startInStep(h));
        if (takenHere)
            QVERIFY(h.localWrite(QStringLiteral("report(1).txt"), "a local file of that name"));
        addFile(h, QStringLiteral("report.txt"), "the report");
        DevModel* model = &h.model();
        const QString user = h.userNumber();
        // The service completes the upload under a numbered name.
        h.faults().setHook([model, user](const DevRequest& req, DevReply& rep) {
            if (req.kind != kComplete)
                return false;
            const QString token = req.jsonBody(nullptr).value(QStringLiteral("upload_token")).toString();
            DevTransfers& transfers = DevTransfers::of(*model);
            const std::optional<DevUpload> up = transfers.upload(token);
            QString why;
            const std::optional<DevContent> content = transfers.joined(token, &why);
            if (!up || !content)
                return false;
            const QString folder = model->pathOf(up->group, up->parent);
            const QString path = (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) + QStringLiteral("report(1).txt");
            const qint64 number = model->writeFile(up->group, path, *content, QStringLiteral("cloud"), user);
            transfers.markCompleted(token);
            const DevNode n = *model->node(up->group, number);
            rep.ok(QJsonObject{ { QStringLiteral("number"), QString::number(number) },
                                { QStringLiteral("file_name"), QStringLiteral("report(1)") },
                                { QStringLiteral("file_ext"), QStringLiteral("txt") },
                                { QStringLiteral("hash"), n.content.digest() },
                                { QStringLiteral("version"), n.version } });
            return true;
        });
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        h.faults().setHook(nullptr);

        // Nothing is renamed here on that answer: the file keeps the user's
        // name, the service's is recorded, and a change number above the
        // staged ones asks for the user's name again next cycle.
        const QString number = numberOf(h, QStringLiteral("report(1).txt"));
        SyncTree local = h.localTree();
        QCOMPARE(local.value(QStringLiteral("report.txt")).digest, digestOf("the report"));
        const QList<QVariantList> rows = h.query(
            QStringLiteral("SELECT c_name, s_name, c_sn FROM TSyncFiles WHERE file_id = ?"), { number });
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value(0).toString(), QStringLiteral("report.txt"));
        QCOMPARE(rows.first().value(1).toString(), QStringLiteral("report(1).txt"));
        QVERIFY(rows.first().value(2).toInt() > h.query(QStringLiteral("SELECT c_snNow FROM SyncGroupsSN"))
                                                    .value(0).value(0).toInt());

        // The name is free on the service by then: the file has it there too.
        QString why;
        QVERIFY2(h.runUntilStable(4, &why), qPrintable(why));
        local = h.localTree();
        QCOMPARE(h.serverTree().value(QStringLiteral("report.txt")).digest, digestOf("the report"));
        QVERIFY(!h.serverTree().contains(QStringLiteral("report(1).txt")));
        QCOMPARE(local.value(QStringLiteral("report.txt")).digest, digestOf("the report"));
        // The unrelated local file keeps its name and content.
        if (takenHere)
            QCOMPARE(local.value(QStringLiteral("report(1).txt")).digest, digestOf("a local file of that name"));
        else
            QVERIFY2(h.treesMatch(&why), qPrintable(why));
    }

    // 5010 on a new file (the service got a file of that name meanwhile):
    // the user's only copy stays in the cloud folder under a free numbered
    // name, the service's file comes down under its own name and the next
    // cycle uploads the user's file; nothing goes to the conflict folder.
    void conflictOnNewFileKeepsTheUsersFile()
    {
        SyncHarness h;
        QVERIFY(startInStep(h));
        addFile(h, QStringLiteral("a.txt"), "mine");
        SyncHarness* harness = &h;
        auto raced = std::make_shared<std::atomic<bool>>(false);
        h.faults().setHook([harness, raced](const DevRequest& req, DevReply&) {
            if (req.kind == kUrl && !raced->exchange(true))
                harness->serverWrite(QStringLiteral("a.txt"), "theirs");
            return false;
        });
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        h.faults().setHook(nullptr);
        QCOMPARE(h.faults().count(kPart), 0);
        QCOMPARE(filesOf(h.conflictTree()), QStringList());
        QCOMPARE(h.localTree().value(QStringLiteral("a(1).txt")).digest, digestOf("mine"));

        // The service's file comes down, the user's goes up.
        QVERIFY(SyncHarness::waitFor(
            [&] {
                h.runCycle();
                return h.localTree().value(QStringLiteral("a.txt")).digest == digestOf("theirs")
                       && h.serverTree().contains(QStringLiteral("a(1).txt"));
            },
            15000));
        QString why;
        QVERIFY2(h.treesMatch(&why), qPrintable(why));
        const SyncTree local = h.localTree();
        QCOMPARE(local.value(QStringLiteral("a.txt")).digest, digestOf("theirs"));
        QCOMPARE(local.value(QStringLiteral("a(1).txt")).digest, digestOf("mine"));
        QCOMPARE(stagedFiles(h), 0);
    }

    // 5010 on new content of a known file (the service holds a newer
    // version): the local copy goes to the conflict folder under a free
    // name and the service's version comes down; both are kept. When the
    // conflict folder cannot be made, the file stays and is not marked as
    // moved by the engine.
    void conflictOnEditKeepsBothVersions_data()
    {
        QTest::addColumn<bool>("conflictFolderBlocked");
        QTest::newRow("moved aside") << false;
        QTest::newRow("conflict folder cannot be made") << true;
    }
    void conflictOnEditKeepsBothVersions()
    {
        QFETCH(bool, conflictFolderBlocked);
        SyncHarness h;
        QVERIFY(startInStep(h, QStringLiteral("d.txt:4")));
        if (conflictFolderBlocked) {
            // A file where the conflict folder belongs.
            QVERIFY(QDir(h.conflictDir()).removeRecursively());
            QFile blocker(h.conflictDir());
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else {
            // A copy of the same name there already: the new one is numbered.
            QVERIFY(QDir().mkpath(h.conflictDir()));
            QFile earlier(h.conflictDir() + QStringLiteral("/d.txt"));
            QVERIFY(earlier.open(QIODevice::WriteOnly));
        }
        QVERIFY(h.localWrite(QStringLiteral("d.txt"), "my edit"));
        report(h, false, FileChange_Edit, QStringLiteral("d.txt"));
        h.serverWrite(QStringLiteral("d.txt"), "their edit");

        const QString number = numberOf(h, QStringLiteral("d.txt"));
        QVERIFY(askEditAddress(h, number, QStringLiteral("d.txt")));
        QCOMPARE(h.faults().count(kPart), 0);
        const int editDown = countOf(h, QStringLiteral("SELECT c_edit_down FROM TSyncFiles WHERE file_id = ?"),
                                     { number });
        if (conflictFolderBlocked) {
            QCOMPARE(editDown, 10);
            QCOMPARE(h.localTree().value(QStringLiteral("d.txt")).digest, digestOf("my edit"));
            return;
        }
        QCOMPARE(editDown, 11);
        QCOMPARE(h.conflictTree().value(QStringLiteral("d(1).txt")).digest, digestOf("my edit"));
        QVERIFY(!h.localTree().contains(QStringLiteral("d.txt")));

        // The service's version comes down with a listing.
        QVERIFY(SyncHarness::waitFor(
            [&] {
                h.runCycle();
                return h.localTree().value(QStringLiteral("d.txt")).digest == digestOf("their edit");
            },
            15000));
        QCOMPARE(h.conflictTree().value(QStringLiteral("d(1).txt")).digest, digestOf("my edit"));
        QString why;
        QVERIFY2(h.treesMatch(&why), qPrintable(why));
    }

    // 5010 on new content of a known file whose local copy already holds
    // what the service knows: the same edit made on both sides (the
    // refusal names the service's current content), or an edit undone (the
    // content of the last sync). No conflict copy is made; the record takes
    // the matching version with nothing left to send, and a newer version
    // of the service then comes down as for an unchanged file.
    void refusedEditWithTheServiceContent_data()
    {
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<QByteArray>("service");
        QTest::addColumn<int>("recordedVersion");
        QTest::newRow("same edit on both sides") << QByteArray("same edit") << QByteArray("same edit") << 2;
        QTest::newRow("edit undone") << QByteArray() << QByteArray("their edit") << 1;
    }
    void refusedEditWithTheServiceContent()
    {
        QFETCH(QByteArray, local);
        QFETCH(QByteArray, service);
        QFETCH(int, recordedVersion);
        SyncHarness h;
        QVERIFY(startInStep(h, QStringLiteral("d.txt:4")));
        const QString path = h.cloudDir() + QStringLiteral("/d.txt");
        if (local.isEmpty()) {
            // Written again as it was: an edit that changed nothing.
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            local = f.readAll();
        }
        QVERIFY(h.localWrite(QStringLiteral("d.txt"), local));
        report(h, false, FileChange_Edit, QStringLiteral("d.txt"));
        h.serverWrite(QStringLiteral("d.txt"), service);

        const QString number = numberOf(h, QStringLiteral("d.txt"));
        QVERIFY(askEditAddress(h, number, QStringLiteral("d.txt")));
        QCOMPARE(h.faults().count(kPart), 0);
        QCOMPARE(filesOf(h.conflictTree()), QStringList());
        QCOMPARE(h.localTree().value(QStringLiteral("d.txt")).digest, digestOf(local));
        const QList<QVariantList> rows = h.query(
            QStringLiteral("SELECT c_version, s_version, c_md5, s_md5, c_edit, c_edit_down FROM TSyncFiles "
                           "WHERE file_id = ?"),
            { number });
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first(), (QVariantList{ recordedVersion, recordedVersion, digestOf(local), digestOf(local), 2,
                                              10 }));

        // Quiet: the service's content on both sides, one version of it on
        // the service, nothing kept aside.
        QString why;
        QVERIFY(SyncHarness::waitFor(
            [&] {
                h.runCycle();
                return h.localTree().value(QStringLiteral("d.txt")).digest == digestOf(service);
            },
            15000));
        QVERIFY2(h.runUntilStable(6, &why), qPrintable(why));
        QVERIFY2(h.treesMatch(&why), qPrintable(why));
        QCOMPARE(h.model().node(h.group(), number.toLongLong())->version, 2);
        QCOMPARE(filesOf(h.conflictTree()), QStringList());
        QCOMPARE(stagedFiles(h), 0);
    }

    // The same edit made on both sides, met first by the listing: the file
    // pass finds the local copy holding the service's content and records
    // it in step inside its own transaction, so no conflict copy is made
    // and no upload is asked for to be refused.
    void sameEditMetByTheListing()
    {
        SyncHarness h;
        QVERIFY(startInStep(h, QStringLiteral("d.txt:4")));
        QVERIFY(h.localWrite(QStringLiteral("d.txt"), "same edit"));
        report(h, false, FileChange_Edit, QStringLiteral("d.txt"));
        h.serverWrite(QStringLiteral("d.txt"), "same edit");
        const QString number = numberOf(h, QStringLiteral("d.txt"));

        QString why;
        QVERIFY2(h.runUntilStable(6, &why), qPrintable(why));
        QVERIFY2(h.treesMatch(&why), qPrintable(why));
        QCOMPARE(h.faults().count(kUrl), 0);
        QCOMPARE(filesOf(h.conflictTree()), QStringList());
        const QList<QVariantList> rows = h.query(
            QStringLiteral("SELECT c_version, s_version, c_md5, c_edit FROM TSyncFiles WHERE file_id = ?"), { number });
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first(), (QVariantList{ 2, 2, digestOf("same edit"), 2 }));
        QCOMPARE(stagedFiles(h), 0);
    }

    // Failed address requests go on with the next file. A new file deleted
    // before its upload is then dropped from the staging, whether its
    // deletion was already reported or the file is only gone from the
    // disk; no address is asked for, now or later.
    void fileDeletedBeforeItsUpload_data()
    {
        QTest::addColumn<bool>("reported");
        QTest::newRow("deletion reported") << true;
        QTest::newRow("gone from the disk only") << false;
    }
    void fileDeletedBeforeItsUpload()
    {
        QFETCH(bool, reported);
        SyncHarness h;
        QVERIFY(startInStep(h));
        addFile(h, QStringLiteral("gone.txt"), "short-lived");
        addFile(h, QStringLiteral("kept.txt"), "stays a little longer");
        // Staged by a cycle whose upload did not happen (the service
        // refused the address), then deleted here.
        h.faults().forceStatus(kUrl, 500, 2);
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        // A failed address request goes on with the next file; the cycle ends.
        QVERIFY(reached);
        QCOMPARE(h.faults().count(kUrl), 2);
        QCOMPARE(stagedFiles(h), 2);
        QVERIFY(h.localRemove(QStringLiteral("gone.txt")));
        if (reported)
            report(h, false, FileChange_Delete, QStringLiteral("gone.txt"));
        h.faults().resetCounts();
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(addressRequests(h), QStringList{ QStringLiteral("kept.txt") });
        QCOMPARE(stagedFiles(h), 0);
        QVERIFY(!h.serverTree().contains(QStringLiteral("gone.txt")));
        QVERIFY(h.runCycle(10000, &reached));
        QCOMPARE(h.faults().count(kUrl), 1);
    }

    // An expired token on the address request: one report, one refresh,
    // the request goes again with the new token and the file goes up in
    // the same cycle.
    void tokenExpiredOnAddressRequest()
    {
        SyncHarness h;
        QVERIFY(startInStep(h));
        addFile(h, QStringLiteral("t.txt"), "token");
        const QByteArray oldToken = h.session().accessToken().toUtf8();
        h.faults().forceStatus(kUrl, 4011, 1);
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(h.reports(), QList<int>{ SyncRep_TokenExpired });
        QCOMPARE(h.tokenRefreshes(), 1);
        QCOMPARE(h.faults().count(kUrl), 2);
        QVERIFY(h.faults().lastRequest(kUrl).header("X-auth-token") != oldToken);
        QCOMPARE(h.serverTree().value(QStringLiteral("t.txt")).digest, digestOf("token"));
        QCOMPARE(stagedFiles(h), 0);
    }

    // The uploader reporting an expired token twice before the refresh
    // makes one report; after the refresh the next expiry reports again.
    void uploaderTokenExpiryReportedOncePerRefresh()
    {
        SyncHarness h;
        h.setAutoRefreshToken(false);
        QVERIFY(startInStep(h));
        h.onEngine([](MySyncThread& e) {
            e.Slot__MyHttpUpload_Files__token_OutOfData();
            e.Slot__MyHttpUpload_Files__token_OutOfData();
        });
        QVERIFY(SyncHarness::waitFor([&] { return !h.reports().isEmpty(); }, 2000));
        QTest::qWait(50);
        QCOMPARE(h.reports(), QList<int>{ SyncRep_TokenExpired });
        h.command(SyncCmd_TokenRefreshed);
        h.onEngine([](MySyncThread& e) { e.Slot__MyHttpUpload_Files__token_OutOfData(); });
        QVERIFY(SyncHarness::waitFor([&] { return h.reports().size() == 2; }, 2000));
    }

    // The uploader gives up (every part refused): the failure is recorded,
    // never applied as a success (the record keeps its temporary id), and
    // the next cycle uploads the file.
    void uploaderFailureRecordedAndRetried()
    {
        SyncHarness h;
        h.settings().set(ZelKeys::UploadRetryDelayMs, 10);
        QVERIFY(startInStep(h, QStringLiteral("K/")));
        addFile(h, QStringLiteral("K/f.txt"), "fails first");
        h.faults().forceStatus(kPart, 500, -1);
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        h.faults().clear();
        QVERIFY(h.faults().count(kPart) > 1);
        QCOMPARE(h.faults().count(kComplete), 0);
        const QList<QVariantList> fail =
            h.query(QStringLiteral("SELECT FileType, FilePath, UpTime FROM TSyncUpFileFailRecord"));
        QCOMPARE(fail.size(), 1);
        QCOMPARE(fail.first().value(0).toInt(), 12);
        QCOMPARE(fail.first().value(1).toString(), h.cloudDir() + QStringLiteral("/K"));
        QVERIFY(QDateTime::fromString(fail.first().value(2).toString().left(23), QStringLiteral("yyyy.MM.dd hh:mm:ss.zzz"))
                    .isValid());
        const QVariantList rec = recordOf(h, QStringLiteral("f.txt"));
        QVERIFY(rec.value(0).toString().startsWith(QStringLiteral("client_temp_FileId_")));
        QCOMPARE(rec.value(3).toInt(), -1);

        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(h.serverTree().value(QStringLiteral("K/f.txt")).digest, digestOf("fails first"));
        QCOMPARE(recordOf(h, QStringLiteral("f.txt")).value(0).toString(), numberOf(h, QStringLiteral("K/f.txt")));
        QCOMPARE(stagedFiles(h), 0);
    }

    // Part addresses of an upload-address reply.
    void partUrls_data()
    {
        QTest::addColumn<QJsonArray>("params");
        QTest::addColumn<QList<int>>("parts");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<qint64>("count");
        const auto url = [](const QString& u) {
            return QJsonArray{ QJsonObject{ { QStringLiteral("key"), QStringLiteral("url") },
                                            { QStringLiteral("value"), u } },
                               QJsonObject{ { QStringLiteral("key"), QStringLiteral("method") },
                                            { QStringLiteral("value"), QStringLiteral("PUT") } } };
        };
        const QString a = QStringLiteral("http://127.0.0.1:1/up/x?partNumber=1&sig=a");
        const QString b = QStringLiteral("http://127.0.0.1:1/up/x?partNumber=2&sig=b");
        const QString c = QStringLiteral("http://127.0.0.1:1/up/x?sig=c&partNumber=3");
        const QString plain = QStringLiteral("http://127.0.0.1:1/up/single?sig=s");
        QTest::newRow("no partNumber: one part numbered 1") << QJsonArray{ url(plain) } << QList<int>{ 1 }
                                                            << QStringList{ plain } << qint64(1);
        QTest::newRow("three parts, the last number at the end")
            << QJsonArray{ url(a), url(b), url(c) } << QList<int>{ 1, 2, 3 } << QStringList{ a, b, c } << qint64(3);
        QTest::newRow("parts out of order") << QJsonArray{ url(c), url(a) } << QList<int>{ 1, 3 }
                                            << QStringList{ a, c } << qint64(3);
        const QString a2 = QStringLiteral("http://127.0.0.1:1/up/y?partNumber=1");
        QTest::newRow("a later part of the same number wins") << QJsonArray{ url(a), url(a2) } << QList<int>{ 1 }
                                                              << QStringList{ a2 } << qint64(1);
        QTest::newRow("no url at all") << QJsonArray{ QJsonArray{ QJsonObject{ { QStringLiteral("key"), QStringLiteral("method") } } } }
                                       << QList<int>() << QStringList() << qint64(1);
        QTest::newRow("several urls in one element")
            << QJsonArray{ QJsonArray{ url(a).at(0), url(b).at(0) } } << QList<int>{ 1, 2 } << QStringList{ a, b }
            << qint64(2);
    }
    void partUrls()
    {
        QFETCH(QJsonArray, params);
        QFETCH(QList<int>, parts);
        QFETCH(QStringList, urls);
        QFETCH(qint64, count);
        qint64 partCount = 0;
        const QMap<int, UpLoadPart_Info> map = CtoSUploads::ParseUploadParts(params, partCount);
        QCOMPARE(map.keys(), parts);
        QStringList got;
        for (const UpLoadPart_Info& p : map) {
            got << p.m_strURL;
            QVERIFY(!p.m_bDone);
            QCOMPARE(p.m_nPartSize, qint64(0));
        }
        QCOMPARE(got, urls);
        QCOMPARE(partCount, count);
    }
};

QTEST_GUILESS_MAIN(TestSyncUpload)
#include "test_sync_upload.moc"
