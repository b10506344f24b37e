/*
 * Moves a DevModel's whole state into and out of one SQLite file. open() must succeed first: it
 * takes the lock, creates the tables and reads which content keys are already stored. save()
 * rewrites the rows of the other tables inside one transaction, while the contents table is only
 * added to and pruned. load() collects rows into a State value that reaches the model once
 * everything was read. Node and version rows carry a content key, and the contents table maps it
 * to the data.
 */
#include "DevStateFile.h"

#include "DevModel.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace {

constexpr qint64 kGiB = 1024LL * 1024 * 1024;
// Written by save() into the meta table and compared by hasState(); a file with another value
// counts as holding no saved model.
const char* const kFormat = "1";

// Rolls the transaction back unless it was committed.
class Transaction
{
public:
    // m_db is declared before m_open, so it is already set when the initialiser of m_open starts
    // the transaction on it; swapping the two fields would break this.
    explicit Transaction(QSqlDatabase db) : m_db(db), m_open(m_db.transaction()) {}
    ~Transaction()
    {
        // An early return in save() ends here with m_open still true, which undoes its deletes and
        // inserts; commit() clears the flag first.
        if (m_open)
            m_db.rollback();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool isOpen() const { return m_open; }
    bool commit()
    {
        if (!m_open)
            return false;
        m_open = false;
        return m_db.commit();
    }

private:
    QSqlDatabase m_db;
    bool m_open;
};

bool fail(QString* error, const QString& what, const QSqlError& e)
{
    if (error)
        *error = QStringLiteral("%1: %2").arg(what, e.text());
    return false;
}

// Runs one statement with its values bound in order.
bool run(QSqlQuery& q, const QString& sql, const QVariantList& values, QString* error)
{
    // Preparing q again discards the rows of its previous statement, so a loop over q.next() must
    // not call run() with the same query.
    if (!q.prepare(sql))
        return fail(error, sql, q.lastError());
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        return fail(error, sql, q.lastError());
    return true;
}

// One key per distinct content: filled contents by size and byte, others by
// size and digest (the full part digest, never the sampled form).
QString contentKey(const DevContent& c)
{
    // The byte goes through uchar so that the key does not depend on the sign of char: 4096 bytes
    // of 0xFF give fill:4096:255, not fill:4096:-1.
    if (c.isFill())
        return QStringLiteral("fill:%1:%2").arg(c.size()).arg(int(uchar(c.fillByte())));
    // The comparison is strict: exactly 1 GiB is still keyed by digest(), one byte more by
    // partsDigest(). Another choice here would give keys that no longer match those already in a
    // file.
    const QString digest = c.size() > kGiB ? c.partsDigest() : c.digest();
    return QStringLiteral("bytes:%1:%2").arg(c.size()).arg(digest);
}

// An invalid time becomes SQL NULL rather than 0, since 0 is a real time (the start of 1970);
// timeOf() turns NULL back into an invalid QDateTime.
QVariant msOf(const QDateTime& t)
{
    return t.isValid() ? QVariant(t.toMSecsSinceEpoch()) : QVariant(QVariant::LongLong);
}

QDateTime timeOf(const QVariant& v)
{
    return v.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(v.toLongLong());
}

QString jsonList(const QStringList& items)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(items)).toJson(QJsonDocument::Compact));
}

// Text that is not a JSON array gives an empty list, and an element that is not a string gives an
// empty string, so writers must store strings, as jsonList() does.
QStringList listOf(const QString& json)
{
    QStringList out;
    for (const QJsonValue& v : QJsonDocument::fromJson(json.toUtf8()).array())
        out.append(v.toString());
    return out;
}

// Run when a file is opened. Since each statement says "if not exists", a changed column list here
// has no effect on a table an existing file already has. In contents, a NULL fill marks a row
// whose data is in bytes; otherwise size and fill alone describe it.
const QStringList kSchema = {
    QStringLiteral("create table if not exists meta (key text primary key, value text)"),
    QStringLiteral("create table if not exists users (user_number text primary key, user_name text, name text,"
                   " email text, user_group_number integer, user_type integer, access_token text,"
                   " access_expires_ms integer, refresh_token text, groups text, avatar blob)"),
    QStringLiteral("create table if not exists spaces (group_number integer primary key, group_name text,"
                   " personal integer, owner text, members text, total_space integer, op_serial integer)"),
    QStringLiteral("create table if not exists nodes (group_number integer, number integer, parent integer,"
                   " name text, folder integer, disk text, content text, version integer, updated integer,"
                   " edit_user_name text)"),
    QStringLiteral("create table if not exists versions (group_number integer, number integer, seq integer,"
                   " id integer, version integer, content text, edit_time integer, edit_user_name text)"),
    QStringLiteral("create table if not exists ops (group_number integer, serial integer, kind text, number integer,"
                   " folder integer, parent_before integer, parent_after integer, name_before text,"
                   " name_after text, version integer, time integer, user_number text)"),
    QStringLiteral("create table if not exists contents (key text primary key, size integer, fill integer,"
                   " bytes blob)"),
};

} // namespace

