#pragma once
// Debug lines of the sharing window, its rows and forms, and the local forms
// of this folder; they go to the debug stream only, never to the user's log.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(zelShare)
