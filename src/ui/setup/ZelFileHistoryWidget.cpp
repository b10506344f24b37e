#include "ui/setup/ZelFileHistoryWidget.h"
#include "ui/common/UiState.h"

#include "core/GlobalData.h"
#include "store/MyDatabase.h"

ZelFileHistoryWidget::ZelFileHistoryWidget(QWidget* parent)
    : QWidget(parent)
{
    UiState::instance()->m_vec_Windows.append(this);
    MyDatabase::instance()->SetFileHistorySink(this);
}

ZelFileHistoryWidget::~ZelFileHistoryWidget()
{
    UiState::instance()->m_vec_Windows.removeAll(this);
    MyDatabase::instance()->SetFileHistorySink(nullptr);
    if (UiState::instance()->m_FileHistoryWidget == this)
        UiState::instance()->m_FileHistoryWidget = nullptr;
}

void ZelFileHistoryWidget::OpenFileHistory(QString, QString, QString fileName, QPixmap,
                                           QString userNumber, QString groupNumber, QString fileId)
{
    ++m_n_Mark;
    hide();
    m_strFileId = fileId;
    m_strUserNumber = userNumber;
    m_strGroupNumber = groupNumber;
    setWindowTitle(QStringLiteral("版本历史记录\"%1\"").arg(fileName));
    emit sig_GetHistoryFile_TomyWindow(userNumber, groupNumber, fileId, m_n_Mark);
}

void ZelFileHistoryWidget::ShowVersionList(QString, QString, QString, int, QList<FileVersion_Info>, int) {}
void ZelFileHistoryWidget::Delete_oldVersion_Success(int) {}
void ZelFileHistoryWidget::Switch_ThisVersion_Success(int) {}
