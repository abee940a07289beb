#include "Platform/MediaRoom/LiveKitSignalClient.h"

#include "Platform/SystemLog/SystemLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QWebSocket>

namespace Platform {

namespace {
const QString kCategory = QStringLiteral("MediaRoom");

// The server as the user can look it up: its host, and its port when the address gives one.
QString serverName(const QUrl& server) {
    return server.port() > 0 ? server.host() + QLatin1Char(':') + QString::number(server.port()) : server.host();
}

// The HTTP status with which a server answered the WebSocket upgrade instead of accepting it, as the
// socket's error text carries it ("… status code: 401 …"); 0 when there is none.
int refusedStatus(const QString& errorString) {
    static const QRegularExpression status(QStringLiteral("status code:? *(\\d{3})"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = status.match(errorString);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

} // namespace

QString LiveKitSignalClient::refusalText(const QUrl& server, int closeCode, QAbstractSocket::SocketError error,
                                         const QString& errorString) {
    const QString name = serverName(server);
    const int status = refusedStatus(errorString);
    if (closeCode == QWebSocketProtocol::CloseCodePolicyViolated || status == 401 || status == 403)
        return QStringLiteral("The media server at %1 did not accept this call's access token%2. Try the call "
                              "again; if it keeps failing, the call service hands out tokens for another "
                              "media server than this one")
            .arg(name, status ? QStringLiteral(" (HTTP %1)").arg(status) : QString());
    if (status != 0)
        return QStringLiteral("The media server at %1 turned the call away (HTTP %2). Check that this is the "
                              "call service's media server address")
            .arg(name)
            .arg(status);
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("The media server %1 could not be found. Check your connection and the media "
                              "server address")
            .arg(name);
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("Nothing answers at the media server %1. Check your connection and the media "
                              "server address")
            .arg(name);
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QStringLiteral("The media server at %1 failed the secure connection check. Check the date and "
                              "time of this computer and the media server address")
            .arg(name);
    default:
        break;
    }
    return QStringLiteral("The media server at %1 refused the connection. Check your connection and the media "
                          "server address")
        .arg(name);
}

LiveKitSignalClient::LiveKitSignalClient(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock) {}

LiveKitSignalClient::~LiveKitSignalClient() {
    close();
}

QUrl LiveKitSignalClient::signalUrl(const QUrl& server, const QString& token, const Options& options) {
    QUrl url = server;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        url.setScheme(QStringLiteral("wss"));
    else if (scheme == QLatin1String("http"))
        url.setScheme(QStringLiteral("ws"));
    else if (scheme != QLatin1String("ws") && scheme != QLatin1String("wss"))
        return {};
    if (!url.isValid() || url.host().isEmpty())
        return {};
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("rtc"));
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("access_token"), token);
    query.addQueryItem(QStringLiteral("auto_subscribe"),
                       options.autoSubscribe ? QStringLiteral("1") : QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("sdk"), QStringLiteral("cpp"));
    query.addQueryItem(QStringLiteral("version"), QCoreApplication::applicationVersion());
    query.addQueryItem(QStringLiteral("protocol"), QString::number(kProtocolVersion));
    query.addQueryItem(QStringLiteral("adaptive_stream"), QStringLiteral("0"));
    if (!options.resumeParticipantSid.isEmpty()) {
        query.addQueryItem(QStringLiteral("reconnect"), QStringLiteral("1"));
        query.addQueryItem(QStringLiteral("sid"), options.resumeParticipantSid);
    }
    url.setQuery(query);
    return url;
}

void LiveKitSignalClient::open(const QUrl& server, const QString& token, const Options& options,
                               Duration openTimeout) {
    const QUrl url = signalUrl(server, token, options);
    if (!url.isValid()) {
        QMetaObject::invokeMethod(
            this, [this] { closed(QStringLiteral("The media server address is not a WebSocket address")); },
            Qt::QueuedConnection);
        return;
    }
    m_socket = std::make_unique<QWebSocket>();
    QObject::connect(
        m_socket.get(), &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& frame) {
            heard();
            const std::optional<LiveKit::SignalResponse> response = LiveKit::decodeResponse(frame);
            if (!response) {
                SystemLog::warning(
                    kCategory, QStringLiteral("Dropping a signalling frame that does not decode (%1 bytes)")
                                   .arg(frame.size()));
                return;
            }
            if (m_openTimer.isPending())
                m_openTimer.cancel();
            if (const auto callback = onResponse)
                callback(*response);
        });
    // Turned away before any response (the socket closed, or gave up on the handshake and stays open):
    // say which server and why, as far as the socket tells.
    const auto refused = [this, server] {
        SystemLog::warning(kCategory, QStringLiteral("The media server refused the connection (close code %1, "
                                                     "socket error %2)")
                                          .arg(static_cast<int>(m_socket->closeCode()))
                                          .arg(static_cast<int>(m_socket->error())));
        closed(refusalText(server, static_cast<int>(m_socket->closeCode()), m_socket->error(),
                           m_socket->errorString()));
    };
    QObject::connect(m_socket.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, refused] {
                         if (!m_heardAny)
                             refused();
                     });
    QObject::connect(m_socket.get(), &QWebSocket::disconnected, this, [this, refused] {
        if (m_heardAny)
            closed(QStringLiteral("The media server closed the connection"));
        else
            refused();
    });
    m_openTimer = m_clock.callAfter(
        openTimeout, this, [this] { closed(QStringLiteral("The media server did not answer in time")); });
    m_socket->open(url);
}

bool LiveKitSignalClient::send(const LiveKit::SignalRequest& request) {
    if (!m_socket || m_done || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    return m_socket->sendBinaryMessage(LiveKit::encode(request)) > 0;
}

void LiveKitSignalClient::startPinging(Duration interval, Duration timeout) {
    m_pingTimeout = timeout;
    m_pingTimer.cancel();
    if (interval <= Duration::zero())
        return;
    m_pingTimer = m_clock.callEvery(interval, this, [this] {
        LiveKit::SignalRequest ping;
        ping.kind = LiveKit::SignalRequest::Kind::pingReq;
        ping.pingReq.timestamp = QDateTime::currentMSecsSinceEpoch();
        send(ping);
    });
    heard();
}

void LiveKitSignalClient::heard() {
    m_heardAny = true;
    if (m_pingTimeout <= Duration::zero())
        return;
    m_silenceTimer.cancel();
    m_silenceTimer = m_clock.callAfter(
        m_pingTimeout, this, [this] { closed(QStringLiteral("The media server stopped answering")); });
}

void LiveKitSignalClient::closed(const QString& reason) {
    if (std::exchange(m_done, true))
        return;
    m_openTimer.cancel();
    m_pingTimer.cancel();
    m_silenceTimer.cancel();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    // Queued: the socket may be in the middle of its own signal.
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            if (const auto callback = onClosed)
                callback(reason);
        },
        Qt::QueuedConnection);
}

void LiveKitSignalClient::close() {
    m_done = true;
    m_openTimer.cancel();
    m_pingTimer.cancel();
    m_silenceTimer.cancel();
    if (m_socket) {
        m_socket->disconnect(this);
        if (m_socket->state() == QAbstractSocket::ConnectedState)
            m_socket->close();
        else
            m_socket->abort();
    }
}

} // namespace Platform
