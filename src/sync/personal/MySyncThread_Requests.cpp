// The engine's finished replies: those of the request channel go back to it
// (and through it to the pass that sent the request); the version listings
// answer to the server listing itself.

#include "sync/personal/MySyncThread.h"

#include <QNetworkReply>

void MySyncThread::finishedSlot(QNetworkReply* reply)
{
    if (m_pChannel->IsChannelReply(reply)) {
        m_pChannel->ListenBackHttp(reply);
        return;
    }
    // A listing page (answered to the listing itself), an aborted download
    // list, or a request dropped with its session.
    reply->deleteLater();
}

void MySyncThread::DropAllRequests()
{
    m_pChannel->DropAllRequests();
    m_pListing->DropRequests();
}
