#include "core/ReplySizeLimit.h"

#include "core/ZelSettings.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrl>

Q_LOGGING_CATEGORY(lcReplyLimit, "zel.net.limit", QtInfoMsg)

namespace {

const char* const kExceeded = "zelReplyTooLarge";

void refuse(QNetworkReply* reply, qint64 bytes, qint64 maxBytes)
{
    if (reply->property(kExceeded).toBool())
        return;
    reply->setProperty(kExceeded, true);
    // Only scheme, host and path: the query may carry a key.
    qCWarning(lcReplyLimit).noquote() << "reply of" << bytes << "bytes exceeds the bound of" << maxBytes
                                      << "bytes; refused:"
                                      << reply->url().adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery
                                                               | QUrl::RemoveFragment).toString();
    // A reply still arriving is aborted; one whose last bytes came with this
    // notice is finished already (abort and the reply's own close do nothing
    // then), so it is closed as a device: nothing of its body can be read.
    reply->abort();
    if (reply->isOpen())
        reply->QNetworkReply::close();
}

} // namespace

void ReplySizeLimit::apply(QNetworkReply* reply, qint64 maxBytes)
{
    if (!reply || maxBytes <= 0)
        return;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes]() {
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && announced > maxBytes)
            refuse(reply, announced, maxBytes);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64) {
        if (received > maxBytes)
            refuse(reply, received, maxBytes);
    });
}

void ReplySizeLimit::apply(QNetworkReply* reply, const ZelSettings& settings)
{
    apply(reply, settings.value(ZelKeys::ReplyMaxBytes));
}

bool ReplySizeLimit::exceeded(const QNetworkReply* reply)
{
    return reply && reply->property(kExceeded).toBool();
}
