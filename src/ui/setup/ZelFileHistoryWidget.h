#pragma once
// The file-history window: the earlier versions of one file of the cloud
// drive, one row (ListItem_FileHistoryWidget) per version with a small menu to
// make the version current, download it into a folder or delete it. The
// window does no networking: it asks the main window by signal and is handed
// the answers back. Every opening raises a request mark; an answer that
// carries an older mark is dropped. Making a version current and deleting a
// version are asked for confirmation first. One window, created by the main
// window, hidden (never deleted) when closed.

#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "core/FileVersion_Info.h"
#include "store/FileHistorySink.h"

class QAbstractButton;
class QCloseEvent;
class QLabel;
class QListWidget;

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

    // Row actions (from ListItem_FileHistoryWidget). Switching and deleting
    // ask first; the download asks for the target folder.
    void AskSwitchVersion(const FileVersion_Info& info);
    void AskDeleteVersion(const FileVersion_Info& info);
    void DownloadVersion(const FileVersion_Info& info, const QString& folder);

    QString FileName() const { return m_strFileName; }
    QString AccountName() const { return m_strAccountName; }
    QString Folder() const { return m_strFolder; }
    QPixmap Icon() const { return m_pixIcon; }
    QList<FileVersion_Info> Versions() const { return m_list_Versions; }
    QListWidget* VersionList() const { return m_list_Widget; }

    int m_n_Mark = 0;

signals:
    void sig_GetHistoryFile_TomyWindow(QString userNumber, QString groupNum, QString fileId, int mark);
    void sig_Delete_oldVersion_TomyWindow(QString fileId, QString groupNumber, int version, int mark);
    void sig_Switch_ThisVersion_TomyWindow(QString fileId, QString groupNumber, int version, int mark);
    void sig_Down_BackVersion_TomyWindow(QString fileId, QString groupNumber, int version,
                                         QString dirPath, QString fileName);

public slots:
    // The answer of a switch or delete question.
    void msgBox_VersionAction(QAbstractButton* button);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void AskVersionAction(const FileVersion_Info& info, int action);
    void ClearVersionList();

    QString m_strFileId;
    QString m_strUserNumber;
    QString m_strGroupNumber;
    int m_nRequestMark = 0;
    QList<FileVersion_Info> m_list_Versions;
    QString m_strAccountName;
    QString m_strFolder;
    QString m_strFileName;
    QPixmap m_pixIcon;
    QLabel* m_label_FileName = nullptr;
    QListWidget* m_list_Widget = nullptr;
    int m_nScreenWidth = 0;
    int m_nScreenHeight = 0;
};
