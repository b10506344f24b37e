/*
 * Sets up a dev service, a signed-in session, folders, a database and sync engines, lets a test
 * change either side, and compares the results. start() builds these in order of need, because the
 * engines receive pointers to the session and the network state and the service's address through
 * the settings. The engines run in threads of their own, so commands reach the personal one as
 * queued calls, and its reports and cycle counts come back as signals handled while the test's
 * thread processes events. The waiting helpers therefore pump events instead of just sleeping.
 * stop() ends the engines before the service they talk to.
 */
#include "SyncHarness.h"

#include "DevContent.h"
#include "DevSeed.h"
#include "core/GlobalData.h"
#include "core/ZelConfig.h"
#include "store/MyDatabase.h"
#include "store/SqlStore.h"
#include "store/SqlTransaction.h"
#include "platform/LowDelaySockets.h"
#include "sync/group/GroupRecordSource.h"
#include "ui/main/EngineComposition.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>

// The values go into m_settings, which start() and startGroupSpace() hand to the contexts they
// build, so a test that wants other timings sets them before the engine is made.
SyncHarness::SyncHarness()
{
    // The client's sockets, as its entry point sets them up.
    LowDelaySockets::enable();
    // Shortened timings; a test may shorten or lengthen them further.
    m_settings.set(ZelKeys::SyncDownListTimeoutMs, 1500);
    m_settings.set(ZelKeys::SyncResendDelayMs, 50);
    m_settings.set(ZelKeys::SyncResendMaxDelayMs, 400);
    m_settings.set(ZelKeys::SyncRequestTimeoutMs, 5000);
    m_settings.set(ZelKeys::SyncDownloadsDoneDelayMs, 50);
    m_settings.set(ZelKeys::SyncCheckFileDelayMs, 50);
    m_settings.set(ZelKeys::SyncCheckTickMs, 5);
    m_settings.set(ZelKeys::SyncListTickMs, 5);
    // Group engines: cycles are run by the tests; the waits after the
    // set-up are short.
    m_settings.set(ZelKeys::GroupCycleMs, 3600000);
    m_settings.set(ZelKeys::GroupAllowCyclesMs, 20);
    m_settings.set(ZelKeys::GroupResumeDownloadsMs, 20);
    m_settings.set(ZelKeys::GroupRowTickMs, 5);
}

// The engines hold the addresses of m_session and m_netState, so their threads have to end before
// the members are destroyed. After an explicit stop() the thread and service checks skip what is
// already gone.
SyncHarness::~SyncHarness()
{
    stop();
}

// Returns false so that a failing step can be written as "return fail(...)"; the text stays
// readable through error().
bool SyncHarness::fail(const QString& why)
{
    m_strError = why;
    return false;
}

