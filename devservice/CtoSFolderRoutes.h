#pragma once

class DevHttp;
class DevModel;

// Folders made and removed by a client's upload pass.
void registerCtoSFolderRoutes(DevHttp& http, DevModel& model);
