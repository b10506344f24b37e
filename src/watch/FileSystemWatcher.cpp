#include "watch/FileSystemWatcher.h"
#include "core/ZelLog.h"

#include "platform/DirChangeHint.h"
#include "platform/FileMover.h"
#include "platform/FileSystemKind.h"
#include "platform/FolderLock.h"
#include "watch/ChangeClassifier.h"
#include "watch/TreeScanner.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTime>
#include <QTimer>

#include <sys/stat.h>

namespace {
QAtomicInt s_nPollCount(0);
QAtomicInt s_nWalkCount(0);

bool isRealFolderNoLink(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool existsNoFollow(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Canonical form of the folder that holds path (the path itself need not exist).
QString canonicalParent(const QString& path)
{
    return QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
}

// Milliseconds of a steady clock, for the hold times of the classifier.
qint64 clockMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

bool canonicalWithin(const QString& canonical, const QString& canonicalRoot)
{
    return !canonical.isEmpty()
        && (canonical == canonicalRoot || ChangeClassifier::liesUnder(canonical, canonicalRoot));
}
} // namespace

FileSystemWatcher::FileSystemWatcher(const ZelSettings& settings, QObject* parent)
    : QObject(parent)
    , m_classifier(settings.value(ZelKeys::WatchPairHoldMs))
    , m_pPollTimer(new QTimer(this))
    , m_settings(settings)
    , m_pRoot(std::make_unique<FolderLock>())
    , m_pHint(std::make_unique<DirChangeHint>())
{
    qCDebug(lcWatch) << "FileSystemWatcher 构造时线程地址: " << QThread::currentThread();
    m_pPollTimer->setSingleShot(true);
    connect(m_pPollTimer, &QTimer::timeout, this, [this]() { ScanAndCompare(m_nRunId); });
}

FileSystemWatcher::~FileSystemWatcher()
{
    qCDebug(lcWatch) << "FileSystemWatcher 销毁时线程地址: " << QThread::currentThread();
    m_pHintWake.reset(); // before the descriptor it watches is closed
    m_pHint.reset();
    m_pRoot.reset();
    qCDebug(lcWatch) << "销毁2  销毁2";
}

int FileSystemWatcher::Clamp_Scan_Delay(qint64 elapsedMs, const ZelSettings& settings)
{
    const qint64 lo = settings.value(ZelKeys::WatchPollMinMs);
    const qint64 hi = settings.value(ZelKeys::WatchPollMaxMs);
    return int(qBound<qint64>(lo, elapsedMs * 4, qMax(lo, hi)));
}

int FileSystemWatcher::Idle_Scan_Delay(qint64 elapsedMs, int quietPolls, const ZelSettings& settings)
{
    const int busy = Clamp_Scan_Delay(elapsedMs, settings);
    const qint64 hi = qMax(settings.value(ZelKeys::WatchPollMinMs), settings.value(ZelKeys::WatchPollMaxMs));
    qint64 delay = busy;
    for (int i = 0; i < quietPolls && delay < hi; ++i)
        delay *= 2;
    return int(qMin(delay, qMax<qint64>(hi, busy)));
}

qint64 FileSystemWatcher::Get_File_Size(const QString& path)
{
    return QFileInfo(path).size();
}

int FileSystemWatcher::Msecs_Of_Day()
{
    const QTime t = QTime::currentTime();
    return t.hour() * 3600000 + t.minute() * 60000 + t.second() * 1000 + t.msec();
}

bool FileSystemWatcher::Is_File(const QString& path)
{
    return QFileInfo(path).isFile();
}

QString FileSystemWatcher::Get_File_Suffix(const QString& path)
{
    return QFileInfo(path).suffix();
}

int FileSystemWatcher::walkCount()
{
    return s_nWalkCount.loadAcquire();
}

int FileSystemWatcher::pollCount()
{
    return s_nPollCount.loadAcquire();
}

void FileSystemWatcher::slot_AddListen(QString path, QString word)
{
    qCDebug(lcWatch) << "FileSystemWatcher AddListen: " << QThread::currentThread();
    if (m_bListening) {
        qCDebug(lcWatch) << "1.21 严重错误 ,监听进行中，不能监听";
        return;
    }
    m_strListenDir = path;
    if (path.isEmpty() || !m_pRoot->open(path)) {
        RootLost(QStringLiteral("不是可以监听的文件夹"));
        return;
    }
    m_bListening = true;
    m_bRun = true;
    ++m_nRunId;
    m_bHintTrusted =
        FileSystemKind::changeHintsReliable(path, m_settings.value(ZelKeys::WatchUnhintedFsTypes));
    m_nQuietPolls = 0;
    if (!m_bHintTrusted)
        qCDebug(lcWatch) << "1.21 文件系统的变化通知不可靠(网络或FUSE), 每次都扫描:" << path;
    if (!m_pHintWake && m_pHint->fd() >= 0) {
        // Made here, in the watcher's thread, which the notifier must live in.
        m_pHintWake = std::make_unique<QSocketNotifier>(m_pHint->fd(), QSocketNotifier::Read);
        connect(m_pHintWake.get(), &QSocketNotifier::activated, this, [this]() { HintWoke(); });
    }
    if (m_pHintWake)
        m_pHintWake->setEnabled(m_bHintTrusted && m_settings.value(ZelKeys::WatchChangeHint));
    InitialScan();
    if (!m_bListening)
        return; // the folder went away during the first picture
    ArmPoll(m_settings.value(ZelKeys::WatchFirstPollMs));
    emit sig_BackMyWindow(word);
}

void FileSystemWatcher::slot_StopListen(QString word)
{
    qCDebug(lcWatch) << "FileSystemWatcher StopListen: " << QThread::currentThread();
    m_bRun = false;
    // What was held back for pairing is reported now, as last seen.
    if (m_bListening) {
        QStringList notes;
        const QVector<WatchEvent> held = m_classifier.flush(&notes);
        for (const QString& n : qAsConst(notes))
            qCDebug(lcWatch).noquote() << n;
        for (const WatchEvent& e : held)
            emit FileChange_MesNew(e.m_type, e.m_change, e.m_strOldPath, e.m_strPath);
    }
    if (!word.isEmpty() && word != QLatin1String("CloseProgram"))
        emit sig_BackMyWindow(word);
    m_bListening = false;
    // No poll of this run may run after the stop, whenever the next start comes.
    m_pPollTimer->stop();
    ++m_nRunId;
    m_pRoot->close();
    m_pHint->reset();
    if (m_pHintWake)
        m_pHintWake->setEnabled(false);
}

void FileSystemWatcher::slot_DirRenameFail_To_FSWatch(QString DirOldPath, QString DirNewPath)
{
    if (!isRealFolderNoLink(DirOldPath))
        return;
    // Only folders inside the watched folder are renamed, and only to a free
    // name inside it.
    const QString root = m_strListenDir;
    const QString canonRoot = QFileInfo(root).canonicalFilePath();
    const bool plain = QDir::cleanPath(DirOldPath) == DirOldPath && QDir::cleanPath(DirNewPath) == DirNewPath;
    if (root.isEmpty() || canonRoot.isEmpty() || !plain || !ChangeClassifier::liesUnder(DirOldPath, root)
        || !ChangeClassifier::liesUnder(DirNewPath, root)
        || !canonicalWithin(canonicalParent(DirOldPath), canonRoot)
        || !canonicalWithin(canonicalParent(DirNewPath), canonRoot) || existsNoFollow(DirNewPath)) {
        qCDebug(lcWatch) << "11.3 修改文件夹名 拒绝: 路径不在同步文件夹内或目标已存在 preFolder: " << DirOldPath
                 << "curFolder: " << DirNewPath;
        return;
    }
    if (FileMover::renameNoReplace(DirOldPath, DirNewPath) == 0) {
        qCDebug(lcWatch) << "11.3 修改文件夹名 第一次  成功  -------";
        return;
    }
    qCDebug(lcWatch) << "11.3 修改文件夹名 第一次 失败  -------";
    qCDebug(lcWatch) << "preFolder: " << DirOldPath;
    qCDebug(lcWatch) << "curFolder: " << DirNewPath;
    QString error;
    if (FileMover::movePath(DirOldPath, DirNewPath, &error))
        qCDebug(lcWatch) << "11.3 修改文件夹名 第二次 成功  -------";
    else
        qCDebug(lcWatch) << "11.3 修改文件夹名 第二次 失败  -------" << error;
}

void FileSystemWatcher::slot_DirFilesCeshi() {}

void FileSystemWatcher::InitialScan()
{
    QElapsedTimer clock;
    clock.start();
    m_pHint->reset();
    const bool useHint = m_bHintTrusted && m_settings.value(ZelKeys::WatchChangeHint);
    WatchSnapshot first;
    if (!TreeScanner::scan(m_strListenDir, first, nullptr, useHint ? m_pHint.get() : nullptr)
        || !RootStillInPlace()) {
        m_classifier.clear();
        RootLost(QStringLiteral("第一次扫描失败"));
        return;
    }
    m_classifier.start(std::move(first));
    m_nLastFullScanMs = QDateTime::currentMSecsSinceEpoch();
    m_nLastWalkMs = clock.elapsed();
}

bool FileSystemWatcher::Rescan(const QString& dir, WatchSnapshot& now)
{
    const bool useHint = m_bHintTrusted && m_settings.value(ZelKeys::WatchChangeHint);
    return TreeScanner::scan(dir, now, &m_classifier.picture(), useHint ? m_pHint.get() : nullptr);
}

void FileSystemWatcher::ScanAndCompare(quint64 runId)
{
    if (!m_bRun || !m_bListening || runId != m_nRunId) {
        qCDebug(lcWatch) << "停止监听";
        m_bRun = true;
        return;
    }
    QElapsedTimer clock;
    clock.start();
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();

    if (!RootStillInPlace()) {
        RootLost(QStringLiteral("文件夹被删除、移走或卸载"));
        return;
    }

    // Skip the walk when the change hint is trustworthy and quiet; walk
    // anyway every so often, for changes the hint cannot see (a write
    // through a shared mapping sends no event). On a file system whose
    // events are unreliable every poll walks. While items are held for
    // pairing every poll walks too, to see where they went.
    bool walk = true;
    const bool useHint = m_bHintTrusted && m_settings.value(ZelKeys::WatchChangeHint);
    const bool changed = m_pHint->takeChanged();
    if (useHint && m_pHint->isComplete()) {
        // The safety walk ("watch_full_scan_ms") costs at most about 1 % of
        // the time in a quiet tree.
        const qint64 fullEvery = qMax(m_settings.value(ZelKeys::WatchFullScanMs),
                                      100 * m_nLastWalkMs);
        walk = changed || m_classifier.holding() || startMs - m_nLastFullScanMs >= fullEvery;
    }
    bool found = false;

    if (walk) {
        s_nWalkCount.fetchAndAddOrdered(1);
        WatchSnapshot now;
        if (!Rescan(m_strListenDir, now) || !RootStillInPlace()) {
            RootLost(QStringLiteral("文件夹被删除、移走或卸载"));
            return;
        }
        QStringList notes;
        const QVector<WatchEvent> events = m_classifier.next(std::move(now), clockMs(), &notes);
        found = !events.isEmpty() || m_classifier.holding();
        m_nLastFullScanMs = startMs;
        m_nLastWalkMs = clock.elapsed();
        for (const QString& n : qAsConst(notes))
            qCDebug(lcWatch).noquote() << n;
        for (const WatchEvent& e : events)
            emit FileChange_MesNew(e.m_type, e.m_change, e.m_strOldPath, e.m_strPath);
    }

    const qint64 elapsed = clock.elapsed();
    const int count = s_nPollCount.fetchAndAddOrdered(1) + 1;
    if (count % 1000 == 0)
        qCDebug(lcWatch) << "1.19 测试消耗时间2:  " << elapsed;
    // A poll that skipped the walk is paced like the last one that walked,
    // so a quiet large tree is not visited more often than a busy one; a
    // quiet poll waits longer each time, until something changes.
    m_nQuietPolls = found ? 0 : qMin(m_nQuietPolls + 1, 30);
    if (runId == m_nRunId && m_bListening) { // a slot run from a signal above may have stopped us
        if (m_pHintWake && useHint)
            m_pHintWake->setEnabled(true);
        ArmPoll(Idle_Scan_Delay(walk ? elapsed : qMax(elapsed, m_nLastWalkMs), m_nQuietPolls, m_settings));
    }
}

void FileSystemWatcher::ArmPoll(int delayMs)
{
    m_nArmedDelayMs = delayMs;
    m_pPollTimer->start(delayMs);
}

void FileSystemWatcher::HintWoke()
{
    // Level-triggered: quiet until the next poll has read the events.
    m_pHintWake->setEnabled(false);
    if (!m_bListening || !m_pPollTimer->isActive())
        return;
    m_nQuietPolls = 0;
    const int soon = Clamp_Scan_Delay(m_nLastWalkMs, m_settings);
    if (m_pPollTimer->remainingTime() > soon)
        ArmPoll(soon);
}

bool FileSystemWatcher::RootStillInPlace()
{
    return m_pRoot->stillAt(m_strListenDir);
}

void FileSystemWatcher::RootLost(const QString& why)
{
    qCWarning(lcWatch).noquote() << QStringLiteral("1.21 监听的文件夹已不在,停止监听: %1 (%2)").arg(m_strListenDir, why);
    m_bListening = false;
    m_bRun = true;
    m_pPollTimer->stop();
    ++m_nRunId;
    m_pRoot->close();
    m_pHint->reset();
    if (m_pHintWake)
        m_pHintWake->setEnabled(false);
    emit sig_WatchRootLost(m_strListenDir);
    emit sig_BackMyWindow(QStringLiteral("WatchRootLost"));
}
