#pragma once
// Hands the memory the process has freed back to the system.
//
// The C library's allocator keeps freed pages in its arenas (one per thread
// that allocated) for the next allocation; after a large piece of work that
// is over (a start, an offline-change check of a large space) they would
// stay in the process's resident size for good. Where the allocator can be
// asked to return them, this does so; elsewhere it does nothing.

class FreedMemory
{
public:
    static void giveBack();
};
