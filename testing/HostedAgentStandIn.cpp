/*
 * Plays the service side of a conversation over two transports. A text client opens a web socket
 * and wire() makes a StandInAgent for it; a voice client first fetches a token, for which
 * answerTokenRequest() names a room, and the agent joins that room at the moment agentJoin
 * selects. Either way addAgent() creates the agent with a transmit function for its transport,
 * incoming bytes reach it through receive(), and what it says leaves through sendRaw(). The
 * constructor decides whether rooms live on a LoopbackMediaServer or a RoomServerStandIn; later
 * code branches on m_roomServer.
 */
#include "testing/HostedAgentStandIn.h"

#include "testing/RoomServerStandIn.h"
#include "testing/Waits.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace tavrin::testing {

namespace {
const QString kConversationPath = QStringLiteral("/v1/agents/conversation");
const QString kTokenPath = QStringLiteral("/v1/agents/conversation/token");
const QString kInitiation = QStringLiteral("conversation_initiation_client_data");
} // namespace

int StandInAgent::s_conversations = 0;

// ---- StandInAgent --------------------------------------------------------------------------------

StandInAgent::StandInAgent(Channel channel, std::function<void(const QByteArray&)> transmit, QObject* parent)
    : QObject(parent)
    , m_channel(channel)
    , m_transmit(std::move(transmit)) {}

QList<QJsonObject> StandInAgent::clientEvents(const QString& type) const {
    QList<QJsonObject> out;
    for (const auto& event : m_events)
        if (event.value(QStringLiteral("type")).toString() == type)
            out.push_back(event);
    return out;
}

bool StandInAgent::waitForClientEvents(const QString& type, int count,
                                       std::chrono::milliseconds timeout) const {
    // Counts again at each check, and count is a minimum: more events than asked for also end the
    // wait.
    return tavrin::testing::waitUntil([&] { return clientEvents(type).size() >= count; },
                                      static_cast<int>(timeout.count()));
}

// Handles one message in a fixed order: record it, send the default answers, emit the signal, then
// call onClientEvent. A handler therefore finds the event already in clientEvents(), and what it
// sends follows the default answer.
void StandInAgent::receive(const QByteArray& bytes) {
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject()) {
        m_malformed.push_back(bytes);
        // A malformed first message counts as the first one, so an initiation after it leaves
        // initiationCameFirst() false.
        m_sawAny = true;
        return;
    }
    const QJsonObject event = doc.object();
    const QString type = event.value(QStringLiteral("type")).toString();
    // std::exchange() returns the old value, so the order check runs for the first message only.
    if (!std::exchange(m_sawAny, true))
        m_initiationFirst = type == kInitiation;
    m_events.push_back(event);

    if (type == kInitiation && sendsMetadata)
        sendMetadata(QStringLiteral("conv-%1").arg(++s_conversations));
    if (type == QLatin1String("user_message") && echoesUserMessages)
        sendAgentResponse(QStringLiteral("You said: ") + event.value(QStringLiteral("text")).toString());
    Q_EMIT clientEventReceived(event);
    if (onClientEvent)
        onClientEvent(event);
}

void StandInAgent::send(const QJsonObject& event) {
    sendRaw(QJsonDocument(event).toJson(QJsonDocument::Compact));
}

void StandInAgent::sendRaw(const QByteArray& bytes) {
    // Without a transmit function the bytes are dropped.
    if (m_transmit)
        m_transmit(bytes);
}

void StandInAgent::sendMetadata(const QString& conversationId) {
    send({{QStringLiteral("type"), QStringLiteral("conversation_initiation_metadata")},
          {QStringLiteral("conversation_initiation_metadata_event"),
           QJsonObject{{QStringLiteral("conversation_id"), conversationId},
                       {QStringLiteral("agent_output_audio_format"), QStringLiteral("pcm_16000")},
                       {QStringLiteral("user_input_audio_format"), QStringLiteral("pcm_16000")}}}});
}

void StandInAgent::sendPing(std::optional<qint64> pingMs) {
    QJsonObject ping{{QStringLiteral("event_id"), nextEventId()}};
    // An absent value leaves the key out altogether instead of sending null.
    if (pingMs)
        ping.insert(QStringLiteral("ping_ms"), *pingMs);
    send({{QStringLiteral("type"), QStringLiteral("ping")}, {QStringLiteral("ping_event"), ping}});
}

