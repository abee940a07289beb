#include "PlimMac/Call/ServiceRequest.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <memory>
#include <qcoro/qcoronetworkreply.h>

namespace {

struct LaterDeleter {
    void operator()(QObject* object) const {
        if (object)
            object->deleteLater();
    }
};

} // namespace

QUrl serviceAddress(const QUrl& base, QStringView path) {
    QUrl address = base.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString joined = address.path();
    if (!joined.endsWith(u'/'))
        joined += u'/';
    joined += path;
    address.setPath(joined);
    return address;
}

QNetworkAccessManager& serviceNetwork() {
    static QPointer<QNetworkAccessManager> network;
    if (!network)
        network = new QNetworkAccessManager(QCoreApplication::instance()); // owned by the application
    return *network;
}

QCoro::Task<ServiceReply> postToService(QNetworkRequest request, std::optional<QByteArray> body,
                                        Platform::Duration timeout, Platform::Clock& clock) {
    // The install key and memory tokens go to the service's own origin only, never along a redirect.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    const std::unique_ptr<QNetworkReply, LaterDeleter> reply(
        serviceNetwork().post(request, body.value_or(QByteArray())));
    const QPointer<QNetworkReply> weak(reply.get());
    auto timedOut = std::make_shared<bool>(false);
    Platform::ScheduledCall limit = clock.callAfter(timeout, reply.get(), [weak, timedOut] {
        *timedOut = true;
        if (weak)
            weak->abort();
    });
    co_await reply.get();
    limit.cancel();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (*timedOut || !status.isValid())
        co_return ServiceReply{};
    // An error status (4xx, 5xx) is still a reply; its body is what the service said.
    co_return ServiceReply{status.toInt(), reply->readAll()};
}

void abortServiceRequests() {
    // An aborted exchange resumes its task at once, which may start or release others: hold them weakly.
    QList<QPointer<QNetworkReply>> running;
    for (QNetworkReply* reply : serviceNetwork().findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly))
        running.append(reply);
    for (const QPointer<QNetworkReply>& reply : running) {
        if (reply && reply->isRunning())
            reply->abort();
    }
}
