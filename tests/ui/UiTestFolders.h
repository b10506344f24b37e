// Points the client's Documents, data and program folders at a test's own
// home folder, as the window tests all start.
#pragma once

#include "core/ZelConfig.h"
#include "platform/PlatformPaths.h"

#include <QString>

inline void pointFoldersAt(const QString& home)
{
    PlatformPaths::setDocumentsFolder(home + QStringLiteral("/Documents"));
    PlatformPaths::setDataFolder(home + QStringLiteral("/data"));
    PlatformPaths::setProgramFolder(home + QStringLiteral("/program"));
}
