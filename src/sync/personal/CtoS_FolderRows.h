#pragma once
// The staged folder rows are shared with the group engine.
#include "sync/common/CtoS_FolderRows.h"
