#pragma once
// Settles the name the service gave an item the client-to-server pass sent:
// a rename, a move, a move with a rename, a new folder or an uploaded file.
//   - the service kept the name sent: only the server's view is recorded;
//   - it chose another name: the first time (and always after a creation,
//     upload or move) the item keeps the user's name and a new change number
//     asks for it again; when the service answers the same other name again,
//     the local item takes it, or a free temporary name when it is taken here.
// A row's local name changes only after the local rename succeeded.
// The record writes of one answer are one transaction, committed only when
// every statement succeeded; otherwise the answer counts as not settled (the
// staged row stays for the next cycle) and a rename already made on disk is
// undone.
// Owns the items whose user's name is being asked for again.

#include "core/ZelCodes.h"

#include <QSet>
#include <QString>

#include <functional>

class MySyncThread;
class PersonalSyncStore;
struct SyncSpace;

// The item a reply settles: its kind and number, the parent it now has on
// the service, the name sent, the service's name.
struct CtoSNameCase
{
    bool folder = false;
    QString number;
    QString parent;
    QString sent;
    QString served;
};

class CtoSNameSettling
{
public:
    // Outcome of settling the service's name.
    enum class NameOutcome { Equal, Kept, Temporary, Served, Failed };

    CtoSNameSettling(PersonalSyncStore& store, const SyncSpace& space, MySyncThread& engine);

    NameOutcome SettleFileName(const CtoSNameCase& c, HttpType type, QString& localName);
    NameOutcome SettleFolderName(const CtoSNameCase& c, HttpType type);
    // The service's answer to a name it was sent: true when the service kept
    // it (the service gives a file's name as the part before its last "." and
    // the part after it, so "x." comes back as "x" and "").
    static bool ServiceKeptName(const QString& sent, const QString& served);
    // The service created a folder under another name than the one sent:
    // the folder keeps the user's name here, and the next cycle asks the
    // service for it again with a rename.
    void KeepOwnFolderName(const QString& number, const QString& sentName);
    // True (and forgotten) when the item's user's name was being asked for
    // again: the rename that gives it back is no rename of the user's.
    bool TakeNameBackDone(const QString& number) { return m_set_NameTakenBack.remove(number); }

private:
    NameOutcome SettleFileNameIn(const CtoSNameCase& c, HttpType type, QString& localName);
    NameOutcome SettleFolderNameIn(const CtoSNameCase& c, HttpType type);
    // Runs one settling inside its own transaction (see above).
    NameOutcome Settle(const CtoSNameCase& c, const std::function<NameOutcome()>& settle);
    bool LocalNameTaken(bool folder, const QString& parentId, const QString& name, const QString& itemId);
    int TakeCtoSSerial();
    // Whether the item is to ask for the user's name again instead of taking
    // the service's other one: always after a creation, upload or move; after
    // a rename only while the service has not given this other name before.
    bool TakeUsersNameBack(bool folder, const QString& number, HttpType type, const QString& served);
    // The user's name stays; the service's is recorded and a new change
    // number sends the user's name again as a rename.
    void KeepUsersName(const CtoSNameCase& c, HttpType type);

    PersonalSyncStore& m_store;
    const SyncSpace& m_space;
    MySyncThread& m_engine;
    // Items whose user's name the engine asked for again.
    QSet<QString> m_set_NameTakenBack;
};
