#pragma once
// File transfer routes: download addresses and the range-served file data,
// upload addresses with part addresses, part PUTs, upload completion of new
// and edited files, and the batch delete of sent parts.

class DevHttp;
class DevModel;

void registerTransferRoutes(DevHttp& http, DevModel& model);
