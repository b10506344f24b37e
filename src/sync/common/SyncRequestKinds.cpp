/*
 * Answers yes-or-no questions about request kinds by comparing enum values, mostly as ranges, so
 * the order of HttpType matters: a kind inserted inside a range takes on that range's behaviour.
 */
#include "sync/common/SyncRequestKinds.h"

namespace SyncRequestKinds {

bool IsPost(HttpType type)
{
    return type == HT_PersonalDownList || type == HT_GroupDownList || (type >= HT_DownUrl_NewFile && type <= HT_DownUrl_Retry)
           || (type >= HT_Rename && type <= HT_CreateFolder);
}

bool IsSent(HttpType type)
{
    return (type >= HT_FullSync_CloudTree_Search && type <= HT_FullSync_Tree_Release) || type == HT_Upload_Url
           || IsPost(type);
}

bool ChangesService(HttpType type)
{
    return type >= HT_Rename && type <= HT_CreateFolder;
}

bool RepeatsWhenResent(HttpType type)
{
    return type == HT_CreateFolder;
}

bool HasOwnDeadline(HttpType type)
{
    return type == HT_PersonalDownList || type == HT_GroupDownList;
}

bool KeptUntilDownloadEnds(HttpType type)
{
    return type == HT_DownUrl_NewFile || type == HT_DownUrl_ChangedFile;
}

bool DroppedAfterFailure(HttpType type)
{
    // The first test has no upper end: each kind valued at or above HT_Upload_Url is dropped after
    // a failure, including kinds added later.
    return type >= HT_Upload_Url || (type >= HT_FullSync_CloudTree_Search && type <= HT_FullSync_Tree_Release);
}

} // namespace SyncRequestKinds
