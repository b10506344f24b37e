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
    if (!m_list_ListItemMes.isEmpty()) {
        listItemMes row = m_list_ListItemMes.takeFirst();
        // Every row carries the signed-in user and the space it belongs to,
        // whatever it was built with: the row's menu asks for the file's
        // history with them.
        row.m_strUserNum = m_str_UserNumber_s2;
        row.m_nGroupNum = m_n_GroupNum_s2;
        row.m_strGroupNum = QString::number(m_n_GroupNum_s2);
        emit sig_FileChange_Tomywindow(row);
    }
    if (m_list_ListItemMes.isEmpty() && m_pListTimer)
        m_pListTimer->stop();
}

bool MySyncThread::IsListTimerActive() const
{
    return m_pListTimer && m_pListTimer->isActive();
}
