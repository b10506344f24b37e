#pragma once
// Steps of the measured process that the personal phases and the group
// phases share: the "KEY value" lines for the parent, the window's requests
// and listing, the prepared records of a synced personal space.

#include "SyncBenchService.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QNetworkAccessManager;

namespace syncbench {

class PersonalHost;

void say(const QString& key, const QString& value);
void say(const QString& key, double value);

// One GET with the access token; the body, or empty on failure.
QByteArray fetch(QNetworkAccessManager& nam, const ServiceInfo& info, const QString& path);
// Files in the user's cloud space, from a listing of the whole disk; -1
// when the listing failed.
int serviceFileCount(QNetworkAccessManager& nam, const ServiceInfo& info);
// Files under folder whose size is the service's (their bytes in bytes).
int filesInPlace(const QString& folder, const QList<SpaceItem>& space, qint64* bytes);
// The window's listing, choice and queue before a first sync of the whole
// personal space; false (said as ERROR) on failure.
bool chooseWholeSpace(PersonalHost& host, const ServiceInfo& info, const QList<SpaceItem>& space);
// The records of a finished first sync of the personal space.
bool writeRecords(PersonalHost& host, const ServiceInfo& info, const QList<SpaceItem>& space);

} // namespace syncbench
