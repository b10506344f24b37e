/*
 * Declares a Qt Test class for the file system watcher; the test runner calls its private slots by
 * itself: initTestCase once at the start, cleanup after each test, and each _data slot ahead of
 * its namesake to supply rows.
 */
#pragma once
#include <QObject>
#include <QTemporaryDir>

class TestFileSystemWatcher : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void startAndStopAnswers();
    void runsInItsOwnThread();
    void stopThenStartPollsOnlyTheNewRun();
    void liveChanges_data();
    void liveChanges();
    void quietTreeIsNotWalked();
    void linksHiddenAndShortcuts();
    void rootGone_data();
    void rootGone();
    void missingRootAtStart();
    void unreadableFolderIsNotDeleted();
    void unlistableFolderKeepsItsPicture();
    void renameOnBehalfOfEngine();
    void delayBounds();
    void quietPollsBackOffAndChangesWakeThem();
    void unreliableFileSystemWalksEveryPoll();
    void sharedMappingWriteSeenBySafetyWalk();
};
