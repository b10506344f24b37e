/*
 * Declares the Qt Test slots; Qt fills each slot's table from its _data twin.
 */
#pragma once
#include <QObject>

class TestChangeClassifier : public QObject
{
    Q_OBJECT
private slots:
    void classify_data();
    void classify();
    void fallbackNotes();
    void pairingOnDisk_data();
    void pairingOnDisk();
    void splitAndUnder();
    void replayRandomChanges();
    void replayMovesAcrossPictures();
};
