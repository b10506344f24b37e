#pragma once
// A label that draws a thin progress bar, 5 pixels high, with shaded curved
// ends made of single pixels, over what the label itself shows. Position and
// length follow the layout units of the shared state (width and height
// ratio, taken when the label is made).

#include <QLabel>

class MyLabel : public QLabel
{
    Q_OBJECT
public:
    explicit MyLabel(QWidget* parent = nullptr);

    // 0..100 %: the bar's length is percent * 193 / 100 layout units.
    void setProgress(int percent);
    int value() const { return m_nValue; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_nValue = 0;
    int m_nWratio = 90;
    int m_nHratio = 90;
};
