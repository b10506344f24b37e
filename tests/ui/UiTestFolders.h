// Points the client's Documents, data and program folders at a test's own
// home folder, as the window tests all start.
#pragma once

#include "core/ZelConfig.h"

#include <QString>

inline void pointFoldersAt(const QString& home)
{
    ZelConfig::setOverride(QStringLiteral("documents_dir"), home + QStringLiteral("/Documents"));
    ZelConfig::setOverride(QStringLiteral("data_dir"), home + QStringLiteral("/data"));
    ZelConfig::setOverride(QStringLiteral("program_dir"), home + QStringLiteral("/program"));
}
