// Rows of the recent-operations list: queued by the passes and handed to the
// main window one per tick of the list timer.

#include "sync/personal/MySyncThread.h"

#include <QTimer>

void MySyncThread::QueueListItemMes(const listItemMes& item)
{
    m_list_ListItemMes.append(item);
    if (m_pListTimer && !m_pListTimer->isActive())
        m_pListTimer->start(Setting(ZelKeys::SyncListTickMs));
}

void MySyncThread::Handle_Sig_mywindow_FileChange()
{
    if (!m_list_ListItemMes.isEmpty())
        emit sig_FileChange_Tomywindow(m_list_ListItemMes.takeFirst());
    if (m_list_ListItemMes.isEmpty() && m_pListTimer)
        m_pListTimer->stop();
}
