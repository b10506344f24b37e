#pragma once
// A new folder whose creation went to the service without its answer ever
// being read (lost, cut or past the time-out) may exist there all the same.
// Before the service's new folders are brought down, each one that no
// record claims and that stands where such a creation would have put it
// (same parent, same name as sent) is taken as that new folder: the folder
// here takes the service's number and is recorded as present there, and its
// creation is not sent again. Sending it again would make the service keep a
// second folder beside the first ("M(1)"), and the first would come down as
// a folder of its own. A folder the service lists under a name or parent the
// creation did not send, or a new folder whose creation was refused or never
// sent, is left to the usual passes: two folders the users really made stay
// two.
//
// Shared by the personal and the group engines; holds nothing but the
// store parts it is given (each part that needs it may make its own), and
// works on the rows of the user and group it is asked about.

#include "sync/common/SyncStaging.h"

#include <QLoggingCategory>
#include <QString>

#include <functional>

Q_DECLARE_LOGGING_CATEGORY(lcFolderAdoption)

class SqlRunner;
class SyncFolderRecords;

class FolderCreationAdoption
{
public:
    // Gives a temporary folder id the service's number in every record
    // (the store's own rekey, inside the caller's transaction).
    using Rekey =
        std::function<bool(const QString& number, const QString& tempId, const QString& user, int group)>;

    FolderCreationAdoption(const SqlRunner& runner, SyncStaging& staging, SyncFolderRecords& folders, Rekey rekey);

    // Before a creation leaves: its outcome is unknown until the answer is
    // read. False when the mark could not be written (the creation is still
    // sent; only a lost answer then cannot be told).
    bool NoteSent(const QString& tempId, const QString& name, const QString& parentId, const QString& user,
                  int group);
    // The service answered that it did not create the folder.
    void NoteRefused(const QString& tempId, const QString& name, const QString& parentId, const QString& user,
                     int group);
    // Takes over every listed folder that is a new folder's unanswered
    // creation, each in its own transaction. One whose records cannot be
    // written keeps every row as it was and is left to the usual passes
    // (the service's folder then comes down beside the new one, which is
    // created again: nothing is lost). The number taken over.
    int AdoptListed(const QString& user, int group);

private:
    bool Adopt(const SyncStaging::ListedCreation& c, const QString& user, int group);

    const SqlRunner& m_runner;
    SyncStaging& m_staging;
    SyncFolderRecords& m_folders;
    Rekey m_rekey;
};
