#include "NetworkAccess.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

namespace Vossamar {

QNetworkAccessManager& sharedNetworkAccessManager() {
    // Parented to the application, so it goes before the application's event loop does.
    static QNetworkAccessManager* manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

} // namespace Vossamar
