#pragma once
// The frameless sharing window: shares made to the user and the user's own
// shares, each with a second page for the contents of a shared folder, the
// share forms on a half-transparent mask, and a create-share form with a
// calendar. It works on local sample data only; nothing is sent or stored.
// Clicks on the background pictures are mapped to actions by fixed
// rectangles (HitTest).

#include "ui/share/FileInfo.h"

#include <QDate>
#include <QPoint>
#include <QString>
#include <QWidget>

class QCalendarWidget;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QStackedWidget;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

class ZelShareWidget : public QWidget
{
    Q_OBJECT
    friend class TestUiShare;

public:
    explicit ZelShareWidget(QWidget* parent = nullptr);
    ~ZelShareWidget() override;

public slots:
    void btn_Close_Clicked();
    void shareMeFiles(FileInfo info);
    void shareMe2Files(FileInfo info);
    void MyShareFiles(FileInfo info);
    void MyShare2Files(FileInfo info);
    void Click_Label(QString str);
    void onShareMe1StateChange(bool checked);
    void onShareMe2StateChange(bool checked);
    void onMyShare1StateChange(bool checked);
    void onMyShare2StateChange(bool checked);
    void btn_Add_Clicked();
    void btn_AddFile_ShareMe_Clicked();
    void btn_AddFile_MyShare_Clicked();
    void SetMaskVisible(bool visible, ShareItemType type);
    void btn_ShareMe1Detail_Close_Clicked();
    void btn_MyShare3Detail_Close_Clicked();
    void Remove_Share(ShareItemType type);
    void btn_Close_MyShare_ChooseFolder();
    void MyShare_selectTreeItem(QTreeWidgetItem* item, int column);
    void MyShare_ComboBox_IndexChanged(QString text);
    void btn_Close_ShareMe_Report();
    void btn_Close_ShareMe_Report_Confirm();
    void ShareMe_Report();
    void btn_Click_Generate_Password();
    void SetEditeDataSlot(QDate date);
    void btn_Click_CreateMyShare_Close();
    void btn_Click_CreateMyShare_Confirm();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void BuildPages();
    void BuildForms();
    void BuildDetailForms();
    void BuildChooserForm();
    void BuildCreateForm();
    void BuildReportForm();

    void SetPageState(int state);
    int CountCheckedRows(ShareItemType type);
    void AddShareRow(const FileInfo& info, ShareItemType type);
    void FillShareList(const QString& path, ShareItemType type);
    void DeleteCheckedRows(ShareItemType type);
    void ToggleSelectAll(ShareItemType type);
    int HitTest(int x, int y) const;
    void HandleAction(int code);

    void LoadFolderTree(const QString& root);
    void AddFolderItems(const QString& folder, const QStringList& entries, QTreeWidgetItem* parent,
                        QTreeWidget* tree);
    void ToggleCalendar();

    int m_nState = 0;
    bool m_bPressed = false;
    QPoint m_pointPress;
    QPoint m_pointWindow;
    QString m_strShareMeRoot;
    QString m_strShareMeParent;
    QString m_strMyShareRoot;
    QString m_strMyShareParent;
    QString m_strShareFolder;
    bool m_bExpirySet = false;
    QDate m_dateExpiry;
    bool m_bShareMeFilled = false;
    bool m_bMyShareFilled = false;

    // Children, all owned through Qt parents.
    QStackedWidget* m_stack = nullptr;
    QListWidget* m_lists[4] = {};
    QLabel* m_countLabels[4] = {};
    QLabel* m_background[4] = {};
    QLabel* m_barShareMe2 = nullptr;
    QLabel* m_barMyShare2 = nullptr;
    QLabel* m_folderNameShareMe2 = nullptr;
    QLabel* m_folderNameMyShare2 = nullptr;
    QLabel* m_labelMask = nullptr;

    QLabel* m_formShareMeDetail = nullptr;
    QLabel* m_detailName = nullptr;
    QLabel* m_detailTime = nullptr;
    QLabel* m_detailSharer = nullptr;
    QLabel* m_formMyShareDetail = nullptr;
    QLabel* m_formChooser = nullptr;
    QTreeWidget* m_tree = nullptr;
    QLabel* m_formCreate = nullptr;
    QLineEdit* m_editTitle = nullptr;
    QLineEdit* m_editPassword = nullptr;
    QLineEdit* m_editExpiry = nullptr;
    QLabel* m_formReport = nullptr;
    QLabel* m_reportPerson = nullptr;
    QTextEdit* m_reportText = nullptr;
    QComboBox* m_reportReason = nullptr;
    QCalendarWidget* m_calendar = nullptr;
};

// The picture of a file type by the last four characters of the path, else
// the platform's icon of the file (saved to savePath when that is not empty).
QPixmap FileTypePixmap(const QString& path, const QString& savePath);
// The characters after the last "/" (the whole path when it has none).
QString FileNameOfPath(const QString& path);
