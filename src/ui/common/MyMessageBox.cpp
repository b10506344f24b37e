/*
 * Refuses close events by ignoring them, without calling the base handler.
 */
#include "ui/common/MyMessageBox.h"

#include <QCloseEvent>

MyMessageBox::MyMessageBox(QWidget* parent)
    : QMessageBox(parent)
{
}

void MyMessageBox::closeEvent(QCloseEvent* event)
{
    event->ignore();
}
