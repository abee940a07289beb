/*
 * Takes connections on a plain TCP server, where the request head is peeked at without being
 * consumed: a bad handshake gets its 403 there, and a good one goes, bytes unread, to the
 * WebSocket server, which makes it a member. A member's id is its index in m_members, and entries
 * are not removed, so signal handlers keep the id and look the entry up later. The record's open
 * flag decides who receives presence frames and forwarded texts. It turns false once, when the
 * socket disconnects, and only then is the room told.
 */
#include "testing/RelayStandIn.h"

#include "testing/Waits.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>

namespace tavrin::testing {

namespace {

// The most that is peeked of a request. A head that has not ended by then is judged on these bytes
// instead of being waited for.
constexpr qsizetype kLongestHead = 16 * 1024;

QString queryValue(const QUrl& url, const char* name) {
    return QUrlQuery(url).queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
}

// The room named by a "/v1/<room>" path, or nothing.
std::optional<QString> roomOf(const QUrl& url) {
    const QString path = url.path(QUrl::FullyDecoded);
    // Needs at least one character after the four of "/v1/" and no further slash: "/v1/abc" gives
    // "abc", while "/v1/" and "/v1/a/b" give nothing.
    if (!path.startsWith(QLatin1String("/v1/")) || path.size() <= 4 || path.indexOf(QLatin1Char('/'), 4) >= 0)
        return std::nullopt;
    return path.mid(4);
}

} // namespace

RelayStandIn::RelayStandIn(QObject* parent)
    : QObject(parent)
    , m_server(QStringLiteral("relay-stand-in"), QWebSocketServer::NonSecureMode) {
    connect(&m_front, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_front.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspect(socket); });
            // The socket is its own receiver here, so the disconnect(this) in inspect() leaves
            // this connection in place and a refused socket still deletes itself.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    connect(&m_server, &QWebSocketServer::newConnection, this, &RelayStandIn::accept);
}

RelayStandIn::~RelayStandIn() {
    for (auto& entry : m_members) {
        if (entry->socket) {
            // Cut off before abort(), which may emit disconnected; the handler would then announce
            // to the room and emit left() from an object under destruction.
            entry->socket->disconnect(this);
            entry->socket->abort();
            delete entry->socket.data();
        }
    }
}

bool RelayStandIn::listen() {
    return m_front.listen(QHostAddress::LocalHost, 0);
}

QUrl RelayStandIn::url() const {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_front.serverPort()));
}

void RelayStandIn::openRoom(const QString& room, const QString& credential) {
    // Opening a room again replaces its credential. The protocol list is then rebuilt from all
    // rooms, because the setter below replaces the whole list.
    m_credentials.insert(room, credential);
    QStringList protocols;
    for (const QString& each : std::as_const(m_credentials))
        protocols.append(QStringLiteral("link.v1.") + each);
    m_server.setSupportedSubprotocols(protocols);
}

const RelayStandIn::Member& RelayStandIn::member(int id) const {
    Q_ASSERT(id >= 0 && id < memberCount());
    return m_members.at(static_cast<size_t>(id))->record;
}

int RelayStandIn::find(const QString& room, const QString& device) const {
    // Runs downwards so that a device which left and came back is found under its latest id: with
    // ids 0 and 3 the answer is 3. Closed members count too.
    for (int id = memberCount() - 1; id >= 0; --id)
        if (member(id).room == room && member(id).device == device)
            return id;
    return -1;
}

int RelayStandIn::openCount() const {
    int count = 0;
    for (const auto& entry : m_members)
        count += entry->record.open ? 1 : 0;
    return count;
}

std::optional<QString> RelayStandIn::refusalReason(const QByteArray& head) const {
    // The checks run in order and the first that fails gives the reason; nullopt admits the
    // handshake.
    if (m_refuseAll)
        return QStringLiteral("refusing every handshake");
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || requestLine[0] != "GET")
        return QStringLiteral("not a GET request");
    const QUrl url = QUrl::fromEncoded(requestLine[1]);
    QStringList protocols;
    for (const QByteArray& line : lines.mid(1)) {
        // Header names are compared in lower case. Repeated headers and comma-separated values all
        // add to one list, so two offered protocols fail the equality test at the end in either
        // form.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "sec-websocket-protocol")
            for (const QByteArray& protocol : line.mid(colon + 1).split(','))
                protocols.append(QString::fromLatin1(protocol.trimmed()));
    }
    const auto room = roomOf(url);
    if (!room || !m_credentials.contains(*room))
        return QStringLiteral("no such room");
    const QString role = queryValue(url, "role");
    if (role != QLatin1String("mac") && role != QLatin1String("phone"))
        return QStringLiteral("bad role");
    if (queryValue(url, "device").isEmpty())
        return QStringLiteral("no device");
    if (protocols != QStringList{QStringLiteral("link.v1.") + m_credentials.value(*room)})
        return QStringLiteral("wrong credential");
    return std::nullopt;
}

