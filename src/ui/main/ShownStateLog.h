#pragma once
// Tells when a widget is shown or hidden by its own state (whether or not
// its window is on screen), so that a panel line can be written to the
// user's log each time it comes or goes.

#include <QObject>

#include <functional>

class QWidget;

class ShownStateLog : public QObject
{
    Q_OBJECT
public:
    // Watches `widget` (and is owned by it); `report` gets true when it is
    // shown and false when it is hidden.
    ShownStateLog(QWidget* widget, std::function<void(bool)> report);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(bool)> m_report;
};