// A step that fails returns at once. If that is before the engine is made, m_engine stays null and
// command(), tick() and onEngine() do nothing.
bool SyncHarness::start(const QString& seed)
{
    m_tmp = std::make_unique<QTemporaryDir>();
    if (!m_tmp->isValid())
        return fail(QStringLiteral("no temporary folder"));

    m_service = std::make_unique<DevService>();
    if (!m_service->start(seed, m_serviceOptions))
        return fail(QStringLiteral("dev service: ") + m_service->errorString());
    // The address is read after the service has started, and goes both into the ZelConfig override
    // and into the settings passed to the engines.
    ZelConfig::setOverride(QStringLiteral("api_baseurl"), m_service->baseUrl());
    m_settings.set(ZelKeys::ApiBaseUrl, m_service->baseUrl());
    m_settings.set(ZelKeys::TlsCaFile, m_strCaFile);

    m_strUser = m_service->model().signInUser();
    const std::optional<DevUser> user = m_service->model().user(m_strUser);
    if (!user)
        return fail(QStringLiteral("the seed has no sign-in user"));
    m_nGroup = m_service->personalGroup(m_strUser);
    QString access, refresh;
    if (!m_service->model().issueTokens(m_strUser, &access, &refresh))
        return fail(QStringLiteral("no tokens"));

    // The account is filled straight from the dev model with tokens it has just issued, so no
    // sign-in request is made.
    AccountInfo account;
    account.m_strUserNum = m_strUser;
    account.m_strUserName = user->userName;
    account.m_strName = user->name;
    account.m_nUserGroupId = int(m_nGroup);
    // The key is the user number followed directly by the group number: user 20239001 with group
    // 1901 gives "202390011901".
    account.m_strUserKey = m_strUser + QString::number(m_nGroup);
    account.m_nUserType = user->userType;
    account.m_strXToken = access;
    account.m_strRefreshToken = refresh;
    account.m_bSyncPersonal = 1;
    m_session.setAccount(account);

    const QString root = m_tmp->path() + QStringLiteral("/root");
    m_folders.m_strRoot = root;
    m_folders.m_strCloud = QStringLiteral("%1/%2的Zel云盘").arg(root, user->name);
    m_folders.m_strConflict = QStringLiteral("%1/%2的Zel云盘_冲突").arg(root, user->name);
    m_folders.m_strRecycle = QStringLiteral("%1/%2的Zel云盘_回收站").arg(root, user->name);
    // The temporary folder lies inside the conflict folder, so conflictTree() lists it as an entry
    // even when there has been no conflict.
    m_folders.m_strTemp = QStringLiteral("%1/%2的Zel云盘Temp").arg(m_folders.m_strConflict, user->name);
    m_folders.m_strPersonal = m_folders.m_strCloud;
    for (const QString& dir : {m_folders.m_strCloud, m_folders.m_strConflict, m_folders.m_strRecycle,
                               m_folders.m_strTemp})
        QDir().mkpath(dir);
    m_session.setFolders(m_folders);

    if (!prepareDatabase())
        return false;

    // Needs m_strUser and m_nGroup, which select the failed downloads to clear, and fills
    // m_shared, which the engine is constructed with below.
    resetSharedState();
    m_netState.Set(1);
    // Written here from m_nCycleTimerMs, so a value a test put under this key through settings()
    // is replaced; setCycleTimerMs() is the way to change it.
    m_settings.set(ZelKeys::SyncCycleMs, m_nCycleTimerMs);

    EngineContext context;
    // The engine gets a store object of its own on the same file that m_readStore reads.
    context.store = SqlStore::keyed(m_strDbFile, Db_Password().toUtf8());
    context.session = &m_session;
    context.settings = m_settings;
    context.netState = &m_netState;
    context.checkFiles = m_checkFiles;
    // Made without a parent, since Qt does not move an object with a parent to another thread. Its
    // deletion is tied to the thread's end below.
    auto* engine = new MySyncThread(context, m_shared);
    m_engine = engine;
    // The harness is the receiver, so signals emitted on the engine's thread are queued to the
    // harness's thread. The lists and counters need no lock for that reason, but they advance only
    // when that thread processes events.
    connect(engine, &MySyncThread::sig_To_MyWindow_New, this, [this](int report, int) {
        m_reports.append(report);
        if (report == SyncRep_TokenExpired && m_bAutoRefresh) {
            // The main window's part: one refresh through the session's
            // gate, a new token, then command 9.
            if (m_session.beginTokenRefresh()) {
                ++m_nTokenRefreshes;
                renewTokens();
                m_session.finishTokenRefresh(true);
            }
            // Sent even when the gate refused a second refresh, so that the engine gets its answer
            // to each report 3 while automatic refresh is on.
            command(SyncCmd_TokenRefreshed);
        }
    });
    connect(engine, &MySyncThread::sig_Log_From_mySync, this, [this](const QString& line) { m_logLines << line; });
    connect(engine, &MySyncThread::sig_CycleStarted, this, [this](int) { ++m_nCyclesStarted; });
    // An early end raises m_nCyclesEnded alone; runCycle() uses the difference between the two
    // counters to fill reachedEnd.
    connect(engine, &MySyncThread::sig_CycleEnded, this, [this](int, bool reached) {
        ++m_nCyclesEnded;
        if (reached)
            ++m_nCyclesReachedEnd;
    });
    engine->moveToThread(&m_thread);
    // The deferred deletion is carried out as the thread finishes, so the engine is destroyed on
    // its own thread, and the QPointer m_engine becomes null.
    connect(&m_thread, &QThread::finished, engine, &QObject::deleteLater);
    m_thread.start();

    command(SyncCmd_Start);
    command(SyncCmd_AllowCycles);
    // The two commands are only queued. This empty blocking call is queued behind them, so when it
    // returns the engine has taken both, and the group spaces start after that.
    onEngine([](MySyncThread&) {});
    return startGroupSpaces();
}

