#include "Platform/Network/IdleConnections.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <algorithm>

namespace Platform {

bool closeIdleConnections(QNetworkAccessManager& network) {
    const QList<QNetworkReply*> replies = network.findChildren<QNetworkReply*>();
    if (std::any_of(replies.cbegin(), replies.cend(), [](const QNetworkReply* r) { return r->isRunning(); }))
        return false;
    network.clearConnectionCache();
    return true;
}

} // namespace Platform
