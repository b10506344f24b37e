#include "transfer/SlicedDownloadCore.h"
SlicedDownloadCore::SlicedDownloadCore(QObject* parent) : QObject(parent) {}
SlicedDownloadCore::~SlicedDownloadCore() {}
void SlicedDownloadCore::setConflictFolder(const QString& f) { m_strConflictFolder = f; }
DownloadFileInfo SlicedDownloadCore::currentTask() const { return m_Cur_DownFileInfo; }
qint64 SlicedDownloadCore::sliceSize() { return 67108864; }
void SlicedDownloadCore::on_finished() {}
void SlicedDownloadCore::on_readyRead() {}
void SlicedDownloadCore::on_downloadProgress(qlonglong, qlonglong) {}
void SlicedDownloadCore::Handle_Overtime_Task() {}
