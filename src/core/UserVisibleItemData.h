#pragma once
// Per-item data of the folder trees of the folder choosers, kept in column 0
// of each tree item under the role Qt::UserRole + 1 as a QVariant of this
// registered type:
//     item->setData(0, Qt::UserRole + 1, QVariant::fromValue(data));
//     auto data = item->data(0, Qt::UserRole + 1).value<UserVisibleItemData>();
// A plain value type (rather than object user data) so that it can live in a
// QVariant.

#include <QMetaType>
#include <QString>

class UserVisibleItemData
{
public:
    QString m_strFolderId = QStringLiteral(""); // server number of the folder; "0" for the root
    QString m_strPath = QStringLiteral("");     // "/" for the root, else "/A/B"
    int m_nScope = 0;                           // 1 folder, 2 loose files of a folder, 3 loose files of the root
    qint64 m_nSize = 0;                         // bytes of the loose files (scopes 2, 3); 0 for folders
};

Q_DECLARE_METATYPE(UserVisibleItemData)
