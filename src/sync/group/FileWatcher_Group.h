#pragma once
// The change watcher of one group space's local folder. The main window
// creates one per group space in a thread of its own; every watcher receives
// every start order and acts only on its own key.
//
// This is the watcher's outline: its signals and slots as the main window
// wires them.

#include <QObject>
#include <QString>

#include "core/FileChangeMes.h"

class FileWatcher_Group : public QObject
{
    Q_OBJECT
public:
    FileWatcher_Group(const QString& userNumber, const QString& groupNumber, QObject* parent = nullptr);
    ~FileWatcher_Group() override;

    QString Key() const { return m_strKey; }

signals:
    void FileChange_Mes(FileChangeMes changeMes);
    void sig_BackMyWindow(QString word);

public slots:
    void directoryUpdated(QString path);
    void fileUpdated(QString path);
    void directoryUpdated__Files(QString path);
    void fileUpdated__Files(QString path);
    void OpenTimer();
    void slot_AddListen(QString path, QString word, QString key);
    void slot_StopListen(QString word);
    void slot_DirFilesCeshi();
    void slot_DirRenameFail_To_FSWatch(QString DirOldPath, QString DirNewPath);

private:
    QString m_strUserNumber;
    QString m_strGroupNumber;
    QString m_strKey;
};
