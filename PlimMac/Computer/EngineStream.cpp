#include "PlimMac/Computer/EngineStream.h"

#include "Platform/SystemLog/SystemLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QTextBoundaryFinder>
#include <cmath>

namespace EngineStream {

namespace {

// The largest whole number a double holds exactly (2^53).
constexpr double kLargestWhole = 9007199254740992.0;

std::optional<QString> textField(const QJsonObject& object, QLatin1String key) {
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

QJsonObject objectField(const QJsonObject& object, QLatin1String key) {
    const QJsonValue value = object.value(key);
    return value.isObject() ? value.toObject() : QJsonObject{};
}

// A list counts only when every element is an object; anything else reads as an empty list.
QJsonArray objectListField(const QJsonObject& object, QLatin1String key) {
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return {};
    const QJsonArray list = value.toArray();
    for (const QJsonValue& element : list) {
        if (!element.isObject())
            return {};
    }
    return list;
}

// "Retrying (529 overloaded), attempt 3 of 10": the parts the event has.
QString retryLine(const QJsonObject& event) {
    // A number past 2^53 (or not finite) is left out: its conversion to a whole number could overflow.
    const auto number = [&event](QLatin1String key) -> std::optional<qint64> {
        const QJsonValue value = event.value(key);
        if (!value.isDouble() || !(std::fabs(value.toDouble()) <= kLargestWhole))
            return std::nullopt;
        return static_cast<qint64>(value.toDouble());
    };
    QStringList why;
    if (const auto status = number(QLatin1String("error_status")))
        why << QString::number(*status);
    if (const auto error = textField(event, QLatin1String("error")); error && !error->isEmpty())
        why << firstCharacters(*error, kStepTextLength);
    QString line = QStringLiteral("Retrying");
    if (!why.isEmpty())
        line += QStringLiteral(" (") + why.join(QLatin1Char(' ')) + QLatin1Char(')');
    if (const auto attempt = number(QLatin1String("attempt"))) {
        line += QStringLiteral(", attempt ") + QString::number(*attempt);
        if (const auto most = number(QLatin1String("max_retries")))
            line += QStringLiteral(" of ") + QString::number(*most);
    }
    return line;
}

void parseClaude(const QString& type, const QJsonObject& event, std::vector<Event>& out) {
    if (auto session = textField(event, QLatin1String("session_id")))
        out.emplace_back(SessionStarted{*session});
    if (type == QLatin1String("system") &&
        textField(event, QLatin1String("subtype")) == QLatin1String("api_retry"))
        out.emplace_back(Notice{retryLine(event)});
    if (type == QLatin1String("result")) {
        const QJsonValue isError = event.value(QLatin1String("is_error"));
        out.emplace_back(
            Result{textField(event, QLatin1String("result")), isError.isBool() && isError.toBool()});
    }
    const QJsonObject message = objectField(event, QLatin1String("message"));
    const QJsonArray content = objectListField(message, QLatin1String("content"));
    for (const QJsonValue& element : content) {
        const QJsonObject part = element.toObject();
        if (textField(part, QLatin1String("type")) != QLatin1String("tool_use"))
            continue;
        const QString name = textField(part, QLatin1String("name")).value_or(QStringLiteral("tool"));
        out.emplace_back(Step{describeStep(name, objectField(part, QLatin1String("input")))});
    }
}

void parseCodex(const QString& type, const QJsonObject& event, std::vector<Event>& out) {
    const QJsonObject item = objectField(event, QLatin1String("item"));
    const std::optional<QString> itemType = textField(item, QLatin1String("type"));
    const auto itemText = [&item](QLatin1String key) { return textField(item, key).value_or(QString()); };

    if (type == QLatin1String("thread.started")) {
        out.emplace_back(ThreadStarted{textField(event, QLatin1String("thread_id"))});
    } else if (type == QLatin1String("item.started")) {
        if (itemType == QLatin1String("command_execution")) {
            out.emplace_back(Step{QStringLiteral("Ran: ") +
                                  firstCharacters(itemText(QLatin1String("command")), kStepTextLength)});
        } else if (itemType == QLatin1String("web_search")) {
            out.emplace_back(Step{QStringLiteral("Searched: ") +
                                  firstCharacters(itemText(QLatin1String("query")), kStepTextLength)});
        } else if (itemType == QLatin1String("mcp_tool_call")) {
            const QString server =
                textField(item, QLatin1String("server")).value_or(QStringLiteral("a tool"));
            out.emplace_back(
                Step{QStringLiteral("Used ") + server + QLatin1Char('.') + itemText(QLatin1String("tool"))});
        }
    } else if (type == QLatin1String("item.completed")) {
        if (itemType == QLatin1String("agent_message"))
            out.emplace_back(AgentMessage{textField(item, QLatin1String("text"))});
        else if (itemType == QLatin1String("file_change"))
            out.emplace_back(Step{QStringLiteral("Changed files")});
    } else if (type == QLatin1String("error")) {
        const QString message = textField(event, QLatin1String("message")).value_or(QString());
        out.emplace_back(Notice{message.isEmpty() ? QStringLiteral("Problem")
                                                  : QStringLiteral("Problem: ") +
                                                        firstCharacters(message, kStepTextLength)});
    } else if (type == QLatin1String("turn.failed")) {
        out.emplace_back(
            TurnFailed{textField(objectField(event, QLatin1String("error")), QLatin1String("message"))});
    }
}

} // namespace

void parseLine(QByteArrayView line, std::vector<Event>& out) {
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), line.size()), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonObject event = document.object();
    const std::optional<QString> type = textField(event, QLatin1String("type"));
    if (!type)
        return;
    if (*type == QLatin1String("system") || *type == QLatin1String("assistant") ||
        *type == QLatin1String("result"))
        parseClaude(*type, event, out);
    else
        parseCodex(*type, event, out);
}

