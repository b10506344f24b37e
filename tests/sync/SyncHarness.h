#pragma once
// The one harness of the personal engine's tests: the dev service in this
// process on 127.0.0.1, a cloud folder with its recycle, conflict and
// temporary folders under the test's private HOME, the main database with
// its sync tables emptied (or a database of its own), a signed-in session
// and a personal engine in a thread of its own, with no window. Tests change either side (the dev service's model,
// plain file operations on the cloud folder), run cycles, and compare both
// trees as the user sees them.
//
//     SyncHarness h;
//     h.settings().set(ZelKeys::SyncRequestTimeoutMs, 2000);   // before start
//     QVERIFY2(h.start("A/a1:4, B/"), qPrintable(h.error()));
//     h.serverWrite("A/new.txt", "hi");
//     QVERIFY(h.runCycle());
//     QCOMPARE(h.stagedFileNames(), QStringList{"new.txt"});
//
// Timings of the engine are settings; the harness shortens them (cycle
// timer off: tests run each cycle with runCycle()).

#include "DevService.h"
#include "SyncGroupSpace.h"
#include "core/ZelSession.h"
#include "core/ZelSettings.h"
#include "sync/personal/MySyncThread.h"
#include "sync/personal/PersonalSyncShared.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

class SqlStore;

// One item of a tree as the user sees it.
struct SyncTreeItem
{
    bool folder = false;
    qint64 size = 0;
    QString digest; // the service's digest form; empty for folders
    bool operator==(const SyncTreeItem& o) const
    {
        return folder == o.folder && size == o.size && digest == o.digest;
    }
    bool operator!=(const SyncTreeItem& o) const { return !(*this == o); }
};
// Relative path ("A/b.txt", folders "A/") -> item.
using SyncTree = QMap<QString, SyncTreeItem>;

class SyncHarness : public QObject
{
    Q_OBJECT
public:
    SyncHarness();
    ~SyncHarness() override;

    // ---- before start ----------------------------------------------------------
    // The engine's settings (shortened timings by default).
    ZelSettings& settings() { return m_settings; }
    // Keep the engine's own cycle timer (off by default: runCycle drives).
    void setCycleTimerMs(int ms) { m_nCycleTimerMs = ms; }
    // Answer report 3 as the main window does: one refresh through the
    // session's gate, a new token, then command 9 (default on).
    void setAutoRefreshToken(bool on) { m_bAutoRefresh = on; }
    // Serve HTTPS (the service's certificate and key, PEM files) and let
    // the engine trust the authorities of caFile (empty: the system's only).
    void setTls(const QString& certFile, const QString& keyFile, const QString& caFile);
    // Give the engine a database file of its own (the main schema, no rows)
    // instead of the main database file of the private HOME that the
    // store's owners use; harnesses that run at once need it.
    void setOwnDatabase(bool on) { m_bOwnDatabase = on; }

    // Starts the service with the seed (tree literal or JSON, see the dev
    // service's README), signs its user in, creates the folders, empties
    // the sync tables of the engine's database (every harness starts from
    // nothing) and creates the engine, and sends the start commands (0 and
    // 2). False with error().
    bool start(const QString& seed = QString());
    QString error() const { return m_strError; }
    // Ends the engine's thread (the engine is deleted with it) and the service.
    void stop();

    // ---- group spaces (before start) ------------------------------------------------
    // A group space of the signed-in user and one other member, its service
    // side seeded with a tree literal. start() creates the group on the dev
    // service, its local group folder under the root location and its
    // engine in a thread of its own (no word sent); the personal engine
    // runs beside them.
    void addGroupSpace(qint64 groupNumber, const QString& name, const QString& tree = QString());
    int groupSpaceCount() const { return int(m_groupSpaces.size()); }
    SyncGroupSpace& groupSpace(int index) { return *m_groupSpaces.at(size_t(index)); }
    // A word to every group engine, as the main window's one signal sends
    // it; each acts only on the words addressed to it.
    void groupWord(const QString& word, const QString& addressee);
    // After start: a group the user joins while the other engines run; its
    // engine is made as start() makes them (no word sent). Null with error().
    SyncGroupSpace* joinGroupSpace(qint64 groupNumber, const QString& name, const QString& tree = QString());
    // The other member of every group space (a user of the dev service).
    QString otherMember() const { return m_strOtherMember; }
    // The location the cloud folder and the group folders lie under.
    QString rootDir() const { return m_folders.m_strRoot; }

    // ---- the parts ---------------------------------------------------------------
    DevService& service() { return *m_service; }
    DevModel& model() { return m_service->model(); }
    DevFaults& faults() { return m_service->faults(); }
    qint64 group() const { return m_nGroup; }
    QString userNumber() const { return m_strUser; }
    ZelSession& session() { return m_session; }
    // What the engine shares with the process, as the client builds it (the
    // composition root over the store's shared state); start() empties it.
    PersonalSyncShared& shared() { return m_shared; }
    // The network state the engine reads (1 online at start).
    NetStateFlag& netState() { return m_netState; }
    CheckFileBoard& checkFiles() { return *m_checkFiles; }
    // The same board, for an offline-change checker of the test.
    std::shared_ptr<CheckFileBoard> checkFileBoard() const { return m_checkFiles; }
    // The engine: call it only through command()/invoke() (its own thread).
    MySyncThread* engine() const { return m_engine.data(); }
    QString cloudDir() const { return m_folders.m_strCloud; }
    QString recycleDir() const { return m_folders.m_strRecycle; }
    QString conflictDir() const { return m_folders.m_strConflict; }
    QString tempDir() const { return m_folders.m_strTemp; }
    QString dbFile() const { return m_strDbFile; }

