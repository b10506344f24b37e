#pragma once
// The second step of the two-step renames: items the server-to-client passes
// parked under a temporary name (their name was taken) get the name they are
// to have. Whatever still holds that name is renamed aside to a numbered name
// ("a(1).txt"), a real name that the client-to-server passes then send, never
// a temporary one. A parked item keeps its parking row until it has its
// final name on disk. Owns no state between passes.

#include "sync/personal/MySyncThread_StoCRows.h"

#include <QString>

class MySyncThread;
class OwnWrites;
class PersonalSyncStore;
class StoCPlaces;

class StoCParkedNames
{
public:
    // engine: the log signal and own-rename notes.
    StoCParkedNames(PersonalSyncStore& store, StoCPlaces& places, OwnWrites& writes, MySyncThread& engine);

    // Parked folders first, then parked files.
    void SyncStepOne_4();
    // One parked item in a transaction of its own: its renames, records
    // and the end of its parking row.
    void FinishParkedRow(const StoC_TempNameRow& r, bool isFile);
    // One parked item, its record writes checked by the caller's
    // transaction: true when its parking row may go.
    bool FinishParkedItem(const StoC_TempNameRow& r, bool isFile);
    // The first numbered name free on disk and among the present folders
    // and files of the parent.
    QString FreeNumberedName(const QString& parentId, const QString& parentRel, const QString& name);

private:
    QString StoCUser() const;
    int StoCGroup() const;

    PersonalSyncStore& m_store;
    StoCPlaces& m_places;
    OwnWrites& m_writes;
    MySyncThread& m_engine;
};
