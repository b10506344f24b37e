#pragma once
// A window with the folders under a local folder as a tree with check boxes,
// each folder with the size of everything in and below it, a check box for
// the whole tree and the buttons "取消" and "确定" (both only hide it).
// Its texts about the sample folder are placeholders; no choice is stored.

#include <QMainWindow>
#include <QStringList>

#include <memory>

class QCheckBox;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace Ui {
class SelectFoldersWidget;
}

class SelectFoldersWidget : public QMainWindow
{
    Q_OBJECT
public:
    explicit SelectFoldersWidget(QWidget* parent = nullptr);
    ~SelectFoldersWidget() override;

    // Fills the tree with the folders under root.
    void LoadFolderTree(const QString& root);
    // Adds the own-files item and the folders of one level, recursively.
    void AddFolderItems(const QString& path, const QStringList& names, QTreeWidgetItem* parent,
                        const QString& text);
    // Bytes of the files in and below the folder; symbolic links, hidden
    // entries and folders ending in ".lnk" are not counted.
    static quint64 GetDirSize(const QString& path);
    // " (12.3KB)", " (4.0MB)", " (1.5GB)" ...: the size of the folder.
    static QString SizeText(const QString& path);

    QTreeWidget* Tree() const { return m_tree; }
    QCheckBox* SelectAll() const { return m_checkAll; }

public slots:
    void btn_cancel_clicked();
    void btn_confirm_clicked();
    void onCheckBoxChanged(int state);

private:
    std::unique_ptr<Ui::SelectFoldersWidget> m_ui;
    QLabel* m_labelDescription = nullptr;
    QLabel* m_labelLocation = nullptr;
    QLabel* m_labelSelection = nullptr;
    QCheckBox* m_checkAll = nullptr;
    QTreeWidget* m_tree = nullptr;
};
