#pragma once
// The measured process's group side: one group engine made as the main
// window makes it for a group space the user chose (its row in the main
// database, its own database file, its folder under the root location, the
// process's request numbers), in a thread of its own, and, when asked, the
// group folder's watcher in another, wired to the engine as the window
// wires them. Its reports wake the personal host's waits.

#include "PersonalHost.h"
#include "SyncBenchService.h"

#include "core/ZelGroupsInfo.h"
#include "core/listItemMes.h"
#include "store/GroupDatabaseFile.h"
#include "sync/group/FileWatcher_Group.h"
#include "sync/group/GroupRecordSource.h"
#include "sync/group/GroupReSelect.h"
#include "sync/group/GroupWatchSettings.h"
#include "sync/group/MySync_GroupThread.h"

#include <QDir>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>

namespace syncbench {

class GroupHost : public QObject
{
public:
    explicit GroupHost(PersonalHost& personal) : m_personal(personal) {}

    ~GroupHost() override
    {
        for (QThread* t : {&m_watcherThread, &m_thread})
            if (t->isRunning()) {
                t->quit();
                t->wait(20000);
            }
    }

    // The group's record as the window makes it, and the engine in its
    // thread (no word sent yet).
    bool start(const ServiceInfo& info)
    {
        MyDatabase* db = m_personal.db();
        ZelGroupsInfo row;
        row.m_strUserNum = info.user;
        row.m_strGroupNum = QString::number(info.groupSpace);
        row.m_strGroupName = info.groupName;
        if (!db->SaveSyncGroup(row))
            return false;
        m_record = row;
        m_record.m_strDbPath = GroupDatabaseFile(row.m_strGroupNum);
        m_record.m_strGroupDir = GroupRecordSource::GroupFolder(db->GetRootFolder(), db->GetName(), info.groupName);
        m_record.m_strKey = row.m_strUserNum + row.m_strGroupNum;
        m_record.m_strGroupTempDir = db->GetTempFolder() + QLatin1Char('/') + m_record.m_strKey;
        if (m_record.m_strGroupDir.isEmpty() || !QDir().mkpath(m_record.m_strGroupDir))
            return false;
        const EngineComposition composition(db, GlobalData::instance());
        auto* engine = new MySync_GroupThread(m_record, composition.groupContext(m_record),
                                              composition.requestNumbers());
        m_engine = engine;
        connect(engine, &MySync_GroupThread::sig_CycleStarted, this, [this](int) { ++m_nCyclesStarted; });
        connect(engine, &MySync_GroupThread::sig_CycleEnded, this, [this](int, bool reached) {
            ++m_nCyclesEnded;
            m_bLastReached = reached;
            m_personal.wake();
        });
        connect(engine, &MySync_GroupThread::sig_To_MyWindow, this, [this](const QString& word) { m_words << word; });
        connect(engine, &MySync_GroupThread::sig_FileChange_Tomywindow, this, [this](const listItemMes&) { ++m_nRows; });
        engine->moveToThread(&m_thread);
        connect(&m_thread, &QThread::finished, engine, &QObject::deleteLater);
        m_thread.start();
        return true;
    }

    const ZelGroupsInfo& record() const { return m_record; }
    QString folder() const { return m_record.m_strGroupDir; }

    // A word of the window to this group's engine (queued).
    void word(const QString& w)
    {
        QMetaObject::invokeMethod(m_engine, "slot_From_myWindow", Qt::QueuedConnection, Q_ARG(QString, w),
                                  Q_ARG(QString, m_record.m_strKey));
    }

    void onEngine(const std::function<void(MySync_GroupThread&)>& fn)
    {
        MySync_GroupThread* engine = m_engine;
        QMetaObject::invokeMethod(engine, [engine, fn] { fn(*engine); }, Qt::BlockingQueuedConnection);
    }

    bool engineHolds(const std::function<bool(MySync_GroupThread&)>& pred)
    {
        bool ok = false;
        onEngine([&](MySync_GroupThread& e) { ok = pred(e); });
        return ok;
    }

    // One tick of the cycle timer.
    void tick() { QMetaObject::invokeMethod(m_engine, "process_SyncF", Qt::QueuedConnection); }

    // The choice the folder chooser leaves, taken once by the next
    // re-selection (as the window stages it).
    void stageChoice(const GroupReSelection& choice)
    {
        auto staged = std::make_shared<GroupReSelection>(choice);
        auto taken = std::make_shared<bool>(false);
        onEngine([staged, taken](MySync_GroupThread& e) {
            e.SetReSelectSource([staged, taken](GroupReSelection& out) {
                if (*taken)
                    return false;
                *taken = true;
                out = *staged;
                return true;
            });
        });
    }

    // The group folder's watcher in its thread, feeding the engine.
    void startWatcher()
    {
        const EngineComposition composition(m_personal.db(), GlobalData::instance());
        auto* watcher = new FileWatcher_Group(m_record.m_strUserNum, m_record.m_strGroupNum,
                                              GroupWatchSettings::fromSettings(composition.settings()));
        connect(watcher, &FileWatcher_Group::FileChange_Mes, m_engine,
                &MySync_GroupThread::slot_From_myWindow_FileChange__S2);
        connect(watcher, &FileWatcher_Group::FileChange_Mes, this, [this](const FileChangeMes& change) {
            ++m_nWatcherChanges;
            m_reportKinds[QStringLiteral("%1/%2").arg(int(change.m_FileType)).arg(int(change.m_FileChangeType))] += 1;
            m_personal.wake();
        });
        watcher->moveToThread(&m_watcherThread);
        connect(&m_watcherThread, &QThread::finished, watcher, &QObject::deleteLater);
        m_watcherThread.start();
        const QString folder = m_record.m_strGroupDir;
        const QString key = m_record.m_strKey;
        QMetaObject::invokeMethod(
            watcher, [watcher, folder, key] { watcher->slot_AddListen(folder, QStringLiteral("AddListen"), key); },
            Qt::QueuedConnection);
    }

    int cyclesStarted() const { return m_nCyclesStarted; }
    int cyclesEnded() const { return m_nCyclesEnded; }
    bool lastReached() const { return m_bLastReached; }
    int watcherChanges() const { return m_nWatcherChanges; }
    int rows() const { return m_nRows; }
    // The watcher's reports by "object type/change type".
    QString reportKinds() const
    {
        QStringList parts;
        for (auto it = m_reportKinds.cbegin(); it != m_reportKinds.cend(); ++it)
            parts << it.key() + QLatin1Char('=') + QString::number(it.value());
        return parts.join(QLatin1Char(','));
    }
    QStringList words() const { return m_words; }

private:
    PersonalHost& m_personal;
    ZelGroupsInfo m_record;
    QThread m_thread;
    QThread m_watcherThread;
    MySync_GroupThread* m_engine = nullptr;
    int m_nCyclesStarted = 0;
    int m_nCyclesEnded = 0;
    bool m_bLastReached = false;
    int m_nWatcherChanges = 0;
    int m_nRows = 0;
    QStringList m_words;
    QMap<QString, int> m_reportKinds;
};

} // namespace syncbench
