#include "NetworkAccess.h"

#include "Platform/Network/IdleConnections.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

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
    if (shared)
        Platform::closeIdleConnections(*shared);
}

} // namespace Vossamar