QString describeStep(const QString& name, const QJsonObject& input) {
    static const QLatin1String keys[] = {QLatin1String("description"), QLatin1String("command"),
                                         QLatin1String("url"),         QLatin1String("file_path"),
                                         QLatin1String("query"),       QLatin1String("pattern")};
    for (const QLatin1String key : keys) {
        if (!input.contains(key))
            continue;
        const QJsonValue value = input.value(key);
        if (!value.isString())
            return name;
        return name + QStringLiteral(": ") + firstCharacters(value.toString(), kStepTextLength);
    }
    return name;
}

QString firstCharacters(const QString& text, int count) {
    if (text.size() <= count)
        return text; // never more characters than UTF-16 units
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    qsizetype end = 0;
    while (taken < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
        ++taken;
    }
    return text.left(end);
}

void Reader::feed(QByteArrayView block, std::vector<Event>& out) {
    qsizetype start = 0;
    while (start < block.size()) {
        const qsizetype feed = block.indexOf('\n', start);
        if (feed < 0)
            break;
        if (m_skippingRestOfLine) {
            m_skippingRestOfLine = false;
        } else if (m_partial.isEmpty()) {
            if (feed - start > m_maxLineBytes)
                dropOversizedLine();
            else
                parseLine(block.sliced(start, feed - start), out); // the common case: no copy
        } else {
            m_partial.append(block.sliced(start, feed - start));
            if (m_partial.size() > m_maxLineBytes)
                dropOversizedLine();
            else
                parseLine(m_partial, out);
            m_partial.clear();
        }
        start = feed + 1;
    }
    if (start >= block.size() || m_skippingRestOfLine)
        return;
    m_partial.append(block.sliced(start));
    if (m_partial.size() > m_maxLineBytes) {
        dropOversizedLine();
        m_partial.clear();
        m_skippingRestOfLine = true;
    }
}

void Reader::finish(std::vector<Event>& out) {
    if (!m_skippingRestOfLine && !m_partial.isEmpty())
        parseLine(m_partial, out);
    m_partial.clear();
    m_skippingRestOfLine = false;
}

void Reader::dropOversizedLine() {
    ++m_droppedLines;
    Platform::SystemLog::warning(
        QStringLiteral("Computer"),
        QStringLiteral("engine output line longer than %1 bytes dropped").arg(m_maxLineBytes));
}

} // namespace EngineStream
