/*
 * Accepts loopback connections, turns their bytes into recorded requests and writes scripted
 * replies, all driven by Qt socket signals on one thread. `readFrom` moves complete requests from
 * a connection's buffer to its `pending` list, and `answerNext` takes them one at a time through
 * `replyFor` and `send`. The `busy` flag ties the steps together: it is set when a request is
 * taken and cleared by `finishReply`, so a delayed, held or streaming reply keeps later requests
 * on that connection waiting. `releaseHeld` and `finishStreams` end such a wait and then call
 * `answerNext` again.
 */
#include "testing/LoopbackHttpServer.h"

#include "Platform/Network/IdleConnections.h"
#include "testing/Waits.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <optional>

namespace tavrin::testing {

namespace {

// A request head larger than this is refused: no test needs more, and a runaway client must not grow
// the buffer without bound.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Content Too Large";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// These replies end at the blank line after the headers. `send` asks twice: to leave out the
// automatic Content-Length, and to skip writing the body even if the test supplied one.
bool bodyForbidden(int status) {
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// The size goes out in hexadecimal: "hello" becomes "5\r\nhello\r\n", and 26 bytes are announced
// as "1a". Callers must not pass empty data, since a zero size marks the end of the body.
QByteArray chunk(const QByteArray& data) {
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

enum class Parse { Complete, Incomplete, Malformed };

// Decodes a chunked body (RFC 9112 §7.1) starting at `from`; on Complete, `end` is one past its last byte.
Parse decodeChunked(const QByteArray& buffer, qsizetype from, QByteArray& body, qsizetype& end) {
    // Each call decodes from the start again, so the caller can simply retry after Incomplete once
    // more bytes are in. With `from` 0 and "5\r\nhello\r\n0\r\n\r\n", the first pass takes "hello"
    // and moves `pos` to 10; the second reads size 0, finds the empty trailer line at 13 and sets
    // `end` to 15.
    qsizetype pos = from;
    body.clear();
    for (;;) {
        const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return Parse::Incomplete;
        QByteArray sizeText = buffer.mid(pos, lineEnd - pos);
        // A chunk extension is ignored: "5;name=x" is read as size 5.
        if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0)
            sizeText.truncate(semicolon);
        bool ok = false;
        const qlonglong size = sizeText.trimmed().toLongLong(&ok, 16);
        // The conversion accepts a minus sign, so a negative size needs its own test.
        if (!ok || size < 0)
            return Parse::Malformed;
        pos = lineEnd + 2;
        if (size == 0) {
            // Optional trailer fields, then an empty line.
            for (;;) {
                const qsizetype trailerEnd = buffer.indexOf("\r\n", pos);
                if (trailerEnd < 0)
                    return Parse::Incomplete;
                // A line break right at `pos` is the empty line that ends the body; any other line
                // is a trailer field, skipped without being stored.
                const bool empty = trailerEnd == pos;
                pos = trailerEnd + 2;
                if (empty) {
                    end = pos;
                    return Parse::Complete;
                }
            }
        }
        // Wait for the data and its closing line break together, so that the check below never
        // looks at bytes still to come.
        if (buffer.size() < pos + size + 2)
            return Parse::Incomplete;
        if (buffer.mid(pos + size, 2) != "\r\n")
            return Parse::Malformed;
        body += buffer.mid(pos, size);
        pos += size + 2;
    }
}

// The version is kept beside the request, not in it, because only the keep-alive decision in
// `readFrom` needs it.
struct ParsedHead {
    HttpRequest request;
    QByteArray version;
};

bool parseHead(const QByteArray& head, ParsedHead& out) {
    // Splitting at '\n' leaves a '\r' on the lines, which the `trimmed()` calls remove.
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return false;
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // Exactly three parts are required, and the target must be a path: "GET /v1/items HTTP/1.1"
    // passes, while a full URL or "*" as target is refused.
    if (requestLine.size() != 3 || requestLine[0].isEmpty() || !requestLine[1].startsWith('/') ||
        !requestLine[2].startsWith("HTTP/1."))
        return false;
    out.request.method = requestLine[0];
    out.version = requestLine[2];
    // The fixed prefix only makes the target a whole URL, so that QUrl can split and decode it;
    // the client's Host header plays no part.
    const QUrl target = QUrl::fromEncoded(QByteArray("http://127.0.0.1") + requestLine[1], QUrl::StrictMode);
    if (!target.isValid())
        return false;
    out.request.path = target.path();
    out.request.query = QUrlQuery(target.query(QUrl::FullyEncoded));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon and one that starts with it, which would have an empty
        // name.
        if (colon <= 0)
            return false;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        auto& headers = out.request.headers;
        // Names are already in lower case here, so "Accept: a" followed by "accept: b" gives one
        // entry, "a, b".
        headers[name] = headers.contains(name) ? headers[name] + ", " + value : value;
    }
    return true;
}

} // namespace

HttpReply HttpReply::json(QByteArray body, int status) {
    HttpReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = std::move(body);
    return reply;
}

HttpReply HttpReply::text(QByteArray body, int status) {
    HttpReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    reply.body = std::move(body);
    return reply;
}

// One accepted connection: bytes not yet parsed, requests parsed but not yet answered, and the reply in
// progress when it is delayed, held or streaming (then later requests wait behind it).
struct LoopbackHttpServer::Connection {
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    // Parsed and recorded, but not yet given to `replyFor`.
    QList<std::pair<HttpRequest, bool>> pending; // request, close after its reply
    bool busy = false;
    // This and `currentIsHead` are copied from the request when it leaves `pending`, because its
    // reply may be written much later, when the request itself is gone.
    bool closeAfterCurrent = false;
    bool currentIsHead = false;
    // Set only while a reply waits for `releaseHeld()`; its own `hold` is already false, so
    // sending it again writes it.
    std::optional<HttpReply> held;
    bool streaming = false;
};

LoopbackHttpServer::LoopbackHttpServer(QObject* parent)
    : QObject(parent) {
    // Lets the request type travel in queued signals and be stored by signal spies.
    qRegisterMetaType<HttpRequest>();
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::accept);
}

