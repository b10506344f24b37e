#pragma once
// Paths under /__dev/ that exist only on the dev service: fault switches,
// sign-in approval, token expiry, edits of the model and a state dump, for
// run.sh and manual use. Tests use the C++ API instead.

class DevHttp;
class DevModel;

void registerAdminRoutes(DevHttp& http, DevModel& model);
