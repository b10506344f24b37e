#pragma once
// The dated recycle folder of the personal space: what the passes remove
// locally is moved into a day folder ("删除yyyy.MM.dd ddd") of the account's
// recycle folder, under its path below the cloud folder, instead of being
// deleted. Owns the day folders' clock and the cloud and recycle folders a
// full update works on.

#include <QDateTime>
#include <QString>

#include <functional>

struct EngineContext;
struct SyncSpace;
class MySyncThread;

class RecycleFolder
{
public:
    // engine: its log signal only.
    RecycleFolder(const EngineContext& context, const SyncSpace& space, MySyncThread& engine);

    // Moves an item into the day folder of the recycle folder of the base
    // kind (1 the full update's folders, 2 this cycle, 3 the current folders); true when
    // it now lies there. Nothing outside the base folder is touched.
    bool DeleteLocalToTrash(const QString& path, bool isFile, int kind);
    // The clock of the day folders (tests set one).
    void SetTrashClock(std::function<QDateTime()> clock);
    QDateTime TrashNow() const;

    static QString PathBeforeLastSlash(const QString& path);
    // Appends "_" and a digit when anything stands at path; false when free.
    static bool SuffixIfDirExists(QString& path);

private:
    bool TrashFolders(int kind, QString& base, QString& trash) const;

    const EngineContext& m_context;
    const SyncSpace& m_space;
    MySyncThread& m_engine;
    std::function<QDateTime()> m_fnTrashClock;
};
