#pragma once
// The transfer state of one dev service: upload sessions (parts stored per
// upload token, joined at completion), where part addresses point, and the
// mid-body stall switch of file downloads. One object per DevModel, reached
// with DevTransfers::of(model); thread-safe.

#include "DevContent.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <optional>

class DevModel;

struct DevUpload
{
    QString token;
    QString user;
    qint64 group = 0;
    qint64 parent = 0;          // folder number (0: the root)
    QString name;
    qint64 size = 0;
    int parts = 1;
    qint64 partSize = 0;
    bool newFile = true;
    qint64 fileNumber = 0;      // edits: the file being replaced
    int version = 0;            // edits: the version the client started from
    QMap<int, DevContent> stored; // part number (from 1) -> content
    QList<int> deletedKeys;     // cloud_file_key_num values of batch deletes
    bool completed = false;
};

class DevTransfers
{
public:
    static DevTransfers& of(DevModel& model);

    // Part length of uploads ("transfer_slice_size", 64 MiB by default).
    static qint64 partSize();

    QString begin(DevUpload upload);          // returns the new token
    std::optional<DevUpload> upload(const QString& token) const;
    QList<DevUpload> uploads() const;
    // Stores one part; false with a reason when it does not fit the upload.
    bool storePart(const QString& token, int part, const QByteArray& data, QString* why);
    // Removes the part of a 0-based key; false for an unknown token.
    bool deletePart(const QString& token, int key);
    // The joined content when every part is there with its length.
    std::optional<DevContent> joined(const QString& token, QString* why) const;
    void markCompleted(const QString& token);

    // Host name put into part addresses (empty: the API's own host), so a
    // test can hand out part addresses of another origin.
    void setPartHost(const QString& host);
    QString partHost() const;

    // After `skipRequests` file downloads, the next `times` ones send
    // `afterBytes` bytes and then hold the connection open without data
    // until released (or 60 s), and end short.
    void stallDataAfter(qint64 afterBytes, int times = 1, int skipRequests = 0);
    void releaseDataStalls();
    // Used by the data route: -1 when the download is not to stall. The
    // release generation at that moment goes to `generation`, so that a
    // release coming before the stall is reached still counts for it.
    qint64 takeDataStall(quint64* generation = nullptr);
    // Blocks the calling server thread for a stall taken at `generation`
    // until a release after it; true when released.
    bool waitDataStall(quint64 generation);

    void clear();

private:
    mutable QMutex m_mutex;
    QWaitCondition m_wake;
    QMap<QString, DevUpload> m_uploads;
    QString m_partHost;
    QList<qint64> m_stalls;      // per coming download: -1 none, else the byte to stop at
    quint64 m_releaseGen = 0;
};
