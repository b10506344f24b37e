#include "transfer/MyHttpUpload_Files.h"
MyHttpUpload_Files::MyHttpUpload_Files(QObject* parent) : QObject(parent) {}
MyHttpUpload_Files::MyHttpUpload_Files(sqlite3* db, QObject* parent) : QObject(parent), m_pDb(db) {}
MyHttpUpload_Files::~MyHttpUpload_Files() {}
void MyHttpUpload_Files::setSqlConnectionName(const QString& n) { m_strSqlConnection = n; }
void MyHttpUpload_Files::Add_UpLoadFile_Task(UpLoadFile_Info) {}
void MyHttpUpload_Files::ResendPendingHttp() {}
void MyHttpUpload_Files::replyFinished2(QNetworkReply*) {}