// Only notes the wish; startGroupSpaces() acts on it at the end of start(). Once start() has run,
// joinGroupSpace() is the call that makes an engine.
void SyncHarness::addGroupSpace(qint64 groupNumber, const QString& name, const QString& tree)
{
    m_groupWishes.append({groupNumber, name, tree});
}

void SyncHarness::groupWord(const QString& word, const QString& addressee)
{
    for (auto& space : m_groupSpaces)
        space->wordTo(word, addressee);
}

// Stops at the first wish that fails, leaving its reason in error(); spaces made before it keep
// running until stop().
bool SyncHarness::startGroupSpaces()
{
    for (const GroupSpaceWish& wish : qAsConst(m_groupWishes))
        if (!startGroupSpace(wish))
            return false;
    return true;
}

// The vector holds unique_ptrs, so the returned pointer stays valid when later spaces make the
// vector grow. It belongs to the harness.
SyncGroupSpace* SyncHarness::joinGroupSpace(qint64 groupNumber, const QString& name, const QString& tree)
{
    const GroupSpaceWish wish{ groupNumber, name, tree };
    m_groupWishes.append(wish);
    return startGroupSpace(wish) ? m_groupSpaces.back().get() : nullptr;
}

// Relies on what start() has set: the running service, the signed-in user, the temporary directory
// and the root folder.
bool SyncHarness::startGroupSpace(const GroupSpaceWish& wish)
{
    DevModel& devModel = m_service->model();
    const std::optional<DevUser> user = devModel.user(m_strUser);
    // Done for the first space and shared by later ones. A seed that already has a user with this
    // number keeps its own entry, and that user becomes the other member.
    if (m_strOtherMember.isEmpty()) {
        DevUser other;
        other.userNumber = QStringLiteral("20239001");
        other.userName = QStringLiteral("lisi");
        other.name = QStringLiteral("李四");
        other.userGroupNumber = 1901;
        if (!devModel.user(other.userNumber))
            devModel.addUser(other);
        m_strOtherMember = other.userNumber;
        QDir().mkpath(m_tmp->path() + QStringLiteral("/groups"));
    }
    {
        devModel.addGroup(wish.number, wish.name, {m_strUser, m_strOtherMember});
        QString error;
        if (!wish.tree.isEmpty() && !DevSeed::applyTree(devModel, wish.number, wish.tree, QStringLiteral("cloud"), &error))
            return fail(QStringLiteral("group seed: ") + error);
        // For user 20230001 and group 55 the key is "2023000155", the database is groups/55.db
        // under the temporary directory, and the temporary folder ends in the key. Only the group
        // folder is created here, not the temporary one.
        ZelGroupsInfo record;
        record.m_strUserNum = m_strUser;
        record.m_strGroupNum = QString::number(wish.number);
        record.m_strGroupName = wish.name;
        record.m_strDbName = record.m_strGroupNum;
        record.m_strDbPath = m_tmp->path() + QStringLiteral("/groups/") + record.m_strGroupNum + QStringLiteral(".db");
        record.m_strGroupDir = GroupRecordSource::GroupFolder(m_folders.m_strRoot, user->name, wish.name);
        record.m_strKey = m_strUser + record.m_strGroupNum;
        record.m_strGroupTempDir = m_folders.m_strTemp + QLatin1Char('/') + record.m_strKey;
        // An empty folder name counts as a failure and is tested first, so mkpath() is not called
        // with it.
        if (record.m_strGroupDir.isEmpty() || !QDir().mkpath(record.m_strGroupDir))
            return fail(QStringLiteral("group folder not made: ") + wish.name);
        EngineContext context;
        context.store = SqlStore::qtSqlite(record.m_strDbPath, record.m_strKey);
        context.session = &m_session;
        context.settings = m_settings;
        auto space = std::make_unique<SyncGroupSpace>(record, context, devModel, m_strOtherMember);
        // The main window's answer to the engine's "Refresh_Token": one
        // refresh through the session's gate, then the word of its outcome.
        if (m_bAutoRefresh)
            space->setTokenRefresh([this] {
                if (m_session.beginTokenRefresh()) {
                    // The same counter as for the personal engine, so tokenRefreshes() gives the
                    // sum over both kinds of engine.
                    ++m_nTokenRefreshes;
                    renewTokens();
                    m_session.finishTokenRefresh(true);
                }
                // True also when the gate refused, so the engine is told of a new token without a
                // second one being issued.
                return true;
            });
        space->start();
        m_groupSpaces.push_back(std::move(space));
    }
    return true;
}

