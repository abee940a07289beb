#pragma once
// RelayStandIn: the phone-link relay as a real WebSocket server on 127.0.0.1 (a free port), for tests of
// the link's client and host. It speaks what the link expects of the relay:
//
//     GET /v1/<room>?role=<mac|phone>&device=<name>      Sec-WebSocket-Protocol: link.v1.<credential>
//
// - The handshake is refused with "403 Forbidden" unless the room was opened with openRoom(), the role
//   is "mac" or "phone", the device name is not empty, and exactly one subprotocol is offered: the
//   room's own "link.v1.<credential>". (refuseAll() refuses every handshake, for retry tests.)
// - "ping" is answered with "pong"; every other text frame is forwarded verbatim to the room's other
//   open members; binary frames are dropped.
// - After every join and every leave each open member of the room gets a presence frame:
//   {"ctl":"peer","mac":<a mac member is open>,"phones":<open phone members>,"devices":[<their names>]}
//   (devices only when withDevices is on, as it is by default).
// - drop() ends a member's TCP connection without a close frame; close() sends a close frame.
//
// Members are numbered 0, 1, 2… in the order they joined; records of closed members stay readable.
//
// Threads: construct, use and destroy on the main (GUI) thread. Ownership: owns its servers and every
// accepted socket.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>
#include <QWebSocketProtocol>
#include <QWebSocketServer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;
class QWebSocket;

namespace tavrin::testing {

class RelayStandIn : public QObject {
    Q_OBJECT
public:
    struct Member {
        QString room;
        QString role; // "mac" or "phone"
        QString device;
        QUrl url;          // the handshake's address, path and query as sent
        QStringList texts; // text frames received from this member, "ping" included
        bool open = true;
        std::optional<QWebSocketProtocol::CloseCode> closeCode; // once closed; abnormal for a lost TCP link
    };
    struct Refusal {
        QString path;   // the request's path and query as sent
        QString reason; // why it was refused
    };

    explicit RelayStandIn(QObject* parent = nullptr);
    ~RelayStandIn() override;

    [[nodiscard]] bool listen();
    // "ws://127.0.0.1:<port>"
    [[nodiscard]] QUrl url() const;

    // Admits handshakes to `room` that offer "link.v1.<credential>".
    void openRoom(const QString& room, const QString& credential);
    void refuseAll(bool refuse) { m_refuseAll = refuse; }
    bool withDevices = true;

    [[nodiscard]] int memberCount() const { return static_cast<int>(m_members.size()); }
    [[nodiscard]] const Member& member(int id) const;
    // The newest member with this device name in `room`, or -1.
    [[nodiscard]] int find(const QString& room, const QString& device) const;
    [[nodiscard]] int openCount() const;
    [[nodiscard]] const QList<Refusal>& refusals() const { return m_refusals; }

    // Sends a raw text frame to one member.
    void sendText(int id, const QString& text);
    void drop(int id);
    void close(int id, QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal);

    // Runs the event loop until `done` holds or `timeout` (stretched for the sanitizer build,
    // testing/Waits.h) passes; gives `done()`.
    bool waitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));

Q_SIGNALS:
    void joined(int id);
    void left(int id);
    void textReceived(int id, const QString& text);
    void refused();

private:
    struct Entry {
        Member record;
        QPointer<QWebSocket> socket;
        bool dropped = false;
        bool closeHandshake = false;
    };

    void inspect(QTcpSocket* socket);
    std::optional<QString> refusalReason(const QByteArray& head) const;
    void accept();
    void announce(const QString& room);
    void forward(int from, const QString& text);

    QTcpServer m_front;
    QWebSocketServer m_server;
    QHash<QString, QString> m_credentials; // room → credential
    bool m_refuseAll = false;
    std::vector<std::unique_ptr<Entry>> m_members;
    QList<Refusal> m_refusals;
};

} // namespace tavrin::testing
