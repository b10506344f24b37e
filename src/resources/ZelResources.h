#pragma once
// The images compiled into the program (":/Image/..."). The resources live in
// a static library, so they must be registered once before first use;
// initZelResources() may be called any number of times.

void initZelResources();
