#pragma once
// The chooser of the cloud folders to sync. Top-level and hidden until the
// main window shows it.
//
// This is the chooser's outline: the calls and signals the main window uses.

#include <QWidget>

class ZelSelectSyncWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ZelSelectSyncWidget(QWidget* parent = nullptr);
    ~ZelSelectSyncWidget() override;

    // Stores the mode and rebuilds the folder tree of the signed-in user.
    void InitData(int mode);
    int Mode() const { return m_nMode; }

signals:
    void BeforeLoginEnd();
    void sig_ReSelect_LastInitFail();

private:
    int m_nMode = 0;
};
