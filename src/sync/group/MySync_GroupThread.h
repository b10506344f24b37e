#pragma once
// The sync engine of one group space. The main window creates one per group
// space, moves it into a thread of its own and sends it order words; every
// engine receives every order and acts on those addressed to its key.
//
// This is the engine's outline: its signals and slots as the main window
// wires them.

#include <QObject>
#include <QString>

#include "core/CreateDir_SaveTSyncFolder.h"
#include "core/DownloadFileInfo.h"
#include "core/FileChangeMes.h"
#include "core/UpEditFile_BackInfo.h"
#include "core/UpNewFile_BackInfo.h"
#include "core/ZelCodes.h"
#include "core/ZelGroupsInfo.h"
#include "core/listItemMes.h"
#include "store/EngineContext.h"
#include "sync/group/GroupSyncStore.h"

#include <memory>

class QNetworkReply;

class MySync_GroupThread : public QObject
{
    Q_OBJECT
public:
    // The engine's context holds its own store on the group database file
    // (opened by the engine in its thread), the session and the settings;
    // the main window builds it (EngineComposition::groupContext).
    MySync_GroupThread(const ZelGroupsInfo& group, const EngineContext& context, QObject* parent = nullptr);
    ~MySync_GroupThread() override;

    const ZelGroupsInfo& GroupInfo() const { return m_GroupInfo; }
    const EngineContext& Context() const { return m_context; }
    // The group's bookkeeping; open after the engine's set-up order.
    GroupSyncStore& Store() { return *m_store; }

signals:
    void sig_To_MyWindow(QString mes);
    void sig_To_ZelSetting(QString order);
    void sig_FileChange_Tomywindow(listItemMes item);
    void sig_ShowDownFile_myWindow(QString key, int taskNum);
    void sig_DirRenameFail_To_FSWatch(QString DirOldPath, QString DirNewPath);

public slots:
    void slot_From_myWindow(QString order, QString key);
    void process_SyncF();
    void Handle_Sig_mywindow_FileChange();
    void finishedSlot(QNetworkReply* reply);
    void Slot__MyHttpUpload_Files__token_OutOfData();
    void slot_From_myWindow_FileChange__S2(FileChangeMes change);
    void Handle_Sig_fileWatcher_Group_FileChange();
    void DownLoadFiles(int taskNum, DownLoadType downLoadType);
    void DownFile_Result(int taskNum, DownLoadType downLoadType);
    void Slot_UpLoadFile_Success_2(int httpNum);
    void Slot_UpEdit_File_Complete_2(UpEditFile_BackInfo info);
    void Slot_UpNew_File_Complete_2(UpNewFile_BackInfo info);
    // A group file whose data arrived complete (the number is not used).
    void slot_DownFile_SaveSql(DownloadFileInfo task, int unused);
    // A folder created locally.
    void slot_CreateNewDir_saveSql(CreateDir_SaveTSyncFolder dir);
    void slot_Update_TSync_f_f_DirMap(QString text, int number);
    void slot_Ceshi(int number);

private:
    // Opens the group database on this thread (once) and creates its tables.
    bool OpenGroupStore();

    ZelGroupsInfo m_GroupInfo;
    EngineContext m_context;
    std::unique_ptr<GroupSyncStore> m_store;
};
