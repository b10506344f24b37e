#pragma once
// The space a sync engine serves, as its parts see it: whose rows they are
// (the user number and the group number), the local folder that mirrors the
// space and the folders beside it. The personal engine takes these from the
// session, a group engine from its group's record. An engine holds two
// copies: the one its running cycle started with, and the one its last
// command set; the parts read the cycle's.

#include <QString>

struct SyncSpace
{
    QString user;        // user number of the rows
    int group = 0;       // group number of the rows
    QString root;        // the local sync folder ("/" separated)
    QString recycleDir;  // where deleted local items go (empty: none)
    QString conflictDir; // where a local copy that lost a conflict goes
    QString tempDir;     // where downloads are written before they move in
    bool isGroup = false;
};
