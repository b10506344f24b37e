#pragma once
// Marks a store call whose result the enclosing transaction checks.
//
// Inside a RecordBatch unit, or a SqlTransaction that ends with
// commitIfAllSucceeded(), every failed statement of the thread is counted and
// rolls the whole transaction back: a failure never becomes a committed
// partial change, and the work is taken again next cycle. The call then
// needs no check of its own; this says so where it is made:
//
//     checkedByTransaction(store.folders().Delete_TSyncFolders_By_folder_id(id, user, group));
//
// Use it only where such a transaction is certainly open.
inline void checkedByTransaction(bool /*succeeded*/) {}
