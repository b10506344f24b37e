/*
 * Keeps the client's main SQLite file and the state its parts share behind one object reached
 * through instance(). The constructor picks the folder, opens the keyed file and lends the session
 * to GlobalData; InitSchema must then run before the table methods can rely on their tables.
 * Statements on the main file go through m_runner, while session, tick states, download queue and
 * check-file board are member objects that these methods fill from rows or copy into rows.
 * Failures are logged and mostly answered with false, and some are also posted as a notice through
 * the event loop.
 */
#include "store/MyDatabase.h"
#include "core/ZelLog.h"

#include "core/GlobalData.h"
#include "platform/MyLogger.h"
#include "store/BestEffort.h"
#include "store/SqlTransaction.h"
#include "core/ZelCodes.h"
#include "core/ZelConfig.h"
#include "platform/PlatformPaths.h"
#include "store/GroupDatabaseFile.h"
#include "store/SqlStore.h"
#include "store/SafeName.h"
#include "store/SqlRowValues.h"

#include <QAtomicPointer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QReadLocker>
#include <QSet>
#include <QWriteLocker>

#include <memory>

using SqlRowValues::integer;
using SqlRowValues::isNull;
using SqlRowValues::text;

namespace {

// Serialises making and destroying the instance. It is held while the constructor and the
// destructor run, so neither may reach instance() on the way: a QMutex is not recursive and the
// thread would wait for itself.
QMutex g_instanceMutex;
QAtomicPointer<MyDatabase> g_instance;      // read without the mutex
std::unique_ptr<MyDatabase> g_instanceOwner; // guarded by g_instanceMutex

const QString kWarn = QStringLiteral("警告");

// TDownFiles' flag of a started download: 11 true, 10 false.
int downBeginCode(bool b)
{
    // ReadDownFiles turns these codes back into the flag, so the two places have to change
    // together.
    return b ? 11 : 10;
}

// Column definitions of every table after "id", in creation order.
struct TableDef
{
    const char* name;
    const char* columns;
};

// createListed, TableNames and the last check in InitSchema all read this list. ReadDownFiles and
// folderStatesOf use "select *" and address columns by position, with id as column 0, so a column
// put in the middle shifts their indexes. DeleteUserRows needs a user_number column in each table
// except TZelVersion. A changed definition does not reach a table that already exists; raising
// DbVersion does that, at the price of emptying the file.
const TableDef kTables[] = {
    { "TZelVersion", "version INTEGER" },
    { "TZelAccounts",
      "user_number VARCHAR(60) NOT NULL, username VARCHAR(60), name VARCHAR(60), email VARCHAR(60) NOT NULL, "
      "XToken VARCHAR(80), refresh_Token VARCHAR(80), AvatarPath VARCHAR(512), userGroupId INTEGER, "
      "folder VARCHAR(120) NOT NULL, autoStart INTEGER, syncAll INTEGER, isSync_Personal INTEGER, user_type INTEGER" },
    { "TPersonalVisibleFolderState",
      "user_number VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, folderPath VARCHAR(512) NOT NULL, "
      "scope INTEGER, visible INTEGER" },
    { "TPersonalSyncFolderState",
      "user_number VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, folder_Id VARCHAR(60) NOT NULL, "
      "scope INTEGER, visible INTEGER" },
    { "TSyncFiles",
      "user_number VARCHAR(60) NOT NULL, file_id VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, "
      "c_name VARCHAR(256) NOT NULL, c_pid VARCHAR(60) NOT NULL, c_status INTEGER NOT NULL, "
      "c_version INTEGER NOT NULL, c_file_size INTEGER NOT NULL, c_md5 VARCHAR(40) NOT NULL, "
      "s_name VARCHAR(256) NOT NULL, s_pid VARCHAR(60) NOT NULL, s_status INTEGER NOT NULL, "
      "s_version INTEGER NOT NULL, s_md5 VARCHAR(40) NOT NULL, c_edit INTEGER NOT NULL, "
      "s_file_size INTEGER NOT NULL, c_level INTEGER NOT NULL, c_sn INTEGER NOT NULL, "
      "c_last_modify_time INTEGER, c_edit_down INTEGER" },
    { "TSyncFolders",
      "user_number VARCHAR(60) NOT NULL, folder_id VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, "
      "c_name VARCHAR(256) NOT NULL, c_pid VARCHAR(60) NOT NULL, c_status INTEGER NOT NULL, "
      "s_name VARCHAR(256) NOT NULL, s_pid VARCHAR(60) NOT NULL, s_status INTEGER NOT NULL, "
      "c_sn INTEGER NOT NULL, s_level INTEGER NOT NULL" },
    { "SyncGroupsSN",
      "user_number VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, s_sn INTEGER NOT NULL, "
      "c_snNow INTEGER NOT NULL, c_snAlready INTEGER NOT NULL" },
    { "TtransferRate", "user_number VARCHAR(40) NOT NULL, upSpeed INTEGER, downSpeed INTEGER" },
    { "TSyncfolder_tempStoC",
      "user_number VARCHAR(60) NOT NULL, f_id VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, "
      "type VARCHAR(16) NOT NULL, name VARCHAR(512) NOT NULL, pid VARCHAR(60) NOT NULL, "
      "path VARCHAR(60) NOT NULL, status INTEGER NOT NULL, level INTEGER NOT NULL" },
    { "TSyncfile_tempStoC",
      "user_number VARCHAR(60) NOT NULL, f_id VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, "
      "type VARCHAR(16) NOT NULL, name VARCHAR(512) NOT NULL, pid VARCHAR(60) NOT NULL, "
      "path VARCHAR(60) NOT NULL, status INTEGER NOT NULL, version INTEGER NOT NULL, "
      "file_size INTEGER NOT NULL, level INTEGER NOT NULL, hash VARCHAR(40) NOT NULL" },
    { "TSync_folder_del_temp_StoC",
      "user_number VARCHAR(60) NOT NULL, folder_id VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, "
      "level INTEGER NOT NULL" },
    { "TSync_folder_tempForClient_CtoS",
      "user_number VARCHAR(60) NOT NULL, folder_id VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, "
      "c_name VARCHAR(512) NOT NULL, c_pid VARCHAR(60) NOT NULL, c_status INTEGER NOT NULL, "
      "s_name VARCHAR(512) NOT NULL, s_pid VARCHAR(60) NOT NULL, s_status INTEGER NOT NULL, "
      "level INTEGER NOT NULL, c_sn INTEGER NOT NULL, state INTEGER" },
    { "TSync_file_tempForClient_CtoS",
      "user_number VARCHAR(60) NOT NULL, file_id VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, "
      "c_name VARCHAR(512) NOT NULL, c_pid VARCHAR(60) NOT NULL, c_status INTEGER NOT NULL, "
      "c_version INTEGER NOT NULL, s_name VARCHAR(512) NOT NULL, s_pid VARCHAR(60) NOT NULL, "
      "s_status INTEGER NOT NULL, s_version INTEGER NOT NULL, file_size INTEGER NOT NULL, "
      "c_edit INTEGER NOT NULL, level INTEGER NOT NULL, c_sn INTEGER NOT NULL, state INTEGER, "
      "c_last_modify_time INTEGER" },
    { "TSync_Folder_IdPath_Map",
      "user_number VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, folder_id VARCHAR(60) NOT NULL, "
      "path VARCHAR(512) NOT NULL" },
    { "TSync_folder_del_tempforclient_CtoS",
      "user_number VARCHAR(60) NOT NULL, folder_id VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, "
      "level INTEGER NOT NULL" },
    { "TSync_Temp_FolderName_StoC",
      "user_number VARCHAR(60) NOT NULL, folder_id VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, "
      "pid VARCHAR(60) NOT NULL, type VARCHAR(16) NOT NULL, c_name VARCHAR(256) NOT NULL, "
      "c_path VARCHAR(512) NOT NULL, s_name VARCHAR(256) NOT NULL, s_path VARCHAR(512) NOT NULL, "
      "temp_name VARCHAR(256) NOT NULL" },
    { "TSync_Temp_FileName_StoC",
      "user_number VARCHAR(60) NOT NULL, file_id VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, "
      "pid VARCHAR(60) NOT NULL, type VARCHAR(16) NOT NULL, c_name VARCHAR(256) NOT NULL, "
      "c_path VARCHAR(512) NOT NULL, s_name VARCHAR(256) NOT NULL, s_path VARCHAR(512) NOT NULL, "
      "temp_name VARCHAR(256) NOT NULL" },
    { "TDefaultAccount",
      "user_number VARCHAR(60) NOT NULL, username VARCHAR(60), name VARCHAR(60), email VARCHAR(60) NOT NULL, "
      "XToken VARCHAR(80), refresh_Token VARCHAR(80), AvatarPath VARCHAR(512), userGroupId INTEGER, "
      "folder VARCHAR(120) NOT NULL, autoStart INTEGER, syncAll INTEGER, isSync_Personal INTEGER, user_type INTEGER" },
    { "TDownFiles",
      "user_number VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, downTask_number INTEGER NOT NULL, "
      "type VARCHAR(10), name VARCHAR(120), number VARCHAR(60), parent_number VARCHAR(60), "
      "parent_path_number VARCHAR(512), disk_type VARCHAR(10), hash VARCHAR(60), File_Ext VARCHAR(30), "
      "File_Type VARCHAR(20), Bytes INTEGER, Version INTEGER, Down_s_name VARCHAR(360), "
      "DownLoad_Begin INTEGER, AllUpdate_c_md5 VARCHAR(40), AllUpdate_s_md5 VARCHAR(40)" },
    { "TZelSyncGroups",
      "user_number VARCHAR(60) NOT NULL, group_number VARCHAR(60) NOT NULL, group_name VARCHAR(240) NOT NULL, "
      "db_name VARCHAR(60)" },
    { "TSyncUpFileFailRecord",
      "user_number VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, FileType INTEGER NOT NULL, "
      "FilePath VARCHAR(512), UpTime VARCHAR(60)" },
    { "TSync_Personal_RecentUpdate",
      "user_number VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, last_modify_day INTEGER NOT NULL" },
    { "TZelInit",
      "user_number VARCHAR(60) NOT NULL, group_number INTEGER NOT NULL, initState INTEGER NOT NULL" },
};

// The caller holds m_lock_Space for writing, so the four values change as one set.
void storeSpace(SpaceUsage& space, qint64 total, qint64 used, const QString& text, qint64 percent)
{
    space.m_nTotal = total;
    space.m_nUsed = used;
    space.m_strText = text;
    space.m_nPercent = percent;
}

// The caller holds m_lock_Space for reading; copying all four under it keeps a total from being
// paired with another update's percentage.
void readSpace(const SpaceUsage& space, qint64& total, qint64& used, QString& text, qint64& percent)
{
    total = space.m_nTotal;
    used = space.m_nUsed;
    text = space.m_strText;
    percent = space.m_nPercent;
}

QString columnsOf(const QString& name)
{
    for (const TableDef& t : kTables) {
        if (name == QLatin1String(t.name))
            return QString::fromLatin1(t.columns);
    }
    // An unknown name gives no columns. createTable would then build "(id INTEGER PRIMARY KEY
    // AUTOINCREMENT, )", which SQLite rejects, so a misspelt table name shows up as a failed
    // creation.
    return QString();
}

} // namespace

