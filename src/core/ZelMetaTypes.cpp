/*
 * Registers the shared records and enums with Qt's meta-type system at run time, under the names
 * that signal signatures use. A queued connection needs this to copy an argument into an event and
 * rebuild it on the receiver's thread, so the function has to run before such signals are
 * connected or emitted.
 */
#include "ZelMetaTypes.h"

#include "core/AccountInfo.h"
#include "core/BackVerion_FileInfo.h"
#include "core/CloudFileInfo.h"
#include "core/CreateDir_SaveTSyncFolder.h"
#include "core/DownloadFileInfo.h"
#include "core/FileChangeMes.h"
#include "core/FileDown_Info.h"
#include "core/FileVersion_Info.h"
#include "core/HttpInfo.h"
#include "core/UpEditFile_BackInfo.h"
#include "core/UpNewFile_BackInfo.h"
#include "core/UserVisibleItemData.h"
#include "core/ZelCodes.h"
#include "core/ZelGroupsInfo.h"
#include "core/listItemMes.h"

#include <QMetaType>

void registerZelMetaTypes()
{
    // The text has to match the type's spelling in the signal's signature, because string-based
    // connections look it up by name.
    qRegisterMetaType<FileChangeMes>("FileChangeMes");
    qRegisterMetaType<HttpInfo>("HttpInfo");
    qRegisterMetaType<HttpType>("HttpType");
    qRegisterMetaType<DownLoadType>("DownLoadType");
    qRegisterMetaType<DownloadFileInfo>("DownloadFileInfo");
    qRegisterMetaType<CreateDir_SaveTSyncFolder>("CreateDir_SaveTSyncFolder");
    qRegisterMetaType<BackVerion_FileInfo>("BackVerion_FileInfo");
    qRegisterMetaType<FileDown_Info>("FileDown_Info");
    qRegisterMetaType<listItemMes>("listItemMes");
    qRegisterMetaType<FileChangeType>("FileChangeType");
    qRegisterMetaType<FileObjectType>("FileObjectType");

    qRegisterMetaType<AccountInfo>("AccountInfo");
    qRegisterMetaType<CloudFileInfo>("CloudFileInfo");
    qRegisterMetaType<FileVersion_Info>("FileVersion_Info");
    // Q_DECLARE_METATYPE in the header makes the type usable in templates such as QVariant; this
    // call also makes its name known.
    qRegisterMetaType<ZelGroupsInfo>("ZelGroupsInfo");
    qRegisterMetaType<UpNewFile_BackInfo>("UpNewFile_BackInfo");
    qRegisterMetaType<UpEditFile_BackInfo>("UpEditFile_BackInfo");
    qRegisterMetaType<UserVisibleItemData>("UserVisibleItemData");
}
