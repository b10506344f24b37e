#pragma once
// The staged file rows are shared with the group engine.
#include "sync/common/CtoS_FileRows.h"
