/*
 * Translates the shared planner's verdicts into what a group pass does with a staging row and a
 * local copy. PlanNewFile applies the group's own selection test first and then maps the shared
 * plan; PlanContent maps DecideFile and, for files deleted on the service, asks PlanDeletedFile as
 * well. Both work only from the facts handed in, so a caller that plans again has to gather them
 * again.
 */
#include "sync/group/GroupFileRules.h"

using namespace StoCPlanner;

namespace GroupFileRules {

NewFileStep PlanNewFile(const NewFileFacts& f)
{
    // A group's new file outside the selection is listed again after the
    // next re-selection (which lists from version 0): its row goes.
    if (f.status != 1 || (f.stateKnown && !f.synced))
        return NewFileStep::DropRow;
    // The qualifier is needed because the shared planner's function has the same name as this one.
    switch (StoCPlanner::PlanNewFile(f)) {
    case NewFileAction::Skip:
        return f.underWay ? NewFileStep::KeepRow : NewFileStep::DropRow;
    case NewFileAction::RefuseName:
        return NewFileStep::DropRow;
    case NewFileAction::Wait:
        return NewFileStep::KeepRow;
    case NewFileAction::RestoreParent:
        return NewFileStep::RestoreParent;
    case NewFileAction::AdoptOrPark:
        return NewFileStep::DownloadParked;
    case NewFileAction::Download:
        return NewFileStep::Download;
    }
    return NewFileStep::KeepRow;
}

ContentStep PlanContent(const ContentFacts& f)
{
    switch (DecideFile(f.file)) {
    case FileAction::DropRow:
    case FileAction::NotSelected:
        return ContentStep::DropRow;
    case FileAction::WaitForFolder:
        return ContentStep::KeepRow;
    case FileAction::Download:
        return ContentStep::Download;
    case FileAction::ConflictDownload:
        // With no copy on disk there is nothing to set aside, so the conflict becomes a plain
        // download.
        return f.localPresent ? ContentStep::ConflictThenDownload : ContentStep::Download;
    case FileAction::UndeleteDownload:
        return ContentStep::UndeleteThenDownload;
    case FileAction::Recycle:
    case FileAction::ConflictRemove: {
        // Both verdicts are planned again from the state of the local copy. atParkedName stays
        // false because localPresent already covers a copy at its parked name.
        DeletedFileFacts d;
        d.atName = f.localPresent;
        d.atParkedName = false;
        d.edited = f.file.localEdited;
        switch (PlanDeletedFile(d)) {
        case DeletedFileAction::Unrecord:
            return ContentStep::Unrecord;
        case DeletedFileAction::Recycle:
            return ContentStep::Remove;
        case DeletedFileAction::Conflict:
            return ContentStep::ConflictThenUnrecord;
        }
        break;
    }
    }
    return ContentStep::KeepRow;
}

} // namespace GroupFileRules
