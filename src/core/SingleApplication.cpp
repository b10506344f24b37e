#include "SingleApplication.h"

#include <QSharedMemory>
#include <QTimer>

SingleApplication::SingleApplication(int& argc, char** argv, const QString& key)
    : QApplication(argc, argv)
{
    m_pSharedMemory = new QSharedMemory(key);
}
SingleApplication::~SingleApplication() { delete m_pSharedMemory; }
bool SingleApplication::isRunning() const { return m_bIsRunning; }
bool SingleApplication::sendMessage(const QString& message) { Q_UNUSED(message); return m_bIsRunning; }
int SingleApplication::segmentSize() const { return 0; }
void SingleApplication::checkForMessage() {}
bool SingleApplication::createAsFirst() { return false; }
