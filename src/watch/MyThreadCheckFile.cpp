#include "watch/MyThreadCheckFile.h"

MyThreadCheckFile::MyThreadCheckFile(QObject* parent) : QObject(parent) {}
void MyThreadCheckFile::Split_Dir_And_Name(const QString&, QString& dir, QString& name) { dir.clear(); name.clear(); }
void MyThreadCheckFile::slot_CheckFile(QString) {}
void MyThreadCheckFile::Check_Next() {}
void MyThreadCheckFile::Build_StoredPaths() {}
void MyThreadCheckFile::Scan_Root() {}
void MyThreadCheckFile::Scan_Dir(const QString&) {}
void MyThreadCheckFile::Find_Deleted() {}
void MyThreadCheckFile::Check_Continue() {}
