#include "EventSerializerInternal.h"
#include "RawValueTable.h"
#include "Vossamar/Configuration.h"

#include <cmath>

namespace Vossamar {

using Json::json;

namespace EventSerializer {

namespace {

std::string str(const QString& s) {
    return Json::toStdString(s);
}

json stringMap(const QMap<QString, QString>& map) {
    json object = json::object();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object[str(it.key())] = str(it.value());
    return object;
}

json agentOverride(const AgentOverrides& overrides) {
    json agent = json::object();
    if (overrides.prompt)
        agent["prompt"] = json{{"prompt", str(*overrides.prompt)}};
    if (overrides.firstMessage)
        agent["first_message"] = str(*overrides.firstMessage);
    if (overrides.language)
        agent["language"] = str(rawValue(*overrides.language));
    return agent;
}

json ttsOverride(const TTSOverrides& overrides) {
    json tts = json::object();
    if (overrides.voiceId)
        tts["voice_id"] = str(*overrides.voiceId);
    if (overrides.stability)
        tts["stability"] = *overrides.stability;
    if (overrides.speed)
        tts["speed"] = *overrides.speed;
    if (overrides.similarityBoost)
        tts["similarity_boost"] = *overrides.similarityBoost;
    return tts;
}

json conversationOverride(const ConversationOverrides& overrides) {
    json conversation = json::object();
    if (overrides.textOnly)
        conversation["text_only"] = true;
    if (overrides.clientEvents) {
        json events = json::array();
        for (const auto& event : *overrides.clientEvents)
            events.push_back(str(event));
        conversation["client_events"] = std::move(events);
    }
    return conversation;
}

json eventObject(const OutgoingEvent& event) {
    return std::visit(
        [](const auto& e) -> json {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, PongEvent>) {
                return {{"type", "pong"}, {"event_id", e.eventId}};
            } else if constexpr (std::is_same_v<T, UserAudioEvent>) {
                return {{"user_audio_chunk", str(e.audioChunk)}};
            } else if constexpr (std::is_same_v<T, ConversationInitEvent>) {
                json object = e.config ? makeInitiationPayload(*e.config) : json::object();
                object["type"] = "conversation_initiation_client_data";
                return object;
            } else if constexpr (std::is_same_v<T, FeedbackEvent>) {
                return {{"type", "feedback"}, {"score", str(rawValue(e.score))}, {"event_id", e.eventId}};
            } else if constexpr (std::is_same_v<T, ClientToolResultEvent>) {
                json object = {{"type", "client_tool_result"},
                               {"tool_call_id", str(e.toolCallId())},
                               {"result", str(e.result())},
                               {"is_error", e.isError()}};
                if (e.errorType())
                    object["error_type"] = str(rawValue(*e.errorType()));
                return object;
            } else if constexpr (std::is_same_v<T, ContextualUpdateEvent>) {
                return {{"type", "contextual_update"}, {"text", str(e.text)}};
            } else if constexpr (std::is_same_v<T, UserMessageEvent>) {
                json object = {{"type", "user_message"}};
                if (e.text)
                    object["text"] = str(*e.text);
                return object;
            } else if constexpr (std::is_same_v<T, MCPToolApprovalResultEvent>) {
                return {{"type", "mcp_tool_approval_result"},
                        {"tool_call_id", str(e.toolCallId)},
                        {"is_approved", e.isApproved}};
            } else {
                static_assert(std::is_same_v<T, UserActivityEvent>);
                return {{"type", "user_activity"}};
            }
        },
        event);
}

} // namespace

json toJson(const JSONValue& value) {
    switch (value.kind()) {
    case JSONValue::Kind::string:
        return str(*value.asString());
    case JSONValue::Kind::number:
        return *value.asNumber();
    case JSONValue::Kind::integer:
        return static_cast<std::int64_t>(*value.asInteger());
    case JSONValue::Kind::boolean:
        return *value.asBoolean();
    case JSONValue::Kind::array: {
        json array = json::array();
        for (const auto& element : *value.asArray())
            array.push_back(toJson(element));
        return array;
    }
    case JSONValue::Kind::object: {
        json object = json::object();
        const auto& members = *value.asObject();
        for (auto it = members.cbegin(); it != members.cend(); ++it)
            object[str(it.key())] = toJson(it.value());
        return object;
    }
    case JSONValue::Kind::null:
        break;
    }
    return nullptr;
}

json makeInitiationPayload(const ConversationConfig& config) {
    json body = json::object();

    json overrides = json::object();
    if (config.agentOverrides)
        if (json agent = agentOverride(*config.agentOverrides); !agent.empty())
            overrides["agent"] = std::move(agent);
    if (config.ttsOverrides)
        if (json tts = ttsOverride(*config.ttsOverrides); !tts.empty())
            overrides["tts"] = std::move(tts);
    if (config.conversationOverrides)
        if (json conversation = conversationOverride(*config.conversationOverrides); !conversation.empty())
            overrides["conversation"] = std::move(conversation);
    if (!overrides.empty())
        body["conversation_config_override"] = std::move(overrides);

    if (config.customLlmExtraBody)
        body["custom_llm_extra_body"] = stringMap(*config.customLlmExtraBody);

    if (config.dynamicVariables || config.typedDynamicVariables) {
        json variables = config.dynamicVariables ? stringMap(*config.dynamicVariables) : json::object();
        if (config.typedDynamicVariables) {
            const auto& typed = *config.typedDynamicVariables;
            for (auto it = typed.cbegin(); it != typed.cend(); ++it)
                variables[str(it.key())] = toJson(it.value()); // a typed value wins over a string one
        }
        body["dynamic_variables"] = std::move(variables);
    }

    body["source_info"] = {{"source", str(clientKind())}, {"version", str(version())}};

    if (config.userId)
        body["user_id"] = str(*config.userId);
    return body;
}

QByteArray serializeOutgoingEvent(const OutgoingEvent& event) {
    return Json::write(eventObject(event));
}

} // namespace EventSerializer

