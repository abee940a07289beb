/*
 * Turns the traffic of loopback WebSocket clients into per-connection records, callbacks and
 * signals. Each accepted socket gets an entry in m_connections whose index is its id; entries are
 * appended and never removed, so an id stays valid after its connection ends. The socket handlers
 * installed on acceptance update the record first and only then notify. The wait methods run a
 * nested event loop that tests its condition again on each of those signals. listen() has to
 * succeed before port() and url() describe a reachable server.
 */
#include "testing/LoopbackWebSocketServer.h"

#include "testing/Waits.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkRequest>
#include <QTimer>
#include <QWebSocket>

namespace tavrin::testing {

LoopbackWebSocketServer::LoopbackWebSocketServer(QObject* parent)
    : QObject(parent)
    , m_server(QStringLiteral("tavrin-loopback"), QWebSocketServer::NonSecureMode) {
    connect(&m_server, &QWebSocketServer::newConnection, this, &LoopbackWebSocketServer::accept);
}

LoopbackWebSocketServer::~LoopbackWebSocketServer() {
    // Entries of closed connections can hold a null socket, because the QPointer clears once the
    // deferred deletion has run. Handlers are cut off before abort(), which would otherwise run
    // the disconnected handler and emit signals from a half-destroyed server.
    for (auto& entry : m_connections) {
        if (entry->socket) {
            entry->socket->disconnect(this);
            entry->socket->abort();
            delete entry->socket.data();
        }
    }
}

bool LoopbackWebSocketServer::listen() {
    return m_server.listen(QHostAddress::LocalHost, 0);
}

quint16 LoopbackWebSocketServer::port() const {
    return m_server.serverPort();
}

QUrl LoopbackWebSocketServer::url(QAnyStringView pathAndQuery) const {
    const QString path = pathAndQuery.toString();
    QUrl result(QStringLiteral("ws://127.0.0.1:%1").arg(port()));
    // The query is split off by hand because setPath() would treat a question mark as part of the
    // path and encode it. For "/rtc?x=1" the mark is at 4, giving path "/rtc" and query "x=1".
    const qsizetype question = path.indexOf(QLatin1Char('?'));
    result.setPath(question < 0 ? path : path.left(question));
    if (question >= 0)
        result.setQuery(path.mid(question + 1));
    return result;
}

const LoopbackWebSocketServer::Connection& LoopbackWebSocketServer::connection(int id) const {
    Q_ASSERT(id >= 0 && id < connectionCount());
    return m_connections.at(static_cast<size_t>(id))->record;
}

int LoopbackWebSocketServer::openCount() const {
    int count = 0;
    for (const auto& entry : m_connections)
        count += entry->record.open ? 1 : 0;
    return count;
}

void LoopbackWebSocketServer::sendText(const QString& text, int id) {
    // Both checks matter: record.open turns false as soon as the connection ends, while the socket
    // itself lives on until its deferred deletion.
    if (Entry* e = entry(id); e && e->socket && e->record.open)
        e->socket->sendTextMessage(text);
}

void LoopbackWebSocketServer::sendBinary(const QByteArray& data, int id) {
    if (Entry* e = entry(id); e && e->socket && e->record.open)
        e->socket->sendBinaryMessage(data);
}

void LoopbackWebSocketServer::close(QWebSocketProtocol::CloseCode code, const QString& reason, int id) {
    if (Entry* e = entry(id); e && e->socket && e->record.open)
        e->socket->close(code, reason);
}

void LoopbackWebSocketServer::drop(int id) {
    if (Entry* e = entry(id); e && e->socket && e->record.open) {
        // Set before abort(), since the disconnected handler may run inside that call and reads
        // this flag to report an abnormal end.
        e->dropped = true;
        e->socket->abort();
    }
}

bool LoopbackWebSocketServer::waitForConnections(int count, std::chrono::milliseconds timeout) {
    // Counts every connection accepted so far, including those closed since.
    return waitUntil([&] { return connectionCount() >= count; }, timeout);
}

bool LoopbackWebSocketServer::waitForTexts(int count, int id, std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            // Looked up again on each check: with id -1 the wait follows whichever connection is
            // newest at that moment, and with no connection yet it keeps waiting.
            const Entry* e = entry(id);
            return e && e->record.texts.size() >= count;
        },
        timeout);
}

bool LoopbackWebSocketServer::waitForBinaries(int count, int id, std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            const Entry* e = entry(id);
            return e && e->record.binaries.size() >= count;
        },
        timeout);
}

