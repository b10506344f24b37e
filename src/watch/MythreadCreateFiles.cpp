#include "watch/MythreadCreateFiles.h"

MythreadCreateFiles::MythreadCreateFiles(QString text1, QString text2, QObject* parent)
    : QThread(parent), m_strText1(text1), m_strText2(text2) {}
MythreadCreateFiles::~MythreadCreateFiles() {}
QString MythreadCreateFiles::Suffix_Icon_Path(const QString&) const { return QString(); }
QString MythreadCreateFiles::Unused_Text(const QString&, const QString&) { return QString(); }
void MythreadCreateFiles::run() { emit CopyFilesFinish(); }
int Random_Id() { return 0; }
bool Set_Shortcut_Icon(const QString&, const QString&) { return false; }
