#pragma once
// The chooser of the personal cloud folders this computer syncs, after the
// first set-up (opened from the preferences window). Unlike the first-run
// chooser it fetches the folder tree itself: the root numbers of the cloud and
// backup disks, their listings (asked again every 500 ms while the service has
// not finished them, within a shared budget of re-polls) and, once the tree
// stands, the release of both listings. It shows every folder with its stored
// tick state, counts the choice, checks the free space, stores the changed
// states, queues the files of newly ticked folders and emits SyncFiles1().
//
// Every end of the request chain clears the query mark; an end by a failure
// tells the user. A reply that the token expired asks for a refresh and sends
// the same request again 3 s later, a bounded number of times.
//
// The group disks: opening also asks for the user's groups and lists them on
// the disk page, which "上一步" shows when there is one. A group row and
// "下一步" fetch that group's tree (GroupDiskQuery) with the states its own
// database holds; "确定" leaves the group's changed choice and the files of
// its newly ticked folders in MyDatabase for the window, marks the group as
// being applied and emits Sync_Group_Files1(user number, group number).

#include "ui/setup/CloudDiskRow.h"

#include <QFutureWatcher>
#include <QMap>
#include <QString>
#include <QTimer>
#include <QVector>
#include <QWidget>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QListWidgetItem;
class QTreeWidgetItem;
class GroupDiskQuery;
class MyPushButton;

class ZelSelectStorageWidget : public QWidget
{
    Q_OBJECT
    friend class TestUiPrefs;
    friend class TestUiSession;

public:
    explicit ZelSelectStorageWidget(QWidget* parent = nullptr);
    ~ZelSelectStorageWidget() override;

    // Shows the chooser and starts a new fetch of the personal tree (mode 1:
    // the folders to sync).
    void InitData(int mode);
    bool IsQueryRunning() const { return m_b_QueryRunning; }
    bool IsCountReady() const { return m_b_CountReady; }
    // The disk of the folder page: "0" personal, else the group's key.
    QString DiskKey() const { return m_str_UserGroupId; }

signals:
    void SyncFiles1();
    void sig_ToMyWindow(QString text);
    void Sync_Group_Files1(QString userNum, QString groupNum);
    void StopListen1();
    void ListenAgain1();

public slots:
    void finishedSlot(QNetworkReply* reply);
    void btn_Close_Clicked();
    void QList_Personal_Clicked(QListWidgetItem* item);
    void QList_Group_Clicked(QListWidgetItem* item);
    void btn_NextStep_Clicked();
    void btn_PreStep_Clicked();
    void btn_Confirm_Clicked();
    void SlistenAgain1();
    void SstopListen1();
    void SshowQMessageBox1(QString text);
    void onCheck_SelectAll_Changed(int state);
    void qTreeWidget_itemChanged(QTreeWidgetItem* item, int column);
    void onTimeout();
    void msgBoxClosed(QAbstractButton* btn);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Fills both disk lists with the rows of m_vec_DiskRows.
    void ShowDiskRows();
    // Adds a row per group of the last group list and offers "上一步".
    void ShowGroups();
    // Request kinds of the chain (their HttpType values).
    void QueryPersonalDisk();
    void QueryGroupDisk();
    // The group's tree is built: its stored states are read, the tree shown.
    void LoadGroupFolderStates(const QString& key);
    void HttpGetRoot(int kind);
    void HttpGetContent(int kind);
    void HttpGetDeleted();
    void Send(int kind, const QString& path, const QString& searchNumber);
    void SendAgain(int kind, int delayMs);
    void ListingComplete(int kind);
    // The chain ends: the query mark is cleared; a failure is shown.
    void EndChain(const QString& failure);
    void LoadFolderStates();
    void ShowFolderTree();
    void RecordInitialStates();
    void ConfirmPersonalFolders();
    void ConfirmGroupFolders();
    // The local folder of the disk shown: the cloud folder or the group's.
    QString DiskFolder() const;
    // The confirmation once the bytes the cloud folder holds are summed.
    void ConfirmWithHeldBytes(const QString& cloudFolder, qint64 heldBytes);
    void RestartCount();
    QMessageBox* ShowInfoBox(const QString& text, const QString& title);

    QStackedWidget* m_stack = nullptr;
    QListWidget* m_list_Personal = nullptr;
    QListWidget* m_list_Group = nullptr;
    QPushButton* m_btn_Next = nullptr;
    QPushButton* m_btn_DiskCancel = nullptr;
    QLabel* m_label_Background = nullptr;
    QCheckBox* m_check_SelectAll = nullptr;
    QLabel* m_label_Caption = nullptr;
    QTreeWidget* m_tree = nullptr;
    QPushButton* m_btn_Pre = nullptr;
    QPushButton* m_btn_Confirm = nullptr;
    MyPushButton* m_btn_Close = nullptr;
    QLineEdit* m_edit_Location = nullptr;
    QLabel* m_label_Size = nullptr;

    QNetworkAccessManager* m_pNetManager = nullptr;
    QMap<QNetworkReply*, int> m_map_ReplyType;
    QMap<QNetworkReply*, int> m_map_ReplyFetch;
    bool m_b_QueryRunning = false;
    // Generation of the fetch: a delayed step of an earlier fetch does nothing.
    int m_n_Fetch = 0;
    // Token retries of the current fetch.
    int m_n_TokenRetries = 0;
    int m_n_CheckGuard = 0;
    QTimer m_timer_Count;
    bool m_b_CountReady = false;
    // The sum of the cloud folder's bytes being taken off the window's thread.
    QFutureWatcher<qint64>* m_pHeldSum = nullptr;
    qint64 m_n_SelectedSize = 0;
    int m_n_InitMode = 1;
    int m_n_Page = 0;
    QVector<CloudDiskRow> m_vec_DiskRows;
    QString m_str_UserGroupId = QStringLiteral("0");
    // The group of the folder page (m_str_UserGroupId not "0").
    QString m_str_GroupNumber;
    QString m_str_GroupName;
    QString m_str_GroupLocation;
    GroupDiskQuery* m_pGroupQuery = nullptr;
    QMap<QString, bool> m_map_InitialFileStates;
    bool m_b_Dragging = false;
    QPoint m_pt_Press;
    QPoint m_pt_WindowAtPress;
};
