// The engine's finished replies: those of the request channel go back to it
// (and through it to the pass that sent the request), those of the version
// listings to the listing pass.

#include "sync/personal/MySyncThread.h"

#include <QNetworkReply>

void MySyncThread::finishedSlot(QNetworkReply* reply)
{
    if (m_pChannel->IsChannelReply(reply)) {
        m_pChannel->ListenBackHttp(reply);
        return;
    }
    if (m_map_ListingReply.contains(reply)) {
        Handle_DirFileDiff(reply);
        return;
    }
    // An aborted download list, or a request dropped with its session.
    reply->deleteLater();
}

void MySyncThread::DropAllRequests()
{
    m_pChannel->DropAllRequests();
    const QList<QNetworkReply*> replies = m_map_ListingReply.keys();
    m_map_ListingReply.clear();
    for (QNetworkReply* reply : replies) {
        reply->abort();
        reply->deleteLater();
    }
}
