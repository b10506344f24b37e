#pragma once
// SIGTERM, SIGINT and SIGHUP end the client the way the tray menu's "关闭网盘"
// does, instead of killing it in the middle of its work: the signal is only
// noted by the handler (a byte into a socket pair) and reported from the
// event loop, where the owner connects it to the main window's exit path.
// One object per process.

#include <QObject>

#include <memory>

class QSocketNotifier;

class QuitOnSignal : public QObject
{
    Q_OBJECT
public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

    // False when the handlers could not be installed (the signals then keep
    // their default action).
    bool isInstalled() const { return m_pNotifier != nullptr; }

signals:
    void requested(int signalNumber);

private:
    void readSignal();

    std::unique_ptr<QSocketNotifier> m_pNotifier;
};
