#pragma once
// One row of the sharing window's lists: check box, icon, name, owner, share
// time, view count and an operation button with a menu that depends on the
// row's list. The row only reports what the user does; the window acts.

#include "ui/share/FileInfo.h"

#include <QWidget>

#include <memory>

class QMenu;

namespace Ui {
class listItem_ShareMeWidget;
}

class listItem_ShareMeWidget : public QWidget
{
    Q_OBJECT
public:
    listItem_ShareMeWidget(const FileInfo& info, QWidget* parent);
    // A sample row without a menu.
    explicit listItem_ShareMeWidget(QWidget* parent);
    ~listItem_ShareMeWidget() override;

    FileInfo GetFileInfo() const;
    bool IsChecked() const;
    void SetChecked(bool checked);
    // The operation menu (null for a sample row).
    QMenu* Menu() const { return m_menu.get(); }

signals:
    void enterShareMeFile(FileInfo info);
    void enterShareMe2File(FileInfo info);
    void enterMyShareFile(FileInfo info);
    void enterMyShare2File(FileInfo info);
    void SelectShareMe1Files(bool checked);
    void SelectShareMe2Files(bool checked);
    void SelectMyShare1Files(bool checked);
    void SelectMyShare2Files(bool checked);
    void SetParentMaskVisible(bool visible, ShareItemType type);
    void CancelShare(ShareItemType type);
    void ShareMeReport();

public slots:
    void onCheckBoxStateChanged(bool isCheck);
    void Action_ShareMeDetails1();
    void Action_ShareMeRemove1();
    void Action_ShareMeSaveAt2();
    void Action_MyShareRemove3();
    void Action_MyShareDetails3();
    void on_btn_Opera_clicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void SetupCheckBox();
    void FillMenu();

    std::unique_ptr<Ui::listItem_ShareMeWidget> m_ui;
    FileInfo m_FileInfo;
    // Declared after m_ui, so the menu is deleted first.
    std::unique_ptr<QMenu> m_menu;
};
