/*
 * Translates command words to GroupCommand values and back by scanning one table from the top, so
 * both directions follow the same rows.
 */
#include "sync/group/GroupCommandWord.h"

#include <QHash>

namespace {

struct WordEntry
{
    const char* word;
    GroupCommand command;
};

// Row order matters where a command has two words: ReSelect turns back into
// Sync_ReSelect_SyncDirFile, the upper row, even if it was read from Sync_Group_ReSelectSync.
const WordEntry kWords[] = {
    {"SyncThread_NewLog_Out", GroupCommand::SignOut},
    {"Sync_Group_SetUp", GroupCommand::SetUp},
    {"SyncThread_NewLog_In", GroupCommand::SignIn},
    {"SyncThread_CanCycle_True", GroupCommand::AllowCycles},
    {"SyncThread_CanCycle_SyncDirFiles", GroupCommand::SelectionSettled},
    {"Sync_ReSelect_SyncDirFile", GroupCommand::ReSelect},
    {"Sync_Group_ReSelectSync", GroupCommand::ReSelect},
    {"SyncThread_Stop_SyncDirFile_NoEmit", GroupCommand::HoldForSelection},
    {"SyncThread_CanCycle_PersonalFolder_Success", GroupCommand::RootMoved},
    {"SyncThread_CanCycle_PersonalFolder_Fail", GroupCommand::RootMoveFailed},
    {"SyncThread_Stop_PersonalFolder", GroupCommand::RootMoving},
    {"Refresh_Token_True", GroupCommand::TokenRefreshed},
    {"Refresh_Token_False", GroupCommand::TokenRefused},
};

} // namespace

// The whole word must match, case included; a word without a row gives Other instead of an error.
GroupCommand GroupCommandFromWord(const QString& word)
{
    for (const WordEntry& e : kWords) {
        if (word == QLatin1String(e.word))
            return e.command;
    }
    return GroupCommand::Other;
}

QString GroupCommandWord(GroupCommand command)
{
    for (const WordEntry& e : kWords) {
        if (e.command == command)
            return QLatin1String(e.word);
    }
    // Other has no row, so it ends here as a null QString.
    return QString();
}
