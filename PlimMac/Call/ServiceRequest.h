#pragma once
// ServiceRequest: one HTTP exchange with one of the maker's services (the backend that hands out call
// tokens, the memory service). It never throws: a reply of any status is a result, and everything that
// is not an HTTP reply (no connection, refused, TLS failure, the time-out) is status 0 without a body.
//
// The time-out runs on the given Clock, so tests move it by hand. Neither the address, the headers nor
// the body is ever written to the log (they carry the install key and memory tokens).
//
// Threads: main thread only; the coroutine resumes there. Ownership: the network manager is the
// process's own (serviceNetwork()), parented to the application object.

#include "Platform/Clock/Clock.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QStringView>
#include <QUrl>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

struct ServiceReply {
    int status = 0;                 // the HTTP status; 0 when no HTTP reply came
    std::optional<QByteArray> body; // the reply's bytes; absent when no HTTP reply came
};

// `base` with `path` ("v1/app/voice-session") appended as path components: "https://host/api" and
// "https://host/api/" both give "https://host/api/v1/app/voice-session". The base's query and fragment
// are dropped.
[[nodiscard]] QUrl serviceAddress(const QUrl& base, QStringView path);

// The process's network manager for service requests, made on first use.
QNetworkAccessManager& serviceNetwork();

// Sends one POST of `request` with `body` (no body: an empty one) and waits for the reply, at most
// `timeout` on `clock`; then the exchange is aborted and counts as no reply. A redirect is followed only
// within the request's own origin (scheme, host and port); any other is the reply as it came (a 3xx).
QCoro::Task<ServiceReply> postToService(QNetworkRequest request, std::optional<QByteArray> body,
                                        Platform::Duration timeout, Platform::Clock& clock);

// Aborts every exchange of serviceNetwork() still under way; each ends at once as no reply, and the
// tasks awaiting them resume before this returns. For the quit path, once the sends it waits for have
// had their time.
void abortServiceRequests();
