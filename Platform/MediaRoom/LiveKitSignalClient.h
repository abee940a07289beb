#pragma once
// LiveKitSignalClient: the signalling socket of one LiveKit connection. It opens the server's WebSocket
// at <server>/rtc with the access token and the client's settings as query items, hands every
// SignalResponse on, sends SignalRequests, pings the server as the join response asks and reports a
// socket that closed or stopped answering.
//
//     LiveKitSignalClient signal(clock);
//     signal.onResponse = [&](const LiveKit::SignalResponse& r) { … };   // the first one is the join
//     signal.onClosed = [&](const QString& why) { … };
//     signal.open(serverUrl, token, {.autoSubscribe = true}, 10s);
//
// The token travels only in the request's query: never log the request address. Frames that do not
// decode are logged (their size only) and dropped.
//
// Ownership: owned by its connection; closes the socket when destroyed, without calling back.
// Threads: main thread only; callbacks run there, never inside the call that caused them.

#include "Platform/Clock/Clock.h"
#include "Platform/MediaRoom/LiveKitSignal.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QWebSocket;

namespace Platform {

class LiveKitSignalClient : public QObject {
    Q_OBJECT
public:
    // The protocol version this client speaks (subscriber-primary, pings with Ping messages).
    static constexpr int kProtocolVersion = 15;

    struct Options {
        bool autoSubscribe = true;
        // Resuming an earlier session of this participant (the server's "reconnect" handshake).
        QString resumeParticipantSid;
    };

    explicit LiveKitSignalClient(Clock& clock, QObject* parent = nullptr);
    ~LiveKitSignalClient() override;

    // The signalling address for a server address: ws/wss kept, http/https mapped to ws/wss, "/rtc"
    // appended to the path, the query items added. An invalid address gives an invalid QUrl.
    [[nodiscard]] static QUrl signalUrl(const QUrl& server, const QString& token, const Options& options);

    // What the user reads when `server` turned a new connection away before any response: the server's
    // host (and port) and, from the close code (policy violation: the token), the HTTP status the
    // upgrade was answered with (in the socket's error text) or the socket's error, why and what to
    // check. Never the address's query (the token).
    [[nodiscard]] static QString refusalText(const QUrl& server, int closeCode, QAbstractSocket::SocketError error,
                                             const QString& errorString);

    // Opens the socket; onClosed with a reason when it cannot open within `openTimeout` or the first
    // response does not arrive by then; a server that turns it away is named in the reason (refusalText).
    void open(const QUrl& server, const QString& token, const Options& options, Duration openTimeout);
    // Sends one request; false when the socket is not open.
    bool send(const LiveKit::SignalRequest& request);
    // Starts pinging every `interval` and treats `timeout` without any response as a lost server.
    void startPinging(Duration interval, Duration timeout);
    // Closes the socket; onClosed is not called for it.
    void close();

    std::function<void(const LiveKit::SignalResponse& response)> onResponse;
    // The socket closed or the server stopped answering; called once.
    std::function<void(const QString& reason)> onClosed;

private:
    void closed(const QString& reason);
    void heard();

    Clock& m_clock;
    std::unique_ptr<QWebSocket> m_socket;
    ScheduledCall m_openTimer;
    ScheduledCall m_pingTimer;
    ScheduledCall m_silenceTimer;
    Duration m_pingTimeout{};
    bool m_heardAny = false;
    bool m_done = false;
};

} // namespace Platform