// ===========================================================================
// Singleton and connection
// ===========================================================================

MyDatabase* MyDatabase::instance(QObject* parent)
{
    // The usual path takes no lock. The acquire pairs with the release store below: a thread that
    // sees the pointer also sees the fully constructed object behind it.
    MyDatabase* db = g_instance.loadAcquire();
    if (db)
        return db;
    QMutexLocker locker(&g_instanceMutex);
    // Looked up again under the mutex, because two threads may both have read null above; the
    // second one in must take the object the first one made.
    db = g_instance.loadAcquire();
    if (!db) {
        // The parent of the call that creates the object is the one used; on later calls the
        // argument has no effect.
        g_instanceOwner.reset(new MyDatabase(parent));
        db = g_instanceOwner.get();
        g_instance.storeRelease(db);
        // A local static is built once, on the first creation, and its destructor runs at program
        // exit. It is built after this file's globals and so destroyed before them, which means
        // the mutex and the owner still exist when destroyInstance() uses them.
        static struct Cleanup {
            ~Cleanup() { MyDatabase::destroyInstance(); }
        } cleanup;
    }
    return db;
}

// Pointers handed out earlier dangle after this, so their users must be finished. Calling it with
// no instance does no harm, and a later instance() builds a new object.
void MyDatabase::destroyInstance()
{
    QMutexLocker locker(&g_instanceMutex);
    // Cleared before the object is deleted, so the path without a lock cannot hand out an object
    // that is being destroyed.
    g_instance.storeRelease(nullptr);
    g_instanceOwner.reset();
}

// The order matters: the folder decides the file name, and the file is opened before the session
// is lent out. A failed open does not stop construction; the object then lives without a
// connection and IsDbUsable() is what InitSchema asks.
MyDatabase::MyDatabase(QObject* parent)
    : QObject(parent)
{
    // Qt needs the enum registered by name before the notice signal can carry it over a queued
    // connection.
    qRegisterMetaType<NoticeSink::Kind>("NoticeSink::Kind");
    // The database folder: Documents/ZelCloud, else the data folder.
    // Either way the folder is ours alone (0700).
    m_str_DbDir = PlatformPaths::documentsFolder() + QStringLiteral("/ZelCloud");
    PlatformPaths::makePrivateDir(m_str_DbDir);
    // Decided by whether the directory is there afterwards, so one that existed before counts as
    // well as one just made. The data folder is used only when Documents gives no directory.
    if (!QFileInfo(m_str_DbDir).isDir()) {
        m_str_DbDir = PlatformPaths::dataFolder() + QStringLiteral("/ZelCloud");
        PlatformPaths::makePrivateDir(m_str_DbDir);
    }
    m_str_DbFile = m_str_DbDir + QStringLiteral("/Storage.db");
    openDatabase();
    // GlobalData gets a pointer to a member, not a copy; the destructor has to take it back.
    GlobalData::instance()->AttachSession(&m_session);
    // File-type icons: the table the window registers fills itself.
    InitSuffixIcons();
}

void MyDatabase::postNotice(const QString& title, const QString& message, NoticeSink::Kind kind) const
{
    qCDebug(lcStore) << "notice:" << title << message << kind;
    // Delivered through the event loop of the store's thread, never inside
    // the call: a notice raised while the store is made reaches whoever
    // connects right after, and a worker thread's notice reaches the windows
    // on theirs.
    auto* self = const_cast<MyDatabase*>(this);
    // The lambda holds copies of the strings because it runs after this call has returned. With
    // self as the context object, Qt drops the queued call if the store is destroyed first.
    QMetaObject::invokeMethod(
        self, [self, title, message, kind]() { emit self->notice(title, message, kind); }, Qt::QueuedConnection);
}

void MyDatabase::postCritical(const QString& title, const QString& message) const
{
    postNotice(title, message, NoticeSink::Critical);
}

// The session pointer lent to GlobalData is withdrawn first, since m_session dies with this
// object. After the close, both the member and the runner forget the handle, so no later statement
// can use it.
MyDatabase::~MyDatabase()
{
    GlobalData::instance()->AttachSession(nullptr);
    SqlRunner::Close(m_db);
    m_db = nullptr;
    m_runner.setConnection(nullptr);
}

// On success m_db and the runner receive the same handle. On failure neither is set, and one
// notice is posted whose wording depends on whether the file was found unreadable or could not be
// opened.
void MyDatabase::openDatabase()
{
    sqlite3* db = nullptr;
    QString error;
    bool unreadable = false;
    // The whole file is read once at the start: a damaged page anywhere keeps
    // the client from working on it, as a wrong key does.
    if (SqlRunner::OpenKeyed(m_str_DbFile, Db_Password().toUtf8(), &db, &error, &unreadable, true)) {
        qCDebug(lcStore) << "打开表成功:" << m_str_DbFile;
        m_db = db;
        m_runner.setConnection(db);
        return;
    }
    qCWarning(lcStore) << "打开表失败:" << m_str_DbFile << error;
    if (unreadable) {
        // Never delete or rebuild a file we cannot read: it may hold the
        // user's state under another key, or be repairable.
        postCritical(kWarn, QStringLiteral("无法读取本地数据库“%1”（密钥不符或文件已损坏）。"
                                     "该文件已保留，未作任何改动；在此之前网盘不能正常使用。")
                          .arg(m_str_DbFile));
    } else {
        postCritical(kWarn, QStringLiteral("无法打开本地数据库“%1”：%2").arg(m_str_DbFile, error));
    }
}

// Opens a second connection to the same file with the same key, but does not ask for the full read
// that openDatabase does. The handle is not kept here, so closing it is up to the caller. A
// failure is logged without a notice to the user.
sqlite3* MyDatabase::OpenExtraConnection() const
{
    sqlite3* db = nullptr;
    QString error;
    if (!SqlRunner::OpenKeyed(m_str_DbFile, Db_Password().toUtf8(), &db, &error))
        qCWarning(lcStore) << "打开表失败:" << m_str_DbFile << error;
    return db;
}

bool MyDatabase::IsTableExist(const QString& name)
{
    return m_runner.IsTableExist(name);
}

void MyDatabase::BeginTransaction()
{
    m_runner.BeginTransaction();
}

bool MyDatabase::CommitTransaction()
{
    return m_runner.CommitTransaction();
}

// Values belong in binds and not in the statement text. A true result says the statement ran; it
// does not say that a row changed, since to SQLite an UPDATE or DELETE that matches nothing is no
// error.
bool MyDatabase::runTableOp(const char* failLog, const QString& sql, const QVariantList& binds)
{
    if (m_runner.ExecSql(sql, binds))
        return true;
    qCWarning(lcStore) << failLog;
    return false;
}

