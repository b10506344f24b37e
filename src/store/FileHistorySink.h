#pragma once
// Receiver of version lists read from the service. The file-history window
// implements it and registers itself with MyDatabase::SetFileHistorySink(),
// so the store hands lists over without depending on any widget.

#include "core/FileVersion_Info.h"

#include <QList>
#include <QString>

class FileHistorySink
{
public:
    virtual ~FileHistorySink() = default;

    // fileId, userNumber, groupNumber, contextMark: the request the list
    // answers (its file id, user and group numbers and list mark); mark: the
    // list mark again, so that a list belonging to an older request can be
    // dropped. Called on the GUI thread, directly.
    virtual void ShowVersionList(QString fileId, QString userNumber, QString groupNumber, int contextMark,
                                 QList<FileVersion_Info> versions, int mark) = 0;
};
