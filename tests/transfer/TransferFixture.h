/*
 * Runs a local service and hands a test ready-made inputs for the transfer code. start() must come
 * first: it brings the service up, points the configuration at it and stores the user, group and
 * tokens that node(), dataUrl() and task() rely on. resetFolders() then picks the folders that
 * task() copies into a download task, so it has to run before the tasks of a test are built.
 * Requests the service has seen and files left on disk can be read back afterwards to check the
 * outcome.
 */
#pragma once
// What the transfer tests share: a dev service on 127.0.0.1 with a seeded
// personal space, short timings, and helpers that build tasks for its files.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include "DevService.h"
#include "DevTransfers.h"
#include "core/DownloadFileInfo.h"
#include "core/ZelConfig.h"
#include "core/ZelSession.h"
#include "store/EngineContext.h"
#include "transfer/UpLoadFile_Info.h"

class TransferFixture
{
public:
    // The part addresses, part count and upload token of an upload-address
    // reply's entity, as the engine reads them into an upload task.
    static UpLoadFile_Info uploadTaskOf(const QJsonObject& entity)
    {
        UpLoadFile_Info t;
        static const QRegularExpression partRe(QStringLiteral("partNumber=(\\d+)"));
        for (const QJsonValue& group : entity.value(QStringLiteral("upload_params")).toArray()) {
            for (const QJsonValue& kv : group.toArray()) {
                const QJsonObject o = kv.toObject();
                if (o.value(QStringLiteral("key")).toString() != QLatin1String("url"))
                    continue;
                const QString address = o.value(QStringLiteral("value")).toString();
                const QRegularExpressionMatch m = partRe.match(address);
                // An address without a partNumber counts as part 1, the single-part case.
                const int part = m.hasMatch() ? m.captured(1).toInt() : 1;
                t.m_mapPartUrl[part].m_strURL = address;
                // The count is the highest part number, not the number of addresses: a lone
                // partNumber=3 gives 3.
                t.m_nPartCount = qMax<qint64>(t.m_nPartCount, part);
            }
        }
        // An entity with no addresses still gives a count of 1, with an empty part map.
        t.m_nPartCount = qMax<qint64>(1, t.m_nPartCount);
        t.m_strUploadToken = entity.value(QStringLiteral("upload_token")).toString();
        return t;
    }

    // A worker's context on this fixture's session and the given store.
    EngineContext context(std::shared_ptr<SqlStore> store)
    {
        EngineContext c;
        c.store = std::move(store);
        // The context only borrows the session, so the fixture must outlive it.
        c.session = &session;
        return c;
    }
    // A context on a keyed store of its own in the fixture's folder.
    EngineContext storeContext(const QString& name)
    {
        auto store = SqlStore::keyed(tmp.path() + QLatin1Char('/') + name + QStringLiteral(".db"), "test");
        if (!store->open())
            QTest::qFail("the fixture's store did not open", __FILE__, __LINE__);
        return context(store);
    }

    ZelSession session;
    bool start(const QString& seed)
    {
        if (!svc.start(seed))
            return false;
        ZelConfig::setOverride(QStringLiteral("api_baseurl"), svc.baseUrl());
        user = QStringLiteral("20230001");
        group = svc.personalGroup(user);
        QString refresh;
        svc.model().issueTokens(user, &accessToken, &refresh);
        session.setTokens(accessToken, refresh);
        // Without a personal group for the user, the fixture counts as not started.
        return group > 0;
    }

    // Fresh folders for one test.
    void resetFolders()
    {
        // A new number gives each call its own folder (r1, r2, ...), so files from an earlier test
        // cannot show up in a later one.
        ++round;
        base = tmp.path() + QStringLiteral("/r%1").arg(round);
        targetDir = base + QStringLiteral("/cloud");
        tempDir = base + QStringLiteral("/temp");
        conflictDir = base + QStringLiteral("/conflict");
        // Only the target folder is created, along with its parent; the temporary and conflict
        // folders are just names here.
        QDir().mkpath(targetDir);
        svc.faults().clear();
        svc.faults().resetCounts();
        transfers().clear();
        session.setDownSpeedLimit(-1);
        session.setUpSpeedLimit(-1);
    }

    void releaseAll()
    {
        svc.faults().releaseStalls();
        transfers().releaseDataStalls();
    }

    DevTransfers& transfers() { return DevTransfers::of(svc.model()); }

    DevNode node(const QString& path)
    {
        const std::optional<DevNode> n = svc.model().nodeByPath(group, path);
        // An unknown path gives a default node instead of a failure, and task() would build on it.
        return n ? *n : DevNode();
    }

    QString dataUrl(const DevNode& n)
    {
        // The address names the node's version at this moment, so a later change to the file does
        // not alter a task already built.
        return QStringLiteral("%1/files/data/%2/%3/%4?token=%5")
            .arg(svc.baseUrl()).arg(group).arg(n.number).arg(n.version).arg(svc.model().issueTempToken(user));
    }

    DownloadFileInfo task(const QString& path, int kind = 0)
    {
        const DevNode n = node(path);
        DownloadFileInfo t;
        t.m_strURL = dataUrl(n);
        t.m_strDirPath = targetDir;
        t.m_strFileName = n.name;
        t.m_strTempDir = tempDir;
        t.m_nDownKind = kind;
        t.m_strDownSName = n.name;
        t.m_nVersion = n.version;
        t.m_strFileId = QString::number(n.number);
        t.m_nFileSize = n.content.size();
        // Size and digest come from the service's own copy of the content.
        t.m_strMd5 = n.content.digest();
        t.m_strUserNum = user;
        t.m_nGroupNum = int(group);
        // The counter starts at 1 and is not reset between tests, so task numbers stay distinct
        // within a fixture.
        t.m_nTaskNum = ++taskCounter;
        return t;
    }

    // The Range header of every data request so far.
    QStringList ranges()
    {
        QStringList out;
        for (const DevRequest& r : svc.faults().requests(QStringLiteral("files/data")))
            out << QString::fromLatin1(r.header("Range"));
        return out;
    }

    // Files left in the temporary folder (none after a finished task).
    QStringList tempLeftovers() const
    {
        // Hidden files count too, subfolders do not, and a folder that was never created gives an
        // empty list.
        return QDir(tempDir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    static QByteArray readAll(const QString& path)
    {
        QFile f(path);
        // A file that cannot be opened reads the same as an empty one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static bool writeFile(const QString& path, const QByteArray& data)
    {
        QFile f(path);
        // Existing content is replaced, and the parent folder must already exist.
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    }

    DevService svc;
    // Removed with its contents when the fixture is destroyed, including stores made by
    // storeContext().
    QTemporaryDir tmp;
    QString user;
    qint64 group = 0;
    QString accessToken;
    QString base, targetDir, tempDir, conflictDir;
    int round = 0;
    int taskCounter = 0;
};
