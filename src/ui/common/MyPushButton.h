#pragma once
// An image button: the button is exactly as large as its picture.

#include <QPixmap>
#include <QPushButton>
#include <QString>

class MyPushButton : public QPushButton
{
    Q_OBJECT
public:
    // flag 0 gives the blue button style, any other flag a border-less one.
    MyPushButton(const QPixmap& pixmap, int flag, QWidget* parent = nullptr);
    MyPushButton(const QString& imagePath, int flag, QWidget* parent = nullptr);
    ~MyPushButton() override;

    static const char* const BorderlessStyle;
    static const char* const BlueStyle;

private:
    void Setup(const QPixmap& pixmap, int flag);
};