void closeIdleClientConnections() {
    const QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    // Only managers whose direct parent is the application are found; one owned by another object
    // is not touched.
    for (QNetworkAccessManager* network :
         application->findChildren<QNetworkAccessManager*>(Qt::FindDirectChildrenOnly))
        Platform::closeIdleConnections(*network);
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // Must come before the sockets are aborted, so that the clients close their idle side first.
    if (!m_connections.empty())
        closeIdleClientConnections();
    for (auto& [socket, connection] : m_connections) {
        if (connection->socket) {
            // Cut the signals before `abort()`, so that closing a socket does not call back into a
            // server that is being destroyed.
            connection->socket->disconnect(this);
            connection->socket->abort();
            delete connection->socket.data();
        }
    }
    m_connections.clear();
}

bool LoopbackHttpServer::listen() {
    return m_server.listen(QHostAddress::LocalHost, 0);
}

quint16 LoopbackHttpServer::port() const {
    return m_server.serverPort();
}

// Useful only after `listen()` has succeeded; until then the port is 0.
QUrl LoopbackHttpServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port()));
}

QUrl LoopbackHttpServer::url(QAnyStringView pathAndQuery) const {
    const QString path = pathAndQuery.toString();
    QUrl result = baseUrl();
    // The query is split off by hand because `setPath` would treat '?' as part of the path.
    // "/v1/items?page=2" gives path "/v1/items" and query "page=2".
    const qsizetype question = path.indexOf(QLatin1Char('?'));
    result.setPath(question < 0 ? path : path.left(question));
    if (question >= 0)
        result.setQuery(path.mid(question + 1));
    return result;
}

