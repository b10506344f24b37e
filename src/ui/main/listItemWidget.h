#pragma once
// One row of the recent-operations list: the file's icon and name, what
// happened in which folder (the folder is a link; a failed download adds a
// retry link), the age of the report, and a small menu to open the file or
// its version history.

#include <QPixmap>
#include <QString>
#include <QMenu>
#include <QWidget>

#include <memory>

#include "core/listItemMes.h"

class QMenu;
class QTimer;
class myWindow;

namespace Ui {
class listItemWidget;
}

class listItemWidget : public QWidget
{
    Q_OBJECT
public:
    listItemWidget(listItemMes record, QString key, myWindow* window, QWidget* parent = nullptr);
    ~listItemWidget() override;

    // Relative age text: "1秒前", "15秒前", "3分钟前", ... "2年前".
    static QString formatAge(int seconds);

    const listItemMes& Record() const { return m_item; }
    int Seconds() const { return m_nSeconds; }
    // The folder the open actions use: below the moved cloud folder when the
    // space has one, otherwise the record's own folder.
    QString RowFolder() const;

public slots:
    void on_pushButton_clicked();
    void slot_click_label(QString link);
    void btn_open_clicked();
    void btn_history_clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void AgeTick();

    bool m_bCanRetry = true;
    std::unique_ptr<Ui::listItemWidget> ui;
    std::unique_ptr<QMenu> m_pMenu;
    myWindow* m_pWindow = nullptr;
    QString m_strDirPath;
    QString m_strFileName;
    int m_nChangeType = 0;
    QPixmap m_pixIcon;
    QString m_strKey;
    listItemMes m_item;
    QString m_strRelDirPath;
    int m_nSeconds = 0;
    QTimer* m_pAgeTimer = nullptr;
};
