// The group engine's downloads against the dev service, through the harness:
// another member's new and changed files reach the group folder and their
// records; an address reply or a download that fails leaves the file staged
// for the next cycle; a local copy identical to the service's is recorded
// like a download; the queued downloads go one request at a time and skip
// a file the service does not have; the replaced file's c_edit_down mark
// lands in the group database, never in the main one.

#include "SyncHarness.h"

#include "DevModel.h"
#include "core/SyncFile_Info.h"
#include "core/SyncFolder_Info.h"
#include "store/SyncStoreRules.h"
#include "sync/common/SyncRequestChannel.h"
#include "sync/group/GroupDownloads.h"
#include "sync/group/GroupSyncStore.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

namespace {

const qint64 kGroup = 7301;

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// One int of the group database, read on the engine's connection.
int groupInt(SyncGroupSpace& g, const QString& sql, const QVariantList& binds, int missing = -1)
{
    int value = missing;
    g.onEngine([&](MySync_GroupThread& e) {
        int v = 0;
        int rows = 0;
        if (e.Store().Runner().QuerySqlInt(sql, v, rows, binds) && rows > 0)
            value = v;
    });
    return value;
}

class Fixture
{
public:
    SyncHarness h;

    bool start()
    {
        h.setOwnDatabase(true);
        h.settings().set(ZelKeys::DownloadEndDelayMs, 1);
        h.settings().set(ZelKeys::DownloadMoveDelayMs, 1);
        h.settings().set(ZelKeys::GroupDownloadsDoneMs, 20);
        h.addGroupSpace(kGroup, QStringLiteral("设计"), QStringLiteral("A/a1:4, A/a2:6"));
        if (!h.start(QStringLiteral("P/p:3")))
            return false;
        // The set-up (any word to the group's key), then the request channel
        // the downloads send through.
        g().word(QStringLiteral("SyncThread_CanCycle_True"));
        if (!g().waitForEngine([](MySync_GroupThread& e) { return e.IsSetUp(); }))
            return false;
        // The engine's own channel, once it has one; until then one made here.
        g().onEngine([](MySync_GroupThread& e) {
            if (e.Downloads())
                return;
            auto* network = new QNetworkAccessManager(&e);
            auto* channel = new SyncRequestChannel(
                e.Context(), [] {
                    static QAtomicInt next(700000);
                    return int(next.fetchAndAddOrdered(1)) + 1;
                },
                network, &e);
            QObject::connect(network, &QNetworkAccessManager::finished, channel, [channel](QNetworkReply* reply) {
                if (channel->IsChannelReply(reply))
                    channel->ListenBackHttp(reply);
                else
                    reply->deleteLater();
            });
            e.AttachDownloads(*channel);
        });
        bool attached = false;
        g().onEngine([&](MySync_GroupThread& e) { attached = e.Downloads() != nullptr; });
        return attached && knowFolder(QStringLiteral("A"));
    }

    SyncGroupSpace& g() { return h.groupSpace(0); }
    DevModel& model() { return h.model(); }
    QString local(const QString& path) { return g().folder() + QLatin1Char('/') + path; }
    QString number(const QString& path) { return QString::number(model().numberOf(kGroup, path)); }

    // The folder as a finished folder pass leaves it: recorded, mapped, on disk.
    bool knowFolder(const QString& path)
    {
        const std::optional<DevNode> n = model().nodeByPath(kGroup, path);
        if (!n || !QDir().mkpath(local(path)))
            return false;
        bool ok = false;
        const QString user = h.userNumber();
        g().onEngine([&](MySync_GroupThread& e) {
            SyncFolder_Info f;
            f.folder_id = QString::number(n->number);
            f.c_name = f.s_name = n->name;
            f.c_pid = f.s_pid = QString::number(n->parent);
            f.c_status = f.s_status = 1;
            f.c_sn = -1;
            f.s_level = Path_Level(QLatin1Char('/') + path);
            ok = e.Store().folders().Replace_TSyncFolders(f, user, int(kGroup))
                 && e.Store().folderMap().Replace_TSync_Folder_IdPath_Map(f.folder_id, QStringLiteral(":/") + path,
                                                                          user, int(kGroup))
                 && e.Store().states().Replace_TPersonalSyncFolderState(f.folder_id, 1, 1, user, int(kGroup))
                 && e.Store().states().Replace_TPersonalSyncFolderState(f.folder_id, 2, 1, user, int(kGroup));
        });
        return ok;
    }

