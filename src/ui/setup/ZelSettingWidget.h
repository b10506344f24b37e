#pragma once
// The preferences window. Top-level and hidden until the main window shows it.
//
// This is the window's outline: the calls, signals and slots the main window
// and the personal sync engine use.

#include <QString>
#include <QMainWindow>

class ZelSettingWidget : public QMainWindow
{
    Q_OBJECT
public:
    explicit ZelSettingWidget(QWidget* parent = nullptr);
    ~ZelSettingWidget() override;

    // Reloads every page from the database before the window is shown.
    void LoadSettings();

signals:
    void StopListen2();
    void ListenAgain2();
    void sig_StopSync(int reason);
    void sig_StopGroupSync_And_DownFiles(QString userNum, QString groupNum);
    void sig_FromReSelectToMyWindow(QString word);
    void sig_To_MyWindow(QString word);

public slots:
    // The engine's order word; "SyncThread_StopCycle__PersonalFolder" moves
    // the local cloud folder now.
    void slot_from_SyncThread(QString order);
};
