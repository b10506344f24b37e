#pragma once
// The sync benchmark's peer reference: rclone, the tool a user might pick
// instead, copying the same files from a local WebDAV server (`rclone serve
// webdav` of a folder holding them, on 127.0.0.1) with its own defaults.
// Its server is not the dev service, so its figure is a reference beside
// the engine's, not the same work.

#include <QProcess>
#include <QString>

#include "../common/SpawnedRun.h"

namespace syncbench {

class RcloneReference
{
public:
    RcloneReference() = default;
    ~RcloneReference();
    RcloneReference(const RcloneReference&) = delete;
    RcloneReference& operator=(const RcloneReference&) = delete;

    // Whether rclone is installed (looked up in PATH).
    static bool available();
    // Serves sourceDir over WebDAV on a free port of 127.0.0.1 until stop();
    // scratch holds its (empty) configuration. False when it does not answer.
    bool start(const QString& sourceDir, const QString& scratch);
    void stop();
    // One `rclone copy` of everything served into destDir, timed.
    bench::SpawnedRun copy(const QString& destDir) const;

private:
    QProcess m_server;
    QString m_strConfig;
    QString m_strScratch;
    quint16 m_nPort = 0;
};

} // namespace syncbench
