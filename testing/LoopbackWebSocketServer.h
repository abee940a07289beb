#pragma once
// LoopbackWebSocketServer: a plain (ws://) WebSocket server on 127.0.0.1 with a free port, for tests that
// drive our real WebSocket clients. It records every connection (the handshake's path, query and
// headers) and every frame received, and lets the test send frames, close with a code, or drop the TCP
// connection without a close frame.
//
//     LoopbackWebSocketServer server;
//     ASSERT_TRUE(server.listen());
//     server.onText = [&](int id, const QString&) { server.sendText(QStringLiteral(R"({"type":"ack"})"), id);
//     }; client.open(server.url(u"/rtc?access_token=t")); ASSERT_TRUE(server.waitForConnections(1));
//     EXPECT_EQ(server.connection(0).query.queryItemValue(QStringLiteral("access_token")), u"t");
//
// Connections are numbered 0, 1, 2… in the order they opened; the number is the `id` the methods and
// signals take. Methods that take an id default to the newest connection (-1). Sending to a connection
// that is closed, or to an id that does not exist, does nothing.
//
// Threads: construct, use and destroy on the main (GUI) thread; callbacks and signals run there.
// Ownership: the server owns its QWebSocketServer and every accepted socket; records of closed
// connections stay readable until the server is destroyed, which aborts any still open.

#include <QAnyStringView>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocketProtocol>
#include <QWebSocketServer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWebSocket;

namespace tavrin::testing {

class LoopbackWebSocketServer : public QObject {
    Q_OBJECT
public:
    struct Connection {
        QString path;                         // the handshake's path, e.g. "/rtc"
        QUrlQuery query;                      // the handshake's query
        QMap<QByteArray, QByteArray> headers; // handshake headers, names in lower case
        QStringList texts;                    // text frames received, in order
        QList<QByteArray> binaries;           // binary frames received, in order
        bool open = true;
        // Set once the connection has ended: the code and reason of the close handshake (the peer's, or
        // ours when we closed first), or CloseCodeAbnormalDisconnection with no reason when the TCP
        // connection went away without one.
        std::optional<QWebSocketProtocol::CloseCode> closeCode;
        QString closeReason;

        [[nodiscard]] QByteArray header(const QByteArray& name) const {
            return headers.value(name.toLower());
        }
    };

    explicit LoopbackWebSocketServer(QObject* parent = nullptr);
    ~LoopbackWebSocketServer() override;

    // Listens on 127.0.0.1 with a port chosen by the system. False when that fails.
    [[nodiscard]] bool listen();
    [[nodiscard]] quint16 port() const;
    // "ws://127.0.0.1:PORT/path"; `path` may carry a query ("/rtc?x=1").
    [[nodiscard]] QUrl url(QAnyStringView path = u"/") const;

    // Scripted replies: called on the main thread for each frame received (after it is recorded and
    // before textReceived / binaryReceived). They may call sendText, sendBinary, close or drop.
    std::function<void(int id, const QString& text)> onText;
    std::function<void(int id, const QByteArray& data)> onBinary;

    [[nodiscard]] int connectionCount() const { return static_cast<int>(m_connections.size()); }
    [[nodiscard]] const Connection& connection(int id) const; // id in [0, connectionCount())
    [[nodiscard]] int openCount() const;

    void sendText(const QString& text, int id = -1);
    void sendBinary(const QByteArray& data, int id = -1);
    // A close handshake with `code` and `reason`.
    void close(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal,
               const QString& reason = {}, int id = -1);
    // Ends the TCP connection at once, without a close frame.
    void drop(int id = -1);

    // Run the event loop until the condition holds; false after `timeout`, stretched for this build and
    // machine (testing/Waits.h).
    [[nodiscard]] bool waitForConnections(int count,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(5));
    [[nodiscard]] bool waitForTexts(int count, int id = -1,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
    [[nodiscard]] bool waitForBinaries(int count, int id = -1,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5));
    [[nodiscard]] bool waitForClosed(int id = -1,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5));

Q_SIGNALS:
    void connected(int id);
    void textReceived(int id, const QString& text);
    void binaryReceived(int id, const QByteArray& data);
    void disconnected(int id);

private:
    struct Entry {
        Connection record;
        QPointer<QWebSocket> socket;
        bool closeHandshake = false;
        bool dropped = false;
    };

    void accept();
    Entry* entry(int id);
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    QWebSocketServer m_server;
    std::vector<std::unique_ptr<Entry>> m_connections;
};

} // namespace tavrin::testing