// Takes effect when start() passes the options to the service and the authorities file to the
// settings, so it has to be called before.
void SyncHarness::setTls(const QString& certFile, const QString& keyFile, const QString& caFile)
{
    m_serviceOptions.tlsCertFile = certFile;
    m_serviceOptions.tlsKeyFile = keyFile;
    m_strCaFile = caFile;
}

namespace {
// The window's start-up sequence on the main database file of the private
// HOME, once per test program.
bool mainSchemaReady()
{
    // The static runs InitSchema() once and keeps its result, so a failure is reported to later
    // harnesses of the program too.
    static const bool ready = MyDatabase::instance()->InitSchema();
    return ready;
}

// Tables that are not the engine's: the accounts and the schema version.
bool isSyncTable(const QString& name)
{
    // Works by exclusion: a table added to the main schema is emptied between harnesses unless its
    // name is listed here.
    return name != QLatin1String("TZelVersion") && name != QLatin1String("TZelAccounts")
           && name != QLatin1String("TDefaultAccount");
}

// An empty database with the main schema, made once per test program: the
// main file's schema copied into a file of its own in one transaction.
QString schemaTemplate(QString* error)
{
    // Static, so the directory outlives the harnesses that copy from it. The file name stays empty
    // until the template is complete, so a half-made one is not handed out.
    static QTemporaryDir dir;
    static QString file;
    if (!file.isEmpty())
        return file;
    QList<QVariantList> schema;
    {
        const auto main = SqlStore::keyed(MyDatabase::instance()->GetDbFile(), Db_Password().toUtf8());
        // Row order in sqlite_master lets a table be created before the indexes on it. Automatic
        // indexes have no SQL text, and names starting with sqlite_ are reserved, so neither can
        // be replayed as a statement.
        if (!main->open()
            || !main->runner().QueryRows(QStringLiteral("select sql from sqlite_master where sql is not null and "
                                                        "name not like 'sqlite_%' order by rowid"),
                                         schema)
            || schema.isEmpty()) {
            *error = QStringLiteral("schema not readable");
            return QString();
        }
    }
    const QString path = dir.path() + QStringLiteral("/Storage.db");
    const auto store = SqlStore::keyed(path, Db_Password().toUtf8());
    if (!store->open()) {
        *error = QStringLiteral("template database not created");
        return QString();
    }
    SqlTransaction tx(store->runner());
    bool ok = tx.isActive();
    for (const QVariantList& row : schema) {
        // After the first failure the remaining statements are skipped, which keeps the message
        // about the statement that failed.
        if (ok && !store->runner().ExecSql(row.value(0).toString())) {
            *error = QStringLiteral("schema statement failed: ") + row.value(0).toString();
            ok = false;
        }
    }
    if (!ok || !tx.commit()) {
        if (error->isEmpty())
            *error = QStringLiteral("template database not written");
        return QString();
    }
    // Closed before the path is returned, because prepareDatabase() copies the file as plain bytes
    // and should not do so under an open connection.
    store->close();
    file = path;
    return file;
}
} // namespace

// Works on objects of the whole process, even when the harness has a database file of its own.
void SyncHarness::resetSharedState()
{
    MyDatabase* db = MyDatabase::instance();
    m_shared = EngineComposition(db, GlobalData::instance()).personalShared();
    m_shared.downQueue->SetDownFileMap(PendingDownMap());
    bool nonEmpty = false;
    // The loop walks this local map while it deletes from the queue. The entries of this harness's
    // user and group are the ones removed.
    const FailDownMap failed = m_shared.downQueue->GetFailDownFiles(nonEmpty, m_strUser, int(m_nGroup));
    for (auto it = failed.cbegin(); it != failed.cend(); ++it)
        m_shared.downQueue->DeleteFailDownFile(m_strUser, int(m_nGroup), it.key());
    m_shared.listing->ResetFolderListing();
    m_shared.activity->SetFullSyncRunningFlag(false);
    m_shared.activity->SetListingGuard(false);
    db->m_b_FolderMovedByJob = false;
    db->ClearSyncFolderMap(QStringLiteral("0"));
}