// Logs through the overload above and, on failure only, also posts failNotice to the user.
bool MyDatabase::runTableOp(const char* failLog, const QString& sql, const QVariantList& binds,
                            const QString& failNotice)
{
    if (runTableOp(failLog, sql, binds))
        return true;
    postNotice(kWarn, failNotice);
    return false;
}

// ---------------------------------------------------------------------------
// Local folder scan
// ---------------------------------------------------------------------------

void MyDatabase::ScanPersonalFolder(const QString& folder)
{
    // The sets are emptied before the walk begins and are refilled path by path after it, so a
    // reader in between finds them empty or partly filled.
    m_board.ClearLocalPathSets();
    AddLocalPicture(WalkPersonalFolder(folder, GetCloudFolder()));
}

// Collects into a local picture and leaves m_board alone. The caller decides when the result is
// published with AddLocalPicture, and the cloud folder comes in as an argument instead of being
// read from the session.
MyDatabase::LocalPicture MyDatabase::WalkPersonalFolder(const QString& folder, const QString& cloudFolder)
{
    LocalPicture picture;
    scanFolder(folder, cloudFolder, picture);
    return picture;
}

// Adds to what the board already holds and clears nothing, so several pictures can be merged. For
// a fresh picture ClearLocalPathSets has to come first, as in ScanPersonalFolder.
void MyDatabase::AddLocalPicture(const LocalPicture& picture)
{
    for (const QString& path : picture.folders)
        m_board.AddLocalFolderPath(path);
    for (const QString& path : picture.files)
        m_board.AddLocalFilePath(path);
}

// Walks depth first and appends paths relative to cloudFolder. The start folder itself is not
// recorded, only what lies below it.
void MyDatabase::scanFolder(const QString& folder, const QString& cloudFolder, LocalPicture& picture)
{
    // Cuts the cloud folder off the front and keeps the slash: with "/d/Cloud" as the cloud
    // folder, "/d/Cloud/a/b.txt" becomes "/a/b.txt". A path with another beginning is logged and
    // kept whole.
    auto relative = [&cloudFolder](const QString& path) {
        if (!path.startsWith(cloudFolder)) {
            qCWarning(lcStore) << "ScanPersonalFolder: path outside the cloud folder:" << path;
            return path;
        }
        return path.mid(cloudFolder.size());
    };
    const QDir dir(folder);
    // Hidden entries are not listed; System keeps dangling links in the list.
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo& fi : entries) {
        // Built from the folder as it was passed in, not from the entry's absolute path, so the
        // beginning stays spelled as the caller gave it and the prefix test above can match.
        const QString path = folder + QLatin1Char('/') + fi.fileName();
        // A symbolic link is recorded as it is and never followed: it could
        // lead out of the cloud folder or into a loop.
        if (!fi.isSymLink() && Is_Real_Dir(path)) {
            // The contents come before the folder itself: "/a/b" enters the list ahead of "/a".
            scanFolder(path, cloudFolder, picture);
            picture.folders << relative(path);
        } else {
            // This list also receives symbolic links, including those that point to folders, and
            // special entries that QDir::System lets through.
            picture.files << relative(path);
        }
    }
}

// ===========================================================================
// Schema and version
// ===========================================================================

QStringList MyDatabase::TableNames()
{
    QStringList names;
    for (const TableDef& t : kTables)
        names << QString::fromLatin1(t.name);
    return names;
}

void MyDatabase::creatorNotice(const QString& text) const
{
    // A file that cannot be used has been reported once already; one box
    // per table would only bury that notice.
    if (IsDbUsable())
        postCritical(kWarn, text);
}

// The name and the columns are pasted into the statement unquoted, so both must be the program's
// own constants. IF NOT EXISTS leaves an existing table as it is, even when its columns differ
// from those given. AUTOINCREMENT makes SQLite keep a sqlite_sequence table, which listTables has
// to skip.
bool MyDatabase::createTable(const QString& name, const QString& columns)
{
    const QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS ") + name
        + QStringLiteral(" (id INTEGER PRIMARY KEY AUTOINCREMENT, ") + columns + QStringLiteral(")");
    return m_runner.CreateTable(name, sql);
}

// A null boxText means the failure is logged but not shown to the user, as for TZelInit. The texts
// are literals in UTF-8, hence fromUtf8 for the box.
bool MyDatabase::createListed(const char* table, const char* boxText, const char* logText)
{
    const QString name = QString::fromLatin1(table);
    if (createTable(name, columnsOf(name)))
        return true;
    if (boxText)
        creatorNotice(QString::fromUtf8(boxText));
    qCWarning(lcStore) << logText;
    return false;
}

// Brings the file to a state in which each listed table exists, and may be run on a file that
// already has them. The version is settled first, because a mismatch drops all tables, and
// anything created earlier would be lost with them. Lookup indexes come last and do not count
// towards the result.
bool MyDatabase::InitSchema()
{
    if (!IsDbUsable()) {
        qCWarning(lcStore) << "InitSchema: the database is not usable";
        return false;
    }
    const QString version = QStringLiteral("TZelVersion");
    // A file without its version row reads as a wrong version on the next
    // start and is emptied then; so a failed version write fails the start.
    bool versionKept = true;
    // A wrong version empties the file (and answers false); the table is
    // made again just below.
    if (IsTableExist(version) && !CheckDbVersion())
        qCInfo(lcStore) << "InitSchema: the tables are made anew";
    // Asked a second time because CheckDbVersion may just have dropped the table. A new file and
    // an emptied one both arrive here without it and get a version row. After a version query that
    // merely failed, the table is still there and is left alone.
    if (!IsTableExist(version))
        versionKept = CreateVersionTable() && WriteDbVersion();
    // Each creator reports its own failure; the rest are still made.
    using Creator = bool (MyDatabase::*)();
    // A new table needs its definition in kTables and a creator in this list. With the definition
    // alone, the check at the end would find the table missing and the start would be reported as
    // failed.
    static const Creator creators[] = {
        &MyDatabase::Create_TZelAccounts, &MyDatabase::Create_FolderStateTables, &MyDatabase::Create_TSyncFiles,
        &MyDatabase::Create_TSyncFolders, &MyDatabase::Create_SyncGroupsSN, &MyDatabase::Create_TtransferRate,
        &MyDatabase::Create_StoC_TempTables, &MyDatabase::Create_TSync_folder_del_temp_StoC,
        &MyDatabase::Create_CtoS_TempTables, &MyDatabase::Create_TSync_Folder_IdPath_Map,
        &MyDatabase::Create_TSync_folder_del_tempforclient_CtoS, &MyDatabase::Create_TSync_Temp_FolderName_StoC,
        &MyDatabase::Create_TSync_Temp_FileName_StoC, &MyDatabase::Create_TDefaultAccount,
        &MyDatabase::Create_TDownFiles, &MyDatabase::Create_TZelSyncGroups,
        &MyDatabase::Create_TSyncUpFileFailRecord, &MyDatabase::Create_TSync_Personal_RecentUpdate,
        &MyDatabase::Create_TZelInit,
    };
    bool created = true;
    // The call stands to the left of &&, so the remaining creators still run after one has failed.
    // Written the other way round, the first failure would skip the rest.
    for (Creator create : creators)
        created = (this->*create)() && created;
    if (!created)
        qCWarning(lcStore) << "InitSchema: a table could not be made";
    bestEffort(Create_SyncLookupIndexes()); // without them the statements are slower, never wrong

    bool all = true;
    // Asks the file itself which tables exist, TZelVersion included, instead of relying on the
    // creators' answers alone. Here too the query comes before &&, so the loop covers the whole
    // list.
    for (const QString& name : TableNames())
        all = IsTableExist(name) && all;
    return all && created && versionKept;
}

// ---- lookup indexes of the sync tables (bench) ----
// The engine finds a record by its file or folder number in every step of
// a transfer; without an index each such statement reads the whole table,
// which makes a first sync of many files quadratic. A one-column index
// keeps the order in which equal rows come back (rowid order). A new local
// file is looked up by its name in its folder (c_pid) as it is taken in;
// each queued download is read and removed by its number as it is done.
QList<QPair<QString, QString>> MyDatabase::SyncLookupIndexes()
{
    return { { QStringLiteral("TSyncFiles"), QStringLiteral("file_id") },
             { QStringLiteral("TSyncFiles"), QStringLiteral("c_pid") },
             { QStringLiteral("TSyncFolders"), QStringLiteral("folder_id") },
             { QStringLiteral("TSync_file_tempForClient_CtoS"), QStringLiteral("file_id") },
             { QStringLiteral("TSync_folder_tempForClient_CtoS"), QStringLiteral("folder_id") },
             { QStringLiteral("TSync_Folder_IdPath_Map"), QStringLiteral("folder_id") },
             { QStringLiteral("TDownFiles"), QStringLiteral("number") } };
}

