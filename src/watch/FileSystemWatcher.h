#pragma once
// Polling watcher of the personal cloud folder. Every poll takes a new
// picture of the tree, reports each difference to the personal sync engine
// as one FileChange_MesNew and arms the next poll after four times the
// duration of the poll just finished (between the configured bounds). While
// nothing changes the delay doubles with every quiet poll up to the upper
// bound; a change, or an event of the change hint, brings the next poll
// forward again.

#include "core/FileChangeMes.h"
#include "core/ZelCodes.h"
#include "core/ZelSettings.h"
#include "watch/ChangeClassifier.h"
#include "watch/WatchSnapshot.h"

#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;
class QTimer;
class DirChangeHint;
class FolderLock;

class FileSystemWatcher : public QObject
{
    Q_OBJECT
public:
    // The main window builds the client's watcher; tests build their own.
    explicit FileSystemWatcher(const ZelSettings& settings, QObject* parent = nullptr);
    ~FileSystemWatcher() override;

    // Delay before the next poll for a poll that took elapsedMs.
    static int Clamp_Scan_Delay(qint64 elapsedMs, const ZelSettings& settings);
    // Small helpers of the unit.
    static qint64 Get_File_Size(const QString& path);
    static int Msecs_Of_Day();
    static bool Is_File(const QString& path);
    static QString Get_File_Suffix(const QString& path);

    // Whether a poll is armed or running (watcher's thread only).
    bool isListening() const { return m_bListening; }
    // Whether polls may skip the walk on a quiet change hint: false on
    // network and FUSE file systems, where every poll walks the tree.
    bool trustsChangeHint() const { return m_bHintTrusted; }
    QString listenDir() const { return m_strListenDir; }
    // Polls that ran in this process, and those of them that walked the tree.
    static int pollCount();
    static int walkCount();
    // Whether items are held back for pairing with a later picture: their
    // reports are still to come (watcher's thread only).
    bool holdingForPairs() const { return m_classifier.holding(); }
    // Delay the next poll was armed with (watcher's thread only).
    int nextPollDelay() const { return m_nArmedDelayMs; }
    // Delay after a poll that took elapsedMs, the quietPolls polls before
    // it having found nothing: the busy delay, doubled per quiet poll up to
    // the upper bound.
    static int Idle_Scan_Delay(qint64 elapsedMs, int quietPolls, const ZelSettings& settings);

public slots:
    void slot_AddListen(QString path, QString word);
    void slot_StopListen(QString word);
    void slot_DirRenameFail_To_FSWatch(QString DirOldPath, QString DirNewPath);
    void slot_DirFilesCeshi();

signals:
    void FileChange_MesNew(FileObjectType type, FileChangeType change, QString oldPath, QString path);
    void sig_BackMyWindow(QString word);
    void FileChange_Mes(FileChangeMes changeMes);
    // The watched folder itself went away (deleted, moved, replaced or
    // unmounted) or was not a folder at start: watching has stopped and no
    // change was reported for it. Also echoed as sig_BackMyWindow("WatchRootLost").
    void sig_WatchRootLost(QString path);

private:
    void InitialScan();
    bool Rescan(const QString& dir, WatchSnapshot& now);
    void ScanAndCompare(quint64 runId);
    void ArmPoll(int delayMs);
    bool RootStillInPlace();
    void RootLost(const QString& why);
    void HintWoke();

    QString m_strListenDir;
    bool m_bRun = true;
    bool m_bListening = false;
    // Folders and files below the watched folder, with identities and
    // times, and the items held back for pairing.
    ChangeClassifier m_classifier;
    quint64 m_nRunId = 0;       // tells the polls of successive starts apart
    QTimer* m_pPollTimer = nullptr;
    ZelSettings m_settings;
    std::unique_ptr<FolderLock> m_pRoot;   // the watched folder held open
    std::unique_ptr<DirChangeHint> m_pHint; // cheap "something changed" hint
    qint64 m_nLastFullScanMs = 0;          // start of the last walk of the tree
    qint64 m_nLastWalkMs = 0;              // how long that walk took
    bool m_bHintTrusted = true;            // the folder's file system sends every change event
    // The hint's descriptor: wakes a sleeping poll. Made in the watcher's
    // own thread when it starts; it goes before the descriptor is closed.
    std::unique_ptr<QSocketNotifier> m_pHintWake;
    int m_nQuietPolls = 0;                 // polls in a row that found nothing
    int m_nArmedDelayMs = 0;
};
