/*
 * Keeps one FolderLock per folder path and opens or closes it on the orders "Lock" and "UnLock".
 * Two maps share the path as key: one holds the handle, the other whether it is locked now. A path
 * is marked locked only after its handle was opened, so a true mark means that a handle exists.
 */
#include "watch/MyLockDir.h"
#include "core/ZelLog.h"

#include "platform/FolderLock.h"

#include <QDebug>
#include <QFileInfo>

MyLockDir::MyLockDir(QObject* parent) : QObject(parent) {}

MyLockDir::~MyLockDir()
{
    // Handles still held are released with the object (the process ends anyway).
    qDeleteAll(m_mapDirHandle);
}

bool MyLockDir::IsDirLocked(const QString& dirPath)
{
    auto it = m_mapDirLocked.constFind(dirPath);
    if (it == m_mapDirLocked.constEnd()) {
        qCDebug(lcWatch) << "5.19 DirPath 没有记录:" << dirPath;
        return false;
    }
    return it.value();
}

// Reads both maps with value(), which adds no entry for an unknown path; such a path yields false
// and a null handle.
bool MyLockDir::IsLockedDirInPlace(const QString& dirPath)
{
    FolderLock* lock = m_mapDirHandle.value(dirPath);
    return m_mapDirLocked.value(dirPath) && lock && lock->stillAt(dirPath);
}

void MyLockDir::slot_DirListen(QString order, QString dirPath)
{
    if (!QFileInfo(dirPath).isDir()) {
        qCDebug(lcWatch) << "文件夹不存在:" << dirPath;
        return;
    }
    if (order == QLatin1String("Lock")) {
        if (IsDirLocked(dirPath)) {
            // Held already; a folder replaced meanwhile gets a fresh handle.
            if (m_mapDirHandle.value(dirPath)->stillAt(dirPath))
                return;
            qCDebug(lcWatch) << "5.19 加锁的文件夹已被替换,重新加锁:" << dirPath;
            m_mapDirHandle.value(dirPath)->close();
            m_mapDirLocked[dirPath] = false;
        }
        qCDebug(lcWatch) << "文件夹存在:" << dirPath;
        qCDebug(lcWatch) << "3.22 unicode";
        FolderLock*& lock = m_mapDirHandle[dirPath];
        if (!lock)
            lock = new FolderLock;
        // An unlocked path keeps its closed handle in the map, and the next lock opens it again.
        // When opening fails the mark stays false or absent, so a later "Lock" order tries anew.
        if (!lock->open(dirPath)) {
            qCDebug(lcWatch) << "error" << lock->lastError();
            return;
        }
        m_mapDirLocked[dirPath] = true;
        return;
    }
    if (order == QLatin1String("UnLock")) {
        if (!IsDirLocked(dirPath))
            return;
        const bool closed = m_mapDirHandle.value(dirPath)->close();
        qCDebug(lcWatch) << "out:" << closed;
        m_mapDirLocked[dirPath] = false;
        return;
    }
    qCDebug(lcWatch) << "5.19 无效指令:" << order << " , " << dirPath;
}
