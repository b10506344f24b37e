#pragma once
// The measured process's personal side: the store's singleton signed in as
// the service's user, the personal engine in its own thread (made as the
// main window makes it) and, when asked, the folder watcher of the cloud
// folder; waits that run the event loop until a condition holds.

#include "SyncBenchService.h"

#include "core/DownloadFileInfo.h"
#include "core/GlobalData.h"
#include "core/ZelConfig.h"
#include "store/MyDatabase.h"
#include "sync/personal/MySyncThread.h"
#include "ui/main/EngineComposition.h"
#include "watch/FileSystemWatcher.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <functional>

namespace syncbench {

// The store's singleton, signed in as the service's user with the cloud
// folder under the work folder, as after the window's sign-in.
class PersonalHost : public QObject
{
public:
    bool signIn(const ServiceInfo& info, const QString& workDir)
    {
        ZelConfig::setOverride(QStringLiteral("api_baseurl"), info.base);
        m_db = MyDatabase::instance();
        if (!m_db->InitSchema())
            return false;
        AccountInfo a;
        a.m_strUserNum = info.user;
        a.m_strUserName = info.userName;
        a.m_strName = info.name;
        a.m_nUserGroupId = int(info.group);
        a.m_strUserKey = info.user + QString::number(info.group);
        a.m_nUserType = info.userType;
        a.m_strXToken = info.access;
        a.m_strRefreshToken = info.refresh;
        a.m_bSyncPersonal = 1;
        m_db->SetCurrentAccount(a);
        m_db->SetUserFolders(workDir + QStringLiteral("/root"));
        m_db->SetNetState(1);
        m_info = info;
        for (const QString& dir : {m_db->GetCloudFolder(), m_db->GetConflictFolder(), m_db->GetRecycleFolder(),
                                   m_db->GetTempFolder()})
            if (dir.isEmpty() || !QDir().mkpath(dir))
                return false;
        return true;
    }

    MyDatabase* db() const { return m_db; }
    QString userKey() const { return m_info.user + QString::number(m_info.group); }

    void startEngine()
    {
        const EngineComposition composition(m_db, GlobalData::instance());
        auto* engine = new MySyncThread(composition.personalContext(), composition.personalShared());
        m_engine = engine;
        connect(engine, &MySyncThread::sig_To_MyWindow_New, this, [this](int report, int) {
            m_reports << report;
            wake();
        });
        connect(engine, &MySyncThread::sig_ListWidge_AddDownLoadFile, this, [this](DownloadFileInfo) {
            ++m_nRows;
            m_nLastRowNs = m_clock.nsecsElapsed();
        });
        connect(engine, &MySyncThread::sig_CycleEnded, this, [this](int, bool reached) {
            ++m_nCyclesEnded;
            m_bLastReached = reached;
            wake();
        });
        engine->moveToThread(&m_thread);
        connect(&m_thread, &QThread::finished, engine, &QObject::deleteLater);
        m_thread.start();
        m_clock.start();
    }

    ~PersonalHost() override
    {
        if (m_watcherThread.isRunning()) {
            m_watcherThread.quit();
            m_watcherThread.wait(20000);
        }
        if (m_thread.isRunning()) {
            m_thread.quit();
            m_thread.wait(20000);
        }
    }

    void command(int c)
    {
        QMetaObject::invokeMethod(m_engine, "slot_From_myWindow", Qt::QueuedConnection, Q_ARG(int, c));
    }

    void onEngine(const std::function<void(MySyncThread&)>& fn)
    {
        MySyncThread* engine = m_engine;
        QMetaObject::invokeMethod(engine, [engine, fn] { fn(*engine); }, Qt::BlockingQueuedConnection);
    }