void LoopbackHttpServer::route(const QByteArray& method, QAnyStringView path, HttpReply reply) {
    // A fixed reply is stored as a handler that returns a copy each time, so `replyFor` has only
    // one kind of route to deal with.
    m_routes[{method, path.toString()}] =
        Route{[reply = std::move(reply)](const HttpRequest&) { return reply; }};
}

void LoopbackHttpServer::route(const QByteArray& method, QAnyStringView path, Handler handler) {
    m_routes[{method, path.toString()}] = Route{std::move(handler)};
}

void LoopbackHttpServer::queue(const QByteArray& method, QAnyStringView path, HttpReply reply) {
    m_queued[{method, path.toString()}].append(std::move(reply));
}

QList<HttpRequest> LoopbackHttpServer::requests(const QByteArray& method, QAnyStringView path) const {
    QList<HttpRequest> matching;
    for (const HttpRequest& request : m_requests) {
        if (request.method == method && request.path == path)
            matching.append(request);
    }
    return matching;
}

// `count` is the total since the server was created, not the number of new requests. To wait for
// one more, pass the current total plus one.
bool LoopbackHttpServer::waitForRequests(qsizetype count, std::chrono::milliseconds timeout) {
    if (m_requests.size() >= count)
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The request is recorded before this signal is emitted, so the size already includes it. With
    // `loop` as context, the connection ends when this function returns, before the captured
    // references become invalid.
    connect(this, &LoopbackHttpServer::requestReceived, &loop, [&] {
        if (m_requests.size() >= count)
            loop.quit();
    });
    timer.start(waitLimit(timeout));
    loop.exec();
    return m_requests.size() >= count;
}

void LoopbackHttpServer::releaseHeld() {
    for (QTcpSocket* socket : socketsWhere([](const Connection& c) { return c.held.has_value(); })) {
        // Looked up again because answering an earlier connection may have removed this one or
        // changed its state.
        Connection* connection = find(socket);
        if (!connection || !connection->held)
            continue;
        // `held` is emptied before sending, so the connection no longer counts as held when its
        // next request is answered.
        HttpReply reply = *std::exchange(connection->held, std::nullopt);
        send(*connection, reply);
        answerNext(*connection);
    }
}

void LoopbackHttpServer::sendChunk(const QByteArray& data) {
    if (data.isEmpty())
        return; // an empty chunk would end the stream
    for (auto& [socket, connection] : m_connections) {
        if (connection->streaming && connection->socket)
            connection->socket->write(chunk(data));
    }
}

void LoopbackHttpServer::finishStreams() {
    for (QTcpSocket* socket : socketsWhere([](const Connection& c) { return c.streaming; })) {
        Connection* connection = find(socket);
        if (!connection || !connection->socket)
            continue;
        // The zero-size chunk and an empty trailer, which tell the client that the body is
        // complete.
        connection->socket->write("0\r\n\r\n");
        connection->streaming = false;
        // Clears `busy`, without which `answerNext` would return at once and the waiting requests
        // would stay unanswered.
        finishReply(*connection);
        answerNext(*connection);
    }
}

int LoopbackHttpServer::openStreamCount() const {
    int count = 0;
    for (const auto& [socket, connection] : m_connections)
        count += connection->streaming ? 1 : 0;
    return count;
}

// A closed connection still counts until its queued `disconnected` call reaches `forget`, so the
// event loop has to run before the number drops.
int LoopbackHttpServer::connectionCount() const {
    return static_cast<int>(m_connections.size());
}

void LoopbackHttpServer::accept() {
    // One signal may stand for several waiting connections, so take them until none is left.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        m_connections[socket] = std::move(connection);
        // The lambda keeps the socket and looks up its Connection on each call, so it never holds
        // a pointer to an erased one.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (Connection* c = find(socket))
                readFrom(*c);
        });
        // Queued, so that a connection is never destroyed while one of our own calls is using it.
        connect(
            socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); },
            Qt::QueuedConnection);
    }
}

