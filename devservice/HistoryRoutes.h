#pragma once
// Earlier versions of a file: list, delete, make current, download.

class DevHttp;
class DevModel;

void registerHistoryRoutes(DevHttp& http, DevModel& model);
