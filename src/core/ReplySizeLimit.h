#pragma once
// A bound on the body of a service reply that is read whole (JSON answers:
// listings, sign-in, storage, the update check). A reply that announces or
// delivers more than the bound is aborted at once: what it delivered is
// freed with it, and the reader sees a failed request (no body; an error, or
// for a reply whose last bytes brought it over, a closed reply) instead of a
// reply that fills the memory. apply() comes right after the request is sent. The bound is the setting
// "reply_max_bytes" (64 MiB by default).

#include <QtGlobal>

class QNetworkReply;
class ZelSettings;

class ReplySizeLimit
{
public:
    // Watches the reply; maxBytes <= 0 means no bound.
    static void apply(QNetworkReply* reply, qint64 maxBytes);
    // The same with the bound of the settings.
    static void apply(QNetworkReply* reply, const ZelSettings& settings);
    // Whether the reply was aborted for its size.
    static bool exceeded(const QNetworkReply* reply);
};