    // Runs the event loop until pred holds or the time is up; pred is looked
    // at whenever the engine reports or ends a cycle (no polling: the
    // figures count every wake-up of this process).
    // With pollMs, pred is also looked at every pollMs (for what no signal
    // of the engines tells).
    bool waitUntil(const std::function<bool()>& pred, int timeoutMs, int pollMs = 0)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!pred() && !deadline.hasExpired()) {
            QEventLoop loop;
            m_pWaiting = &loop;
            qint64 wait = qMax<qint64>(1, deadline.remainingTime());
            if (pollMs > 0)
                wait = qMin<qint64>(wait, pollMs);
            QTimer::singleShot(int(wait), &loop, &QEventLoop::quit);
            loop.exec();
            m_pWaiting = nullptr;
        }
        return pred();
    }

    bool waitReport(int report, int timeoutMs)
    {
        return waitUntil([&] { return m_reports.contains(report); }, timeoutMs);
    }

    // One cycle started by a tick of the gate, timed from the tick to its
    // end; -1 when none started or it did not end in time.
    double timedCycle(int timeoutMs, bool* reached)
    {
        // A cycle of the engine's own timer runs to its end first.
        bool running = false;
        onEngine([&](MySyncThread& e) { running = e.IsCycleRunning(); });
        if (running) {
            const int before = m_nCyclesEnded;
            waitUntil([&] { return m_nCyclesEnded > before; }, timeoutMs);
        }
        const int ended = m_nCyclesEnded;
        QElapsedTimer t;
        t.start();
        QMetaObject::invokeMethod(m_engine, "process_SyncF", Qt::QueuedConnection);
        if (!waitUntil([&] { return m_nCyclesEnded > ended; }, timeoutMs))
            return -1;
        *reached = m_bLastReached;
        return t.nsecsElapsed() / 1e6;
    }

    // The folder watcher of the cloud folder in its own thread, feeding the
    // engine as the window wires it.
    void startWatcher()
    {
        auto* watcher = new FileSystemWatcher(EngineComposition(m_db, GlobalData::instance()).settings());
        connect(watcher, &FileSystemWatcher::FileChange_MesNew, m_engine,
                &MySyncThread::slot_From_myWindow_FileChange__S2_New);
        connect(watcher, &FileSystemWatcher::FileChange_MesNew, this, [this] {
            ++m_nWatcherChanges;
            wake();
        });
        watcher->moveToThread(&m_watcherThread);
        connect(&m_watcherThread, &QThread::finished, watcher, &QObject::deleteLater);
        m_watcherThread.start();
        const QString cloud = m_db->GetCloudFolder();
        QMetaObject::invokeMethod(watcher, [watcher, cloud] { watcher->slot_AddListen(cloud, QStringLiteral("AddListen")); },
                                  Qt::QueuedConnection);
    }

    // One tick of the engine's cycle timer.
    void tick() { QMetaObject::invokeMethod(m_engine, "process_SyncF", Qt::QueuedConnection); }
    bool cycleRunning()
    {
        bool running = false;
        onEngine([&](MySyncThread& e) { running = e.IsCycleRunning(); });
        return running;
    }
    int cyclesEnded() const { return m_nCyclesEnded; }

    int rows() const { return m_nRows; }
    double lastRowMs() const { return m_nLastRowNs / 1e6; }
    void restartClock() { m_clock.restart(); }
    int watcherChanges() const { return m_nWatcherChanges; }
    QList<int> reports() const { return m_reports; }

    // Ends the current wait so that its condition is looked at (the group
    // engine's host calls it on the group engine's reports).
    void wake()
    {
        if (m_pWaiting)
            m_pWaiting->quit();
    }

private:
    QEventLoop* m_pWaiting = nullptr;
    MyDatabase* m_db = nullptr;
    ServiceInfo m_info;
    QThread m_thread;
    QThread m_watcherThread;
    MySyncThread* m_engine = nullptr;
    QList<int> m_reports;
    QElapsedTimer m_clock;
    int m_nRows = 0;
    qint64 m_nLastRowNs = 0;
    int m_nCyclesEnded = 0;
    bool m_bLastReached = false;
    int m_nWatcherChanges = 0;
};

} // namespace syncbench