    // The file as synced at its current service version, its local copy
    // holding `bytes` (the service's content when empty).
    bool knowFile(const QString& path, int c_edit, const QByteArray& bytes = QByteArray())
    {
        const std::optional<DevNode> n = model().nodeByPath(kGroup, path);
        if (!n)
            return false;
        const QByteArray content = bytes.isEmpty() ? n->content.bytes() : bytes;
        if (!writeFile(local(path), content))
            return false;
        bool ok = false;
        const QString user = h.userNumber();
        g().onEngine([&](MySync_GroupThread& e) {
            SyncFile_Info r;
            r.file_id = QString::number(n->number);
            r.c_name = r.s_name = n->name;
            r.c_pid = r.s_pid = QString::number(n->parent);
            r.c_status = r.s_status = 1;
            r.c_version = r.s_version = n->version;
            r.s_file_size = content.size();
            r.c_level = Path_Level(QLatin1Char('/') + path);
            r.c_sn = -1;
            r.c_edit_down = 10;
            r.c_last_modify_time = int(QFileInfo(local(path)).lastModified().toSecsSinceEpoch());
            ok = e.Store().files().Replace_TSyncFiles(r, user, int(kGroup))
                 && (c_edit == 2
                     || e.Store().files().Update_TSyncFiles_LocalEdit(c_edit, content.size(), -1, -1, r.file_id,
                                                                      user, int(kGroup)));
        });
        return ok;
    }

    // The download-queue record of a service file, filed under the folder
    // path given.
    CloudFileInfo queuedRecord(const DevNode& n, const QString& parentPath)
    {
        CloudFileInfo c;
        const int dot = n.name.lastIndexOf(QLatin1Char('.'));
        c.m_strType = QStringLiteral("file");
        c.m_strName = dot > 0 ? n.name.left(dot) : n.name;
        c.m_strFileExt = dot > 0 ? n.name.mid(dot + 1) : QString();
        c.m_strNumber = QString::number(n.number);
        c.m_strParentNumber = QString::number(n.parent);
        c.m_strParentPathNumber = parentPath;
        c.m_strHash = n.content.digest();
        c.m_nBytes = n.content.size();
        c.m_nVersion = n.version;
        c.m_strUserNum = h.userNumber();
        c.m_nGroupNum = int(kGroup);
        return c;
    }

    // What the new-file pass hands over for a file the client does not know.
    StoC_NewFileRow newRow(const QString& path)
    {
        const std::optional<DevNode> n = model().nodeByPath(kGroup, path);
        StoC_NewFileRow r;
        if (!n)
            return r;
        r.f_id = QString::number(n->number);
        r.name = n->name;
        r.pid = QString::number(n->parent);
        r.path = QLatin1Char('/') + path;
        r.status = 1;
        r.version = n->version;
        r.file_size = n->content.size();
        r.user_number = h.userNumber();
        r.group_number = int(kGroup);
        return r;
    }

    // What the changed-file pass hands over for a known file.
    StoC_FileJoinRow changedRow(const QString& path)
    {
        const std::optional<DevNode> n = model().nodeByPath(kGroup, path);
        StoC_FileJoinRow r;
        if (!n)
            return r;
        r.f_id = QString::number(n->number);
        r.name = r.c_name = r.s_name = n->name;
        r.pid = r.c_pid = r.s_pid = QString::number(n->parent);
        r.path = QLatin1Char('/') + path;
        r.status = r.c_status = r.s_status = 1;
        r.version = n->version;
        r.file_size = n->content.size();
        r.user_number = h.userNumber();
        r.group_number = int(kGroup);
        return r;
    }

    // The service's change of a file, as the listing stages it.
    void stage(const QString& path, int status)
    {
        const std::optional<DevNode> n = model().nodeByPath(kGroup, path);
        QVERIFY(n);
        g().onEngine([&](MySync_GroupThread& e) {
            StoC_FileListRow row;
            row.type = QStringLiteral("file");
            row.number = QString::number(n->number);
            row.name = n->name;
            row.parent_number = QString::number(n->parent);
            row.path = QLatin1Char('/') + path;
            row.status = status;
            row.version = n->version;
            row.file_size = n->content.size();
            row.level = Path_Level(row.path);
            QVERIFY(e.Store().staging().Replace_TSyncfile_tempStoC(row));
        });
    }

    int fileInt(const QString& column, const QString& fileId)
    {
        return groupInt(g(), QStringLiteral("SELECT %1 FROM TSyncFiles WHERE file_id = ?").arg(column), { fileId });
    }
    int staged(const QString& fileId)
    {
        return groupInt(g(), QStringLiteral("SELECT COUNT(*) FROM TSyncfile_tempStoC WHERE f_id = ?"), { fileId }, 0);
    }
    int pendingRequests()
    {
        int n = -1;
        g().onEngine([&](MySync_GroupThread& e) {
            n = e.Downloads() ? e.Downloads()->Channel().PendingCount() : -1;
        });
        return n;
    }
};

} // namespace

