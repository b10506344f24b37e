#pragma once
// What the group's server-to-client passes ask of the group's downloads:
// the download-address request of one new file (kind 1) or one changed file
// (kind 2), each carrying the pass's row until its download has ended, and
// the download list of a re-selection's pending files. The downloads part
// supplies these; a pass that has none asks for nothing and keeps its rows.
// The staging row of a file asked for stays until the downloaded file is
// recorded (a run that ends meanwhile finds it again); while the file's
// download is under way the passes leave its row alone.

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
    // Whether an address request or download of the file is under way.
    std::function<bool(const QString& fileId)> underWay;
};
