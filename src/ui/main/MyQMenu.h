#pragma once
// The pop-up panel: a frameless pop-up that can be dragged with the left
// button and hides itself on a press outside it.

#include <QMenu>

class MyQMenu : public QMenu
{
    Q_OBJECT
public:
    explicit MyQMenu(QWidget* parent = nullptr);

    void SetShown(bool shown) { m_bShown = shown; }
    bool IsShown() const { return m_bShown; }

    // Delay after an outside press before the panel stops counting as open,
    // so the tray click that caused the press toggles it closed.
    static constexpr int OutsidePressShownDelayMs = 100;

signals:
    void sig_mouseLRelease(int x, int y);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // Any other hide (Qt closes every pop-up when the application loses
    // the activation) ends the open state at once, so the next tray click
    // opens the panel again instead of only clearing the state.
    void hideEvent(QHideEvent* event) override;

private:
    bool m_bDragging = false;
    QPoint m_ptPressGlobal;
    QPoint m_ptWindowStart;
    bool m_bShown = false;
    bool m_bHidingOnOutsidePress = false;
};
