#pragma once
// Renames, moves, moves with a rename and deletions of known items.

class DevHttp;
class DevModel;

void registerCtoSOpRoutes(DevHttp& http, DevModel& model);
