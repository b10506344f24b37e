#pragma once
// The group folder watcher on real folders: start and stop commands, what
// each kind of local change reports, links, the watch limit and the folder
// rename it does for the engine.

#include <QObject>

class TestFileWatcherGroup : public QObject
{
    Q_OBJECT
private slots:
    void startActsOnlyOnItsOwnKey();
    void stopAnswers_data();
    void stopAnswers();
    void restartRebuildsFromDisk();
    void renamesReportedAtOnce();
    void renamesAmongOtherChangesStayRenames_data();
    void renamesAmongOtherChangesStayRenames();
    void tmpFilesAndHiddenEntries();
    void editorAtomicSaveStaysWatched();
    void folderMovedAwayGivesOneDelete();
    void folderMovedInBringsItsContent();
    void moveBetweenFoldersIsOneMove();
    void symlinksNeverFollowed();
    void watchLimitFallsBackToListing();
    void renameRepairMovesOnlyThatFolder();
    void renameRepairRefusals_data();
    void renameRepairRefusals();
    void reportsFromItsOwnThread();
};
