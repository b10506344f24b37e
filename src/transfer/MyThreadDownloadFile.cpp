#include "transfer/MyThreadDownloadFile.h"
MyThreadDownloadFile::MyThreadDownloadFile(QObject* parent) : SlicedDownloadCore(parent) {}
MyThreadDownloadFile::~MyThreadDownloadFile() {}
void MyThreadDownloadFile::slot_Add_DownFile_Task(DownloadFileInfo) {}
void MyThreadDownloadFile::reportResult(DownLoadType, bool, const QString&) {}
bool MyThreadDownloadFile::handleExistingTarget() { return false; }
void MyThreadDownloadFile::placeDownloadedFile() {}
