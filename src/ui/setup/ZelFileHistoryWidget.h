#pragma once
// The file-history window: the earlier versions of one file. It does no
// networking itself; it asks the main window by signal and is handed the
// version list back. Top-level and hidden until a history is opened.
//
// This is the window's outline: the calls and signals the main window and the
// version-list reader use.

#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "core/FileVersion_Info.h"
#include "store/FileHistorySink.h"

class ZelFileHistoryWidget : public QWidget, public FileHistorySink
{
    Q_OBJECT
public:
    explicit ZelFileHistoryWidget(QWidget* parent = nullptr);
    ~ZelFileHistoryWidget() override;

    void OpenFileHistory(QString displayName, QString folder, QString fileName, QPixmap icon,
                         QString userNumber, QString groupNumber, QString fileId);
    // The version list of a request (registered with the store as its sink).
    void ShowVersionList(QString fileId, QString userNumber, QString groupNumber, int contextMark,
                         QList<FileVersion_Info> versions, int mark) override;
    void Delete_oldVersion_Success(int mark);
    void Switch_ThisVersion_Success(int mark);

    int m_n_Mark = 0;

signals:
    void sig_GetHistoryFile_TomyWindow(QString userNumber, QString groupNum, QString fileId, int mark);
    void sig_Delete_oldVersion_TomyWindow(QString fileId, QString groupNumber, int version, int mark);
    void sig_Switch_ThisVersion_TomyWindow(QString fileId, QString groupNumber, int version, int mark);
    void sig_Down_BackVersion_TomyWindow(QString fileId, QString groupNumber, int version,
                                         QString dirPath, QString fileName);

private:
    QString m_strFileId;
    QString m_strUserNumber;
    QString m_strGroupNumber;
};
