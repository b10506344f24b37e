#pragma once
// One page of the service's version listing, read from its reply text
// without side effects, and the request body of a page.

#include "core/StoC_FileListRow.h"
#include "core/StoC_FolderListRow.h"

#include <QList>
#include <QString>

struct ListingPage
{
    enum Status { Success, NotJson, TokenExpired, Failure };
    Status m_status = Failure;
    QString m_strWhy;           // what made it a failure
    int m_nSeries = 0;          // operation_series_number
    int m_nCount = 0;           // items on the page (all types)
    int m_nSkipped = 0;         // items of another type
    QList<StoC_FolderListRow> m_folders;
    QList<StoC_FileListRow> m_files;
};

// Reads one reply. A reply without a numeric status_code or without an
// entity object is a failure; 401, 4011 and 4018 mean the token expired.
// Items are routed by their own type, whichever listing they came in;
// file_size is truncated toward zero.
ListingPage ParseListingPage(const QString& body);

// " {"group_id": G,"start_operation_version": V,"page":P,"per_page": N } "
QString ListingRequestBody(int groupId, int startVersion, int page, int perPage);
