#pragma once
// A group space's new folder choice on its way from the window to the
// group's engine. The window stages, in its own thread, what the folder
// chooser left in the store for the group (its folder states, and the
// group's folders as the last listing read them, and the files of the newly
// chosen folders queued for download); the engine takes the staged choice
// once, in its own thread, when it applies a re-selection.

#include "sync/group/GroupReSelect.h"

#include <QMutex>
#include <QString>

#include <optional>

class MyDatabase;

class GroupReSelectionDb
{
public:
    GroupReSelectionDb(MyDatabase* db, const QString& groupKey);

    // The choice waiting in the store for the group, taken off the store and
    // kept for the engine; false when none is waiting (nothing is staged).
    bool Stage();
    // The staged choice, once; false when none is staged.
    bool Take(GroupReSelection& out);

private:
    MyDatabase* m_db;
    QString m_key;
    QMutex m_mutex;
    std::optional<GroupReSelection> m_staged;
};
