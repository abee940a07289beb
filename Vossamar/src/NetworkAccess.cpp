#include "NetworkAccess.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <algorithm>

namespace Vossamar {

namespace {
QNetworkAccessManager* shared = nullptr;
}

QNetworkAccessManager& sharedNetworkAccessManager() {
    // Parented to the application, so it goes before the application's event loop does.
    static QNetworkAccessManager* manager = shared = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

void closeIdleNetwork() {
    if (!shared)
        return;
    const QList<QNetworkReply*> replies = shared->findChildren<QNetworkReply*>();
    if (std::none_of(replies.cbegin(), replies.cend(), [](const QNetworkReply* r) { return r->isRunning(); }))
        shared->clearConnectionCache();
}

} // namespace Vossamar
