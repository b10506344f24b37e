#pragma once
#include <QObject>

#include "UpdaterFixture.h"

// The launch-word gate, the window's form, its progress and its notices.
class TestUpdaterWindow : public QObject
{
    Q_OBJECT
private:
    UpdaterFixture fx;
    QList<QUrl> m_opened;

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void launchMode_data();
    void launchMode();
    void programEndsWithoutLaunchWord_data();
    void programEndsWithoutLaunchWord();
    void formAndAutomaticCheck();
    void notices_data();
    void notices();
    void laterResultReplacesEarlier();
};
