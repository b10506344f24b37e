#pragma once
// The order words the main window sends a group engine. Every engine
// receives every word with its addressee; the words are named here once, so
// that the engine's dispatch reads as a switch over what is meant.

#include <QString>

enum class GroupCommand
{
    SignOut,            // "SyncThread_NewLog_Out" (addressed with the user number)
    SetUp,              // "Sync_Group_SetUp"
    SignIn,             // "SyncThread_NewLog_In": start the cycles
    AllowCycles,        // "SyncThread_CanCycle_True"
    SelectionSettled,   // "SyncThread_CanCycle_SyncDirFiles"
    ReSelect,           // "Sync_ReSelect_SyncDirFile" or "Sync_Group_ReSelectSync"
    HoldForSelection,   // "SyncThread_Stop_SyncDirFile_NoEmit"
    RootMoved,          // "SyncThread_CanCycle_PersonalFolder_Success"
    RootMoveFailed,     // "SyncThread_CanCycle_PersonalFolder_Fail"
    RootMoving,         // "SyncThread_Stop_PersonalFolder"
    TokenRefreshed,     // "Refresh_Token_True"
    TokenRefused,       // "Refresh_Token_False"
    Other               // any other word: no effect beyond the one-time set-up
};

GroupCommand GroupCommandFromWord(const QString& word);
// The word of a command (empty for Other); ReSelect answers the first of its two words.
QString GroupCommandWord(GroupCommand command);
