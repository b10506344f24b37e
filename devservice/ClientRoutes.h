#pragma once
// Client version check, temporary web token and its page, avatar images.

class DevHttp;
class DevModel;

void registerClientRoutes(DevHttp& http, DevModel& model);
