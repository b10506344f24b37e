#pragma once
// One logging category per component of the client (QT_LOGGING_RULES can
// turn a component's lines on or off, e.g. "zel.watch.debug=true"). The
// level says what a line is:
//   debug    a diagnostic for the developer: the debug output only, and
//            off unless asked for (QT_LOGGING_RULES="zel.*.debug=true"): the
//            engines write several per file, and a disabled line costs
//            nothing, not even the building of its text;
//   info     an event of the user's (a change sent or received, a conflict
//            copy, sign-in and sign-out, the service lost and back);
//   warning  a failure, with its reason.
// In the program, info lines and above of the "zel.*" categories also reach
// the user's log "qlog.txt" (MyLogger::RouteClientLines), beside the lines the
// windows and the personal engine send through their log signals; texts for
// the sync's events are in core/UserLogText.h. A normal event is never a
// warning. The share window ("zel.share") and the updater ("zel.updater")
// keep their own categories.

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
