#pragma once
// Diagnostics of the updater (debug output only; the updater keeps no log file).

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcUpdater)
