/*
 * Builds a button around one picture: both constructors end in Setup, which takes the size from
 * the pixmap and then settles the style sheet.
 */
#include "ui/common/MyPushButton.h"
#include "core/ZelLog.h"

#include <QDebug>

const char* const MyPushButton::BorderlessStyle = "QPushButton{border:0px;}";
const char* const MyPushButton::BlueStyle =
    "QPushButton{color:white;background-color:rgba(0,106,223,255);border-left: 1px solid rgb(0,106,223);"
    "border-right: 1px solid rgb(0,106,223);border-top: 1px solid rgb(0,106,223);border-bottom: 1px solid rgb(0,106,223);}"
    "QPushButton:hover{color:white;background-color:rgba(0,82,239,255);border-left: 1px solid rgb(0,82,239);"
    "border-right: 1px solid rgb(0,82,239);border-top: 1px solid rgb(0,82,239);border-bottom: 1px solid rgb(0,82,239);}"
    "QPushButton:pressed{color:white;background-color:rgba(0,69,120,255);border-left: 1px solid rgb(0,69,120);"
    "border-right: 1px solid rgb(0,69,120);border-top: 1px solid rgb(0,69,120);border-bottom: 1px solid rgb(0,69,120);}";

MyPushButton::MyPushButton(const QPixmap& pixmap, int flag, QWidget* parent)
    : QPushButton(parent)
{
    Setup(pixmap, flag);
}

MyPushButton::MyPushButton(const QString& imagePath, int flag, QWidget* parent)
    : QPushButton(parent)
{
    QPixmap pixmap;
    // A failed load is only logged. The null pixmap still goes to Setup, where its 0 x 0 size
    // leaves a button with no visible area.
    if (!pixmap.load(imagePath))
        qCDebug(lcUiMain) << "MyPushButton: image could not be loaded:" << imagePath;
    Setup(pixmap, flag);
}

MyPushButton::~MyPushButton() = default;

void MyPushButton::Setup(const QPixmap& pixmap, int flag)
{
    setFixedSize(pixmap.width(), pixmap.height());
    setStyleSheet(QString::fromLatin1(BorderlessStyle));
    setIcon(QIcon(pixmap));
    // Without this the picture would be drawn at the style's default icon size instead of filling
    // the button.
    setIconSize(pixmap.size());
    // setStyleSheet replaces the whole sheet, so for flag 0 the blue style takes the place of the
    // border-less one set above.
    if (flag == 0)
        setStyleSheet(QString::fromLatin1(BlueStyle));
}
