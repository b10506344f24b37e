// The engine's parts of the server-to-client passes, and the rows of the
// recent-operations list: queued by the passes and handed to the main window
// one per tick of the list timer.

#include "sync/personal/MySyncThread.h"


void MySyncThread::Handle_Sig_mywindow_FileChange()
{
    listItemMes row;
    if (!Parts().ListRows().TakeNext(row))
        return;
    // Every row carries the signed-in user and the space it belongs to,
    // whatever it was built with: the row's menu asks for the file's
    // history with them.
    row.m_strUserNum = m_spaceNow.user;
    row.m_nGroupNum = m_spaceNow.group;
    row.m_strGroupNum = QString::number(m_spaceNow.group);
    emit sig_FileChange_Tomywindow(row);
}

int MySyncThread::ListRowsWaiting() const
{
    return Parts().ListRows().Waiting();
}

bool MySyncThread::IsListTimerActive() const
{
    return Parts().ListRows().IsTimerActive();
}

namespace {

// A row text the engine writes itself; names are never markup.
QString OwnRowHtml(const QString& text, bool warning)
{
    return QStringLiteral("<h5 style = \"line-height:2;\"><font size = \"3\"%1>%2</font></h5>")
        .arg(warning ? QStringLiteral(" color = \"red\"") : QString(), text.toHtmlEscaped());
}

} // namespace

void MySyncThread::QueueOwnRenameRow(const QString& parentId, const QString& oldName, const QString& newName,
                                     const QString& itemId, const QString& reason)
{
    const QString line = QStringLiteral("客户端将“%1”重命名为“%2”：%3").arg(oldName, newName, reason);
    emit sig_Log_From_mySync(line);
    listItemMes item;
    item.m_strFileName = newName;
    if (!m_store.folderMap().Get_Folder_LocalPath(item.m_strDirPath, parentId, m_store.OwnUser(), m_store.OwnGroup()))
        item.m_strDirPath = m_space.root;
    item.m_nChangeType = List_ClientRename;
    item.m_strFileId = itemId;
    item.m_strHtml = OwnRowHtml(QStringLiteral("已由客户端从“%1”重命名：%2").arg(oldName, reason), false);
    Parts().ListRows().QueueListItemMes(item);
}

void MySyncThread::QueueRefusedNameRow(const QString& parentId, const QString& name, const QString& reason)
{
    emit sig_Log_From_mySync(QStringLiteral("云端不接受名称“%1”，未同步，重命名或修改后再试：%2").arg(name, reason));
    listItemMes item;
    item.m_strFileName = name;
    if (!m_store.folderMap().Get_Folder_LocalPath(item.m_strDirPath, parentId, m_store.OwnUser(), m_store.OwnGroup()))
        item.m_strDirPath = m_space.root;
    item.m_nChangeType = List_NameRefused;
    // Not on the service: no history to ask for.
    item.m_strFileId = QStringLiteral("-1");
    item.m_strHtml = OwnRowHtml(QStringLiteral("云端不接受此名称，未同步：%1").arg(reason), true);
    Parts().ListRows().QueueListItemMes(item);
}

