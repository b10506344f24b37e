#pragma once
// Marks a store call whose result is deliberately not acted upon.
//
// Store methods that report success are [[nodiscard]]: a dropped result in a
// transaction would let a failed statement be committed as a partial change.
// Where a failure really does not matter (a cache row, a list row shown to the
// user, a cleanup that is repeated on the next cycle anyway) the call says so:
//
//     bestEffort(store.Delete_TLocalRecycle(path)); // retried by the next sweep
//
// The store has already logged the failure under its own category.
inline void bestEffort(bool /*succeeded*/) {}
