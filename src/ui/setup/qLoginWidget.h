#pragma once
// The first-run wizard: choice of the local location, the folders to sync and
// the tutorial pages. Top-level and hidden until the main window shows it.
//
// This is the wizard's outline: the calls and signals the main window uses.

#include <QString>
#include <QMainWindow>

class qLoginWidget : public QMainWindow
{
    Q_OBJECT
public:
    explicit qLoginWidget(QWidget* parent = nullptr);
    ~qLoginWidget() override;

    // Back to the first page, overlays hidden, the program folder's
    // "/ZelCloud" proposed as location.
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

private:
    int m_nPage = 0;
    QString m_strLocation;
    QString m_strUserNumber;
};
