#pragma once
// The images compiled into the program (":/Image/..."). The resources live in
// a static library, so they must be registered once before first use;
// initZelResources() may be called any number of times, from the GUI thread.
// A .qrc file added to this folder needs its own Q_INIT_RESOURCE line in
// ZelResources.cpp.

void initZelResources();
