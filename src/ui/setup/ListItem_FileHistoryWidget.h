#pragma once
// One row of the file-history window: one earlier version of the file (time,
// size, who changed it) and a menu button whose pop-up offers
// "切换到此版本", "下载" and "删除". The row hands every action to its window.

#include "core/FileVersion_Info.h"

#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QMenu;
class QPushButton;
class ZelFileHistoryWidget;

class ListItem_FileHistoryWidget : public QWidget
{
    Q_OBJECT
public:
    ListItem_FileHistoryWidget(ZelFileHistoryWidget* window, const FileVersion_Info& info, const QString& accountName,
                               const QString& folder, const QString& fileName, const QPixmap& icon,
                               QWidget* parent = nullptr);
    ~ListItem_FileHistoryWidget() override;

    FileVersion_Info Info() const { return m_info; }
    QMenu* Menu() const { return m_menu.get(); }

    // Size text of a version: whole bytes below 1 KB, else two decimals.
    static QString SizeText(qint64 bytes);

public slots:
    void btn_Menu();
    void btn_switch_thisVersion_clicked();
    void btn_downLoad_clicked();
    void btn_delete_clicked();

private:
    ZelFileHistoryWidget* m_pWindow = nullptr;
    FileVersion_Info m_info;
    QString m_strAccountName;
    QString m_strFolder;
    QString m_strFileName;
    QPixmap m_pixIcon;
    QLabel* m_label_Icon = nullptr;
    QLabel* m_label_Time = nullptr;
    QLabel* m_label_Size = nullptr;
    QLabel* m_label_Editor = nullptr;
    QPushButton* m_btn_Menu = nullptr;
    std::unique_ptr<QMenu> m_menu; // no parent: a pop-up of its own
};
