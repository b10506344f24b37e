/*
 * Builds one row that shows a cloud disk as an icon picked by its kind with the title to the
 * right, all set up in the constructor.
 */
#include "ui/setup/listItem_CloudWidget.h"

#include <QFont>
#include <QLabel>
#include <QPixmap>

listItem_CloudWidget::listItem_CloudWidget(const CloudDiskRow& row, QWidget* parent)
    : QWidget(parent)
    , m_row(row)
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    // No layout manages the children, so the fixed size keeps their absolute positions valid.
    setFixedSize(kWidth, kHeight);
    const QString labelStyle = QStringLiteral("QLabel{border:0px solid rgb(0, 255, 0);}");

    label_Icon = new QLabel(this);
    label_Icon->setObjectName(QStringLiteral("label_Icon"));
    label_Icon->setGeometry(20, 15, 48, 48);
    label_Icon->setStyleSheet(labelStyle);
    // A group disk has its own image; any other kind shows the personal one.
    label_Icon->setPixmap(QPixmap(row.m_nKind == 1 ? QStringLiteral(":/Image/install_bg_group.png")
                                                   : QStringLiteral(":/Image/install_bg_personal.png")));

    label_Title = new QLabel(this);
    label_Title->setObjectName(QStringLiteral("label_Title"));
    // Starts 20 px past the icon's right edge (20 + 48 = 68) and shares its vertical centre: 15 +
    // 24 = 29 + 10 = 39.
    label_Title->setGeometry(88, 29, 500, 20);
    label_Title->setStyleSheet(labelStyle);
    // Without this, QLabel's automatic detection could render a title such as "<b>A</b>" as rich
    // text.
    label_Title->setTextFormat(Qt::PlainText);
    label_Title->setFont(QFont(QStringLiteral("微软雅黑"), 12));
    label_Title->setText(row.m_strTitle);
}
