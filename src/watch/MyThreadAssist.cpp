#include "watch/MyThreadAssist.h"

MyThreadAssist::MyThreadAssist(int mode, QString name, QString userNum, int userGroupId, QString rootFolder,
                               QString path, QObject* parent)
    : QThread(parent), m_nMode(mode), m_strPath(path), m_strName(name), m_strUserNum(userNum),
      m_nUserGroupId(userGroupId), m_strRootFolder(rootFolder) {}
MyThreadAssist::MyThreadAssist(int mode, QString name, QString userNum, int userGroupId, QString rootFolder,
                               FileChangeMes changeMes, QObject* parent)
    : QThread(parent), m_nMode(mode), m_strName(name), m_strUserNum(userNum), m_nUserGroupId(userGroupId),
      m_strRootFolder(rootFolder), m_FileChangeMes(changeMes) {}
MyThreadAssist::MyThreadAssist(int mode, QList<QPair<QString, QString>> moveDirs, QObject* parent)
    : QThread(parent), m_nMode(mode) { for (auto& p : moveDirs) m_vecMoveDirs.append(p); }
MyThreadAssist::~MyThreadAssist() {}
QByteArray MyThreadAssist::EncodePlaceholder(const QString&) { return QByteArray(); }
QString MyThreadAssist::DecodePlaceholder(const QByteArray&) { return QString(); }
QString MyThreadAssist::CreatePlaceholderFile(const QString&) { return QString(); }
bool MyThreadAssist::MaterializePlaceholder(const QString&) { return false; }
void MyThreadAssist::run() {}
void MyThreadAssist::DeleteFilesWithRetry() {}
void MyThreadAssist::MovePersonalFolder() {}
void MyThreadAssist::CheckClosedTimeChanges() {}
void MyThreadAssist::ProcessFileChanges() {}
void MyThreadAssist::RecordFile(const QString&) {}
QString MyThreadAssist::GetFileMd5Hex(const QString&) { return QString(); }
bool MyThreadAssist::Copy_File_To(const QString&, const QString&, bool) { return false; }
bool MyThreadAssist::Delete_File(const QString&) { return false; }
