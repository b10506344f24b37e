#pragma once
// The file versions a scenario run has made on either side, and those the
// user deleted on purpose: at the end every other one must still be
// somewhere (a side, a kept folder, the service's history).

#include "SyncHarness.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>

class DevModel;
struct SyncEdit;

class ScenarioVersions
{
public:
    // A version that exists now; `origin` says where it came from.
    void note(const QByteArray& bytes, const QString& origin);
    // Before an edit: what a removal deletes on purpose (the files at or
    // below its path in `side`, that side's tree now) may be gone afterwards.
    void beforeEdit(const SyncEdit& edit, const SyncTree& side);
    // After an edit that was carried out: the version it made (a write's
    // bytes; for an append the file's bytes, read by `appended`).
    void afterEdit(const SyncEdit& edit, const QString& origin, const std::function<QByteArray()>& appended);

    // The versions nowhere any more (their origins).
    QStringList lost(const QList<SyncTree>& keptTrees, const DevModel& model, qint64 group) const;
    QMap<QString, QString> all() const { return m_versions; }

private:
    QMap<QString, QString> m_versions; // digest -> origin
    QSet<QString> m_released;          // digests the user deleted on purpose
};
