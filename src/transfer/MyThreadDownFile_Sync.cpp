#include "transfer/MyThreadDownFile_Sync.h"
MyThreadDownFile_Sync::MyThreadDownFile_Sync(QObject* parent) : SlicedDownloadCore(parent) {}
MyThreadDownFile_Sync::MyThreadDownFile_Sync(sqlite3* db, QObject* parent) : SlicedDownloadCore(parent), m_p_Db(db) {}
MyThreadDownFile_Sync::~MyThreadDownFile_Sync() {}
void MyThreadDownFile_Sync::setSqlConnectionName(const QString& n) { m_strSqlConnection = n; }
void MyThreadDownFile_Sync::Add_DownFile_Task(DownloadFileInfo) {}
bool MyThreadDownFile_Sync::Update_EditDown(int, QString, QString, int) { return false; }
void MyThreadDownFile_Sync::reportResult(DownLoadType, bool, const QString&) {}
bool MyThreadDownFile_Sync::handleExistingTarget() { return false; }
void MyThreadDownFile_Sync::placeDownloadedFile() {}
