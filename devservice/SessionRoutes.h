#pragma once
// Browser sign-in, push channel binding and token refresh.

class DevHttp;
class DevModel;

void registerSessionRoutes(DevHttp& http, DevModel& model);
