/*
 * Keeps at most one pending writer per thread in thread-local storage, so no lock is needed and
 * each call affects only the calling thread.
 */
#include "store/DeferredWrites.h"

#include <memory>
#include <utility>

namespace {
thread_local const void* t_owner = nullptr;
thread_local std::unique_ptr<DeferredWrites::Writer> t_writer;
} // namespace

void DeferredWrites::hold(const void* owner, Writer write)
{
    if (t_writer && t_owner != owner)
        writeHeld(); // another holder's records go first
    // A repeated hold by the same owner replaces its writer without running it, so the new one
    // must cover every record still held.
    t_writer = std::make_unique<Writer>(std::move(write));
    t_owner = owner;
}

void DeferredWrites::release(const void* owner)
{
    if (t_owner != owner)
        return;
    t_writer.reset();
    t_owner = nullptr;
}

void DeferredWrites::writeHeld()
{
    if (!t_writer)
        return;
    const std::unique_ptr<Writer> write = std::move(t_writer);
    t_owner = nullptr;
    (*write)();
}