// Takes whatever has arrived and parses as many complete requests as the buffer holds; an
// incomplete one stays there for the next call. Answering starts only when no further request can
// be read, so two requests arriving together are both recorded before the first is answered.
// Parsing goes on while a reply is held or streaming, so those requests are counted too.
void LoopbackHttpServer::readFrom(Connection& connection) {
    QTcpSocket* socket = connection.socket;
    connection.buffer += socket->readAll();
    for (;;) {
        const qsizetype headEnd = connection.buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            // Without an end of head, the buffer is allowed to grow only up to the limit; the size
            // of a body is not limited here.
            if (connection.buffer.size() > kMaxHeadBytes)
                break;
            answerNext(connection);
            return;
        }
        ParsedHead parsed;
        if (headEnd > kMaxHeadBytes || !parseHead(connection.buffer.left(headEnd), parsed))
            break;
        HttpRequest& request = parsed.request;
        qsizetype end = headEnd + 4;
        // Chunked coding is tested first, so a Content-Length sent along with it is ignored.
        if (request.header("transfer-encoding").toLower().contains("chunked")) {
            const Parse result = decodeChunked(connection.buffer, headEnd + 4, request.body, end);
            if (result == Parse::Incomplete) {
                answerNext(connection);
                return;
            }
            if (result == Parse::Malformed)
                break;
        } else if (request.headers.contains("content-length")) {
            bool ok = false;
            const qlonglong length = request.header("content-length").toLongLong(&ok);
            if (!ok || length < 0)
                break;
            // With the head ending at 50 and a length of 5, `end` is 54 and the buffer must hold
            // 59 bytes. Until then nothing is removed, and the head is parsed again on the next
            // call.
            if (connection.buffer.size() < end + length) {
                answerNext(connection);
                return;
            }
            request.body = connection.buffer.mid(end, length);
            end += length;
        }
        // Bytes after `end` belong to the next request and must stay.
        connection.buffer.remove(0, end);
        const QByteArray connectionHeader = request.header("connection").toLower();
        // HTTP/1.0 closes unless the client asks to keep the connection; later versions keep it
        // unless the client asks to close.
        const bool close = parsed.version == "HTTP/1.0" ? !connectionHeader.contains("keep-alive")
                                                        : connectionHeader.contains("close");
        connection.pending.append({request, close});
        m_requests.append(request);
        Q_EMIT requestReceived(request);
        // A slot may have run the event loop and let `forget` erase this connection; the reference
        // would then be dangling, so check through the socket before going round again.
        if (!find(socket))
            return;
    }
    // A request we cannot read: say so and stop reading from this connection.
    connection.buffer.clear();
    // Requests parsed earlier but not yet answered are dropped too, so that the 400 is the last
    // thing written.
    connection.pending.clear();
    socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
}

void LoopbackHttpServer::answerNext(Connection& connection) {
    // A reply written in full clears `busy` and lets the loop go on; one that is held, streaming
    // or dropped leaves it set and ends the loop. A socket that is already closing gets no more
    // replies.
    while (!connection.busy && !connection.pending.isEmpty() && connection.socket &&
           connection.socket->state() == QAbstractSocket::ConnectedState) {
        auto [request, close] = connection.pending.takeFirst();
        connection.busy = true;
        connection.closeAfterCurrent = close;
        connection.currentIsHead = request.method == "HEAD";
        HttpReply reply = replyFor(request);
        if (reply.delay.count() > 0) {
            const std::chrono::milliseconds delay = std::exchange(reply.delay, std::chrono::milliseconds(0));
            QPointer<QTcpSocket> socket = connection.socket;
            // `busy` stays set during the delay, which keeps the replies in order. The QPointer
            // becomes null when the socket is deleted, so a new socket at the same address cannot
            // receive this reply, and the timer does nothing once the server is gone.
            QTimer::singleShot(delay, this, [this, socket, reply = std::move(reply)] {
                Connection* c = socket ? find(socket) : nullptr;
                if (!c)
                    return;
                send(*c, reply);
                answerNext(*c);
            });
            return;
        }
        send(connection, reply);
    }
}

