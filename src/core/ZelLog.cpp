/*
 * Defines the client's logging categories with QtInfoMsg as the lowest level enabled by default,
 * which keeps qCDebug lines silent until a filter rule turns them on.
 */
#include "core/ZelLog.h"

Q_LOGGING_CATEGORY(lcCore, "zel.core", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPlatform, "zel.platform", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStore, "zel.store", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNet, "zel.net", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTransfer, "zel.transfer", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWatch, "zel.watch", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSyncPersonal, "zel.sync.personal", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSyncGroup, "zel.sync.group", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUiMain, "zel.ui.main", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUiSetup, "zel.ui.setup", QtInfoMsg)
