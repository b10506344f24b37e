#pragma once
// A disk row of the storage chooser: the disk's image (personal or group) and
// its title. The row keeps a copy of the record it shows.

#include "ui/setup/CloudDiskRow.h"

#include <QWidget>

class QLabel;

class listItem_CloudWidget : public QWidget
{
    Q_OBJECT
public:
    listItem_CloudWidget(const CloudDiskRow& row, QWidget* parent = nullptr);

    CloudDiskRow GetItemData() const { return m_row; }

    static constexpr int kWidth = 638;
    static constexpr int kHeight = 78;

private:
    CloudDiskRow m_row;
    QLabel* label_Icon = nullptr;
    QLabel* label_Title = nullptr;
};
