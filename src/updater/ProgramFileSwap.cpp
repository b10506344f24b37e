/*
 * Works in passes over one list of steps: prepare for all, commit for all, then removal of the
 * backups. Each step records what lies on disk for it (new copy, backup, whether the target was
 * replaced), and rollBack undoes what is recorded, so these fields have to follow the disk
 * closely. A failing prepare or commit leaves its message through fail, and run answers it with
 * rollBack.
 */
#include "ProgramFileSwap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

#include "UpdatePackage.h"
#include "UpdaterLog.h"

namespace {

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// A link whose target is gone does not exist for QFileInfo::exists, yet it occupies the name, so
// links are asked for separately.
bool existsAt(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A hidden name beside `target`: "<folder>/.<name><suffix>".
QString besideTarget(const QString& target, const char* suffix)
{
    // For "/opt/zel/lib/a.so" and ".zelupdate-new" the result is
    // "/opt/zel/lib/.a.so.zelupdate-new". Staying in the target's folder lets the later rename
    // work, which cannot cross file systems.
    QString folder, name;
    if (!UpdatePackage::splitFilePath(target, &folder, &name))
        return QString();
    return folder + QStringLiteral("/.") + name + QLatin1String(suffix);
}

bool removeStale(const QString& path)
{
    if (!existsAt(path))
        return true;
    QFile::remove(path);
    return !existsAt(path);
}

const QFileDevice::Permissions kNewFilePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                     | QFileDevice::ExeOwner | QFileDevice::ReadUser
                                                     | QFileDevice::WriteUser | QFileDevice::ExeUser
                                                     | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                     | QFileDevice::ReadOther | QFileDevice::ExeOther;

} // namespace

// Only commit uses the given function; rollBack calls renameOver directly, so a failing
// replacement does not hinder the restoring.
ProgramFileSwap::ProgramFileSwap(ReplaceFn replace)
    : m_replace(replace ? std::move(replace) : ReplaceFn(&ProgramFileSwap::renameOver))
{
}

bool ProgramFileSwap::renameOver(const QString& from, const QString& to)
{
    std::error_code ec;
    std::filesystem::rename(fsPath(from), fsPath(to), ec);
    return !ec;
}

bool ProgramFileSwap::fail(const QString& error)
{
    m_strError = error;
    qCDebug(lcUpdater).noquote() << error;
    return false;
}

// Targets must differ, because two items with the same target would share the hidden names. An
// empty list succeeds.
bool ProgramFileSwap::run(const QList<Item>& items)
{
    m_strError.clear();
    QList<Step> steps;
    for (const Item& item : items) {
        Step step;
        step.item = item;
        // Appended before it is prepared, so rollBack also sees the copy of a step that fails
        // halfway.
        steps.append(step);
        if (!prepare(steps.last())) {
            rollBack(steps);
            return false;
        }
    }
    for (Step& step : steps) {
        if (!commit(step)) {
            rollBack(steps);
            return false;
        }
    }
    for (const Step& step : steps) {
        if (!step.backupPath.isEmpty() && !QFile::remove(step.backupPath))
            qCDebug(lcUpdater) << "backup left behind:" << step.backupPath;
    }
    return true;
}

bool ProgramFileSwap::prepare(Step& step)
{
    const Item& item = step.item;
    const QFileInfo target(item.m_strTarget);
    if (existsAt(item.m_strTarget) && !target.isFile())
        return fail(QStringLiteral("not a file, cannot be replaced: %1").arg(item.m_strTarget));
    if (!target.dir().exists())
        return fail(QStringLiteral("folder missing: %1").arg(target.absolutePath()));
    const QString newPath = besideTarget(item.m_strTarget, ".zelupdate-new");
    if (newPath.isEmpty() || !removeStale(newPath))
        return fail(QStringLiteral("cannot clear %1").arg(newPath));
    if (!QFile::copy(item.m_strStaged, newPath)) {
        // newPath is not recorded in the step yet, so a partial copy has to go here; rollBack
        // would not find it.
        removeStale(newPath);
        return fail(QStringLiteral("cannot copy %1 to %2").arg(item.m_strStaged, newPath));
    }
    step.newPath = newPath;
    if (QFileInfo(newPath).size() != item.m_nSize
        || UpdatePackage::fileDigest(newPath).compare(item.m_strMd5, Qt::CaseInsensitive) != 0)
        return fail(QStringLiteral("copy differs from the checked download: %1").arg(newPath));
    // The rename brings the new file's own mode with it, so the old file's mode is carried over
    // beforehand and a program stays executable.
    const QFileDevice::Permissions permissions = target.exists() ? QFile::permissions(item.m_strTarget)
                                                                 : kNewFilePermissions;
    if (!QFile::setPermissions(newPath, permissions))
        return fail(QStringLiteral("cannot set permissions of %1").arg(newPath));
    return true;
}

bool ProgramFileSwap::commit(Step& step)
{
    const QString& target = step.item.m_strTarget;
    if (existsAt(target)) {
        const QString backup = besideTarget(target, ".zelupdate-old");
        if (!removeStale(backup))
            return fail(QStringLiteral("cannot clear %1").arg(backup));
        std::error_code ec;
        // The link gives the old content a second name: after the rename the target's name leads
        // to the new file, the backup's still to the old one.
        std::filesystem::create_hard_link(fsPath(target), fsPath(backup), ec);
        if (ec && !QFile::copy(target, backup)) {
            removeStale(backup);
            return fail(QStringLiteral("cannot keep a backup of %1").arg(target));
        }
        step.backupPath = backup;
    }
    if (!m_replace(step.newPath, target))
        return fail(QStringLiteral("cannot replace %1").arg(target));
    step.replaced = true;
    step.newPath.clear();
    return true;
}

// Example: with three prepared steps and a failed rename in the second, the third loses only its
// copy, the second its copy and its backup, and the first gets its old file back, or is deleted
// when it had none. Errors here are only logged, so m_strError keeps the original cause.
void ProgramFileSwap::rollBack(QList<Step>& steps)
{
    for (int i = steps.size() - 1; i >= 0; --i) {
        Step& step = steps[i];
        const QString& target = step.item.m_strTarget;
        if (step.replaced) {
            if (!step.backupPath.isEmpty()) {
                if (renameOver(step.backupPath, target))
                    step.backupPath.clear();
                else
                    qCDebug(lcUpdater) << "could not restore" << target << "; the old file is kept at" << step.backupPath;
            } else if (!QFile::remove(target)) {
                qCDebug(lcUpdater) << "could not take away the new file" << target;
            }
        } else if (!step.backupPath.isEmpty()) {
            // The target was not touched; the link or copy is not needed.
            QFile::remove(step.backupPath);
            step.backupPath.clear();
        }
        if (!step.newPath.isEmpty())
            removeStale(step.newPath);
    }
}
