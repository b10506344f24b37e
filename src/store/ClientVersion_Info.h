#pragma once
// The values of a version-check answer (MyDatabase::ParseClientVersionReply).

#include <QMetaType>
#include <QString>

class ClientVersion_Info
{
public:
    QString m_strCurrentVersion; // current_version: the newest client version
    bool m_bIsUpgrade = false;   // is_upgrade
    QString m_strClientPackage;  // client_package: the program files (MyDatabase::ParseUpdatePackage)
    QString m_strUpdatePackage;  // update_package
    QString m_strUpdateMessage;  // the answer's top-level message
};

Q_DECLARE_METATYPE(ClientVersion_Info)
