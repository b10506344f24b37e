#pragma once
// Local content the service already holds. An edit that left a file with
// content the service has (the same edit made on both sides, or an edit
// undone) needs no conflict copy and nothing sent: the file is recorded as
// in step with the service's version. Used by the client-to-server pass
// (an upload the service refused as outdated), the server-to-client pass (a
// conflicting download) and the intake (a report that shows only the
// engine's own work). Whether the content matches is decided by the shared
// LocalContentMatch; this records the outcome. Owns nothing but its store.

#include "core/Sync_UpFileInfo.h"
#include "sync/common/LocalContentMatch.h"

#include <QList>
#include <QString>

class PersonalSyncStore;
class QJsonObject;

class ServiceContentMatch
{
public:
    explicit ServiceContentMatch(PersonalSyncStore& store);

    // The digest of a local file (of the given size unless size is -1);
    // false when it is no plain file or cannot be read.
    static bool LocalFileDigest(const QString& path, qint64 size, QString& digest, QFileInfo& info);
    // When the local file's digest is one of the service's known contents,
    // its record takes that version and content with no edit pending.
    SameContent SettleSameContent(const QString& fileId, const QString& path, const QList<ServiceContent>& known,
                                  const QString& user, int group);
    // The same for an edit the service refused as outdated (5010), from the
    // refusal's entity, the staged listing row and the record.
    SameContent SettleRefusedEdit(const Sync_UpFileInfo& info, const QString& path, const QJsonObject& entity);

private:
    PersonalSyncStore& m_store;
};
