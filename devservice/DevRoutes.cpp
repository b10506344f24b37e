#include "DevRoutes.h"

#include "AdminRoutes.h"
#include "ClientRoutes.h"
#include "CtoSOpRoutes.h"
#include "CtoSFolderRoutes.h"
#include "HistoryRoutes.h"
#include "SessionRoutes.h"
#include "SpaceRoutes.h"
#include "TransferRoutes.h"
#include "VersionRoutes.h"
#include "WindowRoutes.h"

// The one list of route groups. A new group gets its own
// <Name>Routes.h/.cpp with `void register<Name>Routes(DevHttp&, DevModel&)`
// and one line here.
void registerAllRoutes(DevHttp& http, DevModel& model)
{
    registerSessionRoutes(http, model);
    registerClientRoutes(http, model);
    registerSpaceRoutes(http, model);
    registerHistoryRoutes(http, model);
    registerTransferRoutes(http, model);
    registerAdminRoutes(http, model);
    registerWindowRoutes(http, model);
    registerVersionRoutes(http, model);
    registerCtoSOpRoutes(http, model);
    registerCtoSFolderRoutes(http, model);
}
