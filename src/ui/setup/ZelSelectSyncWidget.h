#pragma once
// The chooser of the personal cloud folders that this computer syncs, before
// the first sync of that choice. It shows the cloud folder tree of the
// signed-in user (as the store holds it after the main window's listing) with
// the size of every folder and, separately, of the files directly in each
// folder; the user ticks folders and loose files, the total is counted 50 ms
// after the last change and compared with the free space where the cloud
// folder lives, and a confirmation stores the choice, the first-sync state
// and the download queue, then tells the owner 200 ms later.
//
// Two owners: the first-run wizard (mode 0, the chooser is its child and
// reports BeforeLoginEnd()) and the main window (mode 1, top-level, reports
// sig_ReSelect_LastInitFail()). "取消" and the close button only hide the
// window: the stored choice and the sync state stay as they were.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class CloudFileInfo;
class MyPushButton;

class ZelSelectSyncWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ZelSelectSyncWidget(QWidget* parent = nullptr);
    ~ZelSelectSyncWidget() override;

    // Stores the mode (0 first-run wizard, 1 re-selection by the main
    // window) and rebuilds the folder tree of the signed-in user.
    void InitData(int mode);
    int Mode() const { return m_n_InitMode; }
    // Whether the choice has been counted since the last tick change, and
    // its bytes.
    bool IsCountReady() const { return m_b_CountReady; }
    qint64 SelectedSize() const { return m_n_SelectedSize; }

    // Role of the item record (UserVisibleItemData) in column 0.
    static constexpr int ItemDataRole = Qt::UserRole + 1;

signals:
    void BeforeLoginEnd();
    void sig_ReSelect_LastInitFail();
    // The user left the chooser with "取消" or its close button; nothing
    // was stored.
    void sig_SelectSync_Cancelled();

public slots:
    void onCheck_SelectAll_Changed(int state);
    void btn_Confirm_Clicked();
    void btn_Close_Clicked();
    void qTreeWidget_itemChanged(QTreeWidgetItem* item, int num);
    void onTimeout();
    void slot_msgBox_Space_not_Enough(QAbstractButton* btn);
    void msgBoxClosed(QAbstractButton* btn);
    void msgBox_First_PersonalDir_Exist(QAbstractButton* btn);

private:
    void LoadFolderTree();
    void RestartCount();
    void NotEnoughSpace();
    void UseNewLocation(const QString& location);
    // Stores the ticked choice; false when the store refused a part of it.
    bool StoreChoice(const QString& userNum, int groupNum);
    void ShowInfoBox(const QString& text, const QString& title);
    QList<QTreeWidgetItem*> AllItems() const;

    // Widgets.
    QLabel* m_label_Background = nullptr;
    QCheckBox* m_check_SelectAll = nullptr;
    QLabel* m_label_Caption = nullptr;
    QTreeWidget* m_tree = nullptr;
    QLineEdit* m_edit_Location = nullptr;
    QLabel* m_label_Size = nullptr;
    QPushButton* m_btn_Cancel = nullptr;
    QPushButton* m_btn_Confirm = nullptr;
    MyPushButton* m_btn_Close = nullptr;

    // 0 idle, 1 select-all is being applied, 2 select-all is being cleared
    // because an item became unticked, 3 the tree is being built.
    int m_n_CheckGuard = 0;
    QTimer m_timer_Count;
    bool m_b_CountReady = false;
    qint64 m_n_SelectedSize = 0;
    bool m_b_AskOnShortage = true;
    QString m_str_NewRootDir;
    int m_n_InitMode = 0;
};