// Qt keeps database connections in a process-wide table by name, so a random UUID keeps two
// objects from sharing one. Nothing touches the disk until open().
DevStateFile::DevStateFile(const QString& path)
    : m_path(path),
      m_connection(QStringLiteral("devstate-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_lock(path + QStringLiteral(".lock"))
{
}

DevStateFile::~DevStateFile()
{
    // open() may have failed before it added the connection. The QSqlDatabase value used for
    // closing is a temporary that is gone by the next statement, as removeDatabase() expects no
    // handle to be in use. The lock is released afterwards, when m_lock is destroyed.
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

bool DevStateFile::open(QString* error)
{
    // Two services writing one file would undo each other's saves.
    if (!m_lock.tryLock(0)) {
        // Only LockFailedError means that someone else holds the lock; a directory that cannot be
        // written, for instance, leaves inUse() false and gives the other message.
        m_inUse = m_lock.error() == QLockFile::LockFailedError;
        if (error) {
            qint64 pid = 0;
            QString host, app;
            m_lock.getLockInfo(&pid, &host, &app);
            *error = m_inUse ? QStringLiteral("%1 is in use by another dev service (pid %2)").arg(m_path).arg(pid)
                             : QStringLiteral("cannot lock %1").arg(m_path);
        }
        return false;
    }
    // The file holds the users' tokens: made for its owner only before any is written.
    QFile file(m_path);
    if (!file.open(QIODevice::ReadWrite)) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(m_path, file.errorString());
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.close();

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    if (!db.open())
        return fail(error, QStringLiteral("cannot open %1").arg(m_path), db.lastError());
    QSqlQuery q(db);
    for (const QString& sql : kSchema)
        if (!run(q, sql, {}, error))
            return false;
    // Without these keys the first save() after a restart would write each content again, though
    // its bytes are already in the file.
    if (!run(q, QStringLiteral("select key from contents"), {}, error))
        return false;
    while (q.next())
        m_storedContents.insert(q.value(0).toString());
    return true;
}

bool DevStateFile::hasState() const
{
    // The false argument keeps Qt from opening the connection by itself; a failed query then
    // simply counts as no saved state. A file with only its tables also gives false, as the format
    // row is written by save() in the same transaction as the rest.
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    QString error;
    return run(q, QStringLiteral("select value from meta where key = ?"), {QStringLiteral("format")}, &error)
           && q.next() && q.value(0).toString() == QLatin1String(kFormat);
}

bool DevStateFile::load(DevModel& model, QString* error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    DevModel::State st;

    if (!run(q, QStringLiteral("select key, value from meta"), {}, error))
        return false;
    while (q.next()) {
        const QString key = q.value(0).toString();
        if (key == QLatin1String("next_number"))
            st.nextNumber = q.value(1).toLongLong();
        else if (key == QLatin1String("next_version_id"))
            st.nextVersionId = q.value(1).toInt();
    }

    // Read before nodes and versions, whose rows hold only a key into this map.
    QHash<QString, DevContent> contents;
    if (!run(q, QStringLiteral("select key, size, fill, bytes from contents"), {}, error))
        return false;
    while (q.next()) {
        // NULL decides the kind, not the value, because 0 is a valid fill byte. The char cast
        // undoes the uchar of save(): 255 becomes the byte 0xFF again.
        const DevContent c = q.value(2).isNull() ? DevContent::fromBytes(q.value(3).toByteArray())
                                                 : DevContent::filled(q.value(1).toLongLong(), char(q.value(2).toInt()));
        contents.insert(q.value(0).toString(), c);
    }
    // A missing key clears ok and a found one leaves it alone, so one check after both loops
    // covers nodes and versions.
    auto contentOf = [&](const QString& key, bool* ok) {
        const auto it = contents.constFind(key);
        if (it == contents.constEnd()) {
            *ok = false;
            return DevContent();
        }
        return *it;
    };

    if (!run(q, QStringLiteral("select user_number, user_name, name, email, user_group_number, user_type,"
                               " access_token, access_expires_ms, refresh_token, groups, avatar from users"),
             {}, error))
        return false;
    while (q.next()) {
        DevUser u;
        u.userNumber = q.value(0).toString();
        u.userName = q.value(1).toString();
        u.name = q.value(2).toString();
        u.email = q.value(3).toString();
        u.userGroupNumber = q.value(4).toLongLong();
        u.userType = q.value(5).toInt();
        u.accessToken = q.value(6).toString();
        u.accessExpiresMs = q.value(7).toLongLong();
        u.refreshToken = q.value(8).toString();
        for (const QString& g : listOf(q.value(9).toString()))
            u.groups.append(g.toLongLong());
        u.avatar = q.value(10).toByteArray();
        st.users.append(u);
    }

    QMap<qint64, DevSpace> spaces;
    if (!run(q, QStringLiteral("select group_number, group_name, personal, owner, members, total_space, op_serial"
                               " from spaces"),
             {}, error))
        return false;
    while (q.next()) {
        DevSpace sp;
        sp.groupNumber = q.value(0).toLongLong();
        sp.groupName = q.value(1).toString();
        sp.personal = q.value(2).toBool();
        sp.owner = q.value(3).toString();
        sp.members = listOf(q.value(4).toString());
        sp.totalSpace = q.value(5).toLongLong();
        sp.opSerial = q.value(6).toLongLong();
        spaces.insert(sp.groupNumber, sp);
    }

    bool ok = true;
    if (!run(q, QStringLiteral("select group_number, number, parent, name, folder, disk, content, version, updated,"
                               " edit_user_name from nodes"),
             {}, error))
        return false;
    while (q.next() && ok) {
        const auto sp = spaces.find(q.value(0).toLongLong());
        if (sp == spaces.end())
            continue;
        DevNode n;
        n.number = q.value(1).toLongLong();
        n.parent = q.value(2).toLongLong();
        n.name = q.value(3).toString();
        n.folder = q.value(4).toBool();
        n.disk = q.value(5).toString();
        // Folders are stored with a NULL content key, so looking it up would wrongly fail the
        // load.
        if (!n.folder)
            n.content = contentOf(q.value(6).toString(), &ok);
        n.version = q.value(7).toInt();
        n.updated = timeOf(q.value(8));
        n.editUserName = q.value(9).toString();
        sp->nodes.insert(n.number, n);
    }

    // Sorting by seq restores the order the history had when saved; without it SQL promises no row
    // order.
    if (!run(q, QStringLiteral("select group_number, number, id, version, content, edit_time, edit_user_name"
                               " from versions order by group_number, number, seq"),
             {}, error))
        return false;
    while (q.next() && ok) {
        const auto sp = spaces.find(q.value(0).toLongLong());
        // The contains() check matters: nodes[...] below would otherwise insert an empty node for
        // a version without a file.
        if (sp == spaces.end() || !sp->nodes.contains(q.value(1).toLongLong()))
            continue;
        DevVersion v;
        v.id = q.value(2).toInt();
        v.version = q.value(3).toInt();
        v.content = contentOf(q.value(4).toString(), &ok);
        v.editTime = timeOf(q.value(5));
        v.editUserName = q.value(6).toString();
        sp->nodes[q.value(1).toLongLong()].history.append(v);
    }
    if (!ok) {
        if (error)
            *error = QStringLiteral("%1 names a file content it does not hold").arg(m_path);
        return false;
    }

    if (!run(q, QStringLiteral("select group_number, serial, kind, number, folder, parent_before, parent_after,"
                               " name_before, name_after, version, time, user_number from ops order by group_number, serial"),
             {}, error))
        return false;
    while (q.next()) {
        const auto sp = spaces.find(q.value(0).toLongLong());
        if (sp == spaces.end())
            continue;
        DevOp op;
        op.serial = q.value(1).toLongLong();
        op.kind = q.value(2).toString();
        op.number = q.value(3).toLongLong();
        op.folder = q.value(4).toBool();
        op.parentBefore = q.value(5).toLongLong();
        op.parentAfter = q.value(6).toLongLong();
        op.nameBefore = q.value(7).toString();
        op.nameAfter = q.value(8).toString();
        op.version = q.value(9).toInt();
        op.time = timeOf(q.value(10));
        op.userNumber = q.value(11).toString();
        sp->ops.append(op);
    }

    st.spaces = spaces.values();
    model.restoreState(st);
    return true;
}

bool DevStateFile::save(const DevModel& model, QString* error)
{
    const DevModel::State st = model.state();
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen()) {
        if (error)
            *error = QStringLiteral("%1 is not open").arg(m_path);
        return false;
    }
    // Declared before q, so on an early return the query is destroyed first and no statement is
    // still active when the rollback runs.
    Transaction tx(db);
    if (!tx.isOpen())
        return fail(error, QStringLiteral("cannot begin a transaction"), db.lastError());
    QSqlQuery q(db);
    // contents is left out: its blobs stay and are matched by key. Table names cannot be bound as
    // values, so they are put into the text.
    for (const char* table : {"users", "spaces", "nodes", "versions", "ops", "meta"})
        if (!run(q, QStringLiteral("delete from %1").arg(QLatin1String(table)), {}, error))
            return false;

    // Keys written by this save are kept apart from m_storedContents, because a rollback removes
    // their rows again; merging them early would make the next save skip contents the file lacks.
    QSet<QString> added;
    // Sets the key even when the content is already stored, since the caller's row needs it. A
    // file whose content equals one of its earlier versions gets one contents row and two
    // references.
    auto storeContent = [&](const DevContent& c, QString* key) {
        *key = contentKey(c);
        if (m_storedContents.contains(*key) || added.contains(*key))
            return true;
        added.insert(*key);
        // load() recognises a content kept as bytes by its NULL fill, so it must stay NULL here
        // and not become 0.
        const QVariant fill = c.isFill() ? QVariant(int(uchar(c.fillByte()))) : QVariant(QVariant::Int);
        const QVariant bytes = c.isFill() ? QVariant(QVariant::ByteArray) : QVariant(c.bytes());
        return run(q, QStringLiteral("insert or replace into contents (key, size, fill, bytes) values (?, ?, ?, ?)"),
                   {*key, c.size(), fill, bytes}, error);
    };

    const QString meta = QStringLiteral("insert into meta (key, value) values (?, ?)");
    if (!run(q, meta, {QStringLiteral("format"), QLatin1String(kFormat)}, error)
        || !run(q, meta, {QStringLiteral("next_number"), QString::number(st.nextNumber)}, error)
        || !run(q, meta, {QStringLiteral("next_version_id"), QString::number(st.nextVersionId)}, error))
        return false;

    for (const DevUser& u : st.users) {
        // Group numbers go into the JSON as decimal strings: listOf() reads strings, and a JSON
        // number, being a double, could not hold every qint64 exactly.
        QStringList groups;
        for (qint64 g : u.groups)
            groups.append(QString::number(g));
        if (!run(q, QStringLiteral("insert into users (user_number, user_name, name, email, user_group_number,"
                                   " user_type, access_token, access_expires_ms, refresh_token, groups, avatar)"
                                   " values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                 {u.userNumber, u.userName, u.name, u.email, u.userGroupNumber, u.userType, u.accessToken,
                  u.accessExpiresMs, u.refreshToken, jsonList(groups), u.avatar},
                 error))
            return false;
    }

    for (const DevSpace& sp : st.spaces) {
        if (!run(q, QStringLiteral("insert into spaces (group_number, group_name, personal, owner, members,"
                                   " total_space, op_serial) values (?, ?, ?, ?, ?, ?, ?)"),
                 {sp.groupNumber, sp.groupName, sp.personal, sp.owner, jsonList(sp.members), sp.totalSpace,
                  sp.opSerial},
                 error))
            return false;
        for (const DevNode& n : sp.nodes) {
            // Stays a null string for a folder, which is bound as SQL NULL. The cleanup at the end
            // therefore selects only rows with folder = 0: a single NULL in the list would make
            // "not in" true for no key, and nothing would be deleted.
            QString key;
            if (!n.folder && !storeContent(n.content, &key))
                return false;
            if (!run(q, QStringLiteral("insert into nodes (group_number, number, parent, name, folder, disk, content,"
                                       " version, updated, edit_user_name) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                     {sp.groupNumber, n.number, n.parent, n.name, n.folder, n.disk, key, n.version, msOf(n.updated),
                      n.editUserName},
                     error))
                return false;
            int seq = 0;
            for (const DevVersion& v : n.history) {
                if (!storeContent(v.content, &key))
                    return false;
                if (!run(q, QStringLiteral("insert into versions (group_number, number, seq, id, version, content,"
                                           " edit_time, edit_user_name) values (?, ?, ?, ?, ?, ?, ?, ?)"),
                         {sp.groupNumber, n.number, seq++, v.id, v.version, key, msOf(v.editTime), v.editUserName},
                         error))
                    return false;
            }
        }
        for (const DevOp& op : sp.ops) {
            if (!run(q, QStringLiteral("insert into ops (group_number, serial, kind, number, folder, parent_before,"
                                       " parent_after, name_before, name_after, version, time, user_number)"
                                       " values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                     {sp.groupNumber, op.serial, op.kind, op.number, op.folder, op.parentBefore, op.parentAfter,
                      op.nameBefore, op.nameAfter, op.version, msOf(op.time), op.userNumber},
                     error))
                return false;
        }
    }

    // Contents no file or version refers to any more.
    if (!run(q, QStringLiteral("delete from contents where key not in (select content from nodes where folder = 0"
                               " union select content from versions)"),
             {}, error))
        return false;
    if (!tx.commit())
        return fail(error, QStringLiteral("cannot commit"), db.lastError());

    if (!run(q, QStringLiteral("select key from contents"), {}, error))
        return false;
    // Read back from the table because the cleanup may have dropped keys that m_storedContents
    // still lists; a later save relying on them would write rows pointing at no content.
    QSet<QString> present;
    while (q.next())
        present.insert(q.value(0).toString());
    m_storedContents = present;
    return true;
}