bool MyDatabase::Create_SyncLookupIndexes()
{
    bool all = true;
    for (const auto& index : SyncLookupIndexes()) {
        // The name holds table and column, for example IX_TSyncFiles_file_id and
        // IX_TSyncFiles_c_pid. IF NOT EXISTS goes by the name, so two indexes on one table would
        // collide if the column were left out.
        const QString name = QStringLiteral("IX_%1_%2").arg(index.first, index.second);
        if (!m_runner.ExecSql(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                                  .arg(SqlRunner::quoteIdentifier(name), SqlRunner::quoteIdentifier(index.first),
                                       SqlRunner::quoteIdentifier(index.second)))) {
            // Without it the statements are slower, never wrong.
            qCWarning(lcStore) << "lookup index not created:" << name;
            // Remembered for the result only; the loop goes on to the next index.
            all = false;
        }
    }
    return all;
}
// ---- end of lookup indexes ----

bool MyDatabase::CreateVersionTable()
{
    // Made with its own statement because this table holds the version column alone, without the
    // id column that createTable puts in front.
    const bool ok = m_runner.CreateTable(QStringLiteral("TZelVersion"),
                                         QStringLiteral("CREATE TABLE IF NOT EXISTS TZelVersion (version INTEGER)"));
    if (!ok)
        qCWarning(lcStore) << "sql wrong 1125 1 重大错误";
    return ok;
}

bool MyDatabase::WriteDbVersion()
{
    // The lock spans both statements so that they run as a pair. No transaction is opened here: if
    // the insert fails, this method does not bring the deleted row back, and the false result is
    // what makes InitSchema report a failed start.
    SqlRunner::Lock lock;
    if (!m_runner.ExecSql(QStringLiteral("delete from TZelVersion"))) {
        qCWarning(lcStore) << "11.25 重大错误 delete TZelVersion 出错";
        return false;
    }
    if (!m_runner.ExecSql(QStringLiteral("insert into TZelVersion (version) values (?)"), { DbVersion })) {
        qCWarning(lcStore) << "11.25 重大错误 insert into TZelVersion ";
        return false;
    }
    return true;
}

// There are three outcomes. A matching version gives true; a query that fails gives false and
// changes nothing; a different version gives false after the tables have been dropped. Callers
// tell the last two apart by asking whether TZelVersion still exists.
bool MyDatabase::CheckDbVersion()
{
    int value = 0;
    int rows = 0;
    if (!m_runner.QuerySqlInt(QStringLiteral("select version  from  TZelVersion "), value, rows)) {
        qCWarning(lcStore) << "11.25 查询数据库版本出错";
        return false;
    }
    // Extra rows are only logged; the value the query delivered is still compared below.
    if (rows > 1)
        qCWarning(lcStore) << "提示11.25  出现错误, 出现超过两个version  ";
    if (value == DbVersion)
        return true;
    qCWarning(lcStore) << "11.25 数据库版本不符:" << value << "，清空数据库";
    // This empties the file for all users who have rows in it, not just the one about to sign in.
    DropAllTables();
    const QString log = MyLogger::LogFilePath();
    if (QFile::exists(log))
        QFile::remove(log);
    return false;
}

// Goes to createTable directly instead of through createListed, so a failure here posts no notice
// of its own; InitSchema learns of it from the result.
bool MyDatabase::Create_TZelAccounts()
{
    return createTable(QStringLiteral("TZelAccounts"), columnsOf(QStringLiteral("TZelAccounts")));
}

bool MyDatabase::Create_FolderStateTables()
{
    // Either table may fail alone; the other is still created.
    const bool visible = createListed("TPersonalVisibleFolderState", "创建可见表出错", "sql wrong 15");
    const bool sync = createListed("TPersonalSyncFolderState", "创建同步表出错", "sql wrong 14");
    return visible && sync;
}

// Defines one creator method for a table. The table name has to match its kTables entry letter for
// letter, since columnsOf compares exactly and a miss makes the creation fail.
#define ZEL_SIMPLE_CREATOR(method, tableName, boxText, logText)                                    \
    bool MyDatabase::method()                                                                      \
    {                                                                                              \
        return createListed(tableName, boxText, logText);                                          \
    }

ZEL_SIMPLE_CREATOR(Create_TSyncFiles, "TSyncFiles", "创建同步文件表出错", "sql wrong 32")
ZEL_SIMPLE_CREATOR(Create_TSyncFolders, "TSyncFolders", "创建同步文件夹表出错", "sql wrong 33")
ZEL_SIMPLE_CREATOR(Create_SyncGroupsSN, "SyncGroupsSN", "创建用户群组表出错", "sql wrong 30")
ZEL_SIMPLE_CREATOR(Create_TtransferRate, "TtransferRate", "创建速度表出错", "sql wrong 31")
ZEL_SIMPLE_CREATOR(Create_TSync_folder_del_temp_StoC, "TSync_folder_del_temp_StoC",
                   "创建TSync_folder_del_temp_StoC 临时表出错", "sql wrong 37")
ZEL_SIMPLE_CREATOR(Create_TSync_Folder_IdPath_Map, "TSync_Folder_IdPath_Map",
                   "创建TFolder_IdPath_Map临时表出错", "sql wrong 34")
ZEL_SIMPLE_CREATOR(Create_TSync_folder_del_tempforclient_CtoS, "TSync_folder_del_tempforclient_CtoS",
                   "创建 TSync_folder_del_tempforclient_CtoS 临时表出错", "sql wrong 39")
ZEL_SIMPLE_CREATOR(Create_TSync_Temp_FolderName_StoC, "TSync_Temp_FolderName_StoC",
                   "创建TSync_Temp_FolderName_StoC临时表出错", "sql wrong 40")
ZEL_SIMPLE_CREATOR(Create_TSync_Temp_FileName_StoC, "TSync_Temp_FileName_StoC",
                   "创建TSync_Temp_FileName_StoC临时表出错", "sql wrong 41")
ZEL_SIMPLE_CREATOR(Create_TDefaultAccount, "TDefaultAccount", "创建TDefaultAccount出错", "sql wrong 89")
ZEL_SIMPLE_CREATOR(Create_TDownFiles, "TDownFiles", "创建TDownFiles出错", "sql wrong 1296")
ZEL_SIMPLE_CREATOR(Create_TZelSyncGroups, "TZelSyncGroups", "创建TZelSyncGroups出错", "sql wrong 126712")
ZEL_SIMPLE_CREATOR(Create_TSyncUpFileFailRecord, "TSyncUpFileFailRecord", "创建TSyncUpFileFailRecord出错",
                   "sql wrong 185463")
ZEL_SIMPLE_CREATOR(Create_TSync_Personal_RecentUpdate, "TSync_Personal_RecentUpdate",
                   "创建TSync_Personal_RecentUpdate表出错", "sql wrong 499")
ZEL_SIMPLE_CREATOR(Create_TZelInit, "TZelInit", nullptr, "sql wrong TZelInit")

#undef ZEL_SIMPLE_CREATOR

bool MyDatabase::Create_StoC_TempTables()
{
    // Unlike Create_FolderStateTables, && stops at the first failure: without the folder table the
    // file table is not attempted.
    return createListed("TSyncfolder_tempStoC", "创建folder_临时表出错", "sql wrong 35")
        && createListed("TSyncfile_tempStoC", "创建file_临时表出错", "sql wrong 36");
}

bool MyDatabase::Create_CtoS_TempTables()
{
    // The same short circuit as for the StoC pair: the file table is tried only after the folder
    // table has succeeded.
    return createListed("TSync_folder_tempForClient_CtoS", "创建folder_临时表出错", "sql wrong 38")
        && createListed("TSync_file_tempForClient_CtoS", "创建file_临时表出错", "sql wrong 38 file");
}

namespace {
// Every table of the file (a failed listing is logged and gives what was read).
QStringList listTables(const SqlRunner& runner)
{
    // sqlite_sequence is left out because SQLite refuses to drop it, and it has no user_number
    // column for DeleteUserRows to match.
    QStringList names;
    if (!runner.QueryTextColumn(
            QStringLiteral("select name from sqlite_master where type='table'  and name != 'sqlite_sequence' "),
            names))
        qCWarning(lcStore) << "提示 11.25  delete all table error 重大错误";
    return names;
}
} // namespace

void MyDatabase::DropAllTables()
{
    SqlRunner::Lock lock;
    // The names are collected into a list before the first drop, so the schema is not changed
    // while it is still being read. A table that cannot be dropped is logged and the loop goes on.
    for (const QString& name : listTables(m_runner)) {
        if (!m_runner.ExecSql(QStringLiteral("drop table  ") + SqlRunner::quoteIdentifier(name)))
            qCWarning(lcStore) << "11.25 重大错误  删除表失败 :" << name;
    }
}

