// The sliced uploader against the dev service: parts, completion, retries,
// a file that changes underneath, the expired token and where the access
// token may go.

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QtTest>


#include "TransferFixture.h"
#include "core/ZelFileUtil.h"
#include "store/SqlRunner.h"
#include "transfer/MyHttpUpload_Files.h"

namespace {

// Runs MyHttpUpload_Files end to end against the fixture's dev service and compares what it
// signals with what the service stored, which requests arrived and which staging rows remain. A
// test prepares its task with makeTask, which writes a local file, asks the service for an upload
// address and stages a database row; it then adds the task to an uploader of its own and waits on
// the signals. Faults go in through fx.svc.faults() before the task is added. Service, database
// and task counter are shared by the tests, so file names and task numbers have to stay distinct.
constexpr int S = 1024;

// Size and seed alone decide the content, so a test can compare the stored bytes without keeping a
// reference file. Seed 3 gives 3, 34, 65 and so on, wrapping at 256; another seed below 256
// changes the byte at every position.
QByteArray patterned(int size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    // The array starts uninitialized, so this loop has to write every byte.
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 31 + seed) & 0xff);
    return data;
}

} // namespace

class TestTransferUpload : public QObject
{
    Q_OBJECT

private:
    TransferFixture fx;
    // Opened once in initTestCase and handed to each uploader; the helpers read and write the
    // staging table through the same context.
    EngineContext db;
    // Raised before use, so the first task gets 101. The number identifies a task in
    // Sig_UpLoadFile_Finish and is also part of a new file's temporary id, which keeps staging
    // rows apart.
    int httpNum = 100;

    // Blocks until the answer is in, by running a local event loop. An answer that is not a JSON
    // object comes back as an empty object, so a failed request shows up later as a task without
    // addresses or token.
    QJsonObject getJson(const QString& url)
    {
        QNetworkAccessManager nam;
        QNetworkRequest request{QUrl(url)};
        request.setRawHeader("X-auth-token", fx.accessToken.toUtf8());
        QNetworkReply* reply = nam.get(request);
        QEventLoop loop;
        // get() returns before the reply can finish, so connecting here, ahead of exec(), cannot
        // miss the signal.
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonObject o = QJsonDocument::fromJson(reply->readAll()).object();
        // Deleted while nam still lives; the manager is the reply's parent and would otherwise
        // delete it on leaving the function.
        delete reply;
        return o;
    }

    // A local file and its task, as the engine builds it from the upload address.
    UpLoadFile_Info makeTask(const QString& name, const QByteArray& data, const QString& fileNumber = "0",
                             int version = 0)
    {
        // The file has to be on disk before the task is filled in, because its modification time
        // is read back from it further down.
        const QString path = fx.targetDir + QLatin1Char('/') + name;
        TransferFixture::writeFile(path, data);
        // A space in the name is encoded as %20, which QString::arg could take for marker 20. The
        // two-argument call fills %1 and %2 in one pass, and the later calls fill the lowest
        // marker left, so %3, %4 and %5 are used up and %20 survives.
        const QString url = QStringLiteral("%1/api/v2/file/0?storage=plim&file_name=%2&byte=%3&disk_type=cloud"
                                           "&file_number=%4&version=%5")
                                .arg(fx.svc.baseUrl(), QString::fromLatin1(QUrl::toPercentEncoding(name)))
                                .arg(data.size()).arg(fileNumber).arg(version);
        const QJsonObject reply = getJson(url);
        const QJsonObject entity = reply.value(QStringLiteral("entity")).toObject();
        // Part addresses, part count and upload token come from the service's reply; the lines
        // below add what only the client knows.
        UpLoadFile_Info t = TransferFixture::uploadTaskOf(entity);
        t.m_strFilePath = path;
        t.m_nFileSize = data.size();
        t.m_nHttpNum = ++httpNum;
        // File number "0" asks for a new file. The flag goes with the signal that reports the end:
        // the tests wait for sig_UpNew_File_Complete on new files and for sig_UpEdit_File_Complete
        // on the edited one.
        t.m_bNewFile = fileNumber == QLatin1String("0");
        t.m_nVersion = version;
        t.m_nGroupNum = int(fx.group);
        // Uses the counter just raised for m_nHttpNum, so task 101 is staged as
        // client_temp_FileId_101. An edited file keeps the service's number as its id.
        t.m_strFileId = t.m_bNewFile ? QStringLiteral("client_temp_FileId_%1").arg(httpNum) : fileNumber;
        t.m_strUserNum = fx.user;
        t.m_strFileName = name;
        t.m_strParentNumber = QStringLiteral("0");
        // Whole seconds, as the file has them now. A later change to the file's time makes the
        // upload fail, which fileTouchedDuringPart3 relies on.
        t.m_nModifyTime = int(QFileInfo(path).lastModified().toSecsSinceEpoch());
        t.m_nClientSn = 5;
        // Stands in for the row staged before an upload; the tests later check whether it is still
        // there. qFail records the failure without leaving the function, whereas QVERIFY would
        // return without a value and not compile here.
        if (!db.runner().ExecSql(QStringLiteral("insert into TSync_file_tempForClient_CtoS values (?, ?, ?)"),
                                 {t.m_strFileId, fx.user, fx.group}))
            QTest::qFail("the staged row was not written", __FILE__, __LINE__);
        return t;
    }

