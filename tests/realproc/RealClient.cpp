/*
 * Runs the real sync program as a child process on a private set of folders, so that a test can
 * kill it and start it again on the same state. The constructor builds the folders and the child's
 * environment, through which the settings reach the program. prepareAccount, and storeGroupChoice
 * after it, write the databases from within the test process, so both belong before start(). The
 * remaining methods judge the run from outside, by the program's log files, the names on disk and
 * the service's model. The start counter ties them together, since it names the log that belongs
 * to the current run.
 */
#include "RealClient.h"

#include "core/AccountInfo.h"
#include "core/ZelConfig.h"
#include "platform/PlatformPaths.h"
#include "store/MyDatabase.h"
#include "store/GroupDatabaseFile.h"
#include "store/SqlStore.h"
#include "store/SyncStoreRules.h"
#include "sync/group/GroupRecordSource.h"
#include "sync/group/GroupSyncStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

namespace {

// Timings of the program shortened so that a case takes seconds: cycles
// every second, no long waits before cycles, retries and moves.
const QList<QPair<const char*, const char*>> kFastTimings = {
    {"sync_cycle_ms", "800"},
    {"login_cycle_allow_ms", "300"},
    {"resume_cycle_ms", "300"},
    {"known_account_recheck_ms", "50"},
    {"down_files_resume_ms", "100"},
    {"sync_downloads_done_delay_ms", "200"},
    {"sync_checkfile_delay_ms", "300"},
    {"sync_check_tick_ms", "10"},
    {"sync_list_tick_ms", "5"},
    {"sync_resend_delay_ms", "300"},
    {"sync_resend_max_delay_ms", "1000"},
    {"sync_request_timeout_ms", "10000"},
    {"sync_net_wait_ms", "300"},
    {"sync_fullsync_start_ms", "100"},
    {"sync_fullsync_step_ms", "20"},
    {"download_move_delay_ms", "50"},
    {"download_end_delay_ms", "50"},
    {"first_sync_tip_ms", "200"},
    {"upload_tip_ms", "300"},
    {"list_row_age_ms", "300"},
    {"checknet_first_delay_ms", "100"},
    {"checknet_interval_ms", "500"},
    {"assist_start_delay_ms", "100"},
    {"assist_save_delay_ms", "100"},
    {"assist_finish_delay_ms", "200"},
    {"teardown_wait_ms", "1000"},
    {"watch_poll_max_ms", "200"},
    {"instance_poll_ms", "200"},
    {"group_cycle_ms", "800"},
    {"group_allow_cycles_ms", "300"},
    {"group_resume_downloads_ms", "200"},
    {"group_downloads_done_ms", "200"},
    {"group_listen_ms", "100"},
    {"group_watch_settle_ms", "200"},
    {"group_settled_recheck_ms", "200"},
};

// Returns the path it was given, so that a folder can be made within the assignment or setting
// that uses it. mkpath also makes missing parents and accepts a folder that exists already, so a
// repeated call does no harm.
QString mkdirs(const QString& path)
{
    QDir().mkpath(path);
    return path;
}

} // namespace

