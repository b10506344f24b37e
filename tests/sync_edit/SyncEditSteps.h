#pragma once
// Steps shared by the changed-file tests: the harness brought to the state
// of a finished first sync, local changes reported as the folder watcher
// reports them, and the file requests the dev service received.

#include "SyncHarness.h"
#include "fixtures/SyncHarnessMirror.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace SyncEditSteps {

// The service's tree mirrored here, then one cycle: the engine takes its
// account at its first cycle and records local changes from then on.
inline bool startInStep(SyncHarness& h, const QString& seed)
{
    return h.start(seed) && SyncHarnessMirror::mirrorService(h) && h.runCycle();
}

// A local change (paths below the cloud folder; oldRel empty for
// additions, deletions and edits).
inline void report(SyncHarness& h, bool folder, FileChangeType change, const QString& oldRel, const QString& newRel)
{
    const QString root = h.cloudDir() + QLatin1Char('/');
    const QString oldPath = oldRel.isEmpty() ? QString() : root + oldRel;
    h.onEngine([&](MySyncThread& e) {
        e.slot_From_myWindow_FileChange__S2_New(folder ? FileObject_Dir : FileObject_File, change, oldPath,
                                                root + newRel);
    });
}

// The file requests in order: "delete", "move", "move_rename_file"
// (operationFileOrFolder), "rename:<name>", "upload:<name>" (upload
// address) and "complete" (edit completion).
inline QStringList fileRequests(SyncHarness& h)
{
    QStringList out;
    for (const DevRequest& r : h.faults().requests()) {
        const QJsonObject b = QJsonDocument::fromJson(r.body).object();
        if (r.kind == QLatin1String("operationFileOrFolder"))
            out << b.value(QStringLiteral("action")).toString();
        else if (r.kind == QLatin1String("rename_ext"))
            out << QStringLiteral("rename:") + b.value(QStringLiteral("name")).toString();
        else if (r.kind == QLatin1String("file/upload_url"))
            out << QStringLiteral("upload:") + r.queryValue(QStringLiteral("file_name"));
        else if (r.kind == QLatin1String("file/edit_complete"))
            out << QStringLiteral("complete");
    }
    return out;
}

// One cycle that reaches its last step.
inline bool runToEnd(SyncHarness& h)
{
    bool reached = false;
    return h.runCycle(15000, &reached) && reached;
}

} // namespace SyncEditSteps
