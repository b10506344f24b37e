/*
 * Records file contents by digest: edits add what they make, removals release what they delete,
 * and lost() passes both sets to lostVersions().
 */
#include "ScenarioVersions.h"

#include "SyncScenario.h"
#include "SyncScenarioChecks.h"

void ScenarioVersions::note(const QByteArray& bytes, const QString& origin)
{
    const QString d = ScenarioChecks::digestOf(bytes);
    if (!m_versions.contains(d))
        m_versions.insert(d, origin + QStringLiteral(" \"") + ScenarioChecks::shown(bytes) + QLatin1Char('"'));
    // Content made again after a deliberate removal must be kept once more.
    m_released.remove(d);
}

void ScenarioVersions::beforeEdit(const SyncEdit& edit, const SyncTree& side)
{
    if (edit.kind != SyncEdit::Remove)
        return;
    // The added slash keeps neighbours out: removing "a" releases "a" and "a/x.txt", but not
    // "ab.txt".
    for (auto it = side.cbegin(); it != side.cend(); ++it)
        if (!it->folder && (it.key() == edit.path || it.key().startsWith(edit.path + QLatin1Char('/'))))
            m_released.insert(it->digest);
}

void ScenarioVersions::afterEdit(const SyncEdit& edit, const QString& origin,
                                 const std::function<QByteArray()>& appended)
{
    if (edit.kind == SyncEdit::Write)
        note(edit.bytes, origin + QLatin1Char(' ') + edit.path);
    if (edit.kind == SyncEdit::Append)
        note(appended(), origin + QLatin1Char(' ') + edit.path);
}

QStringList ScenarioVersions::lost(const QList<SyncTree>& keptTrees, const DevModel& model, qint64 group) const
{
    return lostVersions(m_versions, m_released, keptTrees, model, group);
}
