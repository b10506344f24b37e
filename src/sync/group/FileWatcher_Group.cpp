#include "sync/group/FileWatcher_Group.h"

#include <QDebug>

FileWatcher_Group::FileWatcher_Group(const QString& userNumber, const QString& groupNumber, QObject* parent)
    : QObject(parent)
    , m_strUserNumber(userNumber)
    , m_strGroupNumber(groupNumber)
    , m_strKey(userNumber + groupNumber)
{
}

FileWatcher_Group::~FileWatcher_Group() = default;

void FileWatcher_Group::directoryUpdated(QString) {}
void FileWatcher_Group::fileUpdated(QString) {}
void FileWatcher_Group::directoryUpdated__Files(QString) {}
void FileWatcher_Group::fileUpdated__Files(QString) {}
void FileWatcher_Group::OpenTimer() {}

void FileWatcher_Group::slot_AddListen(QString, QString word, QString key)
{
    if (key != m_strKey) {
        qDebug() << "group watcher" << m_strKey << "ignores" << word << "for" << key;
        return;
    }
}

void FileWatcher_Group::slot_StopListen(QString) {}
void FileWatcher_Group::slot_DirFilesCeshi() {}
void FileWatcher_Group::slot_DirRenameFail_To_FSWatch(QString, QString) {}
