#pragma once
// What the group's server-to-client passes ask of the group's downloads:
// the download-address request of one new file (kind 1) or one changed file
// (kind 2), each carrying the pass's row until its download has ended, and
// the download list of a re-selection's pending files. The downloads part
// supplies these; a pass that has none asks for nothing and keeps its rows.

#include "core/CloudFileInfo.h"
#include "core/StoC_FileJoinRow.h"
#include "core/StoC_NewFileRow.h"

#include <QList>
#include <QString>

#include <functional>

struct GroupDownloadRequests
{
    std::function<void(const StoC_NewFileRow& row)> newFile;
    std::function<void(const StoC_FileJoinRow& row)> changedFile;
    // The pending files of a re-selection; true when the downloads took
    // them and will end the re-selection when the last one has ended.
    std::function<bool(const QList<CloudFileInfo>& files)> downList;
};
