#pragma once
// What the scenario runs of every space (personal or group) check the same
// way: the small file helpers, what a quiet space must not have left behind,
// and a space's end against the scenario's expectation.

#include "SyncHarness.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

class SqlRunner;

namespace ScenarioChecks {

// The test's database files are thrown away afterwards: a store's writes
// need not wait for the disk, unless the run is to see what a user's client
// does (ZEL_SCENARIO_DISK_DEFAULTS=1). False when the store refused.
bool writesWithoutWaiting(const SqlRunner& runner);

QString digestOf(const QByteArray& bytes);
// The content as a reader of a failure message wants it: short text as it
// is, anything else by its digest.
QString shown(const QByteArray& bytes);
QByteArray readAll(const QString& path);
QString nameOf(const QString& path);
// The engine's own temporary files of a download in progress.
bool isEngineTemporary(const QString& relPath);

// What quiet must not leave: the engine's temporary files in the space's
// folder, and changes staged for the service. `stagedRows` runs a query on
// the space's store that binds the user's number and the space's number, in
// that order.
QStringList leftBehind(const QString& folder,
                       const std::function<QList<QVariantList>(const QString& sql)>& stagedRows);

// The checks after quiet: both sides equal, nothing left behind, no
// version lost. Empty when all hold.
QString quietProblem(const SyncTree& service, const SyncTree& local, const QStringList& leftOver,
                     const QStringList& lost);

// A space's end against the scenario: each side against the expected tree,
// the conflict and recycle folders' entries against the expected ones (the
// caller gives both in one form, sorted). Empty when all match.
struct SetAside
{
    QStringList conflicts;
    QStringList recycled;
};
QString expectedProblem(const SyncTree& expected, const SyncTree& local, const SyncTree& service,
                        const SetAside& held, const SetAside& wanted);

} // namespace ScenarioChecks
