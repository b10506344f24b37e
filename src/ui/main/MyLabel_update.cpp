/*
 * Runs QLabel's own handling of each press and release first and ignores the event last, so Qt
 * still offers it to the parent widget.
 */
#include "ui/main/MyLabel_update.h"
#include "core/ZelLog.h"

#include <QDebug>
#include <QMouseEvent>

MyLabel_update::MyLabel_update(QWidget* parent)
    : QLabel(parent)
{
}

void MyLabel_update::mousePressEvent(QMouseEvent* event)
{
    QLabel::mousePressEvent(event);
    event->ignore();
    qCDebug(lcUiMain) << "MyLabel_update press";
}

void MyLabel_update::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    event->ignore();
    qCDebug(lcUiMain) << "MyLabel_update release";
}
