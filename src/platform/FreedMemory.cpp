#include "platform/FreedMemory.h"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

#ifdef __GLIBC__
#include <malloc.h>
#endif

void FreedMemory::giveBack()
{
#ifdef __GLIBC__
    // Every arena, not only the top of the main one: the pages of free
    // chunks inside them go back too.
    ::malloc_trim(0);
#endif
}
