#include "ui/setup/ZelSelectSyncWidget.h"
#include "ui/common/UiState.h"

#include "core/GlobalData.h"

ZelSelectSyncWidget::ZelSelectSyncWidget(QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Zel云盘"));
    UiState::instance()->m_vec_Windows.append(this);
}

ZelSelectSyncWidget::~ZelSelectSyncWidget()
{
    UiState::instance()->m_vec_Windows.removeAll(this);
}

void ZelSelectSyncWidget::InitData(int mode)
{
    m_nMode = mode;
}