// The main schema is needed in both modes, since the template for an own database is read from the
// main file. On success m_readStore is left open for query().
bool SyncHarness::prepareDatabase()
{
    if (!mainSchemaReady())
        return fail(QStringLiteral("schema not created"));
    if (m_bOwnDatabase) {
        QString error;
        const QString from = schemaTemplate(&error);
        if (from.isEmpty())
            return fail(error);
        QDir().mkpath(m_tmp->path() + QStringLiteral("/db"));
        m_strDbFile = m_tmp->path() + QStringLiteral("/db/Storage.db");
        // QFile::copy() does not overwrite, which is fine here because start() has just made a new
        // temporary directory.
        if (!QFile::copy(from, m_strDbFile))
            return fail(QStringLiteral("database not copied"));
        // The copy takes over the source's permissions, so owner read and write are set explicitly
        // for the engine to work on it.
        QFile::setPermissions(m_strDbFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    } else {
        m_strDbFile = MyDatabase::instance()->GetDbFile();
    }
    m_readStore = SqlStore::keyed(m_strDbFile, Db_Password().toUtf8());
    if (!m_readStore->open())
        return fail(QStringLiteral("database not readable"));
    // A copied template has the schema and no rows, so there is nothing to empty.
    if (m_bOwnDatabase)
        return true;

    // The main file outlives each harness of the program: its sync tables
    // are emptied, so that every harness starts from nothing.
    const SqlRunner& runner = m_readStore->runner();
    QList<QVariantList> tables;
    if (!runner.QueryRows(QStringLiteral("select name from sqlite_master where type = 'table' and "
                                         "name not like 'sqlite_%'"),
                          tables))
        return fail(QStringLiteral("tables not readable"));
    // One transaction for the deletes, so a failure part way is not committed as a half-emptied
    // database.
    SqlTransaction tx(runner);
    bool ok = tx.isActive();
    for (const QVariantList& row : tables) {
        const QString name = row.value(0).toString();
        // The name is quoted into the text because SQL cannot bind a table name as a parameter.
        if (ok && isSyncTable(name))
            ok = runner.ExecSql(QStringLiteral("DELETE FROM ") + SqlRunner::quoteIdentifier(name));
    }
    if (!ok || !tx.commit())
        return fail(QStringLiteral("sync tables not emptied"));
    return true;
}

// Engines end first and the service last, so they do not lose it in the middle of a request. The
// temporary directory stays until the harness is destroyed, so local trees can still be read, but
// service() and model() must not be used, and query() returns no rows.
void SyncHarness::stop()
{
    for (auto& space : m_groupSpaces)
        space->stop();
    if (m_thread.isRunning()) {
        m_thread.quit();
        m_thread.wait(20000);
    }
    if (m_service) {
        m_service->stop();
        m_service.reset();
    }
    m_readStore.reset();
}

// The slot is found by name at run time, so renaming it or changing its int parameter still
// compiles but the command no longer arrives.
void SyncHarness::command(int command)
{
    if (m_engine)
        QMetaObject::invokeMethod(m_engine.data(), "slot_From_myWindow", Qt::QueuedConnection, Q_ARG(int, command));
}

// Calls queued earlier to the engine are handled first, so an empty fn serves as a barrier. It
// must not be called from the engine's own thread, where a blocking queued call deadlocks.
void SyncHarness::onEngine(const std::function<void(MySyncThread&)>& fn)
{
    if (!m_engine)
        return;
    MySyncThread* engine = m_engine.data();
    QMetaObject::invokeMethod(engine, [engine, fn] { fn(*engine); }, Qt::BlockingQueuedConnection);
}

void SyncHarness::tick()
{
    if (m_engine)
        QMetaObject::invokeMethod(m_engine.data(), "process_SyncF", Qt::QueuedConnection);
}

// The condition is tested before the deadline, so one that already holds succeeds even with a
// timeout of 0. Processing events is what lets queued engine signals change the counters that
// conditions read; the short sleep avoids a busy loop.
bool SyncHarness::waitFor(const std::function<bool()>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Compares the counters with their values before the tick, so no other cycle should be under way:
// its end would be counted as this one's. With ended going from 3 to 4 and reached staying at 3,
// the result is true and *reachedEnd is false.
bool SyncHarness::runCycle(int timeoutMs, bool* reachedEnd)
{
    const int started = m_nCyclesStarted;
    const int ended = m_nCyclesEnded;
    const int reached = m_nCyclesReachedEnd;
    tick();
    // The tick may start a cycle (or stop at a gate check).
    onEngine([](MySyncThread&) {});
    // Delivers the start and end signals the engine queued while it handled the tick.
    QCoreApplication::processEvents();
    // A tick held back by a gate check starts nothing, so this gives up after 500 ms instead of
    // the full timeout. In that case *reachedEnd is left untouched.
    if (!waitFor([&] { return m_nCyclesStarted > started || m_nCyclesEnded > ended; }, 500))
        return false;
    const bool ok = waitFor([&] { return m_nCyclesEnded > ended; }, timeoutMs);
    if (reachedEnd)
        *reachedEnd = m_nCyclesReachedEnd > reached;
    return ok;
}

// If the first cycle downloads a file, the local tree differs and a second cycle runs; if that one
// changes nothing, the result is true after two. A tick that starts no cycle ends the loop with
// false.
bool SyncHarness::runUntilStable(int maxCycles, QString* why)
{
    for (int i = 0; i < maxCycles; ++i) {
        const SyncTree localBefore = localTree();
        const qint64 serialBefore = m_service->model().lastSerial(m_nGroup);
        const int snBefore = storedServerSn();
        bool reached = false;
        if (!runCycle(10000, &reached)) {
            if (why)
                *why = QStringLiteral("cycle %1 did not end").arg(i + 1);
            return false;
        }
        // The end must be reached because a cycle that stopped early also changes nothing and
        // would pass for stable. The service side is judged by its last serial, not by comparing
        // trees.
        if (reached && localTree() == localBefore && m_service->model().lastSerial(m_nGroup) == serialBefore
            && storedServerSn() == snBefore)
            return true;
    }
    if (why)
        *why = QStringLiteral("still changing after %1 cycles").arg(maxCycles);
    return false;
}

// ---- service side ---------------------------------------------------------------

qint64 SyncHarness::serverWrite(const QString& path, const QByteArray& bytes)
{
    // The service-side helpers change the model directly in this process, without a request, as if
    // another client had made the change.
    return m_service->model().writeFile(m_nGroup, path, DevContent::fromBytes(bytes));
}

qint64 SyncHarness::serverMkdir(const QString& path)
{
    return m_service->model().makeFolder(m_nGroup, path);
}

bool SyncHarness::serverRename(const QString& path, const QString& newName)
{
    const qint64 n = m_service->model().numberOf(m_nGroup, path);
    // A negative number means the path was not found, and the model is then not called.
    return n >= 0 && m_service->model().rename(m_nGroup, n, newName);
}

bool SyncHarness::serverMove(const QString& path, const QString& toFolder)
{
    const qint64 n = m_service->model().numberOf(m_nGroup, path);
    // An empty target stands for the top of the space, number 0; a named target that is not found
    // gives false.
    const qint64 to = toFolder.isEmpty() ? 0 : m_service->model().numberOf(m_nGroup, toFolder);
    return n >= 0 && to >= 0 && m_service->model().move(m_nGroup, n, to);
}

bool SyncHarness::serverRemove(const QString& path)
{
    const qint64 n = m_service->model().numberOf(m_nGroup, path);
    return n >= 0 && m_service->model().remove(m_nGroup, n);
}

void SyncHarness::renewTokens()
{
    QString access, refresh;
    // If no tokens are issued, the session keeps the ones it has.
    if (m_service->model().issueTokens(m_strUser, &access, &refresh))
        m_session.setTokens(access, refresh);
}

// ---- local side -----------------------------------------------------------------

bool SyncHarness::localWrite(const QString& relPath, const QByteArray& bytes)
{
    // Missing parent folders are created and an existing file is replaced. The result is true only
    // when the whole content was accepted by the write.
    const QString path = cloudDir() + QLatin1Char('/') + relPath;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool SyncHarness::localMkdir(const QString& relPath)
{
    return QDir().mkpath(cloudDir() + QLatin1Char('/') + relPath);
}

// Renames within the same parent: "A/x.txt" with "y.txt" becomes "A/y.txt", so newName is a bare
// name and not a path.
bool SyncHarness::localRename(const QString& relPath, const QString& newName)
{
    const QFileInfo fi(cloudDir() + QLatin1Char('/') + relPath);
    return QDir().rename(fi.absoluteFilePath(), fi.absolutePath() + QLatin1Char('/') + newName);
}

bool SyncHarness::localRemove(const QString& relPath)
{
    const QFileInfo fi(cloudDir() + QLatin1Char('/') + relPath);
    if (fi.isDir())
        return QDir(fi.absoluteFilePath()).removeRecursively();
    return QFile::remove(fi.absoluteFilePath());
}

// ---- trees ----------------------------------------------------------------------

SyncTree SyncHarness::serverTree() const
{
    return serverTree(m_service->model(), m_nGroup);
}

SyncTree SyncHarness::serverTree(const DevModel& model, qint64 group)
{
    SyncTree out;
    const QMap<QString, DevNode> tree = model.tree(group);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        SyncTreeItem item;
        item.folder = it->folder;
        if (!it->folder) {
            item.size = it->content.size();
            item.digest = it->content.digest();
        }
        // Folder keys get a closing slash as in localTree(), otherwise equal folders would show up
        // as one missing and one surplus entry.
        QString key = it.key();
        if (item.folder && !key.endsWith(QLatin1Char('/')))
            key += QLatin1Char('/');
        out.insert(key, item);
    }
    return out;
}

// Hidden and system entries are included, so leftovers the engine puts in the folder show up as
// differences. Files are read whole, and one that cannot be opened appears with size 0 and the
// digest of empty content.
SyncTree SyncHarness::localTree(const QString& root)
{
    SyncTree out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        QString rel = base.relativeFilePath(fi.absoluteFilePath());
        SyncTreeItem item;
        item.folder = fi.isDir();
        if (item.folder) {
            rel += QLatin1Char('/');
        } else {
            QFile f(fi.absoluteFilePath());
            const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            item.size = bytes.size();
            item.digest = DevContent::fromBytes(bytes).digest();
        }
        out.insert(rel, item);
    }
    return out;
}

// Empty when the trees are equal. A file of 5 bytes where 4 were expected gives "differs: a.txt (5
// bytes, expected 4)"; equal numbers in such a line mean that the digests differ.
QString SyncHarness::describeDiff(const SyncTree& expected, const SyncTree& actual)
{
    QStringList lines;
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (!actual.contains(it.key()))
            lines << QStringLiteral("missing: ") + it.key();
        else if (actual.value(it.key()) != it.value())
            lines << QStringLiteral("differs: %1 (%2 bytes, expected %3)")
                         .arg(it.key())
                         .arg(actual.value(it.key()).size)
                         .arg(it->size);
    }
    for (auto it = actual.cbegin(); it != actual.cend(); ++it)
        if (!expected.contains(it.key()))
            lines << QStringLiteral("surplus: ") + it.key();
    return lines.join(QLatin1Char('\n'));
}

