// The group engine's client-to-server chain: new folders, changed folders,
// changed files, new files and folder deletes, one request at a time,
// against the dev service. A group store on a temporary file, a group folder
// on disk, a request channel and an uploader of the test's own: the records
// and staged rows are written as the change intake and the staging leave
// them, the chain runs, and the service's tree, the disk and the records are
// compared. The reply handlers' take-over of the service's name is checked
// on crafted replies.

#include "fixtures/GroupStoreFixture.h"
#include "DevService.h"
#include "core/ZelSession.h"
#include "core/ZelSettings.h"
#include "store/EngineContext.h"
#include "store/SqlStore.h"
#include "sync/common/SyncRequestChannel.h"
#include "sync/common/SyncSpace.h"
#include "sync/group/GroupCtoSChain.h"
#include "sync/group/GroupCtoSSubPasses.h"
#include "sync/group/GroupCtoSRequests.h"
#include "sync/group/GroupLocalPaths.h"
#include "sync/group/GroupSyncStore.h"
#include "transfer/MyHttpUpload_Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const qint64 kGroup = 2001;

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString replyText(int status, const QJsonValue& entity)
{
    const QJsonObject o{ { "status_code", status }, { "message", status == 200 ? "ok" : "refused" }, { "entity", entity } };
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Every path of a service tree below the group's top folder, with "/" after
// folders, sorted.
QStringList serviceTree(DevModel& model)
{
    QStringList out;
    const QMap<QString, DevNode> tree = model.tree(kGroup);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        out << it.key();
    out.sort();
    return out;
}

} // namespace

class TestSyncGroupCtoS : public QObject
{
    Q_OBJECT

private:
    DevService m_svc;
    QString m_user;
    QTemporaryDir m_tmp;
    int m_nRun = 0;
    int m_nNumber = 0;
    QString m_root;
    ZelSession m_session;
    EngineContext m_context;
    SyncSpace m_space;
    std::unique_ptr<GroupSyncStore> m_store;
    std::unique_ptr<GroupLocalPaths> m_paths;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<SyncRequestChannel> m_channel;
    std::unique_ptr<MyHttpUpload_Files> m_uploader;
    std::unique_ptr<GroupCtoSSubPasses> m_pass;
    QList<listItemMes> m_rows;
    int m_nEnds = 0;
    int m_nTokenWaits = 0;

    GroupSyncStore& store() { return *m_store; }
    const SqlRunner& runner() { return m_store->Runner(); }
    QString local(const QString& rel) const { return m_root + QLatin1Char('/') + rel; }

    void newToken()
    {
        QString access, refresh;
        QVERIFY(m_svc.model().issueTokens(m_user, &access, &refresh));
        m_session.updateAccount([&](AccountInfo& a) {
            a.m_strUserNum = m_user;
            a.m_strXToken = access;
        });
    }

