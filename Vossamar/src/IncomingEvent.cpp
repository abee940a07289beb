#include "Vossamar/IncomingEvent.h"

#include "EventParserInternal.h"
#include "Json.h"

namespace Vossamar {

namespace {

// The object held in `data`, or an empty object for any other JSON value.
QJsonObject objectIn(const QByteArray& data) {
    return Json::toQJsonObject(Json::read(data, Json::TopLevel::anyValue));
}

} // namespace

QJsonObject ClientToolCallEvent::getParameters() const {
    return objectIn(parametersData);
}

QJsonObject MCPToolCallEvent::getParameters() const {
    return objectIn(parametersData);
}

std::optional<QList<QJsonObject>> MCPToolCallEvent::getResult() const {
    if (!resultData)
        return std::nullopt;
    const auto value = Json::read(*resultData, Json::TopLevel::anyValue);
    if (!value.is_array())
        return std::nullopt;
    QList<QJsonObject> out;
    out.reserve(static_cast<qsizetype>(value.size()));
    for (const auto& element : value) {
        if (!element.is_object())
            return std::nullopt;
        out.append(Json::toQJsonObject(element));
    }
    return out;
}

QJsonObject ASRInitiationMetadataEvent::getMetadata() const {
    return objectIn(metadataData);
}

QString rawValue(AgentChatResponsePartType type) {
    switch (type) {
    case AgentChatResponsePartType::start:
        return QStringLiteral("start");
    case AgentChatResponsePartType::delta:
        return QStringLiteral("delta");
    case AgentChatResponsePartType::stop:
        return QStringLiteral("stop");
    }
    return {};
}

QString rawValue(MCPToolCallEvent::State state) {
    switch (state) {
    case MCPToolCallEvent::State::loading:
        return QStringLiteral("loading");
    case MCPToolCallEvent::State::awaitingApproval:
        return QStringLiteral("awaiting_approval");
    case MCPToolCallEvent::State::success:
        return QStringLiteral("success");
    case MCPToolCallEvent::State::failure:
        return QStringLiteral("failure");
    }
    return {};
}

template <>
std::optional<AgentChatResponsePartType> fromRawValue<AgentChatResponsePartType>(QStringView raw) {
    for (auto t : {AgentChatResponsePartType::start, AgentChatResponsePartType::delta,
                   AgentChatResponsePartType::stop})
        if (raw == rawValue(t))
            return t;
    return std::nullopt;
}

template <> std::optional<MCPToolCallEvent::State> fromRawValue<MCPToolCallEvent::State>(QStringView raw) {
    using S = MCPToolCallEvent::State;
    for (auto s : {S::loading, S::awaitingApproval, S::success, S::failure})
        if (raw == rawValue(s))
            return s;
    return std::nullopt;
}

QString incomingEventType(const IncomingEvent& event) {
    const auto type = EventParser::kEnvelopes[event.index()].type;
    return QString::fromLatin1(type.data(), static_cast<qsizetype>(type.size()));
}

const char* EventParseError::what() const noexcept {
    return m_kind == Kind::unknownEventType ? "unknownEventType" : "invalidEventData";
}

} // namespace Vossamar
