#include "ui/main/ShownStateLog.h"

#include <QEvent>
#include <QWidget>

ShownStateLog::ShownStateLog(QWidget* widget, std::function<void(bool)> report)
    : QObject(widget), m_report(std::move(report))
{
    widget->installEventFilter(this);
}

bool ShownStateLog::eventFilter(QObject* watched, QEvent* event)
{
    // ShowToParent and HideToParent follow show() and hide() themselves,
    // also while the panel that holds the widget is closed.
    if (event->type() == QEvent::ShowToParent)
        m_report(true);
    else if (event->type() == QEvent::HideToParent)
        m_report(false);
    return QObject::eventFilter(watched, event);
}
