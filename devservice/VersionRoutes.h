#pragma once

class DevHttp;
class DevModel;

// The version listings of a space: the folders and files that operations
// after a given operation version touched, in pages.
void registerVersionRoutes(DevHttp& http, DevModel& model);
