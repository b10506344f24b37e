/*
 * Defines the category zelShare once, under the name that logging filter rules match.
 */
#include "ui/share/ShareLog.h"

Q_LOGGING_CATEGORY(zelShare, "zel.share")
