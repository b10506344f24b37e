// The engine's finished replies: those of the request channel go back to it
// (and through it to the pass that sent the request); the version listings
// answer to the server listing itself.

#include "sync/personal/MySyncThread.h"

#include <QNetworkReply>

void MySyncThread::finishedSlot(QNetworkReply* reply)
{
    if (Parts().Channel().IsChannelReply(reply)) {
        Parts().Channel().ListenBackHttp(reply);
        return;
    }
    // A listing page (answered to the listing itself), an aborted download
    // list, or a request dropped with its session.
    reply->deleteLater();
}

void MySyncThread::DropAllRequests()
{
    Parts().Channel().DropAllRequests();
    Parts().Listing().DropRequests();
}