ClientToolResultEvent::ClientToolResultEvent(QString toolCallId, QString result, bool isError,
                                             std::optional<ClientToolErrorType> errorType)
    : m_toolCallId(std::move(toolCallId))
    , m_result(std::move(result))
    , m_isError(isError || errorType.has_value())
    , m_errorType(errorType) {}

ClientToolResultEvent ClientToolResultEvent::fromValue(QString toolCallId, const JSONValue& result,
                                                       bool isError,
                                                       std::optional<ClientToolErrorType> errorType) {
    return {std::move(toolCallId), makeResultString(result), isError, errorType};
}

QString ClientToolResultEvent::makeResultString(const JSONValue& value) {
    switch (value.kind()) {
    case JSONValue::Kind::string:
        return *value.asString();
    case JSONValue::Kind::array:
    case JSONValue::Kind::object:
        return QString::fromUtf8(Json::write(EventSerializer::toJson(value)));
    case JSONValue::Kind::number: {
        const double d = *value.asNumber();
        if (std::isnan(d))
            return QStringLiteral("nan");
        if (std::isinf(d))
            return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
        return QString::fromUtf8(Json::write(json(d))); // shortest round-trip form
    }
    case JSONValue::Kind::integer:
        return QString::number(*value.asInteger());
    case JSONValue::Kind::boolean:
        return *value.asBoolean() ? QStringLiteral("true") : QStringLiteral("false");
    case JSONValue::Kind::null:
        break;
    }
    return QStringLiteral("null");
}

bool operator==(const ConversationInitEvent& a, const ConversationInitEvent& b) {
    if (!a.config || !b.config)
        return a.config.has_value() == b.config.has_value();
    const ConversationConfig& x = *a.config;
    const ConversationConfig& y = *b.config;
    return x.agentOverrides == y.agentOverrides && x.ttsOverrides == y.ttsOverrides &&
           x.conversationOverrides == y.conversationOverrides &&
           x.customLlmExtraBody == y.customLlmExtraBody && x.dynamicVariables == y.dynamicVariables &&
           x.typedDynamicVariables == y.typedDynamicVariables && x.userId == y.userId;
}

namespace {

constexpr RawValueTable<FeedbackEvent::Score, 2> kScores({{
    {FeedbackEvent::Score::like, u"like"},
    {FeedbackEvent::Score::dislike, u"dislike"},
}});

constexpr RawValueTable<ClientToolErrorType, 6> kErrorTypes({{
    {ClientToolErrorType::userRejected, u"user_rejected"},
    {ClientToolErrorType::externalServer, u"external_server"},
    {ClientToolErrorType::externalClient, u"external_client"},
    {ClientToolErrorType::customerAuth, u"customer_auth"},
    {ClientToolErrorType::clientTimeout, u"client_timeout"},
    {ClientToolErrorType::unknown, u"unknown"},
}});

} // namespace

QString rawValue(FeedbackEvent::Score score) {
    return kScores.raw(score);
}
QString rawValue(ClientToolErrorType type) {
    return kErrorTypes.raw(type);
}

template <> std::optional<FeedbackEvent::Score> fromRawValue<FeedbackEvent::Score>(QStringView raw) {
    return kScores.find(raw);
}

template <> std::optional<ClientToolErrorType> fromRawValue<ClientToolErrorType>(QStringView raw) {
    return kErrorTypes.find(raw);
}

} // namespace Vossamar
