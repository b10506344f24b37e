#pragma once
// Records a thread has taken on but holds back, so that several are written
// in one transaction instead of one commit each. Whoever holds them hands
// in a writer; the store runs it before the thread's next statement outside
// a transaction and before the thread begins a transaction, so nothing the
// thread reads or writes ever runs around the held records. The holder also
// writes them itself when its own bound (count or time) is reached.
//
// One holder per thread; a writer that runs is forgotten first, so the
// statements it runs do not call it again.

#include <functional>

class DeferredWrites
{
public:
    using Writer = std::function<void()>;

    // The calling thread holds records of `owner`; `write` writes them.
    static void hold(const void* owner, Writer write);
    // The owner wrote its records itself, or goes: nothing to run.
    static void release(const void* owner);
    // For SqlRunner: runs and forgets the thread's writer, if any.
    static void writeHeld();
};