// Removes one user's rows from the tables the file holds, found by listing the file and not from
// kTables. No transaction is opened here, so when one delete fails, the rows already removed from
// other tables stay removed.
void MyDatabase::DeleteUserRows(const QString& userNum)
{
    SqlRunner::Lock lock;
    for (const QString& name : listTables(m_runner)) {
        // The version row belongs to the file, not to a user: removing it
        // would make the next start empty every user's tables.
        if (name == QLatin1String("TZelVersion"))
            continue;
        // SQLite cannot bind a table name as a parameter, so the name is quoted into the text,
        // while the user number is bound.
        const QString sql = QStringLiteral("delete from ") + SqlRunner::quoteIdentifier(name)
            + QStringLiteral(" where user_number = ?");
        if (!m_runner.ExecSql(sql, { userNum }))
            qCWarning(lcStore) << "11.25 重大错误  删除用户失败2 :" << sql;
    }
}

// ===========================================================================
// Accounts and default account
// ===========================================================================

bool MyDatabase::ReadAccount(const QString& userNum, QString& avatarPath, QString& folder, bool& autoStart,
                             bool& syncAll, int& userType)
{
    // -1 stands for "no stored flag": the session's own flag changes only if the read puts 0 or
    // more here. The number goes into the session as it was stored, and GetCurrentAccount reduces
    // it to 0 or 1.
    int syncPersonal = -1;
    const bool found = m_accounts.ReadAccount(userNum, avatarPath, folder, autoStart, syncAll, userType, syncPersonal);
    // The stored "sync the personal space" flag becomes the session's.
    if (syncPersonal >= 0)
        m_session.updateAccount([syncPersonal](AccountInfo& a) { a.m_bSyncPersonal = syncPersonal; });
    return found;
}

bool MyDatabase::SaveTokens(const QString& accessToken, const QString& refreshToken)
{
    // Writes to the account of whoever the session names at this moment, so the signed-in user
    // must already be set. SetTokens is the method for the session's copy.
    return m_accounts.SaveTokens(GetUserNum(), accessToken, refreshToken);
}

// ===========================================================================
// Session
// ===========================================================================

AccountInfo MyDatabase::GetCurrentAccount() const
{
    // Works on a copy, so changing the result does not change the session; SetCurrentAccount
    // writes it back.
    AccountInfo a = m_session.account();
    a.m_bSyncPersonal = a.m_bSyncPersonal ? 1 : 0;
    return a;
}

// Replaces the whole account, so fields left at their defaults in a overwrite what the session
// held. The user key is worked out again here and any key carried in a is ignored: user "1001" in
// group 7 gets "10017".
void MyDatabase::SetCurrentAccount(const AccountInfo& a)
{
    m_session.updateAccount([&a](AccountInfo& s) {
        s = a;
        s.m_bSyncPersonal = a.m_bSyncPersonal != 0 ? 1 : 0;
        s.m_strUserKey = s.m_strUserNum + QString::number(s.m_nUserGroupId);
    });
}

// Sets just the fields that come with a sign-in. The avatar path and the personal-sync flag keep
// their previous values, unlike with SetCurrentAccount, which replaces everything.
void MyDatabase::SetSignedInUser(const QString& userNum, const QString& userName, const QString& name,
                                 const QString& avatar, const QString& email, const QString& xToken,
                                 const QString& refreshToken, int userGroupId, int userType)
{
    m_session.updateAccount([&](AccountInfo& s) {
        s.m_strUserNum = userNum;
        s.m_strUserName = userName;
        s.m_strName = name;
        s.m_strAvatar = avatar;
        s.m_strEmail = email;
        s.m_strXToken = xToken;
        s.m_strRefreshToken = refreshToken;
        s.m_nUserGroupId = userGroupId;
        s.m_nUserType = userType;
        // The same formula as in SetCurrentAccount; if the two drift apart, one user ends up with
        // two different keys.
        s.m_strUserKey = userNum + QString::number(userGroupId);
    });
}

QString MyDatabase::GetXToken() const
{
    return m_session.accessToken();
}

QString MyDatabase::GetRefreshToken() const
{
    return m_session.refreshToken();
}

void MyDatabase::SetTokens(const QString& xToken, const QString& refreshToken)
{
    m_session.setTokens(xToken, refreshToken);
}

QString MyDatabase::GetName() const
{
    // An empty name is still returned after the notice, and each further call posts another one,
    // so callers have to cope with an empty string.
    const QString name = m_session.account().m_strName;
    if (name.isEmpty())
        postNotice(QStringLiteral("提示9"), QStringLiteral("出现错误 7.26  用户名为空"));
    return name;
}

// Derives the working folders from the root and the display name, so the name must be in the
// session before this is called. It only sets paths and creates nothing on disk. A refused name
// leaves the new root stored next to the previously derived folders.
void MyDatabase::SetUserFolders(const QString& root)
{
    const QString name = m_session.account().m_strName;
    SessionFolders folders = m_session.folders();
    folders.m_strRoot = root;
    if (root.isEmpty()) {
        // Signed out: no folder may be derived from an empty location
        // (that would be "/<name>的Zel云盘" at the file-system root).
        m_session.setFolders(SessionFolders());
        return;
    }
    // Stored before the name is checked, so the chosen root survives both refusals below.
    m_session.setFolders(folders);
    if (name.isEmpty()) {
        postCritical(kWarn, QStringLiteral("出错"));
        return;
    }
    // A name with a path separator or the like could otherwise lead the folders built below out of
    // the root.
    if (!SafeName::isSafeComponent(name)) {
        // The display name comes from the service and becomes a folder name.
        qCWarning(lcStore) << "SetUserFolders: display name unusable as a folder name";
        postCritical(kWarn, QStringLiteral("用户名不能用作文件夹名称"));
        return;
    }
    // Both values go in with one arg() call, so a "%2" that happens to stand in the root is not
    // taken for a placeholder. Root "/home/u" and name "Li" give "/home/u/Li的Zel云盘".
    const QString cloud = QStringLiteral("%1/%2的Zel云盘").arg(root, name);
    const QString conflict = QStringLiteral("%1/%2的Zel云盘_冲突").arg(root, name);
    const QString recycle = QStringLiteral("%1/%2的Zel云盘_回收站").arg(root, name);
    // Lies inside the conflict folder, not beside it: "/home/u/Li的Zel云盘_冲突/Li的Zel云盘Temp" for the
    // same values.
    const QString temp = QStringLiteral("%1/%2的Zel云盘Temp").arg(conflict, name);
    // The only one of these placed under the data folder, so it does not follow when the user
    // picks another root.
    const QString personal = QStringLiteral("%1/%2Personal").arg(PlatformPaths::dataFolder(), name);
    folders.m_strCloud = cloud;
    folders.m_strConflict = conflict;
    folders.m_strRecycle = recycle;
    folders.m_strTemp = temp;
    folders.m_strPersonal = personal;
    m_session.setFolders(folders);
}

QString MyDatabase::GetRootFolder() const { return m_session.folders().m_strRoot; }
QString MyDatabase::GetCloudFolder() const { return m_session.cloudFolder(); }
QString MyDatabase::GetConflictFolder() const { return m_session.conflictFolder(); }
QString MyDatabase::GetRecycleFolder() const { return m_session.recycleFolder(); }
QString MyDatabase::GetTempFolder() const { return m_session.tempFolder(); }
QString MyDatabase::GetPersonalFolder() const { return m_session.folders().m_strPersonal; }

void MyDatabase::SetCloudFolder(const QString& path)
{
    // Reads the whole set, changes one entry and stores it again. The conflict, recycle and temp
    // folders keep their paths and are not derived anew from the new cloud folder.
    SessionFolders folders = m_session.folders();
    folders.m_strCloud = path;
    m_session.setFolders(folders);
}

bool MyDatabase::GetSyncAll() const { return m_session.syncAll(); }
void MyDatabase::SetSyncAll(bool value) { m_session.setSyncAll(value); }
bool MyDatabase::GetAutoStart() const { return m_session.autoStart(); }
void MyDatabase::SetAutoStart(bool value) { m_session.setAutoStart(value); }
bool MyDatabase::GetMovingFolder() const { return m_session.movingFolder(); }
void MyDatabase::SetMovingFolder(bool value) { m_session.setMovingFolder(value); }
QString MyDatabase::GetUserNum() const { return m_session.userNum(); }
QString MyDatabase::GetUserName() const { return m_session.account().m_strUserName; }
QString MyDatabase::GetEmail() const { return m_session.account().m_strEmail; }
QString MyDatabase::GetAvatar() const { return m_session.account().m_strAvatar; }
int MyDatabase::GetUserGroupId() const { return m_session.userGroupId(); }
QString MyDatabase::GetUserKey() const { return m_session.userKey(); }
bool MyDatabase::GetSyncPersonal() const { return m_session.account().m_bSyncPersonal != 0; }
QString MyDatabase::GetAvatarPath() const { return m_session.account().m_strAvatarPath; }
int MyDatabase::GetUserType() const { return m_session.account().m_nUserType; }

void MyDatabase::SetSyncPersonal(bool value)
{
    m_session.updateAccount([value](AccountInfo& a) { a.m_bSyncPersonal = value ? 1 : 0; });
}

void MyDatabase::SetAvatarPath(const QString& path)
{
    m_session.updateAccount([&path](AccountInfo& a) { a.m_strAvatarPath = path; });
}

