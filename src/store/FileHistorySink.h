#pragma once
// Receiver of version lists read from the service. The file-history window
// implements it and registers itself with MyDatabase::SetFileHistorySink(),
// so the store hands lists over without depending on any widget.

#include "core/FileVersion_Info.h"
#include "core/HttpInfo.h"

#include <QList>

class FileHistorySink
{
public:
    virtual ~FileHistorySink() = default;

    // context: the request the list answers (m_strFileId, m_strUserNum,
    // m_strGroupNum, m_nMarkList); mark: the request's list mark, so that a
    // list belonging to an older request can be dropped. Called on the GUI thread.
    virtual void ShowVersionList(const HttpInfo& context, const QList<FileVersion_Info>& versions, int mark) = 0;
};
