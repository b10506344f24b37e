// Local changes that could not be recorded when they arrived: additions
// whose parent folder had no stored path yet, and changes refused because no
// client change number could be handed out. The cycle start tries them all
// again: the refused changes in their order, then the waiting folders, then
// the waiting files (so a file whose folder was just recorded follows it).

#include "sync/personal/ChangeIntake.h"

#include <QDateTime>

void ChangeIntake::DrainQueuedChanges()
{
    const qint64 started = QDateTime::currentMSecsSinceEpoch();

    // Changes refused for want of a change number, oldest first; the first
    // one refused again keeps itself and everything after it.
    // All of it is one batch of record writes: a failed statement takes
    // everything back into the lists for the next cycle and ends the drain.
    m_bIntakeRolledBack = false;
    while (!m_vec_NoSerial_Changes.isEmpty()) {
        RecordBatch::Unit unit(IntakeBatch());
        if (!unit.active() || RecordChange(m_vec_NoSerial_Changes.constFirst(), false) == IntakeResult::NoSerial)
            break;
        m_vec_NoSerial_Changes.removeFirst();
        if (!unit.end())
            break;
    }

    // Folders until a pass records none (a chain of new folders reported
    // child first is recorded parent first in one drain), then files.
    for (QVector<FileChangeMes>* list : { &m_vec_WaitParent_AddDir, &m_vec_WaitParent_AddFile }) {
        bool progress = !m_bIntakeRolledBack;
        while (progress) {
            progress = false;
            for (int i = 0; i < list->size() && !m_bIntakeRolledBack;) {
                const FileChangeMes entry = list->at(i);
                RecordBatch::Unit unit(IntakeBatch());
                if (unit.active() && ApplyLocalChange(entry, entry.m_strUserNum, entry.m_nGroupNum, entry.m_strRootPath)) {
                    list->remove(i);
                    progress = true;
                } else {
                    ++i;
                }
                if (!unit.end() || !unit.active())
                    progress = false;
            }
            if (list == &m_vec_WaitParent_AddFile || m_bIntakeRolledBack)
                break;
        }
    }
    IntakeBatch().commit();
    IntakeLog(QStringLiteral("消耗时间: ") + QString::number(QDateTime::currentMSecsSinceEpoch() - started));
}

bool ChangeIntake::ApplyLocalChange(FileChangeMes change, const QString& user, int group, const QString& root)
{
    if (change.m_FileChangeType != FileChange_Add
        || (change.m_FileType != FileObject_Dir && change.m_FileType != FileObject_File)) {
        IntakeLog(QStringLiteral("10.12 这种情况是不可能的  35634"));
        return false;
    }
    change.m_strUserNum = user;
    change.m_nGroupNum = group;
    change.m_strRootPath = root;
    switch (RecordChange(change, true)) {
    case IntakeResult::Done:
        return true;
    case IntakeResult::WaitParent:
    case IntakeResult::NoSerial:
    case IntakeResult::Failed:
        return false;
    }
    return false;
}