HttpReply LoopbackHttpServer::replyFor(const HttpRequest& request) {
    // The method must match exactly, so a HEAD request is not answered by a GET route.
    const std::pair key{request.method, request.path};
    // A used-up queue stays in the map as an empty list, hence the second test before falling back
    // to the route.
    if (auto queued = m_queued.find(key); queued != m_queued.end() && !queued->second.isEmpty())
        return queued->second.takeFirst();
    if (auto route = m_routes.find(key); route != m_routes.end())
        return route->second.handler(request);
    return HttpReply{.status = 404};
}

// Writes `reply` for the current request, or holds or drops it. Leaves `busy` set while the reply is
// held or streaming.
void LoopbackHttpServer::send(Connection& connection, const HttpReply& reply) {
    QTcpSocket* socket = connection.socket;
    if (!socket)
        return;
    // Tested before `hold`, so a reply with both set is dropped at once. `busy` is left set, so
    // nothing more is answered on this connection.
    if (reply.drop) {
        connection.pending.clear();
        connection.buffer.clear();
        socket->disconnectFromHost();
        return;
    }
    if (reply.hold) {
        HttpReply later = reply;
        later.hold = false;
        connection.held = std::move(later);
        return;
    }
    const bool stream = !reply.chunks.isEmpty() || reply.keepStreamOpen;
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : reply.headers) {
        // A Content-Length given by the test is sent as it stands, without comparing it to the
        // body, and stops the automatic one.
        hasLength = hasLength || name.compare("content-length", Qt::CaseInsensitive) == 0;
        head += name + ": " + value + "\r\n";
    }
    if (stream)
        head += "Transfer-Encoding: chunked\r\n";
    else if (!hasLength && !bodyForbidden(reply.status))
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    if (connection.closeAfterCurrent)
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);
    // A HEAD reply has the same headers as a full one, including the length of the body it leaves
    // out. It also ends here with `keepStreamOpen` set, so it never counts as an open stream.
    if (connection.currentIsHead || bodyForbidden(reply.status)) {
        finishReply(connection);
        return;
    }
    if (!stream) {
        socket->write(reply.body);
        finishReply(connection);
        return;
    }
    if (!reply.body.isEmpty())
        socket->write(chunk(reply.body));
    for (const QByteArray& data : reply.chunks) {
        // An empty entry would be written as size 0 and end the body early.
        if (!data.isEmpty())
            socket->write(chunk(data));
    }
    if (reply.keepStreamOpen) {
        connection.streaming = true;
        return;
    }
    socket->write("0\r\n\r\n");
    finishReply(connection);
}

// Call this once the whole reply has been written. `disconnectFromHost` still sends what is
// waiting in the socket before closing, so the client gets the full reply.
void LoopbackHttpServer::finishReply(Connection& connection) {
    connection.busy = false;
    if (connection.closeAfterCurrent && connection.socket) {
        connection.pending.clear();
        connection.socket->disconnectFromHost();
    }
}

// Returns sockets, not Connection pointers, so that callers can check with `find` whether each is
// still there.
QList<QTcpSocket*>
LoopbackHttpServer::socketsWhere(const std::function<bool(const Connection&)>& test) const {
    QList<QTcpSocket*> sockets;
    for (const auto& [socket, connection] : m_connections) {
        if (test(*connection))
            sockets.append(socket);
    }
    return sockets;
}

LoopbackHttpServer::Connection* LoopbackHttpServer::find(QTcpSocket* socket) {
    const auto it = m_connections.find(socket);
    return it == m_connections.end() ? nullptr : it->second.get();
}

void LoopbackHttpServer::forget(QTcpSocket* socket) {
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    // Erasing also discards a held reply and any unanswered requests. The socket is deleted later,
    // from the event loop, and not inside a call that may come from it.
    m_connections.erase(it);
    socket->deleteLater();
}

} // namespace tavrin::testing