class TestSyncGroupDown : public QObject
{
    Q_OBJECT

private slots:
    // Another member adds a file and changes one the client knows: both
    // land in the group folder with the member's bytes, the records carry
    // the service's versions, the window hears of both downloads, and the
    // changed file's c_edit_down mark is in the group database only.
    void newAndChangedFilesReachTheGroupFolder()
    {
        Fixture f;
        QVERIFY2(f.start(), qPrintable(f.h.error()));
        QVERIFY(f.knowFile(QStringLiteral("A/a1"), 2));
        f.g().memberWrite(QStringLiteral("A/new.txt"), "from the other member");
        f.g().memberWrite(QStringLiteral("A/a1"), "changed by the other member");
        const StoC_NewFileRow added = f.newRow(QStringLiteral("A/new.txt"));
        const StoC_FileJoinRow changed = f.changedRow(QStringLiteral("A/a1"));
        QCOMPARE(changed.version, 2);

        f.g().onEngine([&](MySync_GroupThread& e) {
            e.Downloads()->HttpGetDownUrl_NewFile(added);
            e.Downloads()->HttpGetDownUrl_ChangedFile(changed);
        });
        QTRY_COMPARE_WITH_TIMEOUT(readFile(f.local(QStringLiteral("A/new.txt"))), QByteArray("from the other member"),
                                  10000);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(f.local(QStringLiteral("A/a1"))), QByteArray("changed by the other member"),
                                  10000);
        QTRY_COMPARE(f.pendingRequests(), 0);

