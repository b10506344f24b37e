#pragma once
// The engine's own writes in the local folder, so that the folder watcher's
// later report of them is not taken for a change of the user's. Owns the
// renames and moves the engine made on disk (by their exact old and new
// paths); reads and resets the mark a file's row carries while the next
// local report about it is the engine's own doing (c_edit_down 11, set when
// the engine moved or replaced the file); and tells a file that still holds
// exactly the content its row says both sides have.
//
// The places that write note through it; the intake asks one question
// (IsOwnWrite) of every report before it records anything.

#include "core/FileChangeMes.h"

#include <QList>
#include <QPair>
#include <QString>

class PersonalSyncStore;

class OwnWrites
{
public:
    explicit OwnWrites(PersonalSyncStore& store);
    OwnWrites(const OwnWrites&) = delete;
    OwnWrites& operator=(const OwnWrites&) = delete;

    // ---- noted by the writers ---------------------------------------------------
    // A rename or move the engine made (absolute paths). The watcher reports
    // it later, after the records already hold the new names (a swap reuses
    // a name at once), so it is known by its exact paths. The last 512 are
    // kept: one the watcher never reports must not pile up.
    void NoteOwnRename(const QString& from, const QString& to);
    // The file of the row is about to be replaced or moved by the engine:
    // the next report about its name is the engine's own (the mark is kept
    // in the row, so it holds across a restart).
    bool NoteOwnFileWrite(const QString& fileId, const QString& user, int group);
    // The write did not happen after all: the mark goes.
    bool ForgetOwnFileWrite(const QString& fileId, const QString& user, int group);

    // ---- asked by the intake --------------------------------------------------------
    // A report of the watcher, with the row the intake found for it.
    struct Report
    {
        FileChangeType change = FileChange_Add;
        QString oldPath;    // absolute; moves and renames
        QString newPath;    // absolute
        QString fileId;     // the present file row of the name (empty: none)
        int mark = 10;      // that row's c_edit_down
        QString user;
        int group = 0;
    };
    enum class Own {
        No,
        Renamed,     // a noted rename or move (taken: it answers once)
        FileWrite,   // the marked row's file (the mark is reset)
        SameContent, // an edit that left the recorded content
    };
    // Whether the report shows only the engine's own work. Answering
    // consumes what matched: a noted rename and a row's mark answer once.
    Own IsOwnWrite(const Report& report);

    // The parts of the answer.
    bool TakeOwnRename(const QString& from, const QString& to);
    // Whether the file at path holds exactly the content its row says both
    // sides have, with no local edit pending.
    bool ContentAsRecorded(const QString& fileId, const QString& path, const QString& user, int group);
    int NotedRenames() const { return m_ownRenames.size(); }

    // ---- a record batch that did not hold --------------------------------------
    // The intake answers reports inside a record batch. While one is open the
    // renames that answered are kept aside: when the batch is rolled back its
    // reports are taken in again next cycle and must be recognised again, so
    // GiveBackTaken() notes them once more. KeepTaken() starts a batch's
    // list, DropTaken() ends it once the batch is committed. (A row's mark
    // needs none of this: it is reset by a statement of the batch itself.)
    void KeepTaken();
    void DropTaken();
    void GiveBackTaken();

    // ---- records that could not follow ------------------------------------------
    // A pass step renames on disk and then records the new names in one
    // transaction. When that transaction is rolled back the records still
    // hold the old names, so the disk goes back to them: the step's renames
    // are undone, newest first (the undoing noted as the engine's own too).
    // A rename that cannot be undone loses its note instead: the watcher's
    // report of it is then recorded as a local change, and the names meet
    // again that way.
    //     const OwnWrites::Mark mark = writes.NoteMark();
    //     ... disk renames (noted), record writes ...
    //     if (!tx.commitIfAllSucceeded()) writes.UndoRenamesSince(mark);
    using Mark = quint64;
    Mark NoteMark() const { return m_nNextNote; }
    void UndoRenamesSince(Mark mark);
    // Only the notes go (the disk stays as it is).
    void ForgetNotesSince(Mark mark);

private:
    bool ResetMark(const QString& fileId, const QString& user, int group);

    PersonalSyncStore& m_store;
    struct Noted
    {
        QString from, to;
        Mark seq = 0;
    };
    QList<Noted> m_ownRenames;
    QList<Noted> m_takenRenames;
    Mark m_nNextNote = 0;
    bool m_bKeepTaken = false;
};