void MyDatabase::SetUserType(int type)
{
    m_session.updateAccount([type](AccountInfo& a) { a.m_nUserType = type; });
}

// ===========================================================================
// Settings and progress tables
// ===========================================================================

bool MyDatabase::SaveTransferRate(const QString& userNum, int upLimit, int downLimit)
{
    // The inner SELECT finds the user's existing row. With id 3 found, REPLACE writes the new
    // values under id 3; with none found the id is NULL and SQLite assigns a new one. The table
    // has no unique key on user_number, so without the looked-up id each save would add a row.
    // This is also why userNum is bound twice.
    const QString sql = QStringLiteral(
        "REPLACE INTO TtransferRate (id, user_number, upSpeed, downSpeed) VALUES ("
        "(SELECT id FROM TtransferRate WHERE user_number = ? ORDER BY id LIMIT 1), ?, ?, ?)");
    if (m_runner.ExecSql(sql, { userNum, userNum, upLimit, downLimit }))
        return true;
    qCWarning(lcStore) << "12.29  警告 ,更新插入速度表出错" << "sql wrong 12";
    return false;
}

// Both limits stay as the caller set them when the result is false, which covers a failed query as
// well as a user without a row. Callers should therefore put their defaults in first.
bool MyDatabase::ReadTransferRate(const QString& userNum, int& upLimit, int& downLimit)
{
    QList<QVariantList> rows;
    if (!m_runner.QueryRows(QStringLiteral("select upSpeed, downSpeed from TtransferRate where user_number = ?"),
                            rows, { userNum }))
        return false;
    if (rows.isEmpty())
        return false;
    if (rows.size() > 1)
        qCWarning(lcStore) << "12.29 警告,读取速度表出错";
    upLimit = static_cast<int>(integer(rows.last(), 0));
    downLimit = static_cast<int>(integer(rows.last(), 1));
    return true;
}

// True only when a row was found. A failed query and a missing row both give false and leave code
// unchanged; the log line is what tells them apart.
bool MyDatabase::ReadInitState(int& code, const QString& userNum, int groupNum)
{
    int value = 0;
    int rows = 0;
    if (!m_runner.QuerySqlInt(
            QStringLiteral("select initState from TZelInit where user_number = ? and group_number = ?"), value,
            rows, { userNum, groupNum })) {
        qCWarning(lcStore) << "警告, 查找TZelInit出错" << "sql wrong 973169";
        return false;
    }
    if (rows > 1)
        qCWarning(lcStore) << "3.15  出现错误, 查找TZelInit  超过两个";
    if (rows > 0)
        code = value;
    return rows > 0;
}

bool MyDatabase::SaveInitState(int code, const QString& userNum, int groupNum)
{
    // The same replace-by-looked-up-id pattern as in SaveTransferRate, keyed by user and group.
    // The first two bound values serve the inner SELECT, the other three are the new row.
    const QString sql = QStringLiteral(
        "REPLACE INTO TZelInit (id, user_number, group_number, initState) VALUES ("
        "(SELECT id FROM TZelInit WHERE user_number = ? AND group_number = ? ORDER BY id LIMIT 1), ?, ?, ?)");
    return runTableOp("警告, 更新插入 TZelInit表 出错  3.15  3694", sql,
                      { userNum, groupNum, userNum, groupNum, code });
}

// Looks at the user alone, so a row for any group counts. A failed query answers false too, just
// as if there were no row.
bool MyDatabase::HasSyncGroupsSN(const QString& userNum)
{
    int value = 0;
    int rows = 0;
    if (!m_runner.QuerySqlInt(QStringLiteral("select id from SyncGroupsSN where user_number = ?"), value, rows,
                              { userNum }))
        return false;
    if (rows > 1)
        qCWarning(lcStore) << "警告, SyncGroupsSN 出错";
    return rows > 0;
}

// Changes an existing row and never creates one. For a user and group without a row nothing is
// written, so the row has to be there first; HasSyncGroupsSN does not settle that for a particular
// group.
bool MyDatabase::Update_SyncGroupsSN_s_sn(qint64 serverSn, const QString& userNum, int groupNum)
{
    return runTableOp("警告, 更新SyncGroupsSN出错  9000",
                      QStringLiteral("UPDATE SyncGroupsSN SET s_sn = ? WHERE user_number = ? AND group_number = ?"),
                      { serverSn, userNum, groupNum });
}

bool MyDatabase::ReadRecentUpdateDay(qint64& minutes, const QString& userNum, int groupNum)
{
    qint64 value = 0;
    int rows = 0;
    if (!m_runner.QuerySqlInt64(QStringLiteral("select last_modify_day from TSync_Personal_RecentUpdate "
                                               "where user_number = ? and group_number = ?"),
                                value, rows, { userNum, groupNum }))
        return false;
    if (rows > 1)
        qCWarning(lcStore) << "2.17  出现错误, 查找最近更新 超过两个";
    // Without a row the caller's value stays in place, and false is returned as for a failed
    // query.
    if (rows > 0)
        minutes = value;
    return rows > 0;
}

void MyDatabase::SetPersonalSpace(qint64 total, qint64 used, const QString& text, qint64 percent)
{
    // Personal and group figures share this one lock; many readers may hold it together, while a
    // writer waits for them.
    QWriteLocker locker(&m_lock_Space);
    storeSpace(m_space_Personal, total, used, text, percent);
}

void MyDatabase::SetGroupSpace(qint64 total, qint64 used, const QString& text, qint64 percent)
{
    QWriteLocker locker(&m_lock_Space);
    storeSpace(m_space_Group, total, used, text, percent);
}

void MyDatabase::GetPersonalSpace(qint64& total, qint64& used, QString& text, qint64& percent) const
{
    QReadLocker locker(&m_lock_Space);
    readSpace(m_space_Personal, total, used, text, percent);
}

void MyDatabase::GetGroupSpace(qint64& total, qint64& used, QString& text, qint64& percent) const
{
    QReadLocker locker(&m_lock_Space);
    readSpace(m_space_Group, total, used, text, percent);
}

// ===========================================================================
// Folder selection state
// ===========================================================================

QString MyDatabase::FolderStateTable(int mode)
{
    // An unknown mode gives an empty name. The methods that take a mode test for that before they
    // build a statement, since "select * from" without a table would be a syntax error.
    if (mode == ModeVisible)
        return QStringLiteral("TPersonalVisibleFolderState");
    if (mode == ModeSync)
        return QStringLiteral("TPersonalSyncFolderState");
    return QString();
}

// The two tables name this column differently, but both hold the key's m_strFolderId. Any mode
// other than ModeVisible gets folder_Id, so the mode must have passed FolderStateTable first.
QString MyDatabase::FolderStateColumn(int mode)
{
    return mode == ModeVisible ? QStringLiteral("folderPath") : QStringLiteral("folder_Id");
}

// Writes the stored row only and leaves m_selection as it is. A row is identified by user, group,
// folder id and scope, so the same folder can have one state with scope 1 and another with scope
// 2.
bool MyDatabase::SaveFolderState(const QString& userNum, int groupNum, const FolderStateKey& key, int state,
                                 int mode)
{
    const QString table = FolderStateTable(mode);
    if (table.isEmpty())
        return false;
    const QString col = FolderStateColumn(mode);
    const QString sql = QStringLiteral("REPLACE INTO %1 (id, user_number, group_number, %2, scope, visible) VALUES ("
                                       "(SELECT id FROM %1 WHERE user_number = ? AND group_number = ? AND %2 = ? "
                                       "AND scope = ? ORDER BY id LIMIT 1), ?, ?, ?, ?, ?)")
                            .arg(table, col);
    // Nine values in placeholder order: four to find the old row's id, then five for the row to be
    // written. Table and column names come from fixed strings and are filled in by arg().
    if (m_runner.ExecSql(sql, { userNum, groupNum, key.m_strFolderId, key.m_nScope, userNum, groupNum,
                                key.m_strFolderId, key.m_nScope, state }))
        return true;
    qCWarning(lcStore) << "警告, 更新插入个人文件夹出错  10.8 " << "11.29 lock sql wrong 18:" << "sql wrong 18";
    return false;
}

bool MyDatabase::DeleteFolderState(const QString& userNum, int groupNum, int mode)
{
    // An empty user number means no one is signed in, and there are no rows to look for.
    if (userNum.isEmpty())
        return false;
    const QString table = FolderStateTable(mode);
    if (table.isEmpty())
        return false;
    const QString sql = QStringLiteral("delete from %1 where user_number = ? and group_number = ?").arg(table);
    if (!m_runner.ExecSql(sql, { userNum, groupNum })) {
        qCWarning(lcStore) << "11.29 lock wrong 20 sql  :" << sql << "sql wrong 20";
        return false;
    }
    // Memory follows the file: the ticks are cleared only after the delete has succeeded, so after
    // a failure both still show the old states.
    m_selection.ClearAfterDelete(mode);
    return true;
}

