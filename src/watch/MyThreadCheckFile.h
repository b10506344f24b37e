#pragma once
// Finds the changes made in a sync root while nothing watched it: compares
// the local tree with the engine's records (the request the engine left on
// the check board) and leaves five change lists on the board as the result. A root that
// is missing, or empty while the records hold items, is taken for a folder
// that is away (an unmounted disk), not for everything deleted: the check
// says so and tries again later ("check_root_wait_ms").

#include "core/CheckFile_Info.h"
#include "core/CheckFile_Result.h"
#include "core/ZelSettings.h"
#include "watch/WatchSnapshot.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class CheckFileBoard;

class MyThreadCheckFile : public QObject
{
    Q_OBJECT
public:
    // The board holds the requests and receives the results.
    MyThreadCheckFile(std::shared_ptr<CheckFileBoard> board, const ZelSettings& settings,
                      QObject* parent = nullptr);

    // Splits a path at its last "/" (both parts empty when the last "/" is
    // at position 0 or missing).
    static void Split_Dir_And_Name(const QString& path, QString& dir, QString& name);

public slots:
    void slot_CheckFile(QString key);

signals:
    void sig_CheckFile_Complete(QString key);
    // The sync root is missing, or empty while the records hold items (an
    // unmounted disk looks so): nothing is reported deleted, and the check
    // of that key waits until the folder is back. Emitted once per outage.
    void sig_CloudFolderUnavailable(QString key, QString root);

private:
    void Check_Next();
    void Build_StoredPaths();
    void Scan_Root();
    void Scan_Dir(const QString& dir);
    void Find_Deleted();
    void Check_Continue();

    std::shared_ptr<CheckFileBoard> m_pBoard;
    ZelSettings m_settings;
    QStringList m_listQueue;
    bool m_bBusy = false;
    QString m_strCurKey;
    CheckFile_Info m_info;
    QMap<QString, SyncFile_IdRow> m_map_StoredFiles;      // absolute path -> row
    QMap<QString, SyncFolder_IdRow> m_map_StoredFolders;  // absolute path -> row
    QSet<QString> m_set_StoredFilePaths;
    QSet<QString> m_set_StoredFolderPaths;
    QSet<QString> m_set_SeenFiles;
    QSet<QString> m_set_SeenFolders;
    CheckFile_Result::ChangeList m_map_DeleteDirs;
    CheckFile_Result::ChangeList m_map_DeleteFiles;
    CheckFile_Result::ChangeList m_map_AddDirs;
    CheckFile_Result::ChangeList m_map_AddFiles;
    CheckFile_Result::ChangeList m_map_EditFiles;
    WatchSnapshot m_tree;            // the local tree of the check in hand
    QStringList m_listUnreadable;    // folders of it that could not be listed
    QSet<QString> m_setWaiting;      // keys whose check waits for their folder
    QSet<QString> m_setToldMissing;  // keys whose missing folder was reported

    void Wait_For_Root(const QString& key, const QString& root);
};
