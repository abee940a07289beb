#pragma once
// HostedAgentStandIn: the hosted voice-agent service on loopback, for tests of the conversation client
// and of programs built on it. It is three real peers behind the addresses the client reads from its
// settings (env()):
//
//   token endpoint     HTTP GET /v1/agents/conversation/token?agent_id=…&source=…&version=…[&environment=…]
//                      answers {"token": …} for a room of the loopback media server, or tokenReply
//   text web socket    /v1/agents/conversation?agent_id=…: one StandInAgent per connection, speaking the
//                      JSON events as text frames
//   media room         the agent joins the room of each issued token with the identity agentIdentity
//                      ("agent"), speaking the same events as data packets: as a LoopbackPeer of the
//                      in-process loopback media server (unit tests), or, made on a RoomServerStandIn, as
//                      an in-process participant of that LiveKit server on loopback (end-to-end tests of
//                      the real media client: it can also speak a sentence and hear the microphone)
//
//     HostedAgentStandIn service;
//     ASSERT_TRUE(service.listen());
//     const auto addresses = service.useAsServiceAddresses();   // TAVRIN_VOSSAMAR_* while it lives
//     … start a text conversation for agent "a1" …
//     ASSERT_TRUE(service.waitForAgents(1));
//     StandInAgent& agent = service.agent(0);
//     agent.sendClientToolCall(u"open_book"_s, u"call-1"_s, {{"page", 3}}, true);
//     ASSERT_TRUE(agent.waitForClientEvents(u"client_tool_result"_s, 1));
//
// Each agent checks that the conversation initiation is the first thing the client sends (see
// StandInAgent::initiationCameFirst), answers it with conversation metadata, answers every user message
// with an agent response ("You said: …") unless told otherwise, and records every client event.
//
// Threads: main thread; construct, use and destroy there. Ownership: the stand-in owns its servers, its
// agents and (unless one is given) its media server.

#include "Platform/MediaRoom/LoopbackMediaRoom.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/LoopbackWebSocketServer.h"
#include "testing/ScopedEnv.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin::testing {

class RoomServerStandIn;
class StandInParticipant;

// One agent in one conversation: the service's side of the wire protocol.
class StandInAgent : public QObject {
    Q_OBJECT
public:
    enum class Channel { webSocket, mediaRoom };

    // `transmit` carries one event's bytes to the client (a text frame or a data packet).
    StandInAgent(Channel channel, std::function<void(const QByteArray&)> transmit, QObject* parent = nullptr);

    [[nodiscard]] Channel channel() const { return m_channel; }

    // --- What the client said ---
    [[nodiscard]] const QList<QJsonObject>& clientEvents() const { return m_events; }
    // The client events of one "type", in order.
    [[nodiscard]] QList<QJsonObject> clientEvents(const QString& type) const;
    // Messages that were not a JSON object.
    [[nodiscard]] const QList<QByteArray>& malformed() const { return m_malformed; }
    // True when the very first message was a "conversation_initiation_client_data" event.
    [[nodiscard]] bool initiationCameFirst() const { return m_initiationFirst; }
    [[nodiscard]] bool waitForClientEvents(const QString& type, int count,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // --- Behaviour ---
    // Answer the initiation with conversation metadata (conversation id "conv-<n>").
    bool sendsMetadata = true;
    // Answer each user message with "You said: <text>".
    bool echoesUserMessages = true;
    // Called for every client event after it is recorded (and after the default answers).
    std::function<void(const QJsonObject& event)> onClientEvent;

    // --- What the agent says (event ids count up from 1 unless given) ---
    void send(const QJsonObject& event);
    void sendRaw(const QByteArray& bytes); // as is: malformed JSON, unknown types …
    void sendMetadata(const QString& conversationId);
    void sendPing(std::optional<qint64> pingMs = std::nullopt);
    void sendAgentResponse(const QString& text);
    void sendResponsePart(const QString& text, const QString& partType = QStringLiteral("delta"));
    void sendUserTranscript(const QString& text);
    void sendClientToolCall(const QString& toolName, const QString& toolCallId, const QJsonObject& parameters,
                            bool expectsResponse);
    void sendEndCall(); // the agent's end_call tool finished: the conversation ends
    void sendError(int code, const QString& message);
    [[nodiscard]] qint64 lastEventId() const { return m_nextEventId - 1; }

    // Called by the stand-in for every message from the client.
    void receive(const QByteArray& bytes);

Q_SIGNALS:
    void clientEventReceived(const QJsonObject& event);

private:
    qint64 nextEventId() { return m_nextEventId++; }

    Channel m_channel;
    std::function<void(const QByteArray&)> m_transmit;
    QList<QJsonObject> m_events;
    QList<QByteArray> m_malformed;
    bool m_sawAny = false;
    bool m_initiationFirst = false;
    qint64 m_nextEventId = 1;
    static int s_conversations;
};

class HostedAgentStandIn : public QObject {
    Q_OBJECT
public:
    // With `media` null the stand-in makes its own loopback media server.
    explicit HostedAgentStandIn(Platform::LoopbackMediaServer* media = nullptr, QObject* parent = nullptr);
    // Rooms on the LiveKit room stand-in, which must outlive this stand-in.
    explicit HostedAgentStandIn(RoomServerStandIn& rooms, QObject* parent = nullptr);
    ~HostedAgentStandIn() override;

