#include "ui/share/MyLabel.h"
#include "ui/common/UiState.h"

#include "core/GlobalData.h"

#include <QPainter>

namespace {

const QColor Grey(238, 238, 238);
const QColor Blue(0, 106, 223);

// Colours of an end's five rows: the outer column, the inner column.
const QColor EndOuter[5] = {QColor(223, 236, 249), QColor(65, 143, 228), QColor(11, 112, 224),
                            QColor(65, 143, 228), QColor(223, 236, 249)};
const QColor EndInner[5] = {QColor(66, 143, 228), Blue, Blue, Blue, QColor(65, 143, 228)};

} // namespace

MyLabel::MyLabel(QWidget* parent) : QLabel(parent)
{
    m_nWratio = UiState::instance()->m_nWratio;
    m_nHratio = UiState::instance()->m_nHratio;
}

void MyLabel::setProgress(int percent)
{
    m_nValue = percent * 193 / 100;
    update();
}

void MyLabel::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);

    const int left = m_nWratio * 21 / 100;
    const int top = m_nHratio * 134 / 100;
    const int right = m_nWratio * 216 / 100;
    const int end = (m_nValue + 23) * m_nWratio / 100;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Both ends grey first; with progress the left end's outer column is L
    // and the right end's outer column is X+1.
    for (int row = 0; row < 5; ++row) {
        painter.setPen(m_nValue != 0 ? EndOuter[row] : Grey);
        painter.drawPoint(left, top + row);
        painter.drawPoint(end + 1, top + row);
        painter.setPen(m_nValue != 0 ? EndInner[row] : Grey);
        painter.drawPoint(left + 1, top + row);
        painter.drawPoint(end, top + row);
    }
    // The track, then the filled part over it.
    painter.fillRect(QRect(QPoint(left + 2, top), QPoint(right - 1, top + 4)), Grey);
    if (end - 1 >= left + 2)
        painter.fillRect(QRect(QPoint(left + 2, top), QPoint(end - 1, top + 4)), Blue);
}