bool SyncHarness::treesMatch(QString* diff) const
{
    // The service side is the expected one, so "missing" means absent from the cloud folder and
    // "surplus" means present only there.
    const QString d = describeDiff(serverTree(), localTree());
    if (diff)
        *diff = d;
    return d.isEmpty();
}

// ---- records ----------------------------------------------------------------------

QList<QVariantList> SyncHarness::query(const QString& sql, const QVariantList& binds) const
{
    // An empty result can mean no matching rows, no open store, or a failed query; the last also
    // leaves a warning in the log.
    QList<QVariantList> rows;
    if (m_readStore && !m_readStore->runner().QueryRows(sql, rows, binds))
        qWarning() << "records query failed:" << sql;
    return rows;
}

// Names come without their path, upper levels first, so folders of the same name under different
// parents appear as repeated entries.
QStringList SyncHarness::stagedFolderNames() const
{
    QStringList out;
    for (const QVariantList& row : query(QStringLiteral("select name from TSyncfolder_tempStoC where user_number = ? "
                                                        "and group_number = ? order by level, name"),
                                         {m_strUser, m_nGroup}))
        out << row.value(0).toString();
    return out;
}

QStringList SyncHarness::stagedFileNames() const
{
    QStringList out;
    for (const QVariantList& row : query(QStringLiteral("select name from TSyncfile_tempStoC where user_number = ? "
                                                        "and group_number = ? order by level, name"),
                                         {m_strUser, m_nGroup}))
        out << row.value(0).toString();
    return out;
}

int SyncHarness::storedServerSn() const
{
    const QList<QVariantList> rows = query(
        QStringLiteral("select s_sn from SyncGroupsSN where user_number = ? and group_number = ?"), {m_strUser, m_nGroup});
    // The -1 is also returned when the query fails or the store is closed, as after stop().
    return rows.isEmpty() ? -1 : rows.last().value(0).toInt();
}
