#pragma once
// Holds the personal cloud folder open while a user is signed in, so that
// its file system cannot be unmounted under the client and the watcher can
// tell when the folder itself went away.

#include <QMap>
#include <QObject>
#include <QString>

class FolderLock;

class MyLockDir : public QObject
{
    Q_OBJECT
public:
    explicit MyLockDir(QObject* parent = nullptr);
    ~MyLockDir() override;

    bool IsDirLocked(const QString& dirPath);
    // The held folder is still the one that was locked (same device and inode).
    bool IsLockedDirInPlace(const QString& dirPath);

public slots:
    void slot_DirListen(QString order, QString dirPath);

private:
    QMap<QString, bool> m_mapDirLocked;
    QMap<QString, FolderLock*> m_mapDirHandle;
};
