#pragma once
// A message box that only its own buttons can end: the title bar's close
// button and other close requests are ignored.

#include <QMessageBox>

class MyMessageBox : public QMessageBox
{
    Q_OBJECT
public:
    explicit MyMessageBox(QWidget* parent = nullptr);

protected:
    void closeEvent(QCloseEvent* event) override;
};
