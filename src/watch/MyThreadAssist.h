#pragma once
// Background file jobs, one per object, chosen by a mode at construction and
// run once in the object's own thread. Mode 0 serves a placeholder file: it
// copies the real file it names into the personal cloud folder.

#include "core/CreateDir_SaveTSyncFolder.h"
#include "core/FileChangeMes.h"
#include "core/ZelSettings.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QThread>
#include <QVariant>
#include <QVector>

class MyDatabase;

// What a file job works with, handed in by whoever starts it: the store's
// front (the signed-in user's folders and the shared run-time state), the
// net-cloud folder placeholders may point into, and the timings.
struct AssistContext
{
    MyDatabase* db = nullptr;
    QString netCloudFolder;
    ZelSettings settings;
};

class MyThreadAssist : public QThread
{
    Q_OBJECT
public:
    // Modes 0, 1 and 3.
    MyThreadAssist(const AssistContext& context, int mode, QString name, QString userNum, int userGroupId,
                   QString rootFolder, QString path, QObject* parent = nullptr);
    // Mode 4.
    MyThreadAssist(const AssistContext& context, int mode, QString name, QString userNum, int userGroupId,
                   QString rootFolder, FileChangeMes changeMes, QObject* parent = nullptr);
    // Mode 2.
    MyThreadAssist(const AssistContext& context, int mode, QList<QPair<QString, QString>> moveDirs,
                   QObject* parent = nullptr);
    ~MyThreadAssist() override;

    // Placeholder content: the Base64 of the real file's path plus a line end.
    static QByteArray EncodePlaceholder(const QString& realPath);
    // Path named by a placeholder's content; empty when undecodable.
    static QString DecodePlaceholder(const QByteArray& content);
    // Creates a placeholder for realPath in the folder m_strPath; its path.
    QString CreatePlaceholderFile(const QString& realPath);

    // Mode 0 on the given placeholder; true when the file was copied into place.
    bool MaterializePlaceholder(const QString& placeholder);

signals:
    void StopListen();
    void ListenAgain();
    void ShowQMessageBox(QString str);
    void ShowQMessageBox_ZelSetting(QString str);
    void MoveZelPersonalDirSuccess(bool ismove);
    void CloseTime_FileHasChanged(QString filepath, QString userNumber);
    void FileChange(QVariant VarDetailInfo);
    void UpdateSyncFileFinish();
    void sig_CreateNewDir_SaveSql(CreateDir_SaveTSyncFolder info);
    void sig_CreateNewDir_SaveSql_All();

protected:
    void run() override;

private:
    void DeleteFilesWithRetry();
    void MovePersonalFolder();
    void CheckClosedTimeChanges();
    void ProcessFileChanges();
    void RecordFile(const QString& path);
    static QString GetFileMd5Hex(const QString& path);
    static bool Copy_File_To(const QString& source, const QString& dest, bool overwrite);
    static bool Delete_File(const QString& path);

    AssistContext m_context;
    int m_nMode = 0;
    QString m_strPath;
    QString m_strName;
    QString m_strUserNum;
    int m_nUserGroupId = 0;
    QString m_strRootFolder;
    QString m_strCloudFolder;
    FileChangeMes m_FileChangeMes;
    QVector<QString> m_vecFailedDirs;
    QVector<QPair<QString, QString>> m_vecMoveDirs;
};
