#pragma once
// One new server file of the new-file pass; carried by a download-address
// request (25).

#include <QString>

class StoC_NewFileRow
{
public:
    QString f_id;
    QString name;
    QString pid;
    QString path;
    qint32 status = 0;
    qint32 version = 0;
    qint64 file_size = 0;
    QString hash;
    bool use_temp_name = false; // store under temp_name
    QString temp_name = QStringLiteral("");
    QString user_number;
    qint32 group_number = 0;
};
