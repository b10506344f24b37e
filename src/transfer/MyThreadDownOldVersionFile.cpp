#include "transfer/MyThreadDownOldVersionFile.h"
MyThreadDownOldVersionFile::MyThreadDownOldVersionFile(QObject* parent) : QObject(parent) {}
MyThreadDownOldVersionFile::~MyThreadDownOldVersionFile() {}
void MyThreadDownOldVersionFile::setStateCodes(int a, int b, int c) { m_nStateFailed = a; m_nStateDone = b; m_nStateMoveFailed = c; }
FileDown_Info MyThreadDownOldVersionFile::currentTask() const { return m_Cur_FileDownInfo; }
QString MyThreadDownOldVersionFile::numberedName(const QString& f, int) { return f; }
void MyThreadDownOldVersionFile::slot_Add_DownFile_Task(FileDown_Info) {}
void MyThreadDownOldVersionFile::on_finished() {}
void MyThreadDownOldVersionFile::on_readyRead() {}
void MyThreadDownOldVersionFile::on_downloadProgress(qint64, qint64) {}