void RelayStandIn::inspect(QTcpSocket* socket) {
    // readyRead can come several times for one head. Peeking leaves the bytes in place, so each
    // call sees the head from its start and the WebSocket server can still read all of it.
    const QByteArray head = socket->peek(kLongestHead);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0 && head.size() < kLongestHead)
        return; // wait for the rest of the request
    const QByteArray request = head.left(end < 0 ? head.size() : end);
    if (const auto reason = refusalReason(request)) {
        const QList<QByteArray> requestLine = request.split('\n').value(0).trimmed().split(' ');
        m_refusals.append({QString::fromLatin1(requestLine.value(1)), *reason});
        // Further bytes from the client would otherwise run inspect() again and record a second
        // refusal.
        socket->disconnect(this);
        socket->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        // Closes only after the pending reply has been written.
        socket->disconnectFromHost();
        Q_EMIT refused();
        return;
    }
    socket->disconnect(); // from here on the WebSocket server owns the connection's signals
    m_server.handleConnection(socket);
}

void RelayStandIn::accept() {
    while (QWebSocket* socket = m_server.nextPendingConnection()) {
        // Taken before the push_back below, so it equals the new entry's index.
        const int id = memberCount();
        auto entry = std::make_unique<Entry>();
        entry->socket = socket;
        socket->setParent(this);
        const QUrl url = socket->requestUrl();
        entry->record.room = roomOf(url).value_or(QString());
        entry->record.role = queryValue(url, "role");
        entry->record.device = queryValue(url, "device");
        entry->record.url = url;
        // Stored before the signals are connected and the room is told, since both work through
        // m_members.
        m_members.push_back(std::move(entry));

        connect(socket, &QWebSocket::textMessageReceived, this, [this, id](const QString& text) {
            Entry& e = *m_members[static_cast<size_t>(id)];
            e.record.texts.append(text);
            if (text == QLatin1String("ping"))
                e.socket->sendTextMessage(QStringLiteral("pong"));
            else
                forward(id, text);
            Q_EMIT textReceived(id, text);
        });
        // Remembers that a closing handshake took place. Without it, or after drop(), the
        // disconnected handler records the abnormal code instead of the socket's own.
        connect(socket, &QWebSocket::aboutToClose, this,
                [this, id] { m_members[static_cast<size_t>(id)]->closeHandshake = true; });
        connect(socket, &QWebSocket::disconnected, this, [this, id, socket] {
            Entry& e = *m_members[static_cast<size_t>(id)];
            if (!e.record.open)
                return;
            // Cleared before announce(), so the member that left is neither counted nor sent the
            // frame.
            e.record.open = false;
            e.record.closeCode = e.closeHandshake && !e.dropped
                                     ? socket->closeCode()
                                     : QWebSocketProtocol::CloseCodeAbnormalDisconnection;
            socket->deleteLater();
            announce(e.record.room);
            Q_EMIT left(id);
        });
        // The new member is open by now, so it is counted and gets the frame as well.
        announce(m_members.back()->record.room);
        Q_EMIT joined(id);
    }
}

void RelayStandIn::announce(const QString& room) {
    bool mac = false;
    QStringList phones;
    // Phones are listed in joining order. A device that is open twice appears twice, so the count
    // and the names agree.
    for (const auto& entry : m_members) {
        const Member& m = entry->record;
        if (!m.open || m.room != room)
            continue;
        if (m.role == QLatin1String("mac"))
            mac = true;
        else
            phones.append(m.device);
    }
    QJsonObject presence{{QStringLiteral("ctl"), QStringLiteral("peer")},
                         {QStringLiteral("mac"), mac},
                         {QStringLiteral("phones"), phones.size()}};
    if (withDevices)
        presence.insert(QStringLiteral("devices"), QJsonArray::fromStringList(phones));
    const QString text = QString::fromUtf8(QJsonDocument(presence).toJson(QJsonDocument::Compact));
    for (const auto& entry : m_members)
        if (entry->record.open && entry->record.room == room && entry->socket)
            entry->socket->sendTextMessage(text);
}

void RelayStandIn::forward(int from, const QString& text) {
    // The reference holds because entries live on the heap behind unique_ptr, even when the vector
    // grows.
    const QString& room = member(from).room;
    for (int id = 0; id < memberCount(); ++id) {
        Entry& e = *m_members[static_cast<size_t>(id)];
        if (id != from && e.record.open && e.record.room == room && e.socket)
            e.socket->sendTextMessage(text);
    }
}

void RelayStandIn::sendText(int id, const QString& text) {
    // at() throws for an id that was never given out; a member that has closed is passed over
    // without a word.
    Entry& e = *m_members.at(static_cast<size_t>(id));
    if (e.socket && e.record.open)
        e.socket->sendTextMessage(text);
}

void RelayStandIn::drop(int id) {
    Entry& e = *m_members.at(static_cast<size_t>(id));
    if (e.socket && e.record.open) {
        // Set before abort(), because the disconnected handler can run inside that call and reads
        // the flag.
        e.dropped = true;
        e.socket->abort();
    }
}

void RelayStandIn::close(int id, QWebSocketProtocol::CloseCode code) {
    Entry& e = *m_members.at(static_cast<size_t>(id));
    if (e.socket && e.record.open)
        e.socket->close(code);
}

bool RelayStandIn::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // The qualified name is needed: a plain waitUntil would find this member function and hide the
    // free one.
    return tavrin::testing::waitUntil(done, static_cast<int>(timeout.count()));
}

} // namespace tavrin::testing