    // Starts the HTTP and WebSocket servers on loopback. False when that fails.
    [[nodiscard]] bool listen();

    [[nodiscard]] QUrl apiBase() const;    // http://127.0.0.1:<port>
    [[nodiscard]] QUrl tokenUrl() const;   // apiBase() + /v1/agents/conversation/token
    [[nodiscard]] QUrl socketBase() const; // ws://127.0.0.1:<port>
    [[nodiscard]] QString mediaServerUrl() const;
    // The loopback media server; only for a stand-in made without a RoomServerStandIn.
    [[nodiscard]] Platform::LoopbackMediaServer& mediaServer() { return *m_media; }
    [[nodiscard]] LoopbackHttpServer& http() { return m_http; }
    [[nodiscard]] LoopbackWebSocketServer& webSocket() { return m_socket; }

    // The settings that point the conversation client here, as environment variables, set while the
    // returned value lives.
    struct Addresses {
        ScopedEnv api;
        ScopedEnv socket;
        ScopedEnv room;
    };
    [[nodiscard]] std::unique_ptr<Addresses> useAsServiceAddresses() const;
    // The same variables as name=value pairs, for a child process's environment.
    [[nodiscard]] QStringList environment() const;

    // --- Token endpoint ---
    // When set, every token request gets this reply instead of a token.
    std::optional<HttpReply> tokenReply;
    [[nodiscard]] QList<HttpRequest> tokenRequests() const;

    // --- Media room ---
    enum class AgentJoin {
        withToken,   // the agent is in the room before the client arrives
        afterClient, // the agent joins once the client is in the room
        manually,    // only joinAgent() brings it
    };
    AgentJoin agentJoin = AgentJoin::withToken;
    QString agentIdentity = QStringLiteral("agent");
    // The rooms tokens were issued for, in order: "room-<agent id>-<n>".
    [[nodiscard]] const QStringList& rooms() const { return m_rooms; }
    // Brings the agent into `room` (the newest room when empty).
    void joinAgent(const QString& room = {});
    // The agent's participant in `room` (the newest room when empty), or null: a LoopbackPeer on the
    // loopback media server, a StandInParticipant on the room stand-in.
    [[nodiscard]] std::shared_ptr<Platform::LoopbackPeer> agentPeer(const QString& room = {}) const;
    [[nodiscard]] std::shared_ptr<StandInParticipant> agentParticipant(const QString& room = {}) const;

    // --- Agents, text and voice, in the order they appeared ---
    [[nodiscard]] int agentCount() const { return static_cast<int>(m_agents.size()); }
    [[nodiscard]] StandInAgent& agent(int index = -1); // -1: the newest
    [[nodiscard]] bool waitForAgents(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The web-socket connection of a text agent (for close(), drop(), its handshake record), else -1.
    [[nodiscard]] int connectionOf(const StandInAgent& agent) const;
    // Called with every new agent, before it hears anything.
    std::function<void(StandInAgent& agent)> onAgent;

Q_SIGNALS:
    void agentAdded(int index);

private:
    void wire();
    HttpReply answerTokenRequest(const HttpRequest& request);
    void clientArrived(const QString& room);
    [[nodiscard]] QString newestRoom(const QString& room) const;
    // Makes the agent that speaks and listens through `participant` (a LoopbackPeer or a
    // StandInParticipant: both publish and deliver data packets the same way).
    template <class Participant> void speakThrough(const std::shared_ptr<Participant>& participant);
    StandInAgent& addAgent(StandInAgent::Channel channel, std::function<void(const QByteArray&)> transmit);

    LoopbackHttpServer m_http;
    LoopbackWebSocketServer m_socket;
    std::unique_ptr<Platform::LoopbackMediaServer> m_ownMedia;
    Platform::LoopbackMediaServer* m_media = nullptr; // one of these two is set
    RoomServerStandIn* m_roomServer = nullptr;
    std::vector<std::unique_ptr<StandInAgent>> m_agents;
    std::map<int, StandInAgent*> m_bySocket;
    std::map<const StandInAgent*, int> m_socketOf;
    QStringList m_rooms;
    std::map<QString, std::shared_ptr<Platform::LoopbackPeer>> m_peers;
    std::map<QString, std::shared_ptr<StandInParticipant>> m_participants;
    int m_nextRoom = 1;
};

} // namespace tavrin::testing
