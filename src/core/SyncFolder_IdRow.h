#pragma once
// One recorded folder of a sync space, as the offline-change check needs it.

#include <QMetaType>
#include <QString>

class SyncFolder_IdRow
{
public:
    QString folder_id;
    QString c_name;
    QString c_pid;
};

Q_DECLARE_METATYPE(SyncFolder_IdRow)
