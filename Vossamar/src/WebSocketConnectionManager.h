#pragma once
// WebSocketConnectionManager: the text-only transport. One web socket to the hosted agent carries the
// JSON events as text frames both ways; there is no token request and no wait for the agent.
//
//   address    public agent id     <conversation socket address>?agent_id=<id>   (the only query item)
//              signed address      the address exactly as given, query included
//              token or provider   refused: "Text-only conversations require a public agent ID or signed
//                                  WebSocket URL."
//   start      open the socket, send the conversation initiation as the very first frame, then receive
//   receive    text frame → event parser → onEventReceived; binary frame → warning, dropped;
//              unparsable/unknown → logged, dropped; the socket closed by the server or lost →
//              errorHandler then onDisconnected, once each, and later sends fail with notConnected
//   stop       disconnect(): callbacks cleared first (nothing more is reported), socket closed with 1000
//
// Frames that arrive before the initiation has been sent are held and handled, in order, once it has.
// An address that carries a credential (a signed address; the conversation address names the agent)
// must be wss, or plain ws to a loopback host; anything else is refused as an invalid address.
//
// Ownership: one per conversation, held by its Dependencies; it owns its socket. Destroying it closes
// the socket without telling anybody.
//
// Threads: main thread; the socket's signals arrive there, and so do the callbacks. The opening's 60 s
// time-out runs on the injected clock.

#include "Platform/Clock/Clock.h"
#include "Vossamar/ConnectionManaging.h"
#include "Vossamar/Logger.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class QWebSocket;

namespace Vossamar {

class WebSocketConnectionManager final : public WebSocketConnectionManaging {
public:
    static constexpr std::chrono::seconds kOpenTimeout{60};

    WebSocketConnectionManager(std::shared_ptr<const Logging> logger, Platform::Clock& clock);
    ~WebSocketConnectionManager() override;
    WebSocketConnectionManager(const WebSocketConnectionManager&) = delete;
    WebSocketConnectionManager& operator=(const WebSocketConnectionManager&) = delete;

    QCoro::Task<StartupResult> startConversation(VossamarConfiguration configuration,
                                                 ConversationOptions options) override;
    QCoro::Task<void> send(QByteArray bytes) override;
    QCoro::Task<void> disconnect() override;

    // The conversation address for the configuration. Throws ConversationError::authenticationFailed;
    // `logger`, when given, hears why an address was refused.
    [[nodiscard]] static QUrl makeURL(const VossamarConfiguration& configuration,
                                      const Logging* logger = nullptr);

    // Hears the JSON text of every incoming message that parsed to an event, before onEventReceived
    // (see Vossamar::setIncomingEventObserver).
    std::function<void(const QByteArray& json)> eventObserver;

    // Whether a socket is open (absent before the start and after the end).
    [[nodiscard]] bool hasSocket() const { return m_socket != nullptr; }

private:
    struct Frame {
        bool binary = false;
        QByteArray bytes;
    };
    void frameArrived(QWebSocket* socket, Frame frame);
    void handle(const Frame& frame);
    void socketClosed(QWebSocket* socket);
    void closeSocket();

    std::shared_ptr<const Logging> m_logger;
    Platform::Clock& m_clock;
    std::unique_ptr<QWebSocket, void (*)(QWebSocket*)> m_socket;
    bool m_receiving = false;
    QList<Frame> m_held;                   // frames that came before the initiation was sent
    std::function<void()> m_cancelOpening; // ends a pending opening as a failure
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace Vossamar
