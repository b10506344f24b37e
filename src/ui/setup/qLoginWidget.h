#pragma once
// The first-run wizard: choice of the local location, the folders to sync and
// the tutorial pages. Top-level and hidden until the main window shows it.
//
// This is the wizard's outline: the calls and signals the main window uses,
// and a plain location page so a new account can finish its first set-up.
// "下一步" stores the root, records the account and confirms the choice of
// every cloud folder (the first-sync progress code 1 and the first-sign-in
// mark), then reports LoginSuccess(). The overlays, the existing-folder box,
// the sync-folder chooser and the tutorial pictures are not drawn yet.

#include <QString>
#include <QMainWindow>

class QLabel;
class QPushButton;
class QStackedWidget;

class qLoginWidget : public QMainWindow
{
    Q_OBJECT
public:
    explicit qLoginWidget(QWidget* parent = nullptr);
    ~qLoginWidget() override;

    // Back to the first page, overlays hidden, the configured cloud root
    // (by default "ZelCloud" in the user's home) proposed as location.
    void InitFirstPage();
    // The location page for the user, with the account's stored values.
    void StartGuide(QString userNumber);
    // Switches to the tutorial page (page 2) without showing the wizard.
    void ShowGuidePage();

    int CurrentPage() const { return m_nPage; }
    QString ProposedLocation() const { return m_strLocation; }
    QString GuideUser() const { return m_strUserNumber; }

signals:
    void LoginSuccess();
    void sig_ChooseRootDir_Close();

public slots:
    void Click_Label(QString link);
    void btn_Next1();
    void SendLoginSuccess();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowPage(int page);

    int m_nPage = 0;
    QString m_strLocation;
    QString m_strUserNumber;
    QStackedWidget* m_pPages = nullptr;
    QLabel* m_label_Location = nullptr;
    QPushButton* m_btn_Next1 = nullptr;
    QPushButton* m_btn_Finish = nullptr;
};