    // ---- driving the engine ------------------------------------------------------------
    // Sends a command (queued, as the main window does).
    void command(int command);
    // Runs fn on the engine's thread and waits for it.
    void onEngine(const std::function<void(MySyncThread&)>& fn);
    // One tick of the gate; true when a cycle started by it ended within
    // timeoutMs (reachedEnd: it reached its last step, not an early end).
    bool runCycle(int timeoutMs = 10000, bool* reachedEnd = nullptr);
    // Ticks the gate once without waiting for a cycle.
    void tick();
    // Runs cycles until one changes neither tree nor the service's serial
    // and reaches its end; at most maxCycles. False with the reason.
    bool runUntilStable(int maxCycles = 6, QString* why = nullptr);
    // Reports of the engine (SyncReport codes) in order, and its log lines.
    QList<int> reports() const { return m_reports; }
    QStringList logLines() const { return m_logLines; }
    // Token refreshes the harness performed for report 3.
    int tokenRefreshes() const { return m_nTokenRefreshes; }
    int cyclesStarted() const { return m_nCyclesStarted; }
    int cyclesEnded() const { return m_nCyclesEnded; }
    int cyclesReachedEnd() const { return m_nCyclesReachedEnd; }
    // Waits (processing events) until pred holds or timeoutMs passed.
    static bool waitFor(const std::function<bool()>& pred, int timeoutMs = 10000);

    // ---- changing the service side ---------------------------------------------------
    qint64 serverWrite(const QString& path, const QByteArray& bytes);
    qint64 serverMkdir(const QString& path);
    bool serverRename(const QString& path, const QString& newName);
    bool serverMove(const QString& path, const QString& toFolder);
    bool serverRemove(const QString& path);
    // Signs the same user in again with new tokens (the old ones stop working).
    void renewTokens();

    // ---- changing the local side -------------------------------------------------------
    bool localWrite(const QString& relPath, const QByteArray& bytes);
    bool localMkdir(const QString& relPath);
    bool localRename(const QString& relPath, const QString& newName);
    bool localRemove(const QString& relPath);

    // ---- looking at both sides -----------------------------------------------------------
    SyncTree serverTree() const;
    // The tree of a space of any dev service model.
    static SyncTree serverTree(const DevModel& model, qint64 group);
    static SyncTree localTree(const QString& root);
    SyncTree localTree() const { return localTree(cloudDir()); }
    SyncTree conflictTree() const { return localTree(conflictDir()); }
    SyncTree recycleTree() const { return localTree(recycleDir()); }
    // Both trees equal; otherwise false with the differences, one per line.
    bool treesMatch(QString* diff = nullptr) const;
    static QString describeDiff(const SyncTree& expected, const SyncTree& actual);

    // ---- the engine's records (read on a connection of the harness) ---------------------------
    QStringList stagedFolderNames() const;
    QStringList stagedFileNames() const;
    // Column values of every row of a query (bound values).
    QList<QVariantList> query(const QString& sql, const QVariantList& binds = QVariantList()) const;
    // s_sn stored for the engine's user and group (-1 without a row).
    int storedServerSn() const;

private:
    bool fail(const QString& why);
    struct GroupSpaceWish
    {
        qint64 number = 0;
        QString name;
        QString tree;
    };
    // The group spaces asked for, on the service and with their engines.
    bool startGroupSpaces();
    bool startGroupSpace(const GroupSpaceWish& wish);
    // The engine's database: the main file with empty sync tables, or a
    // file of its own.
    bool prepareDatabase();
    // Takes the process's shared state as the client builds it and empties
    // what an earlier harness of the process may have left in it.
    void resetSharedState();

    ZelSettings m_settings;
    int m_nCycleTimerMs = 3600000;
    bool m_bAutoRefresh = true;
    bool m_bOwnDatabase = false;
    DevServiceOptions m_serviceOptions;
    QString m_strCaFile;
    int m_nTokenRefreshes = 0;
    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<DevService> m_service;
    ZelSession m_session;
    PersonalSyncShared m_shared;
    NetStateFlag m_netState;
    std::shared_ptr<CheckFileBoard> m_checkFiles = std::make_shared<CheckFileBoard>();
    std::shared_ptr<SqlStore> m_readStore;
    SessionFolders m_folders;
    QString m_strDbFile;
    QString m_strUser;
    qint64 m_nGroup = 0;
    QString m_strError;
    QThread m_thread;
    QPointer<MySyncThread> m_engine;
    QList<int> m_reports;
    QStringList m_logLines;
    int m_nCyclesStarted = 0;
    int m_nCyclesEnded = 0;
    int m_nCyclesReachedEnd = 0;

    QList<GroupSpaceWish> m_groupWishes;
    std::vector<std::unique_ptr<SyncGroupSpace>> m_groupSpaces;
    QString m_strOtherMember;
};
