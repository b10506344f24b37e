#include "core/ZelLog.h"

Q_LOGGING_CATEGORY(lcCore, "zel.core")
Q_LOGGING_CATEGORY(lcPlatform, "zel.platform")
Q_LOGGING_CATEGORY(lcStore, "zel.store")
Q_LOGGING_CATEGORY(lcNet, "zel.net")
Q_LOGGING_CATEGORY(lcTransfer, "zel.transfer")
Q_LOGGING_CATEGORY(lcWatch, "zel.watch")
Q_LOGGING_CATEGORY(lcSyncPersonal, "zel.sync.personal")
Q_LOGGING_CATEGORY(lcSyncGroup, "zel.sync.group")
Q_LOGGING_CATEGORY(lcUiMain, "zel.ui.main")
Q_LOGGING_CATEGORY(lcUiSetup, "zel.ui.setup")
