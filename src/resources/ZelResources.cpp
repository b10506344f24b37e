/*
 * Registers both compiled-in image sets on the first call, through a function-local static, and
 * does nothing on later calls.
 */
#include "resources/ZelResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initSuffixIconResources()
{
    Q_INIT_RESOURCE(SuffixIcons);
}

static void initWindowImageResources()
{
    Q_INIT_RESOURCE(WindowImages);
}

void initZelResources()
{
    static const bool done = [] {
        initSuffixIconResources();
        initWindowImageResources();
        return true;
    }();
    Q_UNUSED(done);
}
