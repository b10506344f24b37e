/*
 * Judges how a run ended and puts the answer into text, where an empty result means the check
 * holds. leftBehind lists leftovers in the form quietProblem takes. quietProblem returns at the
 * first kind of failure it meets, while expectedProblem gathers every mismatch into one message.
 * The helpers above them keep no state.
 */
#include "SyncScenarioChecks.h"

#include "DevContent.h"
#include "store/SqlRunner.h"

#include <QFile>

namespace ScenarioChecks {

bool writesWithoutWaiting(const SqlRunner& runner)
{
    // With the variable at 1 the right side of || is skipped: the store keeps its setting and the
    // answer is true. SQLite does not keep this setting in the database file, so each new
    // connection needs it again.
    return qEnvironmentVariableIntValue("ZEL_SCENARIO_DISK_DEFAULTS") == 1
           || runner.ExecSql(QStringLiteral("PRAGMA synchronous = OFF"));
}

QString digestOf(const QByteArray& bytes)
{
    return DevContent::fromBytes(bytes).digest();
}

QString shown(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    // Invalid UTF-8 decodes to replacement characters, which encode to other bytes, so the round
    // trip fails and the digest is shown. The limit counts bytes: 16 Chinese characters of three
    // bytes fit, 17 (51 bytes) do not.
    bool plain = bytes.size() <= 48 && text.toUtf8() == bytes;
    for (const QChar c : text)
        plain = plain && !c.isNonCharacter() && (c.unicode() >= 0x20 || c == QLatin1Char('\n'));
    return plain ? text : QLatin1Char('#') + digestOf(bytes);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString nameOf(const QString& path)
{
    // Without a slash lastIndexOf gives -1, and mid(0) keeps the whole path.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool isEngineTemporary(const QString& relPath)
{
    // A folder's path may end in a slash, for which nameOf would give an empty name, so
    // "A/.zeldown-1/" is cut to "A/.zeldown-1" first.
    const QString name = nameOf(relPath.endsWith(QLatin1Char('/')) ? relPath.chopped(1) : relPath);
    return name.startsWith(QLatin1String(".zeldown-")) || name.startsWith(QLatin1String(".zelold-"));
}

QStringList leftBehind(const QString& folder,
                       const std::function<QList<QVariantList>(const QString& sql)>& stagedRows)
{
    QStringList leftOver;
    const SyncTree raw = SyncHarness::localTree(folder);
    for (auto it = raw.cbegin(); it != raw.cend(); ++it)
        if (isEngineTemporary(it.key()))
            leftOver << it.key();
    for (const char* table : { "TSync_folder_tempForClient_CtoS", "TSync_file_tempForClient_CtoS",
                               "TSync_folder_del_tempforclient_CtoS" }) {
        // SQL cannot bind a table name, so it goes into the text; the two values stay as ? for
        // stagedRows to bind.
        const QList<QVariantList> rows = stagedRows(
            QStringLiteral("SELECT * FROM %1 WHERE user_number = ? AND group_number = ?").arg(QLatin1String(table)));
        for (const QVariantList& row : rows) {
            QStringList values;
            for (const QVariant& v : row)
                values << v.toString();
            leftOver << QStringLiteral("staged in %1: %2").arg(QLatin1String(table), values.join(QStringLiteral(", ")));
        }
    }
    return leftOver;
}

QString quietProblem(const SyncTree& service, const SyncTree& local, const QStringList& leftOver,
                     const QStringList& lost)
{
    const QString diff = SyncHarness::describeDiff(service, local);
    if (!diff.isEmpty())
        return QStringLiteral("the sides differ after quiet (service expected, local actual):\n") + diff;
    if (!leftOver.isEmpty())
        return QStringLiteral("left behind after quiet:\n") + leftOver.join(QLatin1Char('\n'));
    if (!lost.isEmpty())
        return QStringLiteral("versions lost silently:\n") + lost.join(QLatin1Char('\n'));
    return QString();
}

QString expectedProblem(const SyncTree& expected, const SyncTree& local, const SyncTree& service,
                        const SetAside& held, const SetAside& wanted)
{
    QStringList problems;
    const QString localDiff = SyncHarness::describeDiff(expected, local);
    if (!localDiff.isEmpty())
        problems << QStringLiteral("local tree:\n") + localDiff;
    const QString serviceDiff = SyncHarness::describeDiff(expected, service);
    if (!serviceDiff.isEmpty())
        problems << QStringLiteral("service tree:\n") + serviceDiff;
    // The lists are compared position by position, so a duplicate entry counts as a difference.
    if (held.conflicts != wanted.conflicts)
        problems << QStringLiteral("conflict folder: [%1], expected [%2]")
                        .arg(held.conflicts.join(QStringLiteral("; ")), wanted.conflicts.join(QStringLiteral("; ")));
    if (held.recycled != wanted.recycled)
        problems << QStringLiteral("recycle folder: [%1], expected [%2]")
                        .arg(held.recycled.join(QStringLiteral("; ")), wanted.recycled.join(QStringLiteral("; ")));
    return problems.join(QLatin1Char('\n'));
}

} // namespace ScenarioChecks