void StandInAgent::sendAgentResponse(const QString& text) {
    // Taken once because two fields use it: id 4 gives event_id 4 and response_id `r4`.
    const qint64 id = nextEventId();
    send({{QStringLiteral("type"), QStringLiteral("agent_response")},
          {QStringLiteral("agent_response_event"),
           QJsonObject{{QStringLiteral("agent_response"), text},
                       {QStringLiteral("event_id"), id},
                       {QStringLiteral("response_id"), QStringLiteral("r%1").arg(id)}}}});
}

void StandInAgent::sendResponsePart(const QString& text, const QString& partType) {
    // Every part takes a fresh id, so two parts in a row carry different response ids, such as
    // `r5` and `r6`.
    const qint64 id = nextEventId();
    send({{QStringLiteral("type"), QStringLiteral("agent_chat_response_part")},
          {QStringLiteral("text_response_part"),
           QJsonObject{{QStringLiteral("text"), text},
                       {QStringLiteral("type"), partType},
                       {QStringLiteral("event_id"), id},
                       {QStringLiteral("response_id"), QStringLiteral("r%1").arg(id)}}}});
}

void StandInAgent::sendUserTranscript(const QString& text) {
    send({{QStringLiteral("type"), QStringLiteral("user_transcript")},
          {QStringLiteral("user_transcription_event"),
           QJsonObject{{QStringLiteral("user_transcript"), text},
                       {QStringLiteral("event_id"), nextEventId()}}}});
}

void StandInAgent::sendClientToolCall(const QString& toolName, const QString& toolCallId,
                                      const QJsonObject& parameters, bool expectsResponse) {
    // The payload sits under a key with the same name as the event type.
    send({{QStringLiteral("type"), QStringLiteral("client_tool_call")},
          {QStringLiteral("client_tool_call"),
           QJsonObject{{QStringLiteral("tool_name"), toolName},
                       {QStringLiteral("tool_call_id"), toolCallId},
                       {QStringLiteral("parameters"), parameters},
                       {QStringLiteral("event_id"), nextEventId()},
                       {QStringLiteral("expects_response"), expectsResponse}}}});
}

void StandInAgent::sendEndCall() {
    // The same number serves both fields: id 7 gives tool_call_id `end-7`.
    const qint64 id = nextEventId();
    send({{QStringLiteral("type"), QStringLiteral("agent_tool_response")},
          {QStringLiteral("agent_tool_response"),
           QJsonObject{{QStringLiteral("tool_name"), QStringLiteral("end_call")},
                       {QStringLiteral("tool_call_id"), QStringLiteral("end-%1").arg(id)},
                       {QStringLiteral("tool_type"), QStringLiteral("system")},
                       {QStringLiteral("is_error"), false},
                       {QStringLiteral("event_id"), id}}}});
}

// Carries no event id, so lastEventId() stays as it was.
void StandInAgent::sendError(int code, const QString& message) {
    send({{QStringLiteral("type"), QStringLiteral("client_error")},
          {QStringLiteral("error_event"),
           QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}});
}

// ---- HostedAgentStandIn --------------------------------------------------------------------------

HostedAgentStandIn::HostedAgentStandIn(Platform::LoopbackMediaServer* media, QObject* parent)
    : QObject(parent)
    , m_ownMedia(media ? nullptr : std::make_unique<Platform::LoopbackMediaServer>())
    , m_media(media ? media : m_ownMedia.get()) {
    wire();
    connect(m_media, &Platform::LoopbackMediaServer::clientConnected, this,
            [this](const QString& room, const QString&) { clientArrived(room); });
}

HostedAgentStandIn::HostedAgentStandIn(RoomServerStandIn& rooms, QObject* parent)
    : QObject(parent)
    , m_roomServer(&rooms) {
    wire();
    connect(m_roomServer, &RoomServerStandIn::clientJoined, this,
            [this](const QString& room, const QString&) { clientArrived(room); });
}

