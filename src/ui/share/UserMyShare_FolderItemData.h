#pragma once
// The folder a tree item of the share chooser stands for; stored on the item
// under the role Qt::UserRole + 1.

#include <QMetaType>
#include <QObject>
#include <QString>

class UserMyShare_FolderItemData : public QObjectUserData
{
public:
    UserMyShare_FolderItemData() = default;
    explicit UserMyShare_FolderItemData(const QString& path) : m_strFolderPath(path) {}
    UserMyShare_FolderItemData(const UserMyShare_FolderItemData& other)
        : QObjectUserData(), m_strFolderPath(other.m_strFolderPath)
    {
    }
    UserMyShare_FolderItemData& operator=(const UserMyShare_FolderItemData& other)
    {
        m_strFolderPath = other.m_strFolderPath;
        return *this;
    }
    ~UserMyShare_FolderItemData() override = default;

    static constexpr int Role = Qt::UserRole + 1;

    QString m_strFolderPath;
};

Q_DECLARE_METATYPE(UserMyShare_FolderItemData)
