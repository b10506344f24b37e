#include "watch/MyLockDir.h"

#include "platform/FolderLock.h"

MyLockDir::MyLockDir(QObject* parent) : QObject(parent) {}
MyLockDir::~MyLockDir() { qDeleteAll(m_mapDirHandle); }
bool MyLockDir::IsDirLocked(const QString&) { return false; }
bool MyLockDir::IsLockedDirInPlace(const QString&) { return false; }
void MyLockDir::slot_DirListen(QString, QString) {}
