#pragma once
// The staging step that opens the client-to-server pass: the local changes
// recorded since the last pass (change numbers from c_snNow up to
// c_snAlready) are copied into the staging tables the sub-passes read, and
// c_snNow moves on, in one transaction. Owns nothing but its collaborators.

class MySyncThread;
class PersonalSyncStore;
struct SyncSpace;

class CtoSStaging
{
public:
    CtoSStaging(PersonalSyncStore& store, const SyncSpace& space, MySyncThread& engine);

    // Stages the local changes since the last pass and moves c_snNow, in one
    // transaction; false (nothing staged, c_snNow kept) when that failed.
    bool CopyChangesToCtoS();

private:
    PersonalSyncStore& m_store;
    const SyncSpace& m_space;
    MySyncThread& m_engine;
};
