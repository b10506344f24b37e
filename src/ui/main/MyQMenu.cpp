/*
 * Runs the panel's drag and its open flag from mouse and hide events. A left press inside records
 * the cursor and window positions, later moves shift the window by the cursor's travel, and the
 * left release ends the drag and reports its local position.
 */
#include "ui/main/MyQMenu.h"

#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

MyQMenu::MyQMenu(QWidget* parent)
    : QMenu(parent)
{
}

void MyQMenu::mousePressEvent(QMouseEvent* event)
{
    const int x = qRound(event->localPos().x());
    const int y = qRound(event->localPos().y());
    if (x < 0 || y < 0 || x > width() || y > height()) {
        // hide() reaches hideEvent before it returns, so the flag must be up around the call;
        // otherwise m_bShown would drop at once instead of after the delay.
        m_bHidingOnOutsidePress = true;
        hide();
        m_bHidingOnOutsidePress = false;
        QPointer<MyQMenu> self(this);
        QTimer::singleShot(OutsidePressShownDelayMs, this, [self] {
            if (self)
                self->m_bShown = false;
        });
        return;
    }
    event->ignore();
    if (event->button() == Qt::LeftButton) {
        m_bDragging = true;
        m_ptPressGlobal = event->globalPos();
        m_ptWindowStart = frameGeometry().topLeft();
    }
}

void MyQMenu::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_bDragging)
        return;
    const QPoint g = event->globalPos();
    // Pressed at global x 500 with the window at 300, a cursor now at 520 gives 520 + 300 - 500 =
    // 320.
    move(g.x() + m_ptWindowStart.x() - m_ptPressGlobal.x(),
         g.y() + m_ptWindowStart.y() - m_ptPressGlobal.y());
}

void MyQMenu::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_bDragging = false;
    emit sig_mouseLRelease(qRound(event->localPos().x()), qRound(event->localPos().y()));
}

void MyQMenu::hideEvent(QHideEvent* event)
{
    if (!m_bHidingOnOutsidePress)
        m_bShown = false;
    QMenu::hideEvent(event);
}
