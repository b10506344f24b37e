#pragma once
// What the request channel needs to know about a kind of sync request: how
// it is sent, how often it may be sent again after no answer, and what
// becomes of its pending record after its reply was handled. The kinds are
// the HttpType values of core/ZelCodes.h; the personal and the group engine
// send through the same channel.

#include "core/ZelCodes.h"

namespace SyncRequestKinds {

// Sent as POST with a JSON body (every other request sent is a GET).
bool IsPost(HttpType type);
// Leaves the engine at all; a request of any other kind is only recorded.
bool IsSent(HttpType type);
// Changes something on the service: sending it again may repeat the
// change, so it gets fewer resends after no answer.
bool ChangesService(HttpType type);
// Makes something new on the service each time it arrives (a folder
// creation: a second one leaves a second folder "name(1)"). Never sent again
// after no answer: it ends unanswered, and its pass first looks at what the
// service holds before it sends it again (FolderCreationAdoption).
bool RepeatsWhenResent(HttpType type);
// Ended by its own deadline rather than by the transfer time-out of every
// other request (the download list of a batch).
bool HasOwnDeadline(HttpType type);
// Its record stays pending after a good reply, until the download the reply
// started has ended (the download's result is recorded with the row the
// record carries).
bool KeptUntilDownloadEnds(HttpType type);
// After a failed reply its pass has moved on: nothing will use the record
// again.
bool DroppedAfterFailure(HttpType type);

} // namespace SyncRequestKinds
