#pragma once
// Whether a local file holds content the service already has. An edit that
// left a file with such content (the same edit made on both sides, or an
// edit undone) needs no conflict copy and nothing sent: the engine records
// the file as in step with that version instead. The decision is this one
// for every space; each engine records the outcome in its own store.
// Owns nothing.

#include <QFileInfo>
#include <QList>
#include <QString>

// One content the service is known to hold for a file.
struct ServiceContent
{
    int version = 0;
    QString digest;
};

enum class SameContent { Differs, Recorded, NotRecorded };

class LocalContentMatch
{
public:
    // The digest of a local file (of the given size unless size is -1);
    // false when it is no plain file or cannot be read.
    static bool LocalFileDigest(const QString& path, qint64 size, QString& digest, QFileInfo& info);
    // The first of the known contents whose digest the local file has, with
    // the file's digest and facts; false when none (an empty digest never
    // matches) or the file cannot be read.
    static bool Find(const QString& path, const QList<ServiceContent>& known, ServiceContent& match, QString& digest,
                     QFileInfo& info);
};
