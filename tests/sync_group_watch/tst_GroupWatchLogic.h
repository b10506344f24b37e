#pragma once
// The group watcher's logic without threads or disk: the move pairing and
// settle pass driven by scripted times, and the listing-versus-snapshot diff.

#include <QObject>

class TestGroupWatchLogic : public QObject
{
    Q_OBJECT
private slots:
    void pairingAndSettle_data();
    void pairingAndSettle();
    void settleMatchesRule();
    void settleLargeBurst();
    void folderDiff_data();
    void folderDiff();
    void folderDiffKindChange_data();
    void folderDiffKindChange();
};
