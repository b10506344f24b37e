/*
 * Hosts a group sync engine on a thread of its own and drives it from the thread this object lives
 * on, while the member functions change the service side as the group's other member. Words and
 * ticks are posted to the engine's event queue; its signals come back through this thread's queue
 * and update counters and lists, which therefore move only while events are processed here.
 * onEngine() reads engine state by running a function over there and waiting for it. Before
 * start() there is no engine, and these calls do nothing.
 */
#include "SyncGroupSpace.h"

#include "DevContent.h"
#include "core/ZelMetaTypes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>

SyncGroupSpace::SyncGroupSpace(const ZelGroupsInfo& record, const EngineContext& context, DevModel& model,
                               const QString& otherMember)
    : m_record(record)
    , m_context(context)
    , m_model(model)
    , m_strMember(otherMember)
{
    // The records the engine's signals carry, as the client registers them.
    registerZelMetaTypes();
}

SyncGroupSpace::~SyncGroupSpace()
{
    // Qt does not allow a running QThread to be destroyed, so the thread has to end before the
    // members go.
    stop();
}

void SyncGroupSpace::start()
{
    auto* engine = new MySync_GroupThread(m_record, m_context);
    m_engine = engine;
    // The engine alone holds its store from now on (it is closed on the
    // engine's thread when the engine goes).
    m_context = EngineContext();
    // Qt picks the connection type when a signal is emitted. By then the engine is on the other
    // thread, so these lambdas are queued and run here, and the members they change need no lock.
    connect(engine, &MySync_GroupThread::sig_To_MyWindow, this, [this](const QString& w) {
        m_windowWords << w;
        // The engine asks for a token by a word and is told the outcome by another. With no
        // m_refreshToken set, the request is recorded but gets no answer.
        if (w == QLatin1String("Refresh_Token") && m_refreshToken) {
            ++m_nTokenRefreshes;
            word(m_refreshToken() ? QStringLiteral("Refresh_Token_True") : QStringLiteral("Refresh_Token_False"));
        }
    });
    connect(engine, &MySync_GroupThread::sig_DirRenameFail_To_FSWatch, this, &SyncGroupSpace::dirRenameFailed);
    connect(engine, &MySync_GroupThread::sig_To_ZelSetting, this, [this](const QString& w) { m_settingWords << w; });
    connect(engine, &MySync_GroupThread::sig_FileChange_Tomywindow, this,
            [this](const listItemMes& row) { m_rows << row; });
    connect(engine, &MySync_GroupThread::sig_CycleStarted, this, [this](int) { ++m_nStarted; });
    connect(engine, &MySync_GroupThread::sig_CycleEnded, this, [this](int, bool reached) {
        ++m_nEnded;
        m_bLastReached = reached;
        if (reached)
            ++m_nReachedEnd;
    });
    engine->moveToThread(&m_thread);
    // Deferred deletes are still carried out as a thread finishes, so the engine is destroyed on
    // its own thread.
    connect(&m_thread, &QThread::finished, engine, &QObject::deleteLater);
    m_thread.start();
}

void SyncGroupSpace::stop()
{
    if (m_thread.isRunning()) {
        m_thread.quit();
        // quit() takes effect once the engine's current slot has returned, hence the wait.
        m_thread.wait(20000);
    }
}

void SyncGroupSpace::wordTo(const QString& word, const QString& addressee)
{
    // The slot is looked up by name at run time, so renaming it would still compile but break the
    // call.
    if (m_engine)
        QMetaObject::invokeMethod(m_engine.data(), "slot_From_myWindow", Qt::QueuedConnection, Q_ARG(QString, word),
                                  Q_ARG(QString, addressee));
}

void SyncGroupSpace::onEngine(const std::function<void(MySync_GroupThread&)>& fn)
{
    if (!m_engine)
        return;
    MySync_GroupThread* engine = m_engine.data();
    // Must not be called from the engine's own thread, which would then wait for itself. The
    // engine's thread has to be running to take the call.
    QMetaObject::invokeMethod(engine, [engine, fn] { fn(*engine); }, Qt::BlockingQueuedConnection);
}

bool SyncGroupSpace::waitForEngine(const std::function<bool(MySync_GroupThread&)>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        bool ok = false;
        onEngine([&](MySync_GroupThread& e) { ok = pred(e); });
        if (ok)
            return true;
        if (deadline.hasExpired())
            return false;
        // Events are handled between tries, because a condition may depend on an answer given on
        // this thread, such as a token refresh.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

void SyncGroupSpace::tick()
{
    if (m_engine)
        QMetaObject::invokeMethod(m_engine.data(), "process_SyncF", Qt::QueuedConnection);
}

bool SyncGroupSpace::runCycle(int timeoutMs, bool* reachedEnd)
{
    // Comparing counts keeps an earlier cycle from being taken for this one. False means that no
    // cycle started or that it did not end in time; reachedEnd is written only when the result is
    // true.
    const int started = m_nStarted;
    const int ended = m_nEnded;
    const int reached = m_nReachedEnd;
    tick();
    // The tick ran before this returns; its start signal is then waiting
    // in this thread's queue.
    onEngine([](MySync_GroupThread&) {});
    QCoreApplication::processEvents();
    if (m_nStarted == started)
        return false; // stopped at a gate
    QDeadlineTimer deadline(timeoutMs);
    while (m_nEnded == ended) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    if (reachedEnd)
        *reachedEnd = m_nReachedEnd > reached;
    return true;
}

qint64 SyncGroupSpace::memberWrite(const QString& path, const QByteArray& bytes)
{
    return m_model.writeFile(groupNumber(), path, DevContent::fromBytes(bytes), QStringLiteral("cloud"), m_strMember);
}

qint64 SyncGroupSpace::memberMkdir(const QString& path)
{
    return m_model.makeFolder(groupNumber(), path, QStringLiteral("cloud"), m_strMember);
}

bool SyncGroupSpace::memberRename(const QString& path, const QString& newName)
{
    const qint64 n = m_model.numberOf(groupNumber(), path);
    return n >= 0 && m_model.rename(groupNumber(), n, newName, m_strMember);
}

bool SyncGroupSpace::memberMove(const QString& path, const QString& toFolder)
{
    const qint64 n = m_model.numberOf(groupNumber(), path);
    // An empty folder means the group's root, number 0, so 0 is valid as a target. A negative
    // number stands for a path that was not found, and the move is then not tried.
    const qint64 to = toFolder.isEmpty() ? 0 : m_model.numberOf(groupNumber(), toFolder);
    return n >= 0 && to >= 0 && m_model.move(groupNumber(), n, to, m_strMember);
}

bool SyncGroupSpace::memberRemove(const QString& path)
{
    const qint64 n = m_model.numberOf(groupNumber(), path);
    return n >= 0 && m_model.remove(groupNumber(), n, m_strMember);
}