// Reports failure through ok, because an empty list is also the normal answer for a user with
// nothing stored. The mode must already have been checked; this method does not test the table
// name.
QList<QVariantList> MyDatabase::selectFolderStates(const QString& userNum, qint64 groupNum, int mode, bool* ok)
{
    QList<QVariantList> rows;
    *ok = m_runner.QueryRows(
        QStringLiteral("select * from %1 where user_number = ? and group_number = ?").arg(FolderStateTable(mode)),
        rows, { userNum, groupNum });
    return rows;
}

QMap<FolderStateKey, int> MyDatabase::folderStatesOf(const QList<QVariantList>& rows)
{
    QMap<FolderStateKey, int> states;
    // Positions follow the table definition: 0 id, 1 user_number, 2 group_number, 3 folder, 4
    // scope, 5 visible. A row (7, "1001", 5, "42", 1, 2) becomes key ("42", 1) with state 2. If a
    // key occurs twice, the later row wins, since insert() overwrites.
    for (const QVariantList& row : rows)
        states.insert(FolderStateKey(text(row, 3), static_cast<int>(integer(row, 4))), static_cast<int>(integer(row, 5)));
    return states;
}

bool MyDatabase::LoadFolderState(const QString& userNum, int groupNum, int mode)
{
    if (FolderStateTable(mode).isEmpty())
        return false;
    bool ok = false;
    const QList<QVariantList> rows = selectFolderStates(userNum, groupNum, mode, &ok);
    // "0" is the key of the personal space. This also runs after a failed query, with whatever
    // rows were read; an empty replacement does not mark the mode as loaded.
    m_selection.ReplaceStates(mode, QStringLiteral("0"), folderStatesOf(rows), true);
    return ok && !rows.isEmpty();
}

// Loads a group's states from the group's own database file instead of the main one. The name and
// the file are checked before anything is opened, and those early refusals leave the states in
// memory untouched. An open store with no matching rows also returns false, but by then the map
// has been replaced with an empty one.
bool MyDatabase::LoadFolderStateByQtSql(const QString& userNum, const QString& spaceKey, int mode,
                                        const QString& baseName)
{
    if (FolderStateTable(mode).isEmpty())
        return false;
    // The base name is a group number from the service; it names a file,
    // the same one the group engine's store opens.
    const QString file = GroupDatabaseFile(baseName);
    if (file.isEmpty()) {
        qCWarning(lcStore) << "12.7 group database name rejected:" << baseName;
        return false;
    }
    // Checked before opening because SQLite by default creates a file that is missing, and an
    // empty database would then stand where the group's own belongs.
    if (!QFileInfo::exists(file)) {
        qCWarning(lcStore) << "12.7 文件不存在，感觉接下去有点问题";
        return false;
    }
    // Read through the store layer on a connection of its own, closed again
    // when the store goes out of scope.
    const std::shared_ptr<SqlStore> store = SqlStore::qtSqlite(file, spaceKey + QStringLiteral("read"));
    QString openError;
    // A failed open is reported but does not end the method; the result of the query below decides
    // what happens to the map.
    if (!store->open(&openError)) {
        postCritical(QObject::tr("Database Error"), openError);
        qCWarning(lcStore) << "12.7 警告,打开db 失败";
    }
    // baseName consists of digits by now, so "12" is bound as the number 12. A value too long for
    // 64 bits would be bound as 0, which is what toLongLong gives on overflow.
    QList<QVariantList> rows;
    // The group engine keys its rows with the group number itself.
    const bool ok = store->runner().QueryRows(
        QStringLiteral("select * from %1 where user_number = ? and group_number = ?").arg(FolderStateTable(mode)),
        rows, { userNum, baseName.toLongLong() });
    if (!ok) {
        qCWarning(lcStore) << "sql wrong 16";
        // The old states of this space are dropped, and with markLoaded false the failed read does
        // not count as a load.
        m_selection.ReplaceStates(mode, spaceKey, {}, false);
        return false;
    }
    m_selection.ReplaceStates(mode, spaceKey, folderStatesOf(rows), true);
    return !rows.isEmpty();
}

bool MyDatabase::SaveFolderIdPath(const QString& folderId, const QString& path, const QString& userNum,
                                  int groupNum)
{
    QString p = path;
    // Stored paths use single slashes: "/docs//a" is saved as "/docs/a". The copy is needed
    // because path is a const reference.
    p.replace(QStringLiteral("//"), QStringLiteral("/"));
    const QString sql = QStringLiteral(
        "REPLACE INTO TSync_Folder_IdPath_Map (id, user_number, group_number, folder_id, path) VALUES ("
        "(SELECT id FROM TSync_Folder_IdPath_Map WHERE user_number = ? AND group_number = ? AND folder_id = ? "
        "ORDER BY id LIMIT 1), ?, ?, ?, ?)");
    return runTableOp("警告, 更新插入个人_同步文件夹ID映射表_出错  10.9   3694", sql,
                      { userNum, groupNum, folderId, userNum, groupNum, folderId, p });
}

// ===========================================================================
// Download queue, retries and group tables
// ===========================================================================

void MyDatabase::InitDownTaskCounter()
{
    // Takes the highest number over all users, not just the signed-in one. With 41 as the highest
    // stored number the counter starts at 42; with an empty table or a failed query it starts at
    // 1.
    qint64 highest = 0;
    int rows = 0;
    if (!m_runner.QuerySqlInt64(QStringLiteral("select max(downTask_number) from TDownFiles"), highest, rows))
        highest = 0;
    m_downQueue.SetDownTaskCounter(static_cast<int>(highest) + 1);
}

