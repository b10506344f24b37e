/*
 * Declares the Qt Test slots; initTestCase runs before the others, so its settings hold for them
 * all.
 */
#pragma once
#include <QObject>

class TestFileJobs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void folderLock();
    void placeholderCoding();
    void materialize_data();
    void materialize();
    void materializeAsJob();
    void moveFolderJob();
    void folderChangeJob();
    void fileMover();
    void shortcutHelpers();
};
