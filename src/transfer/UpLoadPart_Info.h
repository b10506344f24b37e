#pragma once
// One part of an upload: where it goes and how long it is.

#include <QString>

class UpLoadPart_Info
{
public:
    QString m_strURL;       // part address handed out by the service
    qint64 m_nPartSize = 0; // expected length; the last part gets the rest of the file
    bool m_bDone = false;   // acknowledged by the service
};
