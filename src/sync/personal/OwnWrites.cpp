/*
 * Tells the engine's own disk changes from the user's when reports of them come in. Renames sit in
 * a memory list and are matched by cleaned old and new path; file writes are marked in the file's
 * row in the store; for edits, comparing the content comes last. IsOwnWrite tries these in turn.
 * Notes carry rising numbers, so a step whose records were rolled back can undo or forget just its
 * own renames. A rename must be noted before its report is asked about, or it counts as the
 * user's.
 */
#include "sync/personal/OwnWrites.h"

#include "core/SyncFile_Info.h"
#include "core/ZelFileUtil.h"
#include "platform/FileMover.h"
#include "sync/personal/PersonalSyncStore.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcPersonalSync)

namespace {

// Values of c_edit_down in the file's row; 10 is also what a Report carries by default.
constexpr int kOwnMark = 11;
constexpr int kNoMark = 10;

} // namespace

OwnWrites::OwnWrites(PersonalSyncStore& store) : m_store(store) {}

void OwnWrites::NoteOwnRename(const QString& from, const QString& to)
{
    static constexpr int kKept = 512;
    if (m_ownRenames.size() >= kKept)
        m_ownRenames.removeFirst();
    // Numbers are not reused and notes go in at the end, so the list stays sorted by seq even
    // after the oldest is dropped.
    m_ownRenames.append({ QDir::cleanPath(from), QDir::cleanPath(to), m_nNextNote++ });
}

bool OwnWrites::TakeOwnRename(const QString& from, const QString& to)
{
    const QString cleanFrom = QDir::cleanPath(from);
    const QString cleanTo = QDir::cleanPath(to);
    // The first match is the oldest: the same pair noted twice answers two reports.
    const auto found = std::find_if(m_ownRenames.cbegin(), m_ownRenames.cend(),
                                    [&](const Noted& n) { return n.from == cleanFrom && n.to == cleanTo; });
    if (found == m_ownRenames.cend())
        return false;
    const int at = int(found - m_ownRenames.cbegin());
    // Copied before removeAt, after which the index means another note.
    if (m_bKeepTaken)
        m_takenRenames.append(m_ownRenames.at(at));
    m_ownRenames.removeAt(at);
    return true;
}

void OwnWrites::KeepTaken()
{
    m_takenRenames.clear();
    m_bKeepTaken = true;
}

void OwnWrites::DropTaken()
{
    m_takenRenames.clear();
    m_bKeepTaken = false;
}

void OwnWrites::GiveBackTaken()
{
    // Copied first, because DropTaken empties the list. The notes return with new numbers, at the
    // end.
    const QList<Noted> taken = m_takenRenames;
    DropTaken();
    for (const Noted& rename : taken)
        NoteOwnRename(rename.from, rename.to);
}

void OwnWrites::UndoRenamesSince(Mark mark)
{
    // A separate list, because NoteOwnRename below appends to m_ownRenames with numbers that also
    // pass this test.
    QList<Noted> made;
    for (const Noted& n : qAsConst(m_ownRenames)) {
        // NoteMark gives the number of the next note, so the mark itself belongs to the step: mark
        // 7 covers 7, 8 and on.
        if (n.seq >= mark)
            made.append(n);
    }
    // A swap A to T, B to A, T to B only unwinds backwards: B to T, A to B, T to A. Begun with the
    // oldest, T to A would find nothing at T.
    for (int i = made.size() - 1; i >= 0; --i) {
        const Noted& n = made.at(i);
        if (FileMover::renameNoReplace(n.to, n.from) == 0) {
            // Both renames are the engine's own: the watcher may report the
            // first, the second, or (within one look) neither.
            NoteOwnRename(n.to, n.from);
            qCWarning(lcPersonalSync).noquote() << QStringLiteral("records not written, rename undone:") << n.to
                                                << QStringLiteral("->") << n.from;
            continue;
        }
        // Matched by number, so another note with the same paths stays.
        m_ownRenames.erase(std::remove_if(m_ownRenames.begin(), m_ownRenames.end(),
                                          [&n](const Noted& o) { return o.seq == n.seq; }),
                           m_ownRenames.end());
        qCWarning(lcPersonalSync).noquote() << QStringLiteral("records not written, rename left to the watcher:")
                                            << n.from << QStringLiteral("->") << n.to;
    }
}

void OwnWrites::ForgetNotesSince(Mark mark)
{
    m_ownRenames.erase(std::remove_if(m_ownRenames.begin(), m_ownRenames.end(),
                                      [mark](const Noted& n) { return n.seq >= mark; }),
                       m_ownRenames.end());
}

bool OwnWrites::NoteOwnFileWrite(const QString& fileId, const QString& user, int group)
{
    return m_store.files().Update_TSyncFiles_c_edit_down(kOwnMark, fileId, user, group);
}

bool OwnWrites::ForgetOwnFileWrite(const QString& fileId, const QString& user, int group)
{
    return ResetMark(fileId, user, group);
}

bool OwnWrites::ResetMark(const QString& fileId, const QString& user, int group)
{
    if (m_store.files().Update_TSyncFiles_c_edit_down(kNoMark, fileId, user, group))
        return true;
    qCDebug(lcPersonalSync).noquote() << QStringLiteral("11.19 update TSyncFiles c_edit_down  失败 比较严重  fileID: ")
                                             + fileId;
    return false;
}

OwnWrites::Own OwnWrites::IsOwnWrite(const Report& report)
{
    // Moves and renames are settled by their paths alone; a mark on the row is neither read nor
    // reset here.
    if (report.change == FileChange_Move || report.change == FileChange_Rename)
        return TakeOwnRename(report.oldPath, report.newPath) ? Own::Renamed : Own::No;
    if (report.fileId.isEmpty())
        return Own::No;
    if (report.mark == kOwnMark) {
        // Answered once: the user's next change of the file is the user's.
        ResetMark(report.fileId, report.user, report.group);
        return Own::FileWrite;
    }
    if (report.change == FileChange_Edit
        && ContentAsRecorded(report.fileId, report.newPath, report.user, report.group))
        return Own::SameContent;
    return Own::No;
}

// Cheap checks come first, the digest last. Whatever cannot be read gives false, so the edit
// counts as the user's.
bool OwnWrites::ContentAsRecorded(const QString& fileId, const QString& path, const QString& user, int group)
{
    SyncFile_Info row;
    bool found = false;
    if (!m_store.files().Select_TSyncFiles_Row(row, found, fileId, user, group) || !found)
        return false;
    // Two empty digests would compare equal, hence the isEmpty test.
    if (row.c_edit == 1 || row.c_status != 1 || row.c_md5.isEmpty() || row.c_md5 != row.s_md5)
        return false;
    if (row.c_file_size != row.s_file_size)
        return false;
    const QFileInfo info(path);
    // isFile follows links, so a link to a file has to be ruled out separately.
    if (!info.isFile() || info.isSymLink() || info.size() != row.c_file_size)
        return false;
    // An empty file needs no digest: being a plain empty file is enough.
    if (row.c_file_size == 0)
        return true;
    QString digest;
    return Get_File_Md5(path, info.size(), digest) == FileMd5_Ok && digest == row.c_md5;
}
