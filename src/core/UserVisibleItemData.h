#pragma once
// Per-item data of the folder trees of the folder choosers.

#include <QMetaType>
#include <QObject>
#include <QString>

class UserVisibleItemData : public QObjectUserData
{
public:
    QString m_strText1 = QStringLiteral("");
    QString m_strText2 = QStringLiteral("");
    int m_nValue1 = 0;
    int m_nValue2 = 0;
    int m_nValue3 = 0;
};

Q_DECLARE_METATYPE(UserVisibleItemData*)