// Shared by both constructors, so the handlers are in place before listen() accepts a connection.
void HostedAgentStandIn::wire() {
    m_http.route("GET", kTokenPath,
                 [this](const HttpRequest& request) { return answerTokenRequest(request); });

    connect(&m_socket, &LoopbackWebSocketServer::connected, this, [this](int id) {
        const auto& record = m_socket.connection(id);
        // A wrong path or a missing agent_id closes the socket before an agent is made, so
        // agentCount() does not change.
        if (record.path != kConversationPath ||
            record.query.queryItemValue(QStringLiteral("agent_id")).isEmpty()) {
            m_socket.close(QWebSocketProtocol::CloseCodePolicyViolated,
                           QStringLiteral("unknown conversation"), id);
            return;
        }
        // addAgent() runs onAgent and emits agentAdded before the two maps below are filled;
        // inside those handlers connectionOf() still returns -1 for this agent.
        StandInAgent& agent = addAgent(StandInAgent::Channel::webSocket, [this, id](const QByteArray& bytes) {
            m_socket.sendText(QString::fromUtf8(bytes), id);
        });
        m_bySocket[id] = &agent;
        m_socketOf[&agent] = id;
    });
    m_socket.onText = [this](int id, const QString& text) {
        // A refused connection has no entry here, so its messages are ignored.
        if (const auto it = m_bySocket.find(id); it != m_bySocket.end())
            it->second->receive(text.toUtf8());
    };
    // Binary frames are parsed exactly like text frames.
    m_socket.onBinary = [this](int id, const QByteArray& data) {
        if (const auto it = m_bySocket.find(id); it != m_bySocket.end())
            it->second->receive(data);
    };
}

void HostedAgentStandIn::clientArrived(const QString& room) {
    if (agentJoin == AgentJoin::afterClient && m_rooms.contains(room) && !m_peers.count(room) &&
        !m_participants.count(room))
        joinAgent(room);
}

HostedAgentStandIn::~HostedAgentStandIn() {
    // Peers leave before the media server (which may be ours) goes.
    for (auto& [room, peer] : m_peers)
        peer->leave();
    m_peers.clear();
    // The agents are still alive here, since members are destroyed after this body; a packet
    // arriving during leave() still finds the agent its onData refers to.
    for (auto& [room, participant] : m_participants)
        participant->leave();
    m_participants.clear();
}

QString HostedAgentStandIn::mediaServerUrl() const {
    return m_roomServer ? m_roomServer->url() : m_media->url();
}

bool HostedAgentStandIn::listen() {
    // If the HTTP server fails, the socket server is not started.
    return m_http.listen() && m_socket.listen();
}

QUrl HostedAgentStandIn::apiBase() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_http.port()));
}

QUrl HostedAgentStandIn::tokenUrl() const {
    return m_http.url(kTokenPath);
}

QUrl HostedAgentStandIn::socketBase() const {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_socket.port()));
}

std::unique_ptr<HostedAgentStandIn::Addresses> HostedAgentStandIn::useAsServiceAddresses() const {
    // Aggregate initialization builds each ScopedEnv in place, without a copy or move. The ports
    // are read at this call, so listen() comes first.
    return std::unique_ptr<Addresses>(new Addresses{
        ScopedEnv("TAVRIN_VOSSAMAR_API_URL", apiBase().toString().toUtf8()),
        ScopedEnv("TAVRIN_VOSSAMAR_SOCKET_URL", socketBase().toString().toUtf8()),
        ScopedEnv("TAVRIN_VOSSAMAR_ROOM_URL", mediaServerUrl().toUtf8()),
    });
}

// Leaves this process's own environment untouched.
QStringList HostedAgentStandIn::environment() const {
    return {QStringLiteral("TAVRIN_VOSSAMAR_API_URL=") + apiBase().toString(),
            QStringLiteral("TAVRIN_VOSSAMAR_SOCKET_URL=") + socketBase().toString(),
            QStringLiteral("TAVRIN_VOSSAMAR_ROOM_URL=") + mediaServerUrl()};
}

QList<HttpRequest> HostedAgentStandIn::tokenRequests() const {
    return m_http.requests("GET", kTokenPath);
}

