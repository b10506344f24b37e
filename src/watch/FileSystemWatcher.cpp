#include "watch/FileSystemWatcher.h"

#include "platform/DirChangeHint.h"
#include "platform/FolderLock.h"

#include <QTimer>

FileSystemWatcher* FileSystemWatcher::instance(QObject* parent)
{
    static FileSystemWatcher* s = new FileSystemWatcher(parent);
    return s;
}

FileSystemWatcher::FileSystemWatcher(QObject* parent) : QObject(parent) {}
FileSystemWatcher::~FileSystemWatcher() {}
int FileSystemWatcher::Clamp_Scan_Delay(qint64 elapsedMs) { return int(qBound<qint64>(50, elapsedMs * 4, 2000)); }
int FileSystemWatcher::pollCount() { return 0; }
void FileSystemWatcher::slot_AddListen(QString, QString) {}
void FileSystemWatcher::slot_StopListen(QString) {}
void FileSystemWatcher::slot_DirRenameFail_To_FSWatch(QString, QString) {}
void FileSystemWatcher::slot_DirFilesCeshi() {}
void FileSystemWatcher::InitialScan() {}
bool FileSystemWatcher::Rescan(const QString&, WatchSnapshot&) { return false; }
void FileSystemWatcher::ScanAndCompare(quint64) {}
void FileSystemWatcher::ArmPoll(int) {}
bool FileSystemWatcher::RootStillInPlace() { return false; }
void FileSystemWatcher::RootLost(const QString&) {}