// The service's address is read once, here, so the service has to be started before this object is
// made. It is kept by reference and has to outlive the client.
RealClient::RealClient(DevService& service, const QString& dir)
    : m_service(service), m_dir(dir)
{
    m_user = service.model().signInUser();
    m_group = service.personalGroup(m_user);
    // The name becomes part of the cloud, conflict and temporary folder names, so it has to be
    // known before any of those paths is asked for.
    m_name = service.model().user(m_user).value_or(DevUser()).name;
    m_root = mkdirs(dir + QStringLiteral("/location"));
    m_documents = mkdirs(dir + QStringLiteral("/home/Documents"));
    m_data = mkdirs(dir + QStringLiteral("/data"));

    m_env = QProcessEnvironment::systemEnvironment();
    // This has to run before the inserts below: they use the same two prefixes, and a later pass
    // would drop the case's own folders and settings. keys() returns a separate list, so removing
    // entries inside the loop is fine.
    for (const QString& name : m_env.keys())
        if (name.startsWith(QLatin1String("ZELSYNC_")) || name.startsWith(QLatin1String("XDG_")))
            m_env.remove(name);
    // An inherited pattern would reshape the output lines that saidSoFar and tail search by their
    // text.
    m_env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    m_env.insert(QStringLiteral("HOME"), dir + QStringLiteral("/home"));
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), mkdirs(dir + QStringLiteral("/config")));
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), mkdirs(dir + QStringLiteral("/xdgdata")));
    m_env.insert(QStringLiteral("XDG_CACHE_HOME"), mkdirs(dir + QStringLiteral("/cache")));
    const QString runtime = mkdirs(dir + QStringLiteral("/runtime"));
    // The XDG rules want the runtime folder open to its owner alone (0700), while mkpath leaves
    // the mode to the umask.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    m_env.insert(QStringLiteral("TMPDIR"), mkdirs(dir + QStringLiteral("/tmp")));
    // The program opens the cloud folder in the file manager after signing
    // in: a stand-in opener that does nothing.
    const QString bin = mkdirs(dir + QStringLiteral("/bin"));
    QFile opener(bin + QStringLiteral("/xdg-open"));
    if (opener.open(QIODevice::WriteOnly))
        opener.write("#!/bin/sh\nexit 0\n");
    opener.close();
    // Without the execute bit the search through PATH would pass over this script and reach the
    // system's own xdg-open. The file is closed first because Linux refuses to run a file that is
    // still open for writing.
    opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + m_env.value(QStringLiteral("PATH")));
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The cloud folder's name holds Chinese characters, so the program needs a UTF-8 locale for
    // file names and output.
    m_env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // The tests read the engine's debug lines, which are off unless asked for.
    if (!m_env.contains(QStringLiteral("QT_LOGGING_RULES")))
        m_env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zel.*.debug=true"));

    setSetting(QStringLiteral("api_baseurl"), service.baseUrl());
    setSetting(QStringLiteral("api_host"), QStringLiteral("127.0.0.1"));
    setSetting(QStringLiteral("documents_dir"), m_documents);
    setSetting(QStringLiteral("data_dir"), m_data);
    setSetting(QStringLiteral("cloud_root"), m_root);
    // The random part makes the key differ between clients, while all starts of one client share
    // it.
    setSetting(QStringLiteral("instance_key"),
               QStringLiteral("zeltest realproc ") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    // These are only defaults: a test that calls setSetting afterwards replaces the value.
    for (const auto& t : kFastTimings)
        setSetting(QString::fromLatin1(t.first), QString::fromLatin1(t.second));
}

RealClient::~RealClient()
{
    kill();
}

// The key is upper-cased behind the prefix, so "sync_cycle_ms" becomes ZELSYNC_SYNC_CYCLE_MS.
// start() hands the environment over when it launches the program, so a run already under way
// doesn't see the change.
void RealClient::setSetting(const QString& key, const QString& value)
{
    m_env.insert(QStringLiteral("ZELSYNC_") + key.toUpper(), value);
}

bool RealClient::prepareAccount()
{
    QString access, refresh;
    // This comes before the process-wide folder overrides are set, so the early return has nothing
    // to undo.
    if (!m_service.model().issueTokens(m_user, &access, &refresh)) {
        m_error = QStringLiteral("the service issued no tokens");
        return false;
    }
    const DevUser u = m_service.model().user(m_user).value_or(DevUser());
    // The store of this case, written by this process before the program
    // ever starts; the program finds it where its settings point.
    PlatformPaths::setDocumentsFolder(m_documents);
    PlatformPaths::setDataFolder(m_data);
    MyDatabase* db = MyDatabase::instance();
    bool ok = db->IsDbUsable() && db->InitSchema();
    AccountInfo account;
    account.m_strUserNum = m_user;
    account.m_strUserName = u.userName;
    account.m_strName = u.name;
    account.m_strEmail = u.email;
    account.m_strXToken = access;
    account.m_strRefreshToken = refresh;
    account.m_nUserGroupId = int(m_group);
    account.m_nUserType = u.userType;
    // From here on each step is skipped once an earlier one failed, but the code still runs down
    // to the clean-up, so the overrides don't leak into the next case.
    ok = ok && db->SaveAccount(account, m_root, false, false);
    ok = ok && db->SaveDefaultAccount(account, m_root, false, false, false);
    ok = ok && db->SaveInitState(2, m_user, int(m_group));
    const SqlRunner& sql = db->Runner();
    ok = ok
        && sql.ExecSql(QStringLiteral("insert into SyncGroupsSN (user_number, group_number, s_sn, c_snNow, "
                                      "c_snAlready) values (?, ?, 0, 0, 0)"),
                       {m_user, m_group});
    // The whole cloud space chosen: the root on the folder map, its loose
    // files synced (its folders are by default).
    ok = ok
        && sql.ExecSql(QStringLiteral("insert into TSync_Folder_IdPath_Map (user_number, group_number, folder_id, "
                                      "path) values (?, ?, '0', ?)"),
                       {m_user, m_group, StoredFolderPath(QStringLiteral(":/"))});
    ok = ok
        && sql.ExecSql(QStringLiteral("insert into TPersonalSyncFolderState (user_number, group_number, folder_Id, "
                                      "scope, visible) values (?, ?, '0', 3, 1)"),
                       {m_user, m_group});
    // The store is closed while the overrides still point at this case. The next user of
    // instance() in this process can then begin with its own folders.
    MyDatabase::destroyInstance();
    PlatformPaths::setDocumentsFolder(QString());
    PlatformPaths::setDataFolder(QString());
    // The cloud folder exists as a finished first sync left it.
    mkdirs(cloudDir());
    if (!ok)
        m_error = QStringLiteral("the store of the case could not be written");
    return ok;
}