    bool stagingRowExists(const QString& fileId)
    {
        // value receives the count itself; count(*) yields one row even when nothing matches, so a
        // missing id reads as 0 and not as a failed query.
        int value = 0, rows = 0;
        if (!db.runner().QuerySqlInt(QStringLiteral("select count(*) from TSync_file_tempForClient_CtoS where file_id = ?"),
                                     value, rows, {fileId}))
            QTest::qFail("the staged rows cannot be read", __FILE__, __LINE__);
        return value > 0;
    }

    // Joins the keys of all batch-delete requests in order of arrival, so one request with three
    // keys and three requests with one key compare equal. Keys count from 0, while the partNumber
    // in an upload address counts from 1: part 3 is deleted as key "2".
    QStringList deletedKeys()
    {
        QStringList keys;
        for (const DevRequest& r : fx.svc.faults().requests(QStringLiteral("file/swift/batch/delete"))) {
            bool ok = false;
            for (const QJsonValue& v : r.jsonBody(&ok).value(QStringLiteral("paramslist")).toArray())
                keys << v.toObject().value(QStringLiteral("cloud_file_key_num")).toString();
        }
        return keys;
    }

    // Counts attempts, not stored parts: a refused or stalled part adds one for each time it is
    // sent.
    int puts() { return fx.svc.faults().count(QStringLiteral("upload/part")); }

private slots:
    void initTestCase()
    {
        // QSignalSpy stores arguments as QVariant, so the two outcome types must be known to the
        // meta-type system before the tests read them with value<>().
        qRegisterMetaType<UpNewFile_BackInfo>("UpNewFile_BackInfo");
        qRegisterMetaType<UpEditFile_BackInfo>("UpEditFile_BackInfo");
        // Small slices keep the files small: five parts take 5120 bytes.
        ZelConfig::setOverride(QStringLiteral("transfer_slice_size"), QString::number(S));
        // Some tests go through five attempts, so the pause between attempts has to be short to
        // stay well inside the 10 second waits.
        ZelConfig::setOverride(QStringLiteral("upload_retry_delay_ms"), QStringLiteral("10"));
        QVERIFY(fx.tmp.isValid());
        // B/doc.txt has to exist on the service for editedFile, which uploads a new version of it.
        QVERIFY2(fx.start(QStringLiteral("B/doc.txt:3000")), qPrintable(fx.svc.errorString()));
        db = fx.storeContext(QStringLiteral("records"));
        QVERIFY(db.runner().isOpen());
        QVERIFY(db.runner().ExecSql(QStringLiteral(
            "create table TSync_file_tempForClient_CtoS (file_id text, user_number text, group_number integer)")));
        QVERIFY(db.runner().ExecSql(QStringLiteral(
            "create table TSyncFiles (user_number text, file_id text, group_number integer, c_sn integer)")));
    }
    void cleanupTestCase() { db.store->close(); }
    // Many tests compare absolute request counts, such as puts() being 3, so each data row has to
    // start with the request counters at zero as well as with fresh folders.
    void init() { fx.resetFolders(); }
    // Hooks capture local variables of a test by reference. This runs even when a check ends the
    // test early, so no later request can call a hook whose variables are gone.
    void cleanup() { fx.svc.faults().setHook(nullptr); }

