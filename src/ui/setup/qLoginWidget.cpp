#include "ui/setup/qLoginWidget.h"

#include "core/GlobalData.h"
#include "platform/PlatformPaths.h"

qLoginWidget::qLoginWidget(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Zel云盘"));
    GlobalData::instance()->m_vec_Windows.append(this);
}

qLoginWidget::~qLoginWidget()
{
    GlobalData::instance()->m_vec_Windows.removeAll(this);
}

void qLoginWidget::InitFirstPage()
{
    m_nPage = 0;
    m_strLocation = PlatformPaths::programFolder() + QStringLiteral("/ZelCloud");
}

void qLoginWidget::StartGuide(QString userNumber)
{
    m_strUserNumber = userNumber;
    m_nPage = 1;
}

void qLoginWidget::ShowGuidePage()
{
    m_nPage = 2;
}