bool RealClient::storeGroupChoice(qint64 groupNumber, const QString& groupName)
{
    const QString number = QString::number(groupNumber);
    PlatformPaths::setDocumentsFolder(m_documents);
    PlatformPaths::setDataFolder(m_data);
    MyDatabase* db = MyDatabase::instance();
    ZelGroupsInfo row;
    row.m_strUserNum = m_user;
    row.m_strGroupNum = number;
    row.m_strGroupName = groupName;
    bool ok = db->IsDbUsable() && db->SaveSyncGroup(row);
    MyDatabase::destroyInstance();
    // The call takes only the group number, so the folder has to come from the overrides: ask for
    // the path before they are cleared below.
    const QString file = GroupDatabaseFile(number);
    PlatformPaths::setDocumentsFolder(QString());
    PlatformPaths::setDataFolder(QString());
    {
        // The connection name carries the group number, so the stores of two groups don't share
        // one. The block ends the store's life before the function goes on.
        GroupSyncStore group(SqlStore::qtSqlite(file, QStringLiteral("realproc-group-") + number));
        const int g = int(groupNumber);
        // The test for an empty path stands before Open(), so no database is opened when no path
        // was found.
        ok = ok && !file.isEmpty() && group.Open()
             && group.folderMap().Replace_TSync_Folder_IdPath_Map(QStringLiteral("0"), QStringLiteral(":/"), m_user, g)
             && group.states().Replace_TPersonalSyncFolderState(QStringLiteral("0"), 3, 1, m_user, g);
        group.Close();
    }
    mkdirs(groupDir(groupName));
    if (!ok)
        m_error = QStringLiteral("the group choice could not be stored");
    return ok;
}

QString RealClient::groupDir(const QString& groupName) const
{
    // Asked of the sync code rather than put together here, so that the tests look in the folder
    // which that code names.
    return GroupRecordSource::GroupFolder(m_root, m_name, groupName);
}

bool RealClient::start()
{
    // Ends a run that is still going, so two programs don't work on the same folders.
    kill();
    m_proc = std::make_unique<QProcess>();
    m_proc->setProcessEnvironment(m_env);
    m_proc->setWorkingDirectory(m_dir);
    m_proc->setProcessChannelMode(QProcess::MergedChannels);
    // The counter rises before it is used, so the first run writes client-1.log and earlier logs
    // stay readable for tail(). With merged channels the error output lands in the same file,
    // which is where Qt's messages usually go.
    m_proc->setStandardOutputFile(m_dir + QStringLiteral("/client-%1.log").arg(++m_nStarts));
    // The program ends with this test process even when it is killed
    // itself (a time-out): setpriv gives it the parent-death signal and
    // becomes it.
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        m_proc->start(QStringLiteral(ZEL_CLIENT_PROGRAM), QStringList());
    else
        m_proc->start(setpriv, {QStringLiteral("--pdeathsig"), QStringLiteral("KILL"), QStringLiteral(ZEL_CLIENT_PROGRAM)});
    if (!m_proc->waitForStarted(10000)) {
        m_error = QStringLiteral("ZelSync did not start: ") + m_proc->errorString();
        return false;
    }
    return true;
}

