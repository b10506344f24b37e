#pragma once
// One group space of the sync harness: a group engine in a thread of its
// own over its own group database file, with its local group folder under
// the harness's root location, and "another member" of the group who
// changes the group space on the dev service. The harness makes one per
// group it was given (SyncHarness::addGroupSpace) next to the personal
// engine, all against the same dev service in this process.
//
//     SyncGroupSpace& g = h.groupSpace(0);
//     g.word("Sync_Group_SetUp");                   // addressed with g.key()
//     QVERIFY(g.waitForEngine([](MySync_GroupThread& e) { return e.IsSetUp(); }));
//     g.memberWrite("A/x.txt", "from the other member");

#include "DevModel.h"
#include "core/ZelGroupsInfo.h"
#include "store/EngineContext.h"
#include "sync/group/MySync_GroupThread.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QThread>

#include <functional>

class SyncGroupSpace : public QObject
{
    Q_OBJECT
public:
    // The member is a user of the dev model who belongs to the group.
    SyncGroupSpace(const ZelGroupsInfo& record, const EngineContext& context, DevModel& model,
                   const QString& otherMember);
    ~SyncGroupSpace() override;

    // Creates the engine and starts its thread (no word is sent).
    void start();
    // Ends the thread; the engine is deleted with it.
    void stop();

    const ZelGroupsInfo& record() const { return m_record; }
    QString key() const { return m_record.m_strKey; }
    qint64 groupNumber() const { return m_record.m_strGroupNum.toLongLong(); }
    QString folder() const { return m_record.m_strGroupDir; }
    QString dbFile() const { return m_record.m_strDbPath; }
    QString otherMember() const { return m_strMember; }

    // ---- driving the engine ----
    // Sends a word as the main window does (queued), to this group's key or
    // to the one given.
    void word(const QString& word) { wordTo(word, key()); }
    void wordTo(const QString& word, const QString& addressee);
    // Runs fn on the engine's thread and waits for it.
    void onEngine(const std::function<void(MySync_GroupThread&)>& fn);
    // Waits until pred, evaluated on the engine's thread, holds.
    bool waitForEngine(const std::function<bool(MySync_GroupThread&)>& pred, int timeoutMs = 10000);
    // One tick of the cycle timer.
    void tick();
    // One tick; true when a cycle started by it ended within timeoutMs.
    bool runCycle(int timeoutMs = 10000, bool* reachedEnd = nullptr);

    // ---- what the engine said ----
    QStringList windowWords() const { return m_windowWords; }
    QStringList settingWords() const { return m_settingWords; }
    QList<listItemMes> rows() const { return m_rows; }
    int cyclesStarted() const { return m_nStarted; }
    int cyclesEnded() const { return m_nEnded; }
    // The last cycle that ended reached its last step.
    bool lastCycleReachedEnd() const { return m_bLastReached; }
    // Token refreshes answered for this engine.
    int tokenRefreshes() const { return m_nTokenRefreshes; }

    // How the engine's "Refresh_Token" is answered, as the main window does:
    // the refresh (true: a new token) then the word of its outcome. Without
    // one the word stays unanswered.
    void setTokenRefresh(std::function<bool()> refresh) { m_refreshToken = std::move(refresh); }

    // ---- the other member's changes of the group space ----
    qint64 memberWrite(const QString& path, const QByteArray& bytes);
    qint64 memberMkdir(const QString& path);
    bool memberRename(const QString& path, const QString& newName);
    bool memberMove(const QString& path, const QString& toFolder);
    bool memberRemove(const QString& path);

signals:
    // The engine could not rename a folder (for the group folder's watcher).
    void dirRenameFailed(QString oldPath, QString newPath);

private:
    ZelGroupsInfo m_record;
    EngineContext m_context;
    DevModel& m_model;
    QString m_strMember;
    QThread m_thread;
    QPointer<MySync_GroupThread> m_engine;
    QStringList m_windowWords;
    QStringList m_settingWords;
    QList<listItemMes> m_rows;
    int m_nStarted = 0;
    int m_nEnded = 0;
    int m_nReachedEnd = 0;
    bool m_bLastReached = false;
    int m_nTokenRefreshes = 0;
    std::function<bool()> m_refreshToken;
};