    // ---- records as the change intake leaves them ----
    void exec(const QString& sql, const QVariantList& binds)
    {
        QVERIFY2(runner().ExecSql(sql, binds), qPrintable(sql));
    }
    // A folder record (on disk when present), its stored path and change number.
    void folder(const QString& id, const QString& cName, const QString& cPid, int cStatus, const QString& sName,
                const QString& sPid, int sStatus, int level, const QString& rel, int sn)
    {
        exec(QStringLiteral("INSERT INTO TSyncFolders (user_number, folder_id, group_number, c_name, c_pid, c_status, "
                            "s_name, s_pid, s_status, c_sn, s_level) VALUES (?,?,?,?,?,?,?,?,?,?,?)"),
             { m_user, id, kGroup, cName, cPid, cStatus, sName, sPid, sStatus, sn, level });
        exec(QStringLiteral("INSERT INTO TSync_Folder_IdPath_Map (user_number, group_number, folder_id, path) VALUES "
                            "(?,?,?,?)"),
             { m_user, kGroup, id, QStringLiteral(":/") + rel });
        if (cStatus == 1)
            QVERIFY(QDir().mkpath(local(rel)));
    }
    // A file record; its content on disk when present.
    void file(const QString& id, const QString& cName, const QString& cPid, int cStatus, const QString& sName,
              const QString& sPid, int sStatus, int version, int cEdit, const QString& rel, const QByteArray& content,
              int sn)
    {
        qint64 modified = 1700000000;
        if (cStatus == 1) {
            QVERIFY(writeBytes(local(rel), content));
            modified = QFileInfo(local(rel)).lastModified().toSecsSinceEpoch();
        }
        exec(QStringLiteral("INSERT INTO TSyncFiles (user_number, file_id, group_number, c_name, c_pid, c_status, "
                            "c_version, s_name, s_pid, s_status, s_version, c_edit, s_file_size, c_level, c_sn, "
                            "c_last_modify_time, c_edit_down) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,10)"),
             { m_user, id, kGroup, cName, cPid, cStatus, version, sName, sPid, sStatus, version, cEdit,
               content.size(), 1, sn, modified });
    }
    // The staging of the records' changes up to that change number.
    // The change numbers up to upTo count as given out, as the intake's.
    void stage(int upTo)
    {
        while (store().serials().Sn(m_user, int(kGroup)).c_snAlready < upTo)
            QVERIFY(store().serials().NextClientSnOf(m_user, int(kGroup)) != SyncSerials::NoClientSn);
        const int low = store().serials().Sn(m_user, int(kGroup)).c_snNow;
        QVERIFY(store().staging().StageClientChanges(store().serials(), m_user, int(kGroup), low, upTo));
        QVERIFY(store().serials().Load_SyncGroupsSN(m_user, int(kGroup)));
    }
    QString fileCol(const QString& id, const char* col)
    {
        QString value;
        int rows = 0;
        if (!runner().QuerySqlText(QStringLiteral("SELECT %1 FROM TSyncFiles WHERE file_id = ?").arg(QLatin1String(col)),
                                   value, rows, { id }))
            return QStringLiteral("<unreadable>");
        return rows ? value : QStringLiteral("<none>");
    }
    QString folderCol(const QString& id, const char* col)
    {
        QString value;
        int rows = 0;
        if (!runner().QuerySqlText(QStringLiteral("SELECT %1 FROM TSyncFolders WHERE folder_id = ?").arg(QLatin1String(col)),
                                   value, rows, { id }))
            return QStringLiteral("<unreadable>");
        return rows ? value : QStringLiteral("<none>");
    }
    int count(const QString& sql, const QVariantList& binds = {})
    {
        int value = -1;
        int rows = 0;
        if (!runner().QuerySqlInt(sql, value, rows, binds))
            return -2;
        return value;
    }
    int staged()
    {
        return count(QStringLiteral("SELECT count(*) FROM TSync_file_tempForClient_CtoS"))
            + count(QStringLiteral("SELECT count(*) FROM TSync_folder_tempForClient_CtoS"))
            + count(QStringLiteral("SELECT count(*) FROM TSync_folder_del_tempforclient_CtoS"));
    }
    QString number(const QString& path) { return QString::number(m_svc.model().numberOf(kGroup, path)); }

    // Runs the chain and waits for its end and for the channel to settle.
    void runChain()
    {
        const int before = m_nEnds;
        m_pass->Sync3CtoS_1_one(m_user, int(kGroup));
        QTRY_VERIFY_WITH_TIMEOUT(m_nEnds > before, 20000);
        QTRY_COMPARE(m_channel->InFlightCount(), 0);
        QCOMPARE(m_nEnds, before + 1);
        QVERIFY(!m_pass->Running());
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<UpNewFile_BackInfo>();
        qRegisterMetaType<UpEditFile_BackInfo>();
        DevServiceOptions options;
        options.autoApprove = true;
        QVERIFY2(m_svc.start(QString(), options), qPrintable(m_svc.errorString()));
        m_user = m_svc.model().signInUser();
        m_svc.model().addGroup(kGroup, QStringLiteral("设计"), { m_user });
    }

    void init()
    {
        QVERIFY(m_tmp.isValid());
        const QString base = m_tmp.path() + QStringLiteral("/run%1").arg(++m_nRun);
        newToken();
        m_context = EngineContext();
        m_context.session = &m_session;
        m_context.store = SqlStore::qtSqlite(base + QStringLiteral("/2001.db"), QStringLiteral("group-ctos-%1").arg(m_nRun));
        m_context.settings.set(ZelKeys::ApiBaseUrl, m_svc.baseUrl());
        m_context.settings.set(ZelKeys::SyncResendDelayMs, 20);
        m_context.settings.set(ZelKeys::SyncResendMaxDelayMs, 100);
        m_context.settings.set(ZelKeys::UploadRetryDelayMs, 10);
        QVERIFY(GroupStoreFixture::openSpace(base, QStringLiteral("张三的群盘_设计"), m_user, int(kGroup), QString(),
                                             m_space, m_store, m_context.store));
        m_root = m_space.root;
        m_space.conflictDir = base + QStringLiteral("/张三的群盘_设计的Zel云盘_冲突");
        m_paths = std::make_unique<GroupLocalPaths>(*m_store, m_space);
        m_network = std::make_unique<QNetworkAccessManager>();
        m_channel = std::make_unique<SyncRequestChannel>(m_context, [this] { return ++m_nNumber; }, m_network.get());
        SyncRequestChannel* channel = m_channel.get();
        connect(m_network.get(), &QNetworkAccessManager::finished, channel, [channel](QNetworkReply* reply) {
            if (channel->IsChannelReply(reply))
                channel->ListenBackHttp(reply);
            else
                reply->deleteLater();
        });
        // The window's answer to a token refresh: a new token, then the
        // marked requests go again.
        m_nTokenWaits = 0;
        connect(channel, &SyncRequestChannel::sig_TokenExpired, this, [this] {
            ++m_nTokenWaits;
            QTimer::singleShot(0, this, [this] {
                newToken();
                m_channel->TokenArrived();
            });
        });
        m_uploader = std::make_unique<MyHttpUpload_Files>(m_context);
        m_rows.clear();
        m_nEnds = 0;
        m_pass = std::make_unique<GroupCtoSSubPasses>(
            *m_store, m_space, *m_paths, *m_channel, [this](const listItemMes& row) { m_rows << row; },
            [](const QString&) {}, [this] { ++m_nEnds; });
        m_pass->UseUploader(m_uploader.get());
        GroupCtoSSubPasses* pass = m_pass.get();
        connect(m_uploader.get(), &MyHttpUpload_Files::sig_UpNew_File_Complete, this,
                [pass](UpNewFile_BackInfo info) { pass->UpNewFileComplete(info); });
        connect(m_uploader.get(), &MyHttpUpload_Files::sig_UpEdit_File_Complete, this,
                [pass](UpEditFile_BackInfo info) { pass->UpEditFileComplete(info); });
        connect(m_uploader.get(), &MyHttpUpload_Files::Sig_UpLoadFile_Finish, this,
                [pass](int number) { pass->UpLoadFileSuccess(number); });
        m_svc.faults().clear();
    }