HttpReply HostedAgentStandIn::answerTokenRequest(const HttpRequest& request) {
    // A preset reply comes before everything else: no room is named, no number used and no agent
    // joins.
    if (tokenReply)
        return *tokenReply;
    const QString agentId = request.query.queryItemValue(QStringLiteral("agent_id"));
    if (agentId.isEmpty())
        return HttpReply::json(R"({"detail":"agent_id is required"})", 400);
    // The counter runs across agent ids: a request for `a1` gets `room-a1-1` and `user-1`, the
    // next one for `b2` gets `room-b2-2` and `user-2`.
    const int n = m_nextRoom++;
    const QString room = QStringLiteral("room-%1-%2").arg(agentId).arg(n);
    // Recorded before the client can have the token, so clientArrived() recognizes the room.
    m_rooms.push_back(room);
    const QString identity = QStringLiteral("user-%1").arg(n);
    const QString token =
        m_roomServer ? m_roomServer->issueToken(room, identity) : m_media->issueToken(room, identity);
    // Joining before the reply is returned puts the agent in the room before the client can use
    // its token.
    if (agentJoin == AgentJoin::withToken)
        joinAgent(room);
    return HttpReply::json(
        QJsonDocument(QJsonObject{{QStringLiteral("token"), token}}).toJson(QJsonDocument::Compact));
}

QString HostedAgentStandIn::newestRoom(const QString& room) const {
    // With no rooms yet the index is -1, for which value() returns an empty string; callers treat
    // that as no room.
    return room.isEmpty() ? m_rooms.value(m_rooms.size() - 1) : room;
}

template <class Participant>
void HostedAgentStandIn::speakThrough(const std::shared_ptr<Participant>& participant) {
    // The agent outlives its participant, so it holds only a weak pointer: once the participant is
    // gone, sends do nothing instead of keeping it alive.
    std::weak_ptr<Participant> weak = participant;
    StandInAgent& agent = addAgent(StandInAgent::Channel::mediaRoom, [weak](const QByteArray& bytes) {
        if (const auto p = weak.lock())
            p->publishData(bytes);
    });
    // Set after addAgent(), so onAgent can configure the agent before it hears a packet. The
    // captured reference stays valid while m_agents grows, because the vector holds pointers.
    participant->onData = [&agent](const QByteArray& data, const QString&) { agent.receive(data); };
}

void HostedAgentStandIn::joinAgent(const QString& roomName) {
    const QString room = newestRoom(roomName);
    // Does nothing when no room was issued or the agent is already there, so repeated calls are
    // harmless.
    if (room.isEmpty() || m_peers.count(room) || m_participants.count(room))
        return;
    if (m_roomServer) {
        // The map holds the owning pointer and must be filled before speakThrough(), which keeps
        // only a weak one. It also lets onAgent look the participant up.
        m_participants[room] = m_roomServer->join(room, agentIdentity);
        speakThrough(m_participants[room]);
    } else {
        m_peers[room] = m_media->join(room, agentIdentity);
        speakThrough(m_peers[room]);
    }
}

std::shared_ptr<Platform::LoopbackPeer> HostedAgentStandIn::agentPeer(const QString& roomName) const {
    const auto it = m_peers.find(newestRoom(roomName));
    // Also null when rooms live on a RoomServerStandIn, since m_peers then stays empty.
    return it == m_peers.end() ? nullptr : it->second;
}

std::shared_ptr<StandInParticipant> HostedAgentStandIn::agentParticipant(const QString& roomName) const {
    const auto it = m_participants.find(newestRoom(roomName));
    return it == m_participants.end() ? nullptr : it->second;
}

StandInAgent& HostedAgentStandIn::agent(int index) {
    Q_ASSERT(!m_agents.empty());
    // Any negative index means the newest: with three agents it picks index 2. An index past the
    // end makes at() throw.
    return *m_agents.at(index < 0 ? m_agents.size() - 1 : static_cast<std::size_t>(index));
}

bool HostedAgentStandIn::waitForAgents(int count, std::chrono::milliseconds timeout) {
    return tavrin::testing::waitUntil([&] { return agentCount() >= count; },
                                      static_cast<int>(timeout.count()));
}

int HostedAgentStandIn::connectionOf(const StandInAgent& agent) const {
    const auto it = m_socketOf.find(&agent);
    return it == m_socketOf.end() ? -1 : it->second;
}

StandInAgent& HostedAgentStandIn::addAgent(StandInAgent::Channel channel,
                                           std::function<void(const QByteArray&)> transmit) {
    // Stored before the callbacks, so agent() and agentCount() already include the newcomer in
    // them; onAgent runs ahead of the signal.
    m_agents.push_back(std::make_unique<StandInAgent>(channel, std::move(transmit)));
    StandInAgent& agent = *m_agents.back();
    if (onAgent)
        onAgent(agent);
    Q_EMIT agentAdded(static_cast<int>(m_agents.size()) - 1);
    return agent;
}

} // namespace tavrin::testing
