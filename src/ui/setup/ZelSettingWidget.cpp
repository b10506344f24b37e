#include "ui/setup/ZelSettingWidget.h"
#include "core/ZelLog.h"
#include "ui/common/UiState.h"

#include "core/GlobalData.h"

#include <QDebug>

ZelSettingWidget::ZelSettingWidget(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("首选项"));
    UiState::instance()->m_vec_Windows.append(this);
}

ZelSettingWidget::~ZelSettingWidget()
{
    UiState::instance()->m_vec_Windows.removeAll(this);
}

void ZelSettingWidget::LoadSettings() {}

void ZelSettingWidget::slot_from_SyncThread(QString order)
{
    qCDebug(lcUiSetup) << "ZelSettingWidget order:" << order;
}