    void cleanup()
    {
        m_channel->DropAllRequests();
        m_pass.reset();
        m_uploader.reset();
        m_channel.reset();
        m_network.reset();
        m_paths.reset();
        m_store.reset();
    }

    // Local changes of every kind reach the group on the service in one
    // chain: a new folder with a new folder and a new file inside, a new file
    // at the top, a renamed, a moved and a moved-and-renamed file, a renamed
    // folder, an edited file and a deleted tree a/b/c (deepest first). The
    // records end with the service's numbers and nothing stays staged.
    void localChangesReachTheGroup()
    {
        DevModel& model = m_svc.model();
        model.makeFolder(kGroup, QStringLiteral("Old"));
        model.makeFolder(kGroup, QStringLiteral("Dest"));
        model.writeFile(kGroup, QStringLiteral("r.txt"), DevContent::fromBytes("rrr"));
        model.writeFile(kGroup, QStringLiteral("m.txt"), DevContent::fromBytes("mmm"));
        model.writeFile(kGroup, QStringLiteral("mr.txt"), DevContent::fromBytes("mr"));
        model.writeFile(kGroup, QStringLiteral("e.txt"), DevContent::fromBytes("old"));
        model.makeFolder(kGroup, QStringLiteral("a/b/c"));
        const QString old = number(QStringLiteral("Old")), dest = number(QStringLiteral("Dest"));
        const QString a = number(QStringLiteral("a")), b = number(QStringLiteral("a/b")),
                      c = number(QStringLiteral("a/b/c"));
        const int ev = model.nodeByPath(kGroup, QStringLiteral("e.txt"))->version;

        folder(QStringLiteral("client_temp_DirId_1"), QStringLiteral("N"), QStringLiteral("0"), 1, QString(),
               QString(), -1, 1, QStringLiteral("N"), 1);
        folder(QStringLiteral("client_temp_DirId_2"), QStringLiteral("In"), QStringLiteral("client_temp_DirId_1"), 1,
               QString(), QString(), -1, 2, QStringLiteral("N/In"), 2);
        file(QStringLiteral("client_temp_FileId_1"), QStringLiteral("deep.txt"), QStringLiteral("client_temp_DirId_2"),
             1, QString(), QString(), -1, 0, 1, QStringLiteral("N/In/deep.txt"), "deep content", 3);
        file(QStringLiteral("client_temp_FileId_2"), QStringLiteral("top.txt"), QStringLiteral("0"), 1, QString(),
             QString(), -1, 0, 1, QStringLiteral("top.txt"), "t", 4);
        folder(old, QStringLiteral("New"), QStringLiteral("0"), 1, QStringLiteral("Old"), QStringLiteral("0"), 1, 1,
               QStringLiteral("New"), 5);
        folder(dest, QStringLiteral("Dest"), QStringLiteral("0"), 1, QStringLiteral("Dest"), QStringLiteral("0"), 1, 1,
               QStringLiteral("Dest"), 0);
        // Moved into the new folder: it goes once the new folder has its number.
        const QString mv = QString::number(model.makeFolder(kGroup, QStringLiteral("Mv")));
        folder(mv, QStringLiteral("Mv"), QStringLiteral("client_temp_DirId_1"), 1, QStringLiteral("Mv"),
               QStringLiteral("0"), 1, 2, QStringLiteral("N/Mv"), 13);
        file(number(QStringLiteral("r.txt")), QStringLiteral("r2.txt"), QStringLiteral("0"), 1, QStringLiteral("r.txt"),
             QStringLiteral("0"), 1, 1, 2, QStringLiteral("r2.txt"), "rrr", 6);
        file(number(QStringLiteral("m.txt")), QStringLiteral("m.txt"), dest, 1, QStringLiteral("m.txt"),
             QStringLiteral("0"), 1, 1, 2, QStringLiteral("Dest/m.txt"), "mmm", 7);
        file(number(QStringLiteral("mr.txt")), QStringLiteral("mr2.txt"), dest, 1, QStringLiteral("mr.txt"),
             QStringLiteral("0"), 1, 1, 2, QStringLiteral("Dest/mr2.txt"), "mr", 8);
        file(number(QStringLiteral("e.txt")), QStringLiteral("e.txt"), QStringLiteral("0"), 1, QStringLiteral("e.txt"),
             QStringLiteral("0"), 1, ev, 1, QStringLiteral("e.txt"), "new content", 9);
        folder(a, QStringLiteral("a"), QStringLiteral("0"), 2, QStringLiteral("a"), QStringLiteral("0"), 1, 1,
               QStringLiteral("a"), 10);
        folder(b, QStringLiteral("b"), a, 2, QStringLiteral("b"), a, 1, 2, QStringLiteral("a/b"), 11);
        folder(c, QStringLiteral("c"), b, 2, QStringLiteral("c"), b, 1, 3, QStringLiteral("a/b/c"), 12);
        stage(13);

        runChain();

        QCOMPARE(serviceTree(model),
                 (QStringList{ "Dest/", "Dest/m.txt", "Dest/mr2.txt", "N/", "N/In/", "N/In/deep.txt", "N/Mv/", "New/",
                               "e.txt", "r2.txt", "top.txt" }));
        QCOMPARE(model.nodeByPath(kGroup, QStringLiteral("N/In/deep.txt"))->content.bytes(), QByteArray("deep content"));
        QCOMPARE(model.nodeByPath(kGroup, QStringLiteral("e.txt"))->content.bytes(), QByteArray("new content"));
        // Deepest first, one after the other.
        QStringList deleted;
        for (const DevRequest& r : m_svc.faults().requests(QStringLiteral("folder/del_empty_folder")))
            deleted << QJsonDocument::fromJson(r.body).object().value("number").toString();
        QCOMPARE(deleted, (QStringList{ c, b, a }));

        // The records carry the service's numbers and views.
        const QString n = number(QStringLiteral("N")), in = number(QStringLiteral("N/In"));
        QCOMPARE(folderCol(n, "c_name"), QStringLiteral("N"));
        QCOMPARE(folderCol(in, "c_pid"), n);
        QCOMPARE(folderCol(in, "s_status"), QStringLiteral("1"));
        const QString deep = number(QStringLiteral("N/In/deep.txt"));
        QCOMPARE(fileCol(deep, "c_pid"), in);
        QCOMPARE(fileCol(deep, "c_edit"), QStringLiteral("2"));
        QCOMPARE(fileCol(number(QStringLiteral("e.txt")), "c_edit"), QStringLiteral("2"));
        QCOMPARE(fileCol(number(QStringLiteral("Dest/mr2.txt")), "s_pid"), dest);
        QCOMPARE(folderCol(old, "s_name"), QStringLiteral("New"));
        QCOMPARE(folderCol(mv, "s_pid"), n);
        QCOMPARE(folderCol(a, "c_name"), QStringLiteral("<none>"));
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM TSyncFiles WHERE file_id LIKE 'client_temp%'")), 0);
        QCOMPARE(staged(), 0);
        QCOMPARE(readBytes(local(QStringLiteral("N/In/deep.txt"))), QByteArray("deep content"));
    }

