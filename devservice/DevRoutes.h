#pragma once

class DevHttp;
class DevModel;

// Registers every route group of the dev service.
void registerAllRoutes(DevHttp& http, DevModel& model);
