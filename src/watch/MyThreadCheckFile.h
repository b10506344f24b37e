#pragma once
// Finds the changes made in a sync root while nothing watched it: compares
// the local tree with the engine's records (the request the engine left on
// the check board) and leaves five change lists on the board as the result. A root that
// is missing, or empty while the records hold items, is taken for a folder
// that is away (an unmounted disk), not for everything deleted: the check
// says so and tries again later ("check_root_wait_ms").
//
// The comparison goes folder by folder: the records are grouped by the
// folder they lie in, each folder on disk is listed and compared with its
// group, and what was matched is dropped at once; no picture of the whole
// tree is taken; the request's rows are dropped as they are grouped, unless
// it is needed again. The request is taken off the board, kept only while the
// same key is queued again or waits for its folder, and freed with
// everything else of the check as soon as the result is handed over.

#include "core/CheckFile_Info.h"
#include "core/CheckFile_Result.h"
#include "core/ZelSettings.h"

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

    // Requests the checker keeps for a key queued again or waiting for its
    // folder (none once every check has ended).
    int HeldRequests() const { return m_mapHeld.size(); }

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
    bool Take_Request(const QString& key, CheckFile_Info& info);
    // True when the request is still whole afterwards (not used up by the
    // comparison).
    bool Check_Space(const QString& key, CheckFile_Info& info);
    // Whether the root lists anything a check would compare (a folder or a
    // file that is not hidden).
    static bool Root_Shows_Entries(const QString& root);
    void Wait_For_Root(const QString& key, const QString& root, bool requestUsed);
    static void Release_Memory();

    std::shared_ptr<CheckFileBoard> m_pBoard;
    ZelSettings m_settings;
    QStringList m_listQueue;
    bool m_bBusy = false;
    QMap<QString, CheckFile_Info> m_mapHeld; // requests still needed (see HeldRequests)
    QSet<QString> m_setWaiting;      // keys whose check waits for their folder
    QSet<QString> m_setToldMissing;  // keys whose missing folder was reported
};
