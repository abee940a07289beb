#include "Vossamar/IncomingEvent.h"

#include "EventParserInternal.h"
#include "Json.h"
#include "RawValueTable.h"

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

namespace {

constexpr RawValueTable<AgentChatResponsePartType, 3> kPartTypes({{
    {AgentChatResponsePartType::start, u"start"},
    {AgentChatResponsePartType::delta, u"delta"},
    {AgentChatResponsePartType::stop, u"stop"},
}});

constexpr RawValueTable<MCPToolCallEvent::State, 4> kStates({{
    {MCPToolCallEvent::State::loading, u"loading"},
    {MCPToolCallEvent::State::awaitingApproval, u"awaiting_approval"},
    {MCPToolCallEvent::State::success, u"success"},
    {MCPToolCallEvent::State::failure, u"failure"},
}});

} // namespace

QString rawValue(AgentChatResponsePartType type) {
    return kPartTypes.raw(type);
}
QString rawValue(MCPToolCallEvent::State state) {
    return kStates.raw(state);
}

template <>
std::optional<AgentChatResponsePartType> fromRawValue<AgentChatResponsePartType>(QStringView raw) {
    return kPartTypes.find(raw);
}

template <> std::optional<MCPToolCallEvent::State> fromRawValue<MCPToolCallEvent::State>(QStringView raw) {
    return kStates.find(raw);
}

QString incomingEventType(const IncomingEvent& event) {
    const auto type = EventParser::kEnvelopes[event.index()].type;
    return QString::fromLatin1(type.data(), static_cast<qsizetype>(type.size()));
}

const char* EventParseError::what() const noexcept {
    return m_kind == Kind::unknownEventType ? "unknownEventType" : "invalidEventData";
}

} // namespace Vossamar
