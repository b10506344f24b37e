#pragma once
// The dev service's model kept in a SQLite file, so that a restarted service
// (run.sh started again) still knows its users, their tokens and the files
// in their spaces. Only the program uses it; tests keep the model in memory.
//
// A save writes the whole model state in one transaction. File contents are
// stored once per content (a large filled file as its size and fill byte).

#include <QLockFile>
#include <QSet>
#include <QString>

class DevModel;

class DevStateFile
{
public:
    explicit DevStateFile(const QString& path);
    ~DevStateFile();
    DevStateFile(const DevStateFile&) = delete;
    DevStateFile& operator=(const DevStateFile&) = delete;

    // Opens (or creates) the file, readable by its owner only. One service
    // at a time uses a file: false, with inUse() true, when another has it.
    bool open(QString* error);
    bool inUse() const { return m_inUse; }
    // True when the file holds a saved model.
    bool hasState() const;
    // Replaces the model's users and spaces with the saved ones.
    bool load(DevModel& model, QString* error);
    bool save(const DevModel& model, QString* error);
    QString path() const { return m_path; }

private:
    QString m_path;
    QString m_connection;
    QSet<QString> m_storedContents;  // content keys already in the file
    QLockFile m_lock;
    bool m_inUse = false;
};
