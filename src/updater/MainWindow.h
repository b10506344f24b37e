#pragma once
// The updater's only window: a thin progress bar while the worker (in a
// thread of its own) checks and replaces the program files, then one notice
// with the outcome. Answering any notice ends the program (sig_Finished).

#include <QMainWindow>

#include <memory>

#include "UpdaterOptions.h"

class QAbstractButton;
class QLabel;
class QProgressBar;
class QPushButton;
class QThread;
class QTimer;
class ZelUpdate;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(bool isTest, QWidget* parent = nullptr);
    // The worker works with `options` (the settings' values by default).
    explicit MainWindow(const UpdaterOptions& options, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The page that offers the installer.
    static QString downloadPageUrl();

    int progressValue() const;

signals:
    void sig_toZelUpdate(int command);
    // A notice was answered: the program ends.
    void sig_Finished();

public slots:
    void slot_from_ZelUpdate(int result);
    void slot_timer();
    void on_btn_Update_Check_clicked();
    void msgBoxClosed(QAbstractButton* btn);

private:
    void setupForm();
    void startUpdateThread();
    void showResult(int result);
    void ShowInfoBox(const QString& text, const QString& title);

    QWidget* centralWidget = nullptr;
    QPushButton* btn_Update_Check = nullptr;
    QLabel* label_tip = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* label = nullptr;

    UpdaterOptions m_options;
    ZelUpdate* m_pZelUpdate = nullptr;        // lives in m_thread; deleted when it finishes
    std::unique_ptr<QThread> m_thread;
    QTimer* m_timer = nullptr;
    bool m_bResultReceived = false;
    int m_nStartValue = 0;
    int m_nResult = 0;
    bool m_bTest = false;
    int m_nTicks = 0;
    bool m_bResultToShow = true;
};
