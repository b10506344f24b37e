#pragma once
// One logging category per component of the client. Diagnostics go to the
// debug stream under their component's category (QT_LOGGING_RULES can turn a
// component's lines on or off, e.g. "zel.watch.debug=false"); the lines meant
// for the user reach "qlog.txt" only through the signals that feed MyLogger.
// The share window ("zel.share") and the updater ("zel.updater") keep their own.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcCore)          // zel.core
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)      // zel.platform
Q_DECLARE_LOGGING_CATEGORY(lcStore)         // zel.store
Q_DECLARE_LOGGING_CATEGORY(lcNet)           // zel.net
Q_DECLARE_LOGGING_CATEGORY(lcTransfer)      // zel.transfer
Q_DECLARE_LOGGING_CATEGORY(lcWatch)         // zel.watch
Q_DECLARE_LOGGING_CATEGORY(lcSyncPersonal)  // zel.sync.personal
Q_DECLARE_LOGGING_CATEGORY(lcSyncGroup)     // zel.sync.group
Q_DECLARE_LOGGING_CATEGORY(lcUiMain)        // zel.ui.main
Q_DECLARE_LOGGING_CATEGORY(lcUiSetup)       // zel.ui.setup