    // The part count is the size divided by S, rounded up: 1024 bytes fill one part exactly, 1025
    // need a second part of a single byte.
    void newFileInParts_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("parts");
        QTest::newRow("one byte") << 1 << 1;
        QTest::newRow("S") << S << 1;
        QTest::newRow("S+1") << S + 1 << 2;
        QTest::newRow("5S") << 5 * S << 5;
    }
    void newFileInParts()
    {
        QFETCH(int, size);
        QFETCH(int, parts);
        const QString name = QStringLiteral("new %1.bin").arg(size);
        const QByteArray data = patterned(size, size);
        const UpLoadFile_Info t = makeTask(name, data);
        // The count comes from the service's reply, so this confirms that its slicing agrees with
        // S before anything is uploaded.
        QCOMPARE(t.m_nPartCount, qint64(parts));
        MyHttpUpload_Files up(db);
        // Both signals write to one list, so their order can be checked and not just their number.
        QStringList events;
        UpNewFile_BackInfo back;
        connect(&up, &MyHttpUpload_Files::sig_UpNew_File_Complete, this, [&](UpNewFile_BackInfo i) {
            back = i;
            events << QStringLiteral("new");
        });
        connect(&up, &MyHttpUpload_Files::Sig_UpLoadFile_Finish, this,
                [&](int n) { events << QStringLiteral("finish %1").arg(n); });
        up.Add_UpLoadFile_Task(t);
        // Waits for exactly this list: the file's outcome first, then the finish with the task's
        // number. The reverse order would never match and would run into the timeout.
        QTRY_COMPARE_WITH_TIMEOUT(events, (QStringList{"new", QStringLiteral("finish %1").arg(t.m_nHttpNum)}), 10000);
        QVERIFY(!back.m_bFailed);
        QCOMPARE(puts(), parts);
        const DevNode n = fx.node(name);
        QCOMPARE(n.content.bytes(), data);
        // The outcome carries both ids, the temporary one the client staged and the number the
        // service gave the file, so a receiver can match one to the other.
        QCOMPARE(back.m_strFileId, t.m_strFileId);
        QCOMPARE(back.m_strNumber, QString::number(n.number));
        QCOMPARE(back.m_strSName, name);
        QCOMPARE(back.m_strDirPath, fx.targetDir);
        // The file is hashed independently here; the uploader's own digest must equal it, while
        // m_strBackHash is compared with the digest held by the service.
        QString local;
        QCOMPARE(Get_File_Md5(t.m_strFilePath, size, local), int(FileMd5_Ok));
        QCOMPARE(back.m_strMd5, local);
        QCOMPARE(back.m_strHash, local);
        QCOMPARE(back.m_strBackHash, n.content.digest());
        // Success leaves the staging row in place; an upload that fails on its way removes it.
        QVERIFY(stagingRowExists(t.m_strFileId));
    }

    void editedFile()
    {
        const DevNode before = fx.node(QStringLiteral("B/doc.txt"));
        // 2053 bytes make three parts, the last of 5 bytes.
        const QByteArray data = patterned(2 * S + 5, 9);
        // Passing the node's real number and current version makes this an edit; completing it
        // must raise the version by exactly one.
        UpLoadFile_Info t = makeTask(QStringLiteral("doc.txt"), data, QString::number(before.number), before.version);
        QVERIFY(!t.m_strUploadToken.isEmpty());
        MyHttpUpload_Files up(db);
        QSignalSpy done(&up, &MyHttpUpload_Files::sig_UpEdit_File_Complete);
        up.Add_UpLoadFile_Task(t);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        const UpEditFile_BackInfo back = done.first().at(0).value<UpEditFile_BackInfo>();
        QVERIFY(!back.m_bFailed);
        const DevNode after = fx.node(QStringLiteral("B/doc.txt"));
        QCOMPARE(after.version, before.version + 1);
        QCOMPARE(back.m_nVersion, after.version);
        QCOMPARE(after.content.bytes(), data);
        const DevRequest complete = fx.svc.faults().lastRequest(QStringLiteral("file/edit_complete"));
        bool ok = false;
        const QJsonObject body = complete.jsonBody(&ok);
        QVERIFY(ok);
        // The JSON types are part of the contract: the group number travels as a string, the
        // version as a number.
        QVERIFY(body.value(QStringLiteral("group_number")).isString());
        QVERIFY(body.value(QStringLiteral("version")).isDouble());
    }

    // Tasks that cannot be sent fail before any request.
    void refusedBeforeSending_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("empty file") << "empty";
        QTest::newRow("a part address missing") << "missing part";
        QTest::newRow("too few parts for the size") << "short count";
        QTest::newRow("file gone") << "gone";
    }
    void refusedBeforeSending()
    {
        QFETCH(QString, why);
        // The task starts out valid with three parts, and each branch then spoils one thing about
        // it.
        UpLoadFile_Info t = makeTask(QStringLiteral("r.bin"), patterned(3 * S, 1));
        if (why == QLatin1String("empty")) {
            TransferFixture::writeFile(t.m_strFilePath, QByteArray());
            t.m_nFileSize = 0;
        } else if (why == QLatin1String("missing part")) {
            // The part count stays at 3, so the gap lies in the middle of the addresses.
            t.m_mapPartUrl.remove(2);
        } else if (why == QLatin1String("short count")) {
            // Addresses and count agree with each other here, but two parts cover only 2048 of the
            // 3072 bytes.
            t.m_mapPartUrl.remove(3);
            t.m_nPartCount = 2;
        } else {
            QFile::remove(t.m_strFilePath);
        }
        fx.svc.faults().resetCounts();
        MyHttpUpload_Files up(db);
        QSignalSpy failed(&up, &MyHttpUpload_Files::sig_UpNew_File_Complete);
        QSignalSpy finish(&up, &MyHttpUpload_Files::Sig_UpLoadFile_Finish);
        up.Add_UpLoadFile_Task(t);
        // Checked without waiting: the refusal is signalled inside Add_UpLoadFile_Task itself,
        // before it returns.
        QCOMPARE(failed.count(), 1);
        QVERIFY(failed.first().at(0).value<UpNewFile_BackInfo>().m_bFailed);
        QCOMPARE(finish.count(), 1);
        QCOMPARE(fx.svc.faults().counts().value(QStringLiteral("upload/part")), 0);
        QVERIFY(!up.isBusy());
    }

    // Saved again while part 3 of 5 is on its way: parts 0-2 are deleted.
    void fileTouchedDuringPart3()
    {
        UpLoadFile_Info t = makeTask(QStringLiteral("touched.bin"), patterned(5 * S, 3));
        // The row's c_sn of 6 is one above the m_nClientSn of 5 that makeTask gives the task.
        QVERIFY(db.runner().ExecSql(QStringLiteral("insert into TSyncFiles values (?, ?, ?, 6)"),
                                    {fx.user, t.m_strFileId, fx.group}));
        int seen = 0;
        const QString path = t.m_strFilePath;
        fx.svc.faults().setHook([&seen, path](const DevRequest& req, DevReply&) {
            // Acts while the third part's request is being handled, so the uploader has already
            // begun sending that part.
            if (req.kind == QLatin1String("upload/part") && ++seen == 3) {
                // ReadWrite opens the file without truncating it, so only the time changes. Thirty
                // seconds ahead is a clear difference even in the whole seconds the task keeps.
                QFile f(path);
                if (f.open(QIODevice::ReadWrite))
                    f.setFileTime(QDateTime::currentDateTime().addSecs(30), QFileDevice::FileModificationTime);
            }
            // False lets the service go on and answer as usual, so part 3 is stored and its key is
            // among those deleted.
            return false;
        });
        MyHttpUpload_Files up(db);
        QSignalSpy done(&up, &MyHttpUpload_Files::sig_UpNew_File_Complete);
        up.Add_UpLoadFile_Task(t);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        QVERIFY(done.first().at(0).value<UpNewFile_BackInfo>().m_bFailed);
        // The change is noticed before part 4 is sent.
        QCOMPARE(puts(), 3);
        // Retried, because the clean-up requests may still be under way when the failure is
        // signalled.
        QTRY_COMPARE(deletedKeys(), (QStringList{"0", "1", "2"}));
        QVERIFY(!stagingRowExists(t.m_strFileId));
        QCOMPARE(fx.svc.faults().count(QStringLiteral("file/complete")), 0);
        QTRY_COMPARE(fx.transfers().upload(t.m_strUploadToken)->stored.size(), 0);
    }

    void failingPart_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("uploaded");
        QTest::newRow("four failures, then accepted") << 4 << true;
        QTest::newRow("five failures: gives up") << 5 << false;
    }
    void failingPart()
    {
        QFETCH(int, failures);
        QFETCH(bool, uploaded);
        UpLoadFile_Info t = makeTask(QStringLiteral("flaky%1.bin").arg(failures), patterned(2 * S, 4));
        // Only the first requests of this kind fail, up to the given number, and parts go one at a
        // time, so all the failures fall on part 1.
        fx.svc.faults().forceStatus(QStringLiteral("upload/part"), 500, failures);
        MyHttpUpload_Files up(db);
        QSignalSpy done(&up, &MyHttpUpload_Files::sig_UpNew_File_Complete);
        up.Add_UpLoadFile_Task(t);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        QCOMPARE(!done.first().at(0).value<UpNewFile_BackInfo>().m_bFailed, uploaded);
        // With four failures, part 1 takes five attempts and part 2 one, six in all, which is 4 +
        // 2. With five, the uploader stops after the fifth attempt and never reaches part 2.
        QCOMPARE(puts(), uploaded ? failures + 2 : 5);
        // The first part never got through: nothing to delete.
        QCOMPARE(fx.svc.faults().count(QStringLiteral("file/swift/batch/delete")), 0);
        QCOMPARE(stagingRowExists(t.m_strFileId), uploaded);
        // A path the service does not know yields a node with number 0.
        QCOMPARE(fx.node(QStringLiteral("flaky%1.bin").arg(failures)).number != 0, uploaded);
    }

    // The answer to part 1 never comes: after the timeout without progress
    // the part is sent again, and the file arrives whole.
    void stalledPartIsSentAgain()
    {
        // Shortened so that the stall ends well within the wait below, and set before the uploader
        // is created.
        ZelConfig::setOverride(QStringLiteral("upload_timeout_ms"), QStringLiteral("1000"));
        const QByteArray data = patterned(2 * S, 12);
        const UpLoadFile_Info t = makeTask(QStringLiteral("stalled.bin"), data);
        fx.svc.faults().stall(QStringLiteral("upload/part"), -1, 1);
        MyHttpUpload_Files up(db);
        QSignalSpy done(&up, &MyHttpUpload_Files::sig_UpNew_File_Complete);
        up.Add_UpLoadFile_Task(t);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        // Lets go of the request the service still holds, so it does not linger into the next
        // test.
        fx.releaseAll();
        // Overrides outlive the test, so later ones would otherwise run with the one second limit.
        ZelConfig::setOverride(QStringLiteral("upload_timeout_ms"), QStringLiteral("180000"));
        QVERIFY(!done.first().at(0).value<UpNewFile_BackInfo>().m_bFailed);
        // Two attempts for part 1 and one for part 2.
        QCOMPARE(puts(), 3);
        QCOMPARE(fx.node(QStringLiteral("stalled.bin")).content.bytes(), data);
    }

    // Part 2 of 4 refused twice while the file's digest is hashed ahead:
    // each part is streamed from the file again, parts go in order, the file
    // arrives whole and its digest is right.
    void middlePartRefusedIsSentAgain()
    {
        // 3149 bytes make four parts, the last of 77 bytes.
        const QByteArray data = patterned(3 * S + 77, 11);
        const UpLoadFile_Info t = makeTask(QStringLiteral("middle.bin"), data);
        QStringList order;
        int refused = 0;
        fx.svc.faults().setHook([&order, &refused](const DevRequest& req, DevReply& rep) {
            if (req.kind != QLatin1String("upload/part"))
                return false;
            const QString part = req.queryValue(QStringLiteral("partNumber"));
            order << part;
            if (part == QLatin1String("2") && refused < 2) {
                ++refused;
                rep.error(500, QStringLiteral("refused"));
                // True means the hook has answered: the service sends the 500 and does not store
                // the part.
                return true;
            }
            return false;
        });
        MyHttpUpload_Files up(db);
        QSignalSpy done(&up, &MyHttpUpload_Files::sig_UpNew_File_Complete);
        up.Add_UpLoadFile_Task(t);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        const UpNewFile_BackInfo back = done.first().at(0).value<UpNewFile_BackInfo>();
        QVERIFY(!back.m_bFailed);
        // A refused part is repeated before the next one starts, so 2 appears three times and 3
        // only after it was accepted.
        QCOMPARE(order, (QStringList{"1", "2", "2", "2", "3", "4"}));
        QCOMPARE(fx.node(QStringLiteral("middle.bin")).content.bytes(), data);
        QString local;
        QCOMPARE(Get_File_Md5(t.m_strFilePath, data.size(), local), int(FileMd5_Ok));
        // Sending part 2 three times must not feed its bytes into the digest more than once.
        QCOMPARE(back.m_strMd5, local);
    }

    // Completion refused five times: every part is deleted again.
    void completionKeepsFailing()
    {
        UpLoadFile_Info t = makeTask(QStringLiteral("nocomplete.bin"), patterned(3 * S, 5));
        // The parts themselves are accepted, so unlike in failingPart there is something stored to
        // delete when the uploader gives up.
        fx.svc.faults().forceStatus(QStringLiteral("file/complete"), 500, 5);
        MyHttpUpload_Files up(db);
        QSignalSpy done(&up, &MyHttpUpload_Files::sig_UpNew_File_Complete);
        up.Add_UpLoadFile_Task(t);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        QVERIFY(done.first().at(0).value<UpNewFile_BackInfo>().m_bFailed);
        QCOMPARE(fx.svc.faults().count(QStringLiteral("file/complete")), 5);
        QTRY_COMPARE(deletedKeys(), (QStringList{"0", "1", "2"}));
        QVERIFY(!stagingRowExists(t.m_strFileId));
    }

    // 4011 on completion: the task waits for the token, and so does the next.
    void expiredTokenOnCompletion()
    {
        const UpLoadFile_Info first = makeTask(QStringLiteral("first.bin"), patterned(2 * S, 6));
        const UpLoadFile_Info second = makeTask(QStringLiteral("second.bin"), patterned(S, 7));
        // Only one completion is answered with 4011, so the resend further down succeeds.
        fx.svc.faults().forceStatus(QStringLiteral("file/complete"), 4011, 1);
        MyHttpUpload_Files up(db);
        QSignalSpy expired(&up, &MyHttpUpload_Files::sig_token_OutOfData);
        QSignalSpy finished(&up, &MyHttpUpload_Files::Sig_UpLoadFile_Finish);
        up.Add_UpLoadFile_Task(first);
        up.Add_UpLoadFile_Task(second);
        QTRY_COMPARE_WITH_TIMEOUT(expired.count(), 1, 10000);
        // Gives the second task time to start, should it wrongly do so; without the pause the
        // checks below could pass too early.
        QTest::qWait(100);
        // Both requests are parts of the first file; the second has a single part, which would
        // make it 3.
        QCOMPARE(puts(), 2);              // the second task has not started
        QCOMPARE(finished.count(), 0);
        QVERIFY(up.isBusy());
        QCOMPARE(up.pendingCount(), 1);
        up.ResendPendingHttp();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 10000);
        // The held task finishes first, and only then the one queued behind it.
        QCOMPARE(finished.at(0).at(0).toInt(), first.m_nHttpNum);
        QCOMPARE(finished.at(1).at(0).toInt(), second.m_nHttpNum);
        QCOMPARE(fx.node(QStringLiteral("first.bin")).content.size(), qint64(2 * S));
        QCOMPARE(fx.node(QStringLiteral("second.bin")).content.size(), qint64(S));
    }

    // The access token goes to the API only, never to storage on another host.
    void accessTokenOnlyToOwnOrigin_data()
    {
        QTest::addColumn<QString>("partHost");
        QTest::addColumn<bool>("tokenOnParts");
        QTest::newRow("parts on the API's host") << "" << true;
        QTest::newRow("parts on another host") << "localhost" << false;
    }
    void accessTokenOnlyToOwnOrigin()
    {
        QFETCH(QString, partHost);
        QFETCH(bool, tokenOnParts);
        // Has to come before makeTask, since the part addresses are fixed in the service's reply.
        // Both rows reach the same service; only the host name in the address differs.
        fx.transfers().setPartHost(partHost);
        const UpLoadFile_Info t = makeTask(QStringLiteral("token %1.bin").arg(partHost), patterned(2 * S, 8));
        MyHttpUpload_Files up(db);
        QSignalSpy done(&up, &MyHttpUpload_Files::sig_UpNew_File_Complete);
        up.Add_UpLoadFile_Task(t);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        QVERIFY(!done.first().at(0).value<UpNewFile_BackInfo>().m_bFailed);
        const QList<DevRequest> parts = fx.svc.faults().requests(QStringLiteral("upload/part"));
        QCOMPARE(parts.size(), 2);
        for (const DevRequest& r : parts)
            QCOMPARE(r.headers.contains("x-auth-token"), tokenOnParts);
        // Completion is an API call, so it carries the token in both rows.
        QCOMPARE(fx.svc.faults().lastRequest(QStringLiteral("file/complete")).header("X-auth-token"),
                 fx.accessToken.toUtf8());
    }

    // Sign-out while an upload of the old session is under way (a part in
    // flight, or the completion waiting for a new token) and another waits:
    // neither reaches the service nor is reported, its staging row stays,
    // and the uploader serves the next session's task alone.
    void signOutEndsTheSessionsUploads_data()
    {
        QTest::addColumn<QString>("underWay");
        QTest::newRow("part in flight") << "part";
        QTest::newRow("completion waiting for a token") << "token";
    }
    void signOutEndsTheSessionsUploads()
    {
        QFETCH(QString, underWay);
        const UpLoadFile_Info old = makeTask(underWay + QStringLiteral("-old.bin"), patterned(2 * S, 21));
        const UpLoadFile_Info waiting = makeTask(underWay + QStringLiteral("-waiting.bin"), patterned(S, 22));
        MyHttpUpload_Files up(db);
        QSignalSpy finished(&up, &MyHttpUpload_Files::Sig_UpLoadFile_Finish);
        QSignalSpy expired(&up, &MyHttpUpload_Files::sig_token_OutOfData);
        if (underWay == QLatin1String("part")) {
            // The first part request gets no answer until releaseAll, which keeps the old upload
            // in flight while the session ends.
            fx.svc.faults().stall(QStringLiteral("upload/part"), -1, 1);
            up.Add_UpLoadFile_Task(old);
            up.Add_UpLoadFile_Task(waiting);
            QTRY_COMPARE_WITH_TIMEOUT(puts(), 1, 10000);
        } else {
            fx.svc.faults().forceStatus(QStringLiteral("file/complete"), 4011, 1);
            up.Add_UpLoadFile_Task(old);
            up.Add_UpLoadFile_Task(waiting);
            QTRY_COMPARE_WITH_TIMEOUT(expired.count(), 1, 10000);
            QCOMPARE(up.pendingCount(), 1);
        }
        QVERIFY(up.isBusy());

        up.EndSession();
        // Holds as soon as EndSession returns, with no events processed in between.
        QVERIFY(!up.isBusy());
        QCOMPARE(up.pendingCount(), 0);
        // The next session's token arrives, and with it the call to resend.
        fx.session.setTokens(fx.accessToken, QStringLiteral("next-refresh"));
        // With nothing left pending this must do nothing, even though a usable token is there
        // again.
        up.ResendPendingHttp();
        // In the first row this frees the held part request of the old session, whose late answer
        // must not revive the upload.
        fx.releaseAll();
        // Taken as a baseline because the rows differ: the token row has already had one
        // completion refused, the part row has had none.
        const int completesAtSignOut = fx.svc.faults().count(QStringLiteral("file/complete"));

        const UpLoadFile_Info next = makeTask(underWay + QStringLiteral("-next.bin"), patterned(S, 23));
        up.Add_UpLoadFile_Task(next);
        // The spy has watched since before sign-out, so a count of one also proves that neither
        // old task reported a finish.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QCOMPARE(finished.first().at(0).toInt(), next.m_nHttpNum);
        QCOMPARE(fx.svc.faults().count(QStringLiteral("file/complete")), completesAtSignOut + 1);
        QCOMPARE(fx.node(underWay + QStringLiteral("-next.bin")).content.size(), qint64(S));
        // A node without a name means the service has no file at that path.
        QVERIFY(fx.node(underWay + QStringLiteral("-old.bin")).name.isEmpty());
        QVERIFY(fx.node(underWay + QStringLiteral("-waiting.bin")).name.isEmpty());
        // The token row keeps its one signal from before sign-out; the resend adds no further one.
        QCOMPARE(expired.count(), underWay == QLatin1String("token") ? 1 : 0);
        // Ending a session is not a failed upload, so the rows are kept here where a failure would
        // remove them.
        QVERIFY(stagingRowExists(old.m_strFileId));
        QVERIFY(stagingRowExists(waiting.m_strFileId));
    }
};

// Runs the tests under a QCoreApplication: the network code needs an event loop but no display.
QTEST_GUILESS_MAIN(TestTransferUpload)
#include "test_transfer_upload.moc"