void RealClient::kill()
{
    // Makes the call harmless before the first start and after the program has ended, which the
    // destructor and start() rely on.
    if (!m_proc || m_proc->state() == QProcess::NotRunning)
        return;
    m_proc->kill(); // SIGKILL
    // Waiting lets QProcess collect the ended child, so that files can be examined, or the next
    // run started, without the old one still writing.
    m_proc->waitForFinished(10000);
}

bool RealClient::isRunning() const
{
    // QProcess notices an exit while events are processed or in one of its wait calls, so the
    // answer can lag behind a program that has just ended.
    return m_proc && m_proc->state() != QProcess::NotRunning;
}

QString RealClient::tail() const
{
    auto lastLines = [](const QString& path, int n) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return QStringLiteral("(no %1)\n").arg(path);
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        // Text that ends in a newline splits into a last empty entry, so asking for 30 gives 29
        // lines of output and an empty one. A shorter file is returned whole.
        return lines.mid(qMax(0, lines.size() - n)).join(QLatin1Char('\n'));
    };
    // The lines that tell what the program made of its folder and of the
    // service, from every start.
    static const QRegularExpression telling(
        QStringLiteral("in step with the service|1\\.19 |already in place|File Add|cycle ends early|sync 覆盖文件"));
    QStringList told;
    for (int start = 1; start <= m_nStarts; ++start) {
        QFile f(m_dir + QStringLiteral("/client-%1.log").arg(start));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
            if (telling.match(line).hasMatch())
                told << QStringLiteral("[%1] ").arg(start) + line;
    }
    // The limit of 60 applies to all starts together and keeps the newest lines; the number in
    // brackets tells which start a line came from.
    return QStringLiteral("--- telling lines:\n") + told.mid(qMax(0, told.size() - 60)).join(QLatin1Char('\n'))
        + QStringLiteral("\n--- program output (start %1):\n").arg(m_nStarts)
        + lastLines(m_dir + QStringLiteral("/client-%1.log").arg(m_nStarts), 30) + QStringLiteral("\n--- qlog.txt:\n")
        + lastLines(logFile(), 20);
}

bool RealClient::saidSoFar(const QString& text) const
{
    // Only the current start's log is read, so a line from a killed run can't satisfy a wait in
    // the next one. Before the first start the file doesn't exist and the answer is false.
    QFile f(m_dir + QStringLiteral("/client-%1.log").arg(m_nStarts));
    return f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).contains(text);
}

SyncTree RealClient::serverTree() const
{
    return SyncHarness::serverTree(m_service.model(), m_group);
}

QStringList RealClient::temporaryNames(const QString& dir) const
{
    // A download's temporary copy, an old copy kept aside, and the temporary
    // names of renames ("temp_" or "_temp" and nine digits).
    static const QRegularExpression temporary(
        QStringLiteral("^\\.zel(down|old)-|temp_\\d{9}$|_temp\\d{9}(\\.|$)"));
    QStringList out;
    // Hidden is needed because the names that begin with ".zel" are dot files, which the iterator
    // would otherwise leave out.
    QDirIterator it(dir.isEmpty() ? cloudDir() : dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (temporary.match(it.fileName()).hasMatch())
            out << it.filePath();
    }
    return out;
}

QStringList RealClient::leftDownloads() const
{
    QStringList out;
    QDirIterator it(tempDir(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext())
        out << it.next();
    return out;
}

QStringList RealClient::conflictFiles() const
{
    QStringList out;
    // The temporary folder lies inside the conflict folder. The closing slash limits the match to
    // what is below it, so a sibling whose name merely begins the same way is still reported.
    const QString temp = QDir::cleanPath(tempDir()) + QLatin1Char('/');
    QDirIterator it(conflictDir(), QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.startsWith(temp))
            out << path;
    }
    return out;
}

bool RealClient::waitFor(const std::function<bool()>& pred, int timeoutMs, int pollMs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        // The condition is tested before the clock, so it runs at least once, even with a timeout
        // of 0, and can still succeed on the last round.
        if (pred())
            return true;
        if (t.elapsed() > timeoutMs)
            return false;
        if (pollMs > 0) {
            // processEvents returns as soon as nothing is pending, so the sleep sets the pace.
            // With pollMs at 0 the other branch looks about every 200 microseconds and processes
            // no events, which suits catching a short moment such as a write to the store.
            QCoreApplication::processEvents(QEventLoop::AllEvents, pollMs);
            QThread::msleep(quint32(pollMs));
        } else {
            QThread::usleep(200);
        }
    }
}
