#pragma once
// The personal sync engine. The main window creates it once, moves it into a
// thread of its own and drives it with numbered commands (SyncCommand); the
// engine answers with reports (SyncReport), list rows and download results.
//
// This is the engine's outline: its signals and slots as the rest of the
// client wires them. Until the engine's passes are in place it answers a
// sync from the root (12) and a full update (17) with an empty download list
// (report 0), recording the user's sync baseline and the progress code of
// the download stage, and a pause (11) with the paused report (1); every
// other command is accepted and ignored.

#include <QObject>
#include <QString>

#include "core/CreateDir_SaveTSyncFolder.h"
#include "core/DownloadFileInfo.h"
#include "core/FileChangeMes.h"
#include "core/UpEditFile_BackInfo.h"
#include "core/UpNewFile_BackInfo.h"
#include "core/ZelCodes.h"
#include "core/listItemMes.h"
#include "store/EngineContext.h"
#include "sync/personal/PersonalSyncStore.h"

class QNetworkReply;

class MySyncThread : public QObject
{
    Q_OBJECT
public:
    // The engine's context: its own store on the main database file (opened
    // by the first command, in the engine's thread), the session and the
    // settings. The main window builds it (MyDatabase::NewPersonalEngineContext).
    explicit MySyncThread(const EngineContext& context, QObject* parent = nullptr);
    ~MySyncThread() override;

    const EngineContext& Context() const { return m_context; }
    // The engine's bookkeeping on its own store.
    PersonalSyncStore& Store() { return m_store; }

    // Last command received (for diagnostics); -1 before the first one.
    int LastCommand() const { return m_nLastCommand; }

signals:
    void EndLoadState(int taskNum, DownLoadType downLoadType);
    void sig_ListWidge_AddDownLoadFile(DownloadFileInfo info);
    void sig_Log_From_mySync(QString line);
    void sig_DirRenameFail_To_FSWatch(QString DirOldPath, QString DirNewPath);
    void sig_To_MyWindow_New(int report, int value);
    void sig_To_ZelSetting(QString order);
    void sig_FileChange_Tomywindow(listItemMes item);
    void sig_CheckFile(QString key);

public slots:
    void slot_From_myWindow(int command);
    void slot_Update_TSync_f_f_DirMap(QString path, int kind);
    void slot_Add_DownFile_Task(DownloadFileInfo info);
    void DownLoadFiles(int taskNum, DownLoadType downLoadType);
    void DownLoad_Retry_FailFile(DownLoadType downLoadType);
    void DownLoadFiles_part2(int taskNum, DownLoadType downLoadType);
    void finishedSlot(QNetworkReply* reply);
    void process_SyncF();
    void DownFile_Result(int taskNum, DownLoadType downLoadType, bool replaced, QString path);
    void slot_DownFile_SaveSql(DownloadFileInfo info, int state);
    void slot_CreateNewDir_saveSql(CreateDir_SaveTSyncFolder info);
    void slot_CreateNewDir_saveSql_All();
    void slot_From_myWindow_FileChange__S2(FileChangeMes change);
    void slot_From_myWindow_FileChange__S2_New(FileObjectType objectType, FileChangeType changeType,
                                               QString oldPath, QString newPath);
    void Slot_UpLoadFile_Success_2(int httpNum);
    void Slot_UpEdit_File_Complete_2(UpEditFile_BackInfo info);
    void Slot_UpNew_File_Complete_2(UpNewFile_BackInfo info);
    void Slot__MyHttpUpload_Files__token_OutOfData();
    void Handle_Sig_mywindow_FileChange();
    void slot_Ceshi(int num);
    void slot_CheckFile_Complete(QString key);
    void slot_CheckDirFile();

    // ==== Local paths and local names =======================================
    // Absolute local paths use "/". A relative path is the part below the
    // sync root and begins with "/" (the root itself is "/"); a stored path
    // key is ":" followed by a relative path.
public:
    // The path below the root; an empty text for a path that is not the
    // root or inside it.
    static QString ToRelativePath(const QString& path, const QString& root);
    // The relative path of the parent folder ("/" for an item in the root).
    static QString GetParentPath(QString path);
    // Splits at the last "/"; false (both outputs empty) when that "/" is
    // missing or first.
    static bool SplitLocalPath(const QString& path, QString& name, QString& folder);
    // The id of the folder that holds the item at the absolute path.
    bool Select_ParentFolderId_By_LocalPath(QString& folderId, const QString& path, const QString& user, int group,
                                            const QString& root);
    // Removes the file row of the local file at the path (any status).
    void DeleteFileRecordByPath(const QString& path, const QString& name, const QString& root, const QString& user,
                                int group);
    // Whether anything (file or folder) exists at the item's local path:
    // sync root / stored path of the folder / name.
    bool LocalDirExists(const QString& folderId, const QString& name);
    bool LocalFileExists(const QString& folderId, const QString& name);
    // A temporary name free in the folder's rows (present and deleted) and
    // on disk: "<name>temp_<nine digits>" for a folder, "_temp<nine digits>"
    // before the last "." of a file name.
    void FreeTempDirName(const QString& parentId, const QString& name, QString& tempName);
    void FreeTempFileName(const QString& parentId, const QString& name, QString& tempName);
    // The path itself when nothing exists there, otherwise the first free
    // "name(N).ext" (or "name(N)") with N from 1.
    static QString UniqueLocalName(QString path);

private:
    // The local path rule of the engine's own space.
    QString LocalItemPath(const QString& folderId, const QString& name);
    static int DrawTempNumber();
    // ==== end of local paths and local names ================================

private:
    void RecordEmptyPass(bool fullUpdate);

    EngineContext m_context;
    PersonalSyncStore m_store;
    bool m_bSetUpDone = false;
    int m_nLastCommand = -1;
};