// A plain INSERT, so saving the same record twice gives two rows. Where the stored queue is to be
// replaced, DeleteDownFiles has to run before it is saved again.
bool MyDatabase::SaveDownFile(const CloudFileInfo& f)
{
    const QString sql = QStringLiteral(
        "INSERT INTO TDownFiles (user_number, group_number, downTask_number, type, name, number, parent_number, "
        "parent_path_number, disk_type, hash, File_Ext, File_Type, Bytes, Version, Down_s_name, DownLoad_Begin, "
        "AllUpdate_c_md5, AllUpdate_s_md5) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The values must keep the order of the column list above, 18 of each. They are matched by
    // position, so swapping two text fields would go unnoticed by SQLite.
    const QVariantList binds = { f.m_strUserNum,       f.m_nGroupNum,        f.m_nDownTaskNum,
                                 f.m_strType,          f.m_strName,          f.m_strNumber,
                                 f.m_strParentNumber,  f.m_strParentPathNumber, f.m_strDiskType,
                                 f.m_strHash,          f.m_strFileExt,       f.m_strFileType,
                                 f.m_nBytes,           f.m_nVersion,         f.m_strDownSName,
                                 downBeginCode(f.m_bDownLoadBegin), f.m_strAllUpdateCMd5, f.m_strAllUpdateSMd5 };
    return runTableOp("警告, 插入 下载文件表 出错  10.25  97345", sql, binds);
}

// Shared by both public save methods. A null digests means a plain save; SaveDownFileMap_AllUpdate
// passes its map on to the queue, which has it at hand while numbering the records.
void MyDatabase::saveQueue(const QMap<QString, QPair<QString, QString>>* digests)
{
    // Number the records under the queue's mutex, then store the copies;
    // no statement runs while the queue is locked.
    const QVector<CloudFileInfo> records = m_downQueue.NumberQueued(digests);
    // One transaction for the whole queue (each row on its own when "begin"
    // fails); a failed row or commit rolls the whole queue back, so the
    // table never holds part of it.
    SqlTransaction tx(m_runner);
    bool allSaved = true;
    // Each record is tried even after one has failed, because the call comes before &&.
    for (const CloudFileInfo& rec : records)
        allSaved = SaveDownFile(rec) && allSaved;
    // The two messages stand for different results. With a transaction, a failure means that
    // nothing of this queue was stored. Without one, the records that went in remain and only the
    // failed ones are missing.
    if (tx.isActive() && !tx.commitIfAllSucceeded())
        qCWarning(lcStore) << "saving the download queue: rolled back";
    else if (!allSaved)
        qCWarning(lcStore) << "saving the download queue: a record was not stored";
}

void MyDatabase::SaveDownFileMap()
{
    saveQueue(nullptr);
}

void MyDatabase::SaveDownFileMap_AllUpdate(const QMap<QString, QPair<QString, QString>>& digests)
{
    saveQueue(&digests);
}

bool MyDatabase::ReadDownFiles()
{
    // One copy of the account supplies both values, so the user number and the group id belong to
    // the same sign-in even if the session changes meanwhile.
    const AccountInfo account = m_session.account();
    const QString userNum = account.m_strUserNum;
    const int groupNum = account.m_nUserGroupId;
    QList<QVariantList> rows;
    if (!m_runner.QueryRows(QStringLiteral("select * from TDownFiles where user_number = ? and group_number = ?"),
                            rows, { userNum, groupNum })) {
        // An unread table is not an empty queue: the queue in memory stays.
        qCWarning(lcStore) << "ReadDownFiles: the stored download queue could not be read";
        return false;
    }

    QVector<CloudFileInfo> records;
    for (const QVariantList& row : rows) {
        CloudFileInfo f;
        // User and group are taken from the query's own conditions, so columns 1 and 2 of the row
        // are not read.
        f.m_strUserNum = userNum;
        f.m_nGroupNum = groupNum;
        // The index is the place in the TDownFiles definition with id as 0, so downTask_number is
        // 3 and AllUpdate_s_md5, the last, is 18.
        f.m_nDownTaskNum = static_cast<int>(integer(row, 3));
        f.m_strType = text(row, 4);
        f.m_strName = text(row, 5);
        f.m_strNumber = text(row, 6);
        f.m_strParentNumber = text(row, 7);
        f.m_strParentPathNumber = text(row, 8);
        f.m_strDiskType = text(row, 9);
        f.m_strHash = text(row, 10);
        f.m_strFileExt = text(row, 11);
        f.m_strFileType = text(row, 12);
        // A NULL column keeps the default that CloudFileInfo gives the field, instead of being
        // forced to 0.
        if (!isNull(row, 13))
            f.m_nBytes = integer(row, 13);
        if (!isNull(row, 14))
            f.m_nVersion = static_cast<int>(integer(row, 14));
        f.m_strDownSName = text(row, 15);
        // The codes written by downBeginCode. Any other value is logged and leaves the flag at its
        // default, and the record is still loaded.
        const qint64 begin = integer(row, 16);
        if (begin == 10)
            f.m_bDownLoadBegin = false;
        else if (begin == 11)
            f.m_bDownLoadBegin = true;
        else
            qCWarning(lcStore) << "存储错误";
        if (!isNull(row, 17))
            f.m_strAllUpdateCMd5 = text(row, 17);
        if (!isNull(row, 18))
            f.m_strAllUpdateSMd5 = text(row, 18);
        records.append(f);
    }
    // A refusal by the queue is logged but does not alter the result, which only tells whether
    // stored rows were found.
    if (!m_downQueue.LoadStored(records))
        qCWarning(lcStore) << "10.26 查找未下载文件出错  987932";
    // False for an empty table as well as for the failed read above. The difference lies in the
    // queue: after an empty table LoadStored has been called with no records, after a failed read
    // it has not been called.
    return !rows.isEmpty();
}

// Removes the stored rows only; the queue in memory is not touched here. An empty user number is
// refused without running a statement.
bool MyDatabase::DeleteDownFiles(const QString& userNum, int groupNum)
{
    if (userNum.isEmpty())
        return false;
    const QString sql = QStringLiteral("delete from TDownFiles where user_number = ? and group_number = ?");
    if (m_runner.ExecSql(sql, { userNum, groupNum }))
        return true;
    qCWarning(lcStore) << "11.29 lock wrong 20 sql  33434  :" << sql << "sql wrong 2657";
    return false;
}

// Deletes the sync records, not the files on disk.
bool MyDatabase::DeleteSyncFiles(const QString& userNum, int groupNum)
{
    return runTableOp("提示  删除  TSyncFiles   出错 3.15  91756",
                      QStringLiteral("delete from TSyncFiles where user_number = ? and group_number = ?"),
                      { userNum, groupNum });
}

// Separate from DeleteSyncFiles and not joined with it in a transaction, so a caller that needs
// both gone has to check both results.
bool MyDatabase::DeleteSyncFolders(const QString& userNum, int groupNum)
{
    return runTableOp("提示  删除  TSyncFolders  出错 3.15  91759",
                      QStringLiteral("delete from TSyncFolders where user_number = ? and group_number = ?"),
                      { userNum, groupNum });
}

// A plain INSERT into a table without a unique key, so storing a group twice gives two rows.
// IsSyncGroupExist can be asked first, and LoadSyncGroups passes over repeats. The group number is
// text in this table, while most others store it as an integer.
bool MyDatabase::SaveSyncGroup(const ZelGroupsInfo& group)
{
    return runTableOp(
        "警告, 插入 TZelSyncGroups  出错  12.7  97345",
        QStringLiteral("INSERT INTO TZelSyncGroups (user_number, group_number, group_name, db_name) VALUES (?, ?, ?, ?)"),
        { group.m_strUserNum, group.m_strGroupNum, group.m_strGroupName, group.m_strDbName });
}

bool MyDatabase::IsSyncGroupExist(bool& found, const QString& userNum, const QString& groupNum)
{
    int value = 0;
    int rows = 0;
    // Set before the query, so a failed query reads as "not there". The return value and found are
    // the same, and a caller cannot tell a missing group from an error.
    found = false;
    if (m_runner.QuerySqlInt(
            QStringLiteral("select id from TZelSyncGroups where user_number = ? and group_number = ?"), value, rows,
            { userNum, QVariant(groupNum) }))
        found = rows > 0;
    return found;
}

// Returns an empty list both when nothing is stored and when the read fails; only the log shows
// the failure.
QList<ZelGroupsInfo> MyDatabase::LoadSyncGroups(const QString& userNum)
{
    QList<ZelGroupsInfo> out;
    QList<QVariantList> rows;
    if (!m_runner.QueryRows(QStringLiteral("select group_number, group_name, db_name from TZelSyncGroups where "
                                           "user_number = ? order by id"),
                            rows, { userNum })) {
        qCWarning(lcStore) << "stored group choices not read";
        return out;
    }
    QSet<QString> seen;
    for (const QVariantList& row : qAsConst(rows)) {
        ZelGroupsInfo group;
        group.m_strUserNum = userNum;
        group.m_strGroupNum = row.value(0).toString();
        group.m_strGroupName = row.value(1).toString();
        group.m_strDbName = row.value(2).toString();
        // Rows arrive in id order, so the oldest one wins: if rows 3 and 8 both name group "12",
        // the list gets the entry from row 3, and its name and db_name are the ones used.
        if (seen.contains(group.m_strGroupNum))
            continue;
        seen.insert(group.m_strGroupNum);
        out.append(group);
    }
    return out;
}

// ===========================================================================
// Shared run-time state
// ===========================================================================

int MyDatabase::GetNetState()
{
    return m_netState.Get();
}

void MyDatabase::SetNetState(int state)
{
    m_netState.Set(state);
}

void MyDatabase::SetCheckFileBoard(std::shared_ptr<CheckFileBoard> board)
{
    // A null argument is replaced with a new empty board, because the methods below use the
    // pointer without testing it. No lock is taken here, so the board should be set before other
    // threads work with it. Entries on the previous board are not carried over.
    m_pCheckFileBoard = board ? std::move(board) : std::make_shared<CheckFileBoard>();
}

void MyDatabase::SetCheckFileInfo(const QString& key, const QVariant& info)
{
    // A QVariant holding some other type is dropped without a message, and the entry for the key
    // stays as it was.
    if (info.canConvert<CheckFile_Info>())
        m_pCheckFileBoard->SetInfo(key, info.value<CheckFile_Info>());
}

// info is written only when the key has an entry; on false the caller's value is unchanged.
bool MyDatabase::GetCheckFileInfo(const QString& key, QVariant& info)
{
    CheckFile_Info request;
    if (!m_pCheckFileBoard->GetInfo(key, request))
        return false;
    info = QVariant::fromValue(request);
    return true;
}

void MyDatabase::SetCheckFileResult(const QString& key, const QVariant& result)
{
    // As in SetCheckFileInfo, a value of another type is ignored silently, so a waiting reader
    // would go on finding no result.
    if (result.canConvert<CheckFile_Result>())
        m_pCheckFileBoard->SetResult(key, result.value<CheckFile_Result>());
}

bool MyDatabase::GetCheckFileResult(const QString& key, QVariant& result)
{
    CheckFile_Result found;
    if (!m_pCheckFileBoard->GetResult(key, found))
        return false;
    result = QVariant::fromValue(found);
    return true;
}

// Differs from GetCheckFileResult only in asking the board through TakeResult. On false the
// caller's result is unchanged in both.
bool MyDatabase::TakeCheckFileResult(const QString& key, QVariant& result)
{
    CheckFile_Result found;
    if (!m_pCheckFileBoard->TakeResult(key, found))
        return false;
    result = QVariant::fromValue(found);
    return true;
}

// This and the three stubs below look at none of their arguments; they write a debug line and
// answer false, so a caller sees the operation as not done.
bool MyDatabase::FileChange_Stub(const QString&, const QString&)
{
    qCDebug(lcStore) << "4.15 进入这里错误 569843";
    return false;
}

bool MyDatabase::FolderRename_Stub(const QString&, const QString&, const QString&)
{
    qCDebug(lcStore) << "4.15 进入这里错误 763257";
    return false;
}

bool MyDatabase::GroupFolderRename_Stub(const QString&, const QString&, const QString&, const QString&)
{
    qCDebug(lcStore) << "4.15 进入这里错误 698373";
    return false;
}

// Logs the same number as FolderRename_Stub, so that line alone does not tell which of the two was
// called.
bool MyDatabase::TreeFile_Stub(const QString&, const QString&, qint64, const QString&)
{
    qCDebug(lcStore) << "4.15 进入这里错误 763257";
    return false;
}
