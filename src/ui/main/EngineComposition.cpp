/*
 * Assembles what engines run on and keeps the objects the personal engines share. The constructor
 * builds those shared objects once over the given store; each context call then fills a new
 * context from the store's session and a fresh settings snapshot. configureProcess is static and
 * touches neither, so it can run before a store exists.
 */
#include "ui/main/EngineComposition.h"

#include "core/GlobalData.h"
#include "core/ZelConfig.h"
#include "core/NoticeSink.h"
#include "core/ZelLog.h"
#include "platform/PlatformPaths.h"
#include "store/GroupDatabaseFile.h"
#include "store/MyDatabase.h"
#include "store/SqlRunner.h"
#include "ui/main/PersonalDownQueueDb.h"
#include "ui/main/PersonalFolderSelectionDb.h"
#include "ui/main/PersonalListingSourceDb.h"
#include "ui/main/PersonalSyncActivityDb.h"
#include "ui/main/ProcessRequestCounter.h"

// db is kept as a plain pointer that the context calls use later, so it must outlive this object.
EngineComposition::EngineComposition(MyDatabase* db, GlobalData* global) : m_db(db)
{
    // UniqueConnection can only match member function pointers. With a lambda here, a second
    // composition on the same store would deliver each notice twice.
    QObject::connect(db, &MyDatabase::notice, NoticeSink::instance(), &NoticeSink::notice, Qt::UniqueConnection);
    m_personalShared.counter = std::make_shared<ProcessRequestCounter>(global);
    m_personalShared.downQueue = std::make_shared<PersonalDownQueueDb>(db);
    m_personalShared.selection = std::make_shared<PersonalFolderSelectionDb>(db);
    m_personalShared.listing = std::make_shared<PersonalListingSourceDb>(db);
    m_personalShared.activity = std::make_shared<PersonalSyncActivityDb>(db);
}

void EngineComposition::configureProcess(const ZelSettings& settings)
{
    PlatformPaths::setDocumentsFolder(settings.value(ZelKeys::DocumentsDir));
    PlatformPaths::setProgramFolder(settings.value(ZelKeys::ProgramDir));
    PlatformPaths::setDataFolder(settings.value(ZelKeys::DataDir));
    SqlRunner::setBusyTimeoutMs(settings.value(ZelKeys::DbBusyTimeoutMs));
    SqlRunner::failStatementAfter(settings.value(ZelKeys::DbFailStatement));
}

EngineContext EngineComposition::personalContext() const
{
    EngineContext context;
    context.store = SqlStore::keyed(m_db->GetDbFile(), Db_Password().toUtf8());
    context.session = m_db->Session();
    context.settings = settings();
    context.checkFiles = m_db->CheckFiles();
    context.netState = m_db->NetState();
    return context;
}

EngineContext EngineComposition::groupContext(const ZelGroupsInfo& group) const
{
    EngineContext context;
    // The group number names the file: digits only, else the engine gets no
    // store and every statement of it fails.
    const QString file = GroupDatabaseFile(group.m_strGroupNum);
    if (file.isEmpty())
        qCWarning(lcUiMain) << "group database name rejected:" << group.m_strGroupNum;
    else
        context.store = SqlStore::qtSqlite(file, group.m_strKey);
    // checkFiles and netState keep their defaults in a group context; only personalContext sets
    // them.
    context.session = m_db->Session();
    context.settings = settings();
    return context;
}

ZelSettings EngineComposition::settings() const
{
    return ZelSettings::snapshot();
}
