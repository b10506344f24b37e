/*
 * Declares Qt Test cases as private slots, which the framework calls in declaration order.
 */
#pragma once
#include <QObject>

class TestMyThreadCheckFile : public QObject
{
    Q_OBJECT
private slots:
    void changeLists();
    void queueAndFailures();
    void unlistableFolderIsNotDeleted();
    /* Fills the data table; the test named without _data runs once per row. */
    void absentFolderReportsNothingDeleted_data();
    void absentFolderReportsNothingDeleted();
    void boardHandsOverWholeRecordsAcrossThreads();
    void sameChangesAsWholeTree_data();
    void sameChangesAsWholeTree();
    void nothingStaysAfterChecks();
};