bool LoopbackWebSocketServer::waitForClosed(int id, std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            // A connection that does not exist yet does not count as closed, so the wait goes on
            // until one has opened and ended.
            const Entry* e = entry(id);
            return e && !e->record.open;
        },
        timeout);
}

void LoopbackWebSocketServer::accept() {
    while (QWebSocket* socket = m_server.nextPendingConnection()) {
        // Taken before push_back, so it equals the index the new entry will get.
        const int id = connectionCount();
        auto entry = std::make_unique<Entry>();
        entry->socket = socket;
        socket->setParent(this);
        const QNetworkRequest request = socket->request();
        entry->record.path = request.url().path();
        // The query is passed on still encoded so that an escaped "&" or "=" inside a value is not
        // mistaken for a separator when QUrlQuery splits it.
        entry->record.query = QUrlQuery(request.url().query(QUrl::FullyEncoded));
        for (const QByteArray& name : request.rawHeaderList())
            entry->record.headers[name.toLower()] = request.rawHeader(name);
        // Entries live on the heap, so references handed out by connection() survive the vector
        // growing. The entry must be stored before the handlers below can run, as they find it by
        // id.
        m_connections.push_back(std::move(entry));

        // The order is record, callback, signal: a wait woken by textReceived already sees the
        // frame, and a scripted reply from onText has already been issued.
        connect(socket, &QWebSocket::textMessageReceived, this, [this, id](const QString& text) {
            m_connections[static_cast<size_t>(id)]->record.texts.append(text);
            if (onText)
                onText(id, text);
            Q_EMIT textReceived(id, text);
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, id](const QByteArray& data) {
            m_connections[static_cast<size_t>(id)]->record.binaries.append(data);
            if (onBinary)
                onBinary(id, data);
            Q_EMIT binaryReceived(id, data);
        });
        // QWebSocket reports a normal close code even when the TCP connection just went away; a close
        // handshake (either side's) passes through aboutToClose, and so does our own abort.
        connect(socket, &QWebSocket::aboutToClose, this,
                [this, id] { m_connections[static_cast<size_t>(id)]->closeHandshake = true; });
        connect(socket, &QWebSocket::disconnected, this, [this, id, socket] {
            Entry& e = *m_connections[static_cast<size_t>(id)];
            Connection& record = e.record;
            // Lets only the first disconnected signal fill in the record and notify.
            if (!record.open)
                return;
            record.open = false;
            // drop() also passes through aboutToClose and so sets closeHandshake; the dropped flag
            // overrides it. Otherwise a drop would be recorded with the socket's own close code.
            const bool handshake = e.closeHandshake && !e.dropped;
            record.closeCode =
                handshake ? socket->closeCode() : QWebSocketProtocol::CloseCodeAbnormalDisconnection;
            record.closeReason = handshake ? socket->closeReason() : QString();
            // Deferred because this code runs inside a signal of the same socket. The code and
            // reason are copied out above, while it still exists.
            socket->deleteLater();
            Q_EMIT disconnected(id);
        });
        Q_EMIT connected(id);
    }
}

LoopbackWebSocketServer::Entry* LoopbackWebSocketServer::entry(int id) {
    // Any negative id means the newest connection: with three connections, -1 becomes 2. With none
    // it stays -1 and the range check below returns null.
    if (id < 0)
        id = connectionCount() - 1;
    if (id < 0 || id >= connectionCount())
        return nullptr;
    return m_connections[static_cast<size_t>(id)].get();
}

bool LoopbackWebSocketServer::waitUntil(const std::function<bool()>& done,
                                        std::chrono::milliseconds timeout) {
    // The condition may already hold, in which case no further signal might come to end the loop.
    if (done())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Captures locals by reference. The connections below use the loop as their context object, so
    // they vanish with it and check cannot run after this function returns.
    auto check = [&] {
        if (done())
            loop.quit();
    };
    connect(this, &LoopbackWebSocketServer::connected, &loop, check);
    connect(this, &LoopbackWebSocketServer::textReceived, &loop, check);
    connect(this, &LoopbackWebSocketServer::binaryReceived, &loop, check);
    connect(this, &LoopbackWebSocketServer::disconnected, &loop, check);
    timer.start(waitLimit(timeout));
    loop.exec();
    // Evaluated afresh rather than remembering what ended the loop, so a condition that holds by
    // the time of the timeout still counts as success.
    return done();
}

} // namespace tavrin::testing