        QCOMPARE(f.fileInt(QStringLiteral("c_version"), added.f_id), 1);
        QCOMPARE(f.fileInt(QStringLiteral("c_edit"), added.f_id), 2);
        QCOMPARE(f.fileInt(QStringLiteral("c_sn"), added.f_id), -1);
        QCOMPARE(f.fileInt(QStringLiteral("c_version"), changed.f_id), 2);
        QCOMPARE(f.fileInt(QStringLiteral("s_version"), changed.f_id), 2);
        QCOMPARE(f.fileInt(QStringLiteral("c_edit"), changed.f_id), 2);
        // The replaced file is marked until the watcher's echo of it.
        QCOMPARE(f.fileInt(QStringLiteral("c_edit_down"), changed.f_id), 11);
        int markedInMain = -1;
        f.h.onEngine([&](MySyncThread& e) {
            int rows = 0;
            QVERIFY(e.Store().Runner().QuerySqlInt(
                QStringLiteral("SELECT COUNT(*) FROM TSyncFiles WHERE file_id = ? AND c_edit_down = 11"), markedInMain,
                rows, { changed.f_id }));
        });
        QCOMPARE(markedInMain, 0);
        QTRY_COMPARE(f.g().rows().size(), 2);
        QStringList names;
        for (const listItemMes& row : f.g().rows()) {
            QCOMPARE(row.m_nChangeType, int(List_Download));
            QCOMPARE(row.m_strDirPath, f.local(QStringLiteral("A")));
            names << row.m_strFileName;
        }
        names.sort();
        QCOMPARE(names, (QStringList{ QStringLiteral("a1"), QStringLiteral("new.txt") }));
    }

    // Through the engine's cycles: the file passes ask for another member's
    // new and changed files. The first cycle's downloads fail: nothing is
    // written or recorded, and the rows are staged again although the
    // service's version has moved on; the next cycle brings both.
    void cyclesBringTheMembersFilesAfterAFailure()
    {
        Fixture f;
        QVERIFY2(f.start(), qPrintable(f.h.error()));
        QVERIFY(f.knowFile(QStringLiteral("A/a1"), 2));
        f.g().memberWrite(QStringLiteral("A/new.txt"), "from the other member");
        f.g().memberWrite(QStringLiteral("A/a1"), "changed by the other member");
        const QString added = f.number(QStringLiteral("A/new.txt"));
        const QString changed = f.number(QStringLiteral("A/a1"));
        f.stage(QStringLiteral("A/new.txt"), 1);
        f.stage(QStringLiteral("A/a1"), 1);
        f.g().word(QStringLiteral("SyncThread_NewLog_In"));

        f.h.faults().forceRaw(QStringLiteral("files/data"), "busy", 500, -1);
        f.h.faults().resetCounts();
        QVERIFY(f.g().runCycle());
        // Both were asked for and tried, and given back to the staging table.
        QTRY_VERIFY_WITH_TIMEOUT(f.staged(added) == 1 && f.staged(changed) == 1 && f.pendingRequests() == 0, 15000);
        // The cycle's own listing brings the group's other files as well.
        QVERIFY(f.h.faults().count(QStringLiteral("download")) >= 2);
        QVERIFY(f.h.faults().count(QStringLiteral("files/data")) >= 2);
        QVERIFY(!QFileInfo::exists(f.local(QStringLiteral("A/new.txt"))));
        QCOMPARE(readFile(f.local(QStringLiteral("A/a1"))),
                 f.model().nodeByPath(kGroup, QStringLiteral("A/a1"))->history.value(0).content.bytes());
        QCOMPARE(f.fileInt(QStringLiteral("c_version"), changed), 1);
        QCOMPARE(f.fileInt(QStringLiteral("c_version"), added), -1);

        f.h.faults().clear();
        QVERIFY(f.g().runCycle());
        QTRY_COMPARE_WITH_TIMEOUT(readFile(f.local(QStringLiteral("A/new.txt"))), QByteArray("from the other member"),
                                  10000);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(f.local(QStringLiteral("A/a1"))), QByteArray("changed by the other member"),
                                  10000);
        QTRY_COMPARE(f.pendingRequests(), 0);
        QCOMPARE(f.fileInt(QStringLiteral("c_version"), added), 1);
        QCOMPARE(f.fileInt(QStringLiteral("c_version"), changed), 2);
        QCOMPARE(f.fileInt(QStringLiteral("c_edit"), changed), 2);
        QCOMPARE(f.staged(added), 0);
        QCOMPARE(f.staged(changed), 0);
    }

    // The engine's word to the window about being in step: not while the
    // files its cycle asked for are still on their way, then in step once
    // they are recorded (without another cycle); out of step after a cycle
    // whose listing failed, in step again after one that went through.
    void settledReportFollowsCyclesAndDownloads()
    {
        Fixture f;
        f.h.settings().set(ZelKeys::GroupSettledRecheckMs, 20);
        QVERIFY2(f.start(), qPrintable(f.h.error()));
        QList<bool> reports;
        QSet<QString> keys;
        bool filesInPlaceWhenSettled = false;
        MySync_GroupThread* engine = nullptr;
        f.g().onEngine([&](MySync_GroupThread& e) { engine = &e; });
        connect(engine, &MySync_GroupThread::sig_SyncSettled, this, [&](const QString& key, bool settled) {
            keys << key;
            if (settled)
                filesInPlaceWhenSettled = QFileInfo::exists(f.local(QStringLiteral("A/a1")))
                                          && QFileInfo::exists(f.local(QStringLiteral("A/a2")));
            reports << settled;
        });
        f.g().word(QStringLiteral("SyncThread_NewLog_In"));

        // The bytes are held a moment: the cycle ends before they land.
        f.h.faults().stall(QStringLiteral("files/data"), 300, 2);
        bool reached = false;
        QVERIFY(f.g().runCycle(10000, &reached));
        QVERIFY(reached);
        QTRY_COMPARE(reports, QList<bool>{false});
        QTRY_COMPARE_WITH_TIMEOUT(reports, (QList<bool>{false, true}), 10000);
        QVERIFY(filesInPlaceWhenSettled);

        // A cycle whose listing fails.
        f.h.faults().forceStatus(QStringLiteral("group_version_opera/get_version_files"), 500, -1);
        QVERIFY(f.g().runCycle(10000, &reached));
        QVERIFY(!reached);
        QTRY_COMPARE(reports, (QList<bool>{false, true, false}));
        f.h.faults().clear();
        QVERIFY(f.g().runCycle(10000, &reached));
        QVERIFY(reached);
        QTRY_COMPARE(reports, (QList<bool>{false, true, false, true}));
        QCOMPARE(keys, QSet<QString>{f.g().key()});
    }

    // A new file that must land under a temporary name is recorded under
    // it, with a client number, and parked for the name's return.
    void newFileUnderATemporaryNameIsParked()
    {
        Fixture f;
        QVERIFY2(f.start(), qPrintable(f.h.error()));
        f.g().memberWrite(QStringLiteral("A/b.txt"), "theirs");
        QVERIFY(writeFile(f.local(QStringLiteral("A/b.txt")), "mine, not synced"));
        StoC_NewFileRow row = f.newRow(QStringLiteral("A/b.txt"));
        row.use_temp_name = true;
        row.temp_name = QStringLiteral("b_temp123456789.txt");
        f.g().onEngine([&](MySync_GroupThread& e) { e.Downloads()->HttpGetDownUrl_NewFile(row); });
        QTRY_COMPARE_WITH_TIMEOUT(readFile(f.local(QStringLiteral("A/b_temp123456789.txt"))), QByteArray("theirs"),
                                  10000);
        QTRY_COMPARE(f.pendingRequests(), 0);
        QCOMPARE(readFile(f.local(QStringLiteral("A/b.txt"))), QByteArray("mine, not synced"));
        QVERIFY(f.fileInt(QStringLiteral("c_sn"), row.f_id) > 0);
        QCOMPARE(groupInt(f.g(), QStringLiteral("SELECT COUNT(*) FROM TSync_Temp_FileName_StoC WHERE file_id = ? AND "
                                                "temp_name = ? AND s_name = ?"),
                          { row.f_id, row.temp_name, row.name }, 0),
                 1);
    }

    // A single file that does not land is staged again (the service's
    // version has moved on and will not list it again), so the next cycle
    // asks for it; nothing is recorded. A newer listing staged meanwhile
    // is kept as it is.
    void failedFileStaysStagedForTheNextCycle_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("changedFile");
        QTest::newRow("address refused, new file") << QStringLiteral("status") << false;
        QTest::newRow("address refused, changed file") << QStringLiteral("status") << true;
        QTest::newRow("address reply not JSON, new file") << QStringLiteral("raw") << false;
        QTest::newRow("download failed, new file") << QStringLiteral("data") << false;
        QTest::newRow("download failed, changed file") << QStringLiteral("data") << true;
    }

    void failedFileStaysStagedForTheNextCycle()
    {
        QFETCH(QString, fault);
        QFETCH(bool, changedFile);
        Fixture f;
        QVERIFY2(f.start(), qPrintable(f.h.error()));
        if (fault == QLatin1String("status"))
            f.h.faults().forceStatus(QStringLiteral("download"), 500, -1);
        else if (fault == QLatin1String("raw"))
            f.h.faults().forceRaw(QStringLiteral("download"), "<html>busy</html>", 502, -1);
        else
            f.h.faults().forceRaw(QStringLiteral("files/data"), "busy", 500, -1);

        QString id;
        if (changedFile) {
            QVERIFY(f.knowFile(QStringLiteral("A/a1"), 2));
            f.g().memberWrite(QStringLiteral("A/a1"), "changed by the other member");
            const StoC_FileJoinRow row = f.changedRow(QStringLiteral("A/a1"));
            id = row.f_id;
            f.g().onEngine([&](MySync_GroupThread& e) { e.Downloads()->HttpGetDownUrl_ChangedFile(row); });
        } else {
            f.g().memberWrite(QStringLiteral("A/new.txt"), "from the other member");
            const StoC_NewFileRow row = f.newRow(QStringLiteral("A/new.txt"));
            id = row.f_id;
            f.g().onEngine([&](MySync_GroupThread& e) { e.Downloads()->HttpGetDownUrl_NewFile(row); });
        }
        QTRY_COMPARE_WITH_TIMEOUT(f.staged(id), 1, 15000);
        QTRY_COMPARE(f.pendingRequests(), 0);
        QCOMPARE(groupInt(f.g(), QStringLiteral("SELECT version FROM TSyncfile_tempStoC WHERE f_id = ?"), { id }),
                 changedFile ? 2 : 1);
        if (changedFile) {
            QCOMPARE(f.fileInt(QStringLiteral("c_version"), id), 1);
            QCOMPARE(f.fileInt(QStringLiteral("c_edit_down"), id), 10);
            QCOMPARE(readFile(f.local(QStringLiteral("A/a1"))), f.model().nodeByPath(kGroup, QStringLiteral("A/a1"))
                                                                     ->history.value(0).content.bytes());
        } else {
            QCOMPARE(f.fileInt(QStringLiteral("c_version"), id), -1);
            QVERIFY(!QFileInfo::exists(f.local(QStringLiteral("A/new.txt"))));
        }
        QVERIFY(f.g().rows().isEmpty());

        // The next cycle's request lands.
        f.h.faults().clear();
        if (changedFile) {
            const StoC_FileJoinRow row = f.changedRow(QStringLiteral("A/a1"));
            f.g().onEngine([&](MySync_GroupThread& e) { e.Downloads()->HttpGetDownUrl_ChangedFile(row); });
        } else {
            const StoC_NewFileRow row = f.newRow(QStringLiteral("A/new.txt"));
            f.g().onEngine([&](MySync_GroupThread& e) { e.Downloads()->HttpGetDownUrl_NewFile(row); });
        }
        QTRY_COMPARE_WITH_TIMEOUT(f.fileInt(QStringLiteral("c_version"), id), changedFile ? 2 : 1, 10000);
    }

    // An address reply that says the token expired keeps the request for
    // the new token (nothing staged again meanwhile); sent again then, its
    // file lands.
    void expiredTokenWaitsForTheNewOne()
    {
        Fixture f;
        QVERIFY2(f.start(), qPrintable(f.h.error()));
        f.h.faults().forceStatus(QStringLiteral("download"), 4011, 1);
        f.g().memberWrite(QStringLiteral("A/new.txt"), "after the refresh");
        const StoC_NewFileRow row = f.newRow(QStringLiteral("A/new.txt"));
        f.g().onEngine([&](MySync_GroupThread& e) { e.Downloads()->HttpGetDownUrl_NewFile(row); });
        QTRY_VERIFY_WITH_TIMEOUT(f.g().waitForEngine([](MySync_GroupThread& e) {
            return e.Downloads()->Channel().IsWaitingForToken();
        }, 100), 10000);
        QCOMPARE(f.pendingRequests(), 1);
        QCOMPARE(f.staged(row.f_id), 0);
        QVERIFY(!QFileInfo::exists(f.local(QStringLiteral("A/new.txt"))));

        f.g().onEngine([](MySync_GroupThread& e) { e.Downloads()->Channel().TokenArrived(); });
        QTRY_COMPARE_WITH_TIMEOUT(readFile(f.local(QStringLiteral("A/new.txt"))), QByteArray("after the refresh"), 10000);
        QTRY_COMPARE(f.fileInt(QStringLiteral("c_version"), row.f_id), 1);
        QCOMPARE(f.pendingRequests(), 0);
        QCOMPARE(f.staged(row.f_id), 0);
    }

    void restagingKeepsANewerListing()
    {
        Fixture f;
        QVERIFY2(f.start(), qPrintable(f.h.error()));
        f.h.faults().forceStatus(QStringLiteral("download"), 500, -1);
        f.g().memberWrite(QStringLiteral("A/new.txt"), "v1");
        const StoC_NewFileRow row = f.newRow(QStringLiteral("A/new.txt"));
        // A later listing staged the file's next version before the reply.
        f.g().onEngine([&](MySync_GroupThread& e) {
            StoC_FileListRow newer;
            newer.type = QStringLiteral("file");
            newer.number = row.f_id;
            newer.name = QStringLiteral("renamed.txt");
            newer.parent_number = row.pid;
            newer.path = row.path;
            newer.status = 1;
            newer.version = 2;
            QVERIFY(e.Store().staging().Replace_TSyncfile_tempStoC(newer));
            e.Downloads()->HttpGetDownUrl_NewFile(row);
        });
        QTRY_COMPARE_WITH_TIMEOUT(f.pendingRequests(), 0, 15000);
        QCOMPARE(f.staged(row.f_id), 1);
        QCOMPARE(groupInt(f.g(), QStringLiteral("SELECT version FROM TSyncfile_tempStoC WHERE f_id = ?"), { row.f_id }),
                 2);
    }

    // The listing row of a file asked for stays staged while its download
    // runs (a run that ends meanwhile finds the file again) and goes with
    // the file's record; a newer version listed meanwhile stays staged.
    void landedFileTakesItsStagedRow_data()
    {
        QTest::addColumn<bool>("newerListed");
        QTest::newRow("the version asked for") << false;
        QTest::newRow("a newer version listed meanwhile") << true;
    }

    void landedFileTakesItsStagedRow()
    {
        QFETCH(bool, newerListed);
        Fixture f;
        QVERIFY2(f.start(), qPrintable(f.h.error()));
        f.g().memberWrite(QStringLiteral("A/new.txt"), "v1");
        f.stage(QStringLiteral("A/new.txt"), 1);
        const StoC_NewFileRow row = f.newRow(QStringLiteral("A/new.txt"));
        QCOMPARE(f.staged(row.f_id), 1);
        // The bytes of version 1 are held a moment on their way.
        f.h.faults().stall(QStringLiteral("files/data"), 400, 1);
        f.g().onEngine([&](MySync_GroupThread& e) { e.Downloads()->HttpGetDownUrl_NewFile(row); });
        QTRY_VERIFY(f.h.faults().count(QStringLiteral("files/data")) >= 1);
        QVERIFY(f.g().waitForEngine(
            [&row](MySync_GroupThread& e) { return e.Downloads()->FileDownloadUnderWay(row.f_id); }, 100));
        QCOMPARE(f.staged(row.f_id), 1);
        if (newerListed) {
            f.g().memberWrite(QStringLiteral("A/new.txt"), "v2");
            f.stage(QStringLiteral("A/new.txt"), 1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(f.fileInt(QStringLiteral("c_version"), row.f_id), 1, 10000);
        QTRY_COMPARE(f.pendingRequests(), 0);
        QCOMPARE(f.staged(row.f_id), newerListed ? 1 : 0);
        if (newerListed)
            QCOMPARE(groupInt(f.g(), QStringLiteral("SELECT version FROM TSyncfile_tempStoC WHERE f_id = ?"),
                              { row.f_id }),
                     2);
    }

    // A name that is not one plain component never leads to a request, a
    // file or a staged row, wherever it would have landed.
    void unusableNamesAreNeverAskedFor_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("changedFile");
        QTest::newRow("parent") << QStringLiteral("..") << false;
        QTest::newRow("climbs out") << QStringLiteral("../escape.txt") << false;
        QTest::newRow("two components") << QStringLiteral("sub/x.txt") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("changed file climbs out") << QStringLiteral("../a1") << true;
    }

    void unusableNamesAreNeverAskedFor()
    {
        QFETCH(QString, name);
        QFETCH(bool, changedFile);
        Fixture f;
        QVERIFY2(f.start(), qPrintable(f.h.error()));
        f.g().memberWrite(QStringLiteral("A/new.txt"), "from the other member");
        f.h.faults().resetCounts();
        QString id;
        f.g().onEngine([&](MySync_GroupThread& e) {
            if (changedFile) {
                StoC_FileJoinRow row = f.changedRow(QStringLiteral("A/a1"));
                row.c_name = name;
                id = row.f_id;
                e.Downloads()->HttpGetDownUrl_ChangedFile(row);
            } else {
                StoC_NewFileRow row = f.newRow(QStringLiteral("A/new.txt"));
                row.name = name;
                id = row.f_id;
                e.Downloads()->HttpGetDownUrl_NewFile(row);
            }
        });
        QCOMPARE(f.pendingRequests(), 0);
        QCOMPARE(f.h.faults().count(QStringLiteral("download")), 0);
        QCOMPARE(f.staged(id), 0);
        QVERIFY(!QFileInfo::exists(f.g().folder() + QStringLiteral("/escape.txt")));
        QVERIFY(!QFileInfo::exists(f.local(QStringLiteral("a1"))));
    }

    // A queued file whose folder would lie outside the group folder is
    // never written; the rest of the queue goes on.
    void queuedFileOutsideTheGroupFolderIsSkipped()
    {
        Fixture f;
        QVERIFY2(f.start(), qPrintable(f.h.error()));
        f.g().memberWrite(QStringLiteral("A/evil.txt"), "never outside");
        const std::optional<DevNode> n = f.model().nodeByPath(kGroup, QStringLiteral("A/evil.txt"));
        QVERIFY(n);
        const CloudFileInfo c = f.queuedRecord(*n, QStringLiteral("/../outside"));
        QList<CloudFileInfo> queue{ c };
        f.g().onEngine([&](MySync_GroupThread& e) { QVERIFY(e.Store().queue().SaveDownFiles(queue)); });
        // The folder it names exists beside the group folder.
        QVERIFY(QDir().mkpath(QFileInfo(f.g().folder()).path() + QStringLiteral("/outside")));
        f.h.faults().resetCounts();
        f.g().word(QStringLiteral("Sync_Group_SetUp"));
        QTRY_VERIFY_WITH_TIMEOUT(f.g().waitForEngine([](MySync_GroupThread& e) {
            return !e.Downloads()->QueueActive() && e.Gate().CanCycle() && e.Gate().SelectionSettled();
        }, 100), 15000);
        QCOMPARE(f.h.faults().count(QStringLiteral("download_new")), 1);
        QCOMPARE(f.h.faults().count(QStringLiteral("files/data")), 0);
        QVERIFY(!QFileInfo::exists(QFileInfo(f.g().folder()).path() + QStringLiteral("/outside/evil.txt")));
        QCOMPARE(f.fileInt(QStringLiteral("c_version"), c.m_strNumber), -1);
    }

    // A queued file whose download fails stays queued for the next resume;
    // the window is told of the failed task; cycles run again all the same.
    void failedQueuedFileStaysQueued()
    {
        Fixture f;
        QVERIFY2(f.start(), qPrintable(f.h.error()));
        f.g().memberWrite(QStringLiteral("A/q.txt"), "queued");
        const std::optional<DevNode> n = f.model().nodeByPath(kGroup, QStringLiteral("A/q.txt"));
        QVERIFY(n);
        const CloudFileInfo c = f.queuedRecord(*n, QStringLiteral("/A"));
        QList<CloudFileInfo> queue{ c };
        f.g().onEngine([&](MySync_GroupThread& e) { QVERIFY(e.Store().queue().SaveDownFiles(queue)); });
        f.h.faults().forceRaw(QStringLiteral("files/data"), "busy", 500, -1);

        QObject probe;
        QList<int> shownStates;
        f.g().onEngine([&](MySync_GroupThread& e) {
            QObject::connect(&e, &MySync_GroupThread::sig_GroupDownTask, &probe,
                             [&](const QString&, const DownloadFileInfo& task) { shownStates << task.m_nDownState; });
        });
        f.g().word(QStringLiteral("Sync_Group_SetUp"));
        QTRY_VERIFY_WITH_TIMEOUT(f.g().waitForEngine([](MySync_GroupThread& e) {
            return !e.Downloads()->QueueActive() && e.Gate().CanCycle() && e.Gate().SelectionSettled();
        }, 100), 15000);
        QTRY_COMPARE(shownStates.size(), 1);
        QVERIFY(shownStates.first() != Down_Success && shownStates.first() != Equal_NoDown);
        int queued = 0;
        f.g().onEngine([&](MySync_GroupThread& e) {
            queued = e.Store().queue().Load_TDownFiles(f.h.userNumber(), int(kGroup)).size();
        });
        QCOMPARE(queued, 1);
        QCOMPARE(f.fileInt(QStringLiteral("c_version"), c.m_strNumber), -1);
        QVERIFY(!QFileInfo::exists(f.local(QStringLiteral("A/q.txt"))));
    }

    // The local copy already holds the service's content (result 10): the
    // file is recorded as the service's version, not left to be uploaded
    // again; nothing is downloaded and no row is shown.
    void identicalLocalCopyIsRecordedLikeADownload()
    {
        Fixture f;
        QVERIFY2(f.start(), qPrintable(f.h.error()));
        f.g().memberWrite(QStringLiteral("A/a1"), "both have this");
        // Recorded at version 1 with a local edit that equals version 2.
        QVERIFY(f.knowFile(QStringLiteral("A/a1"), 1, "both have this"));
        QCOMPARE(f.fileInt(QStringLiteral("c_edit"), f.number(QStringLiteral("A/a1"))), 1);
        const QString id = f.number(QStringLiteral("A/a1"));
        f.g().onEngine([&](MySync_GroupThread& e) {
            QVERIFY(e.Store().files().Update_TSyncFiles_Versions(1, 1, id, f.h.userNumber(), int(kGroup)));
        });
        f.h.faults().resetCounts();
        const StoC_FileJoinRow row = f.changedRow(QStringLiteral("A/a1"));
        f.g().onEngine([&](MySync_GroupThread& e) { e.Downloads()->HttpGetDownUrl_ChangedFile(row); });
        QTRY_COMPARE_WITH_TIMEOUT(f.fileInt(QStringLiteral("c_version"), id), 2, 10000);
        QCOMPARE(f.fileInt(QStringLiteral("c_edit"), id), 2);
        QCOMPARE(f.h.faults().count(QStringLiteral("files/data")), 0);
        QCOMPARE(f.staged(id), 0);
        QTRY_COMPARE(f.pendingRequests(), 0);
        QVERIFY(f.g().rows().isEmpty());
    }

    // The queued downloads: one download-list request per file, the next
    // only after the previous file's download ended; a file the service
    // does not have is skipped and leaves the queue; the others are recorded
    // and leave the queue; a queued file already present with the service's
    // content is recorded too; then cycles run again.
    void queuedDownloadsGoOneAtATime()
    {
        Fixture f;
        QVERIFY2(f.start(), qPrintable(f.h.error()));
        f.g().memberWrite(QStringLiteral("A/q1.txt"), "first queued");
        f.g().memberWrite(QStringLiteral("A/q3.txt"), "third queued");
        const QString a1 = f.number(QStringLiteral("A/a1"));
        // a2 is already here with the service's content.
        QVERIFY(writeFile(f.local(QStringLiteral("A/a2")), f.model().nodeByPath(kGroup, QStringLiteral("A/a2"))->content.bytes()));
        QList<CloudFileInfo> queue;
        for (const char* path : { "A/q1.txt", "A/gone.txt", "A/a2", "A/q3.txt" }) {
            const QString p = QLatin1String(path);
            const std::optional<DevNode> n = f.model().nodeByPath(kGroup, p);
            CloudFileInfo c;
            const QString name = QFileInfo(p).fileName();
            const int dot = name.lastIndexOf(QLatin1Char('.'));
            c.m_strType = QStringLiteral("file");
            c.m_strName = dot > 0 ? name.left(dot) : name;
            c.m_strFileExt = dot > 0 ? name.mid(dot + 1) : QString();
            c.m_strNumber = n ? QString::number(n->number) : QStringLiteral("987654");
            c.m_strParentNumber = QString::number(f.model().numberOf(kGroup, QStringLiteral("A")));
            c.m_strParentPathNumber = QStringLiteral("/A");
            c.m_strDiskType = QStringLiteral("cloud");
            c.m_strHash = n ? n->content.digest() : QString();
            c.m_nBytes = n ? n->content.size() : 5;
            c.m_nVersion = n ? n->version : 1;
            c.m_strUserNum = f.h.userNumber();
            c.m_nGroupNum = int(kGroup);
            queue << c;
        }
        f.g().onEngine([&](MySync_GroupThread& e) { QVERIFY(e.Store().queue().SaveDownFiles(queue)); });
        f.h.faults().resetCounts();

        f.g().word(QStringLiteral("Sync_Group_SetUp"));
        QTRY_VERIFY_WITH_TIMEOUT(f.g().waitForEngine([](MySync_GroupThread& e) {
            return e.Downloads() && !e.Downloads()->QueueActive() && e.Gate().CanCycle() && e.Gate().SelectionSettled();
        }, 100), 15000);

        QCOMPARE(readFile(f.local(QStringLiteral("A/q1.txt"))), QByteArray("first queued"));
        QCOMPARE(readFile(f.local(QStringLiteral("A/q3.txt"))), QByteArray("third queued"));
        const QStringList left = [&] {
            QStringList ids;
            f.g().onEngine([&](MySync_GroupThread& e) {
                for (const CloudFileInfo& c : e.Store().queue().Load_TDownFiles(f.h.userNumber(), int(kGroup)))
                    ids << c.m_strNumber;
            });
            return ids;
        }();
        // The file the service does not have left the queue.
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(','))));
        for (const char* path : { "A/q1.txt", "A/a2", "A/q3.txt" }) {
            const QString id = f.number(QLatin1String(path));
            QCOMPARE(f.fileInt(QStringLiteral("c_version"), id), 1);
            QCOMPARE(f.fileInt(QStringLiteral("c_edit"), id), 2);
        }
        Q_UNUSED(a1);

        // One at a time: each list request after the previous file's data.
        QStringList order;
        for (const DevRequest& r : f.h.faults().requests())
            if (r.kind == QLatin1String("download_new") || r.kind == QLatin1String("files/data"))
                order << r.kind;
        QCOMPARE(order, (QStringList{ QStringLiteral("download_new"), QStringLiteral("files/data"),
                                      QStringLiteral("download_new"), QStringLiteral("download_new"),
                                      QStringLiteral("download_new"), QStringLiteral("files/data") }));
    }
};

QTEST_MAIN(TestSyncGroupDown)
#include "test_sync_group_down.moc"
