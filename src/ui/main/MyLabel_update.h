#pragma once
// A link label that lets presses and releases through to its parent, so a
// drag of the pop-up panel can start on it.

#include <QLabel>

class MyLabel_update : public QLabel
{
    Q_OBJECT
public:
    explicit MyLabel_update(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
