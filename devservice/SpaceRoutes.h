#pragma once

#include <QString>
// Storage figures, the group list, and the folder listings of a space.

class DevHttp;
class DevModel;

void registerSpaceRoutes(DevHttp& http, DevModel& model);

// Group number of the space a request names: empty, "0" and the user's own
// group number mean the personal space. -1 when the user may not use it.
qint64 resolveSpace(DevModel& model, const QString& user, const QString& groupNumber);
