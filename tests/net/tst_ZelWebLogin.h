#pragma once
#include <QList>
#include <QObject>
#include <QUrl>

class DevService;
class QNetworkAccessManager;
class ZelWebLogin;

class TestZelWebLogin : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void browserSignIn();
    void loginPushFromElsewhereIsIgnored();
    void repeatedPressReopensThePage();
    void userRecordVariants_data();
    void userRecordVariants();
    void systemTimeThatIsNotText();
    void signInAgainAfterSignOutReplacesRunningAvatar();
    void avatarIsCheckedAndKeptOnFailure_data();
    void avatarIsCheckedAndKeptOnFailure();
    void storedAccountBindingHeartbeatAndReconnection();
    void storageSpacePoll();
    void storageSpacePollRepeatsUntilClosed();

private:
    void browse(const QUrl& url);
    QString avatarPath(const QString& userNumber) const;

    DevService* m_svc = nullptr;
    QNetworkAccessManager* m_browser = nullptr;
    QList<QUrl> m_opened;     // pages the worker asked to open
    QList<int> m_pageStatus;  // HTTP status of each page the test browser loaded
    bool m_autoBrowse = true; // load each opened page at once, like a user who signs in
};

// The storage figures' texts and percentages (no service needed).
class TestWebLoginFigures : public QObject
{
    Q_OBJECT
private slots:
    void sizeText_data();
    void sizeText();
    void usedPercent();
};