    // New files go up smallest first, one after the other, over one walk of
    // the list: a file deleted here before it went up and a file whose folder
    // has no number yet are passed over (the latter stays staged for a later
    // cycle) and the files after them still go, each asked for once.
    void newFilesGoSmallestFirstPassingOverTheRest()
    {
        DevModel& model = m_svc.model();
        const QString tag = QString::number(m_nRun);
        file(QStringLiteral("client_temp_FileId_1"), QStringLiteral("big%1.txt").arg(tag), QStringLiteral("0"), 1,
             QString(), QString(), -1, 0, 1, QStringLiteral("big%1.txt").arg(tag), QByteArray(300, 'b'), 1);
        file(QStringLiteral("client_temp_FileId_2"), QStringLiteral("gone%1.txt").arg(tag), QStringLiteral("0"), 2,
             QString(), QString(), -1, 0, 1, QStringLiteral("gone%1.txt").arg(tag), QByteArray(2, 'g'), 2);
        file(QStringLiteral("client_temp_FileId_3"), QStringLiteral("orphan%1.txt").arg(tag),
             QStringLiteral("client_temp_DirId_9"), 1, QString(), QString(), -1, 0, 1,
             QStringLiteral("orphan%1.txt").arg(tag), QByteArray(1, 'o'), 3);
        file(QStringLiteral("client_temp_FileId_4"), QStringLiteral("small%1.txt").arg(tag), QStringLiteral("0"), 1,
             QString(), QString(), -1, 0, 1, QStringLiteral("small%1.txt").arg(tag), QByteArray(3, 's'), 4);
        file(QStringLiteral("client_temp_FileId_5"), QStringLiteral("mid%1.txt").arg(tag), QStringLiteral("0"), 1,
             QString(), QString(), -1, 0, 1, QStringLiteral("mid%1.txt").arg(tag), QByteArray(30, 'm'), 5);
        stage(5);
        const int before = m_svc.faults().requests().size();

        runChain();

        QStringList asked;
        const QList<DevRequest> all = m_svc.faults().requests();
        for (int i = before; i < all.size(); ++i) {
            for (const auto& kv : all.at(i).query) {
                if (kv.first == QLatin1String("file_name") && all.at(i).path.startsWith(QLatin1String("/api/v2/file/")))
                    asked << kv.second;
            }
        }
        QCOMPARE(asked, (QStringList{ QStringLiteral("small%1.txt").arg(tag), QStringLiteral("mid%1.txt").arg(tag),
                                      QStringLiteral("big%1.txt").arg(tag) }));
        for (const char* name : { "small", "mid", "big" }) {
            const QString path = QStringLiteral("%1%2.txt").arg(QLatin1String(name), tag);
            QVERIFY2(model.nodeByPath(kGroup, path), qPrintable(path));
            QCOMPARE(fileCol(number(path), "c_edit"), QStringLiteral("2"));
        }
        QVERIFY(!model.nodeByPath(kGroup, QStringLiteral("gone%1.txt").arg(tag)));
        QCOMPARE(fileCol(QStringLiteral("client_temp_FileId_3"), "c_pid"), QStringLiteral("client_temp_DirId_9"));
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM TSync_file_tempForClient_CtoS WHERE file_id = ?"),
                       { QStringLiteral("client_temp_FileId_3") }),
                 1);
    }

    // Two renames in a row: each reply moves the chain on once. With the
    // token expired before the first, the expired answer moves nothing; the
    // request sent again with the new token moves it on, once, and the chain
    // ends once.
    void eachReplyMovesTheChainOnce_data()
    {
        QTest::addColumn<bool>("expire");
        QTest::newRow("plain") << false;
        QTest::newRow("token expired before the first") << true;
    }
    void eachReplyMovesTheChainOnce()
    {
        QFETCH(bool, expire);
        DevModel& model = m_svc.model();
        const QString x = QString::number(model.writeFile(kGroup, QStringLiteral("x%1.txt").arg(m_nRun),
                                                          DevContent::fromBytes("x")));
        const QString y = QString::number(model.writeFile(kGroup, QStringLiteral("y%1.txt").arg(m_nRun),
                                                          DevContent::fromBytes("y")));
        const QString x2 = QStringLiteral("x%1b.txt").arg(m_nRun), y2 = QStringLiteral("y%1b.txt").arg(m_nRun);
        file(x, x2, QStringLiteral("0"), 1, QStringLiteral("x%1.txt").arg(m_nRun), QStringLiteral("0"), 1, 1, 2, x2,
             "x", 1);
        file(y, y2, QStringLiteral("0"), 1, QStringLiteral("y%1.txt").arg(m_nRun), QStringLiteral("0"), 1, 1, 2, y2,
             "y", 2);
        stage(2);
        const int before = m_svc.faults().count(QStringLiteral("rename_ext"));
        if (expire)
            model.expireAccessToken(m_user);

        runChain();

        QCOMPARE(m_nTokenWaits, expire ? 1 : 0);
        QCOMPARE(m_svc.faults().count(QStringLiteral("rename_ext")) - before, expire ? 3 : 2);
        QCOMPARE(model.pathOf(kGroup, x.toLongLong()), x2);
        QCOMPARE(model.pathOf(kGroup, y.toLongLong()), y2);
        QCOMPARE(fileCol(x, "s_name"), x2);
        QCOMPARE(fileCol(y, "s_name"), y2);
        QCOMPARE(staged(), 0);
        QCOMPARE(m_channel->PendingCount(), 0);
    }

    // A chain given up while its request is out (the cycle ended without
    // it): the late reply is recorded and moves nothing, so no second chain
    // runs beside the next one and no cycle ends twice.
    void abandonedChainMovesNothing()
    {
        DevModel& model = m_svc.model();
        const QString z = QString::number(model.writeFile(kGroup, QStringLiteral("z%1.txt").arg(m_nRun),
                                                          DevContent::fromBytes("z")));
        const QString z2 = QStringLiteral("z%1b.txt").arg(m_nRun);
        file(z, z2, QStringLiteral("0"), 1, QStringLiteral("z%1.txt").arg(m_nRun), QStringLiteral("0"), 1, 1, 2, z2,
             "z", 1);
        stage(1);
        const int before = m_svc.faults().count(QStringLiteral("rename_ext"));
        m_svc.faults().stall(QStringLiteral("rename_ext"), -1);
        m_pass->Sync3CtoS_1_one(m_user, int(kGroup));
        QTRY_COMPARE(m_svc.faults().count(QStringLiteral("rename_ext")), before + 1);
        QVERIFY(m_pass->Running());
        m_pass->Abandon();
        m_svc.faults().releaseStalls();
        QTRY_COMPARE(m_channel->InFlightCount(), 0);
        QCOMPARE(m_nEnds, 0);
        QCOMPARE(fileCol(z, "s_name"), z2);
        // The next chain finds nothing left and ends once.
        runChain();
        QCOMPARE(m_svc.faults().count(QStringLiteral("rename_ext")), before + 1);
    }

    // An upload the uploader gives up keeps the file and its record (still
    // new, still edited, staged again by a new change number), and the chain
    // goes on to its end; the next chain uploads it.
    void failedUploadKeepsTheRows()
    {
        file(QStringLiteral("client_temp_FileId_7"), QStringLiteral("keep.txt"), QStringLiteral("0"), 1, QString(),
             QString(), -1, 0, 1, QStringLiteral("keep.txt"), "keep me", 1);
        stage(1);
        m_svc.faults().forceStatus(QStringLiteral("upload/part"), 500, -1);

        runChain();

        QCOMPARE(readBytes(local(QStringLiteral("keep.txt"))), QByteArray("keep me"));
        QCOMPARE(fileCol(QStringLiteral("client_temp_FileId_7"), "c_edit"), QStringLiteral("1"));
        QVERIFY(fileCol(QStringLiteral("client_temp_FileId_7"), "c_sn").toInt() > 1);
        QCOMPARE(m_svc.model().numberOf(kGroup, QStringLiteral("keep.txt")), -1);

        m_svc.faults().clear();
        stage(fileCol(QStringLiteral("client_temp_FileId_7"), "c_sn").toInt());
        runChain();
        const QString kept = number(QStringLiteral("keep.txt"));
        QVERIFY(kept.toLongLong() > 0);
        QCOMPARE(fileCol(kept, "c_edit"), QStringLiteral("2"));
        QCOMPARE(staged(), 0);
    }

    // 5010 on an upload address: an edit of a file the service has newer
    // goes to the conflict folder (marked as the engine's own move); a new
    // file whose name the service holds steps aside to a free numbered name
    // here, record and disk alike, and goes up under it next cycle.
    void uploadConflicts()
    {
        DevModel& model = m_svc.model();
        const QString tag = QString::number(m_nRun);
        const QString edited = QString::number(model.writeFile(kGroup, QStringLiteral("ed%1.txt").arg(tag),
                                                               DevContent::fromBytes("v1")));
        model.writeFile(kGroup, QStringLiteral("ed%1.txt").arg(tag), DevContent::fromBytes("v2 theirs"));
        model.writeFile(kGroup, QStringLiteral("held%1.txt").arg(tag), DevContent::fromBytes("theirs"));
        file(edited, QStringLiteral("ed%1.txt").arg(tag), QStringLiteral("0"), 1, QStringLiteral("ed%1.txt").arg(tag),
             QStringLiteral("0"), 1, 1, 1, QStringLiteral("ed%1.txt").arg(tag), "mine", 1);
        file(QStringLiteral("client_temp_FileId_9"), QStringLiteral("held%1.txt").arg(tag), QStringLiteral("0"), 1,
             QString(), QString(), -1, 0, 1, QStringLiteral("held%1.txt").arg(tag), "ours", 2);
        stage(2);

        runChain();

        const QString conflictCopy = m_space.conflictDir + QStringLiteral("/ed%1.txt").arg(tag);
        QCOMPARE(readBytes(conflictCopy), QByteArray("mine"));
        QVERIFY(!QFileInfo::exists(local(QStringLiteral("ed%1.txt").arg(tag))));
        QCOMPARE(fileCol(edited, "c_edit_down"), QStringLiteral("11"));

        const QString aside = QStringLiteral("held%1(1).txt").arg(tag);
        QCOMPARE(readBytes(local(aside)), QByteArray("ours"));
        QCOMPARE(fileCol(QStringLiteral("client_temp_FileId_9"), "c_name"), aside);
        QCOMPARE(staged(), 0);
        QCOMPARE(model.nodeByPath(kGroup, QStringLiteral("held%1.txt").arg(tag))->content.bytes(), QByteArray("theirs"));

        stage(fileCol(QStringLiteral("client_temp_FileId_9"), "c_sn").toInt());
        runChain();
        QCOMPARE(model.nodeByPath(kGroup, aside)->content.bytes(), QByteArray("ours"));
    }

    // A new folder whose name another member took on the service meanwhile:
    // the service stores it under a numbered name, which the local folder
    // takes with everything inside; its path and its files follow.
    void newFolderNamedByTheService()
    {
        DevModel& model = m_svc.model();
        const QString name = QStringLiteral("Dup%1").arg(m_nRun);
        model.makeFolder(kGroup, name);
        folder(QStringLiteral("client_temp_DirId_5"), name, QStringLiteral("0"), 1, QString(), QString(), -1, 1, name, 1);
        file(QStringLiteral("client_temp_FileId_5"), QStringLiteral("in.txt"), QStringLiteral("client_temp_DirId_5"), 1,
             QString(), QString(), -1, 0, 1, name + QStringLiteral("/in.txt"), "inside", 2);
        stage(2);

        runChain();

        const QString served = name + QStringLiteral("(1)");
        const QString number = this->number(served);
        QVERIFY(number.toLongLong() > 0);
        QCOMPARE(folderCol(number, "c_name"), served);
        QCOMPARE(folderCol(number, "s_name"), served);
        QCOMPARE(readBytes(local(served + QStringLiteral("/in.txt"))), QByteArray("inside"));
        QVERIFY(!QFileInfo::exists(local(name)));
        QString path;
        QVERIFY(store().folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(path, number, m_user, int(kGroup)));
        QCOMPARE(path, QStringLiteral("/") + served);
        QCOMPARE(model.nodeByPath(kGroup, served + QStringLiteral("/in.txt"))->content.bytes(), QByteArray("inside"));
        QCOMPARE(staged(), 0);
    }

    // The service keeps an item under another name than the one sent: the
    // local item takes it when it is free here, a free temporary name when
    // it is taken (and the next cycle sends that), and keeps its name when
    // the answer names nothing, names something unsafe, or the local rename
    // fails; the local name in the records changes only with the disk.
    void serviceNameTakeOver_data()
    {
        QTest::addColumn<int>("type");       // 33 rename, 34 move, 35 move with rename
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("served"); // the service's name ("<none>": no name in the answer)
        QTest::addColumn<QString>("blocker"); // a file already in the destination
        QTest::addColumn<bool>("onDisk");    // the item is where the records say
        QTest::addColumn<QString>("localName"); // "<temp>": a free temporary name
        QTest::addColumn<bool>("newSn");

        QTest::newRow("file rename, same name") << 33 << false << "b.txt" << "" << true << "b.txt" << false;
        QTest::newRow("file rename, other free name") << 33 << false << "b(1).txt" << "" << true << "b(1).txt" << false;
        QTest::newRow("file rename, other name taken here")
            << 33 << false << "b(1).txt" << "b(1).txt" << true << "<temp>" << true;
        QTest::newRow("file rename, unsafe name") << 33 << false << "../../x.txt" << "" << true << "b.txt" << true;
        QTest::newRow("file rename, local rename fails") << 33 << false << "b(1).txt" << "" << false << "b.txt" << true;
        QTest::newRow("file move, empty names array") << 34 << false << "<none>" << "" << true << "b.txt" << false;
        QTest::newRow("file move, other free name") << 34 << false << "b(2).txt" << "" << true << "b(2).txt" << false;
        QTest::newRow("file move with rename, name with a separator")
            << 35 << false << "sub/b.txt" << "" << true << "b.txt" << true;
        QTest::newRow("folder rename, other free name") << 33 << true << "B(1)" << "" << true << "B(1)" << false;
        QTest::newRow("folder move, other name taken here") << 34 << true << "B(1)" << "B(1)" << true << "<temp>" << true;
        QTest::newRow("folder move, empty names array") << 34 << true << "<none>" << "" << true << "B" << false;
        QTest::newRow("folder move with rename, dot-dot") << 35 << true << ".." << "" << true << "B" << true;
    }
    void serviceNameTakeOver()
    {
        QFETCH(int, type);
        QFETCH(bool, folder);
        QFETCH(QString, served);
        QFETCH(QString, blocker);
        QFETCH(bool, onDisk);
        QFETCH(QString, localName);
        QFETCH(bool, newSn);
        const QString sent = folder ? QStringLiteral("B") : QStringLiteral("b.txt");
        const QString id = QStringLiteral("500");
        // The item now lies in D (a move) or stays at the top (a rename).
        const bool moved = type != 33;
        this->folder(QStringLiteral("70"), QStringLiteral("D"), QStringLiteral("0"), 1, QStringLiteral("D"),
                     QStringLiteral("0"), 1, 1, QStringLiteral("D"), 0);
        const QString parent = moved ? QStringLiteral("70") : QStringLiteral("0");
        const QString dir = moved ? QStringLiteral("D/") : QString();
        if (folder) {
            this->folder(id, sent, parent, 1, QStringLiteral("old"), QStringLiteral("0"), 1, moved ? 2 : 1, dir + sent, 5);
            QVERIFY(writeBytes(local(dir + sent + QStringLiteral("/inside.txt")), "in"));
        } else {
            file(id, sent, parent, 1, QStringLiteral("old.txt"), QStringLiteral("0"), 1, 1, 2, dir + sent, "item", 5);
        }
        if (!onDisk)
            QVERIFY(QFile::remove(local(dir + sent)));
        if (!blocker.isEmpty())
            QVERIFY(writeBytes(local(dir + blocker), "blocker"));
        stage(5);

        QJsonObject entity;
        const bool none = served == QLatin1String("<none>");
        const int dot = served.lastIndexOf(QLatin1Char('.'));
        const QString base = (!folder && dot > 0) ? served.left(dot) : served;
        const QString ext = (!folder && dot > 0) ? served.mid(dot + 1) : QString();
        QString errorText;
        int result = -1;
        GroupCtoSRequests& requests = m_pass->Requests();
        if (type == 33) {
            entity = folder ? QJsonObject{ { "number", id }, { "new_name", served } }
                            : QJsonObject{ { "number", id }, { "new_name", base }, { "new_file_ext", ext } };
            Sync_RenameInfo info;
            info.m_strName = sent;
            info.m_strNumber = id;
            info.m_nKind = folder ? 1 : 0;
            info.m_strParent = parent;
            result = requests.Handle_Rename(replyText(200, entity), errorText, info);
        } else if (type == 34) {
            QJsonArray names;
            if (!none)
                names.append(folder ? QJsonObject{ { "id", id }, { "folder_name", served } }
                                    : QJsonObject{ { "id", id }, { "file_name", base }, { "file_ext", ext } });
            entity.insert(folder ? "folder_names" : "file_names", names);
            Sync_FileOpInfo info;
            info.m_strAction = QStringLiteral("move");
            info.m_strTargetNumber = parent;
            info.m_strItemNumber = id;
            info.m_nKind = folder ? 1 : 0;
            info.m_strName = sent;
            info.m_strOldParent = QStringLiteral("0");
            result = requests.Handle_MoveDelete(replyText(200, entity), errorText, info);
        } else {
            entity = folder ? QJsonObject{ { "id", id }, { "folder_name", served } }
                            : QJsonObject{ { "id", id }, { "file_name", base }, { "file_ext", ext } };
            Sync_MoveRenameInfo info;
            info.m_nKind = folder ? 1 : 0;
            info.m_nGroupNum = int(kGroup);
            info.m_strTarget = parent;
            info.m_strItemNumber = id;
            info.m_strNewName = sent;
            result = requests.Handle_MoveRename(replyText(200, entity), errorText, info);
        }
        QCOMPARE(result, int(Reply_Success));

        const QString cName = folder ? folderCol(id, "c_name") : fileCol(id, "c_name");
        const QString sName = folder ? folderCol(id, "s_name") : fileCol(id, "s_name");
        const QString sPid = folder ? folderCol(id, "s_pid") : fileCol(id, "s_pid");
        const int sn = (folder ? folderCol(id, "c_sn") : fileCol(id, "c_sn")).toInt();
        if (localName == QLatin1String("<temp>")) {
            QVERIFY2(cName.contains(QStringLiteral("temp")) && cName != sent, qPrintable(cName));
            localName = cName;
        } else {
            QCOMPARE(cName, localName);
        }
        QCOMPARE(sName, none ? sent : served);
        QCOMPARE(sPid, parent);
        QCOMPARE(sn > 5, newSn);
        if (onDisk) {
            // The item is on disk under its recorded name, nothing left
            // under the other, nothing outside the group folder.
            QVERIFY(QFileInfo::exists(local(dir + localName)));
            if (localName != sent)
                QVERIFY(!QFileInfo::exists(local(dir + sent)));
            if (folder)
                QCOMPARE(readBytes(local(dir + localName + QStringLiteral("/inside.txt"))), QByteArray("in"));
            else
                QCOMPARE(readBytes(local(dir + localName)), QByteArray("item"));
        }
        if (!blocker.isEmpty())
            QCOMPARE(readBytes(local(dir + blocker)), QByteArray("blocker"));
        QVERIFY(!QFileInfo::exists(m_tmp.path() + QStringLiteral("/x.txt")));
        if (folder && localName != sent) {
            QString path;
            QVERIFY(store().folderMap().Select_TSync_Folder_IdPath_Map_path_By_folder_id(path, id, m_user, int(kGroup)));
            QCOMPARE(path, QStringLiteral("/") + dir + localName);
        }
    }
};

QTEST_GUILESS_MAIN(TestSyncGroupCtoS)
#include "test_sync_group_ctos.moc"
