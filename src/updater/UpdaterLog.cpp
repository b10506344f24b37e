/*
 * Defines the logging category that carries the updater's debug output.
 */
#include "UpdaterLog.h"

Q_LOGGING_CATEGORY(lcUpdater, "zel.updater")
