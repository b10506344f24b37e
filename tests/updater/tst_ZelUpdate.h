#pragma once
#include <QObject>

#include "UpdaterFixture.h"

// The worker against the dev service: a good update, every way a check or a
// download can fail (the installed program stays as it was and still runs),
// and the request it sends.
class TestZelUpdate : public QObject
{
    Q_OBJECT
private:
    UpdaterFixture fx;

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void goodUpdateReplacesEveryFile();
    void sameNameInTwoFolders();
    void failedUpdateLeavesProgramUntouched_data();
    void failedUpdateLeavesProgramUntouched();
    void failedCheck_data();
    void failedCheck();
    void upToDate();
    void clientMissing();
    void requestAndSingleCheck();
    void packageFromFolder();
};
