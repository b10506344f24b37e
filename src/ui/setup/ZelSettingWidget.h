#pragma once
// The preferences window: a frameless window with a navigation column and
// four pages, "常规" (start with the desktop session, where the cloud folder
// lives and its move), "同步" (the choice of folders, through the storage
// chooser), "网络" (upload and download rate limits) and "关于" (version,
// update check, feedback address). The main window creates the one instance,
// wires its signals and shows it after LoadSettings().
//
// Moving the cloud folder is coordinated with the main window and the
// personal sync engine: the watcher is stopped, the engine is told to stop its
// cycle (command 8) and answers once it has; the folder is then moved, the new
// place stored, and the engine (command 6, or 7 when nothing moved) and the
// watcher resume. An engine that does not answer in time ends the move as a
// failure that resumes both.

#include <QMainWindow>
#include <QPoint>
#include <QString>
#include <QTimer>

#include <memory>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QMessageBox;
class ZelSelectStorageWidget;

class ZelSettingWidget : public QMainWindow
{
    Q_OBJECT
    friend class TestUiPrefs;

public:
    explicit ZelSettingWidget(QWidget* parent = nullptr);
    ~ZelSettingWidget() override;

    // Reloads the General and Network pages from the store before showing.
    void LoadSettings();
    // Shows page 0 to 3; 5 hides the window; other values do nothing.
    void SwitchPage(int index);
    int CurrentPage() const { return m_n_CurPage; }

signals:
    void StopListen2();
    void ListenAgain2();
    // 4 the personal folder choice changed; 6 the cloud folder was moved;
    // 7 the move failed; 8 stop the cycle, a move is about to start.
    void sig_StopSync(int reason);
    void sig_StopGroupSync_And_DownFiles(QString userNum, QString groupNum);
    void sig_FromReSelectToMyWindow(QString word);
    void sig_To_MyWindow(QString word);

public slots:
    void btn_clicked();
    void Click_Rbtn3(int id);
    void Click_Label(QString link);
    void slot_From_MyWindow(QString text);
    // The engine's answer; "SyncThread_StopCycle__PersonalFolder" moves the
    // cloud folder now when a move waits for it.
    void slot_from_SyncThread(QString str);
    void slot_FindDirConflict(QAbstractButton* btn);
    void msgBoxClosed(QAbstractButton* btn);

    // Relays of the storage chooser.
    void SstopListen2();
    void SlistenAgain2();
    void SyncFile2Slot();
    void Sync_Group_File2Slot(QString userNum, QString groupNum);
    void slot_ToMyWindow(QString text);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void BuildNavigation();
    void BuildCommonPage(QWidget* page);
    void BuildSyncPage(QWidget* page);
    void BuildNetPage(QWidget* page);
    void BuildAboutPage(QWidget* page);
    void LoadCommonSettings();
    void LoadNetSettings();
    void OpenZelFolder1();
    void MoveZelFolder1();
    void Click_Confirm1();
    void Click_Confirm3();
    void ChooseSyncFolder2();
    void ApplyAutoStart();
    void ConfirmMove();
    void StartMoveZelFolder();
    // Why the pending location cannot take the cloud folder (empty: it can).
    QString RefusalOfTarget() const;
    void AskEngineToStop();
    void EngineAnswerMissing();
    void IsMove_Pesonal_ZelDir(bool ok);
    QMessageBox* ShowInfoBox(const QString& text, const QString& title);

    // Navigation and page buttons.
    QStackedWidget* m_stack = nullptr;
    QLabel* m_label_Nav[4] = {nullptr, nullptr, nullptr, nullptr};
    QPushButton* m_btn_Confirm = nullptr;
    QPushButton* m_btn_Cancel = nullptr;
    // General page.
    QCheckBox* m_check_AutoStart = nullptr;
    QLineEdit* m_edit_Location = nullptr;
    QPushButton* m_btn_Open = nullptr;
    QPushButton* m_btn_Move = nullptr;
    // Sync page.
    QPushButton* m_btn_ChooseHidden = nullptr;
    QPushButton* m_btn_Choose = nullptr;
    // Network page.
    QButtonGroup* m_group_Up = nullptr;
    QButtonGroup* m_group_Down = nullptr;
    QRadioButton* m_radio_UpFree = nullptr;
    QRadioButton* m_radio_UpLimit = nullptr;
    QRadioButton* m_radio_DownFree = nullptr;
    QRadioButton* m_radio_DownLimit = nullptr;
    QLineEdit* m_edit_Up = nullptr;
    QLineEdit* m_edit_Down = nullptr;
    // About page.
    QLabel* m_label_Version = nullptr;
    QLabel* m_label_Update = nullptr;
    QLabel* m_label_Feedback = nullptr;
    QLabel* m_label_VersionLinks = nullptr;

    int m_n_CurPage = 0;
    bool m_b_MousePressed = false;
    QPoint m_pos_Press;
    QPoint m_pos_Window;
    int m_n_ScreenWidth = 0;
    int m_n_ScreenHeight = 0;
    bool m_b_AutoStart = false;
    QString m_str_RootDir;
    QString m_str_PreFolder;
    QString m_str_CurFolder;
    // Created on the first "选择文件夹" and kept.
    std::unique_ptr<ZelSelectStorageWidget> m_SelectStorageWidget;

    // A move waits for the engine's answer; the time-out that gives up.
    bool m_b_WaitingForEngine = false;
    QTimer m_timer_EngineAnswer;
};
