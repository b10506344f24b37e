#pragma once
// The first-run wizard: a frameless window of three pages that walks a
// signed-in user through the first set-up of this computer.
//  * location page: the root under which the cloud folder "<root>/<name>的Zel云盘"
//    is kept ("更改位置" changes it, "下一步" checks and records it, with the
//    existing-folder box and the folder-in-use overlay on the way); the commit
//    writes the account row and opens the wizard's own sync-folder chooser
//    over the wizard;
//  * tutorial page: two pictures ("上一步" / "下一步", "获取移动应用");
//  * finish page: "打开我的Zel云盘文件夹" opens the new cloud folder.
// The chooser's stored choice is relayed as LoginSuccess(); closing the
// wizard on the location page reports sig_ChooseRootDir_Close(). The window
// is dragged by any part that does not use the mouse itself. Created once by
// the main window, hidden (never deleted) between uses.

#include <QMainWindow>
#include <QPoint>
#include <QString>

class QAbstractButton;
class QLabel;
class QPushButton;
class QStackedWidget;
class MyPushButton;
class ZelSelectSyncWidget;

class qLoginWidget : public QMainWindow
{
    Q_OBJECT
public:
    explicit qLoginWidget(QWidget* parent = nullptr);
    ~qLoginWidget() override;

    // Back to the location page with the default root proposed (created on
    // disk when missing).
    void InitFirstPage();
    // The location page for the signed-in user; reads the account's stored
    // auto-start and sync-all flags.
    void StartGuide(QString userNumber);
    // The first tutorial picture.
    void ShowGuidePage();

    int CurrentPage() const { return m_nPage; }
    QString ProposedLocation() const;
    QString GuideUser() const { return m_strUserNumber; }
    ZelSelectSyncWidget* SelectSyncWidget() const { return m_p_SelectSyncWidget; }

    // The root proposed by a reset: a writable folder in the user's home
    // (setting "cloud_root"), never the program's folder.
    static QString DefaultRoot();

signals:
    void LoginSuccess();
    void sig_ChooseRootDir_Close();

public slots:
    void btn_Next1();
    void btn_Next1_part2();
    void btn_Next2();
    void btn_Back2();
    void btn_Next3();
    void btn_Back3();
    void btn_Close_Clicked();
    void slot_btn_GetMobileApp();
    void SendLoginSuccess();
    void Click_Label(QString link);
    void msgBox_First_PersonalDir_Exist(QAbstractButton* button);
    void btn_Click_UseThisFolder();
    void btn_Click_ChooseNewFolder();
    void btn_Click_ExistFolder_Close();
    // The sync-folder chooser was left without a choice: back to the
    // location page, so the user can choose again or leave the set-up.
    void slot_SelectSync_Cancelled();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void ChooseRootDir();
    void ShowTutorialFirstPicture();
    void ShowRootNotUsable(const QString& root);
    void AskForRoot();

    QStackedWidget* m_stacked_Pages = nullptr;
    QWidget* m_page_Location = nullptr;
    QWidget* m_page_Tutorial = nullptr;
    QWidget* m_page_Finish = nullptr;
    bool m_b_MousePressed = false;
    QPoint m_point_PressGlobal;
    QPoint m_point_WindowAtPress;
    QLabel* m_label_Guide = nullptr;
    QPushButton* m_btn_Back2 = nullptr;
    QPushButton* m_btn_GetMobileApp = nullptr;
    QLabel* m_label_Location = nullptr;
    QLabel* m_label_ExistFolder = nullptr;
    bool m_b_UseThisFolder = false;
    int m_nPage = 0;
    ZelSelectSyncWidget* m_p_SelectSyncWidget = nullptr;
    QString m_strUserNumber;
};
