#include "Json.h"

#include "Vossamar/Errors.h"

#include <cmath>
#include <limits>

namespace Vossamar::Json {

namespace {

// Arrays and objects open deeper than the limit are refused before nlohmann sees the text: its reader
// is iterative, but writing the value back and Qt's reader are recursive.
void checkNesting(QByteArrayView bytes) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > kMaxJSONNestingDepth)
                throw JSONReadError("JSON nested deeper than " + std::to_string(kMaxJSONNestingDepth) +
                                    " levels");
            break;
        case ']':
        case '}':
            // Stray closers (invalid JSON anyway) must not buy room for deeper nesting.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
}

bool isJsonWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string escapePointerToken(const std::string& key) {
    std::string out;
    out.reserve(key.size());
    for (const char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

// "/" + token + rest, built by appending (GCC 12 misreports an overlap for "/" + std::string).
std::string prefixed(const std::string& token, const std::string& rest) {
    std::string path;
    path.reserve(1 + token.size() + rest.size());
    path.append(1, '/').append(token).append(rest);
    return path;
}

// The JSON pointer of the first non-finite number in `value`, if any.
std::optional<std::string> findNonFinite(const json& value) {
    switch (value.type()) {
    case json::value_t::number_float:
        if (!std::isfinite(value.get<double>()))
            return std::string();
        return std::nullopt;
    case json::value_t::array: {
        std::size_t index = 0;
        for (const auto& element : value) {
            if (auto inner = findNonFinite(element))
                return prefixed(std::to_string(index), *inner);
            ++index;
        }
        return std::nullopt;
    }
    case json::value_t::object:
        for (const auto& [key, member] : value.items()) {
            if (auto inner = findNonFinite(member))
                return prefixed(escapePointerToken(key), *inner);
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace

json read(QByteArrayView bytes, TopLevel top) {
    checkNesting(bytes);
    if (top == TopLevel::container) {
        qsizetype i = 0;
        while (i < bytes.size() && isJsonWhitespace(bytes[i]))
            ++i;
        if (i < bytes.size() && bytes[i] != '{' && bytes[i] != '[')
            throw JSONReadError("JSON text is not an object or an array");
    }
    try {
        return json::parse(bytes.begin(), bytes.end());
    } catch (const json::parse_error& e) {
        // e.what() quotes the bytes it last read; only the offset may be shown.
        throw JSONReadError("Invalid JSON at byte " + std::to_string(e.byte));
    } catch (const json::exception&) {
        throw JSONReadError("Invalid JSON: a number is out of range");
    }
}

QByteArray write(const json& value) {
    if (auto path = findNonFinite(value))
        throw JSONWriteError("JSON has no form for NaN or infinity: " +
                             (path->empty() ? std::string("/") : *path));
    try {
        const std::string text = value.dump();
        return {text.data(), static_cast<qsizetype>(text.size())};
    } catch (const json::exception&) {
        // Strings come from QString (always valid UTF-8) or from the reader (checked), so this is
        // reached only by a value built elsewhere with broken UTF-8.
        throw JSONWriteError("JSON string is not valid UTF-8");
    }
}

std::optional<qint64> wholeInteger(const json& value) {
    switch (value.type()) {
    case json::value_t::number_integer:
        return value.get<std::int64_t>();
    case json::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<qint64>(u);
    }
    case json::value_t::number_float: {
        const double d = value.get<double>();
        // [-2^63, 2^63): both bounds are exact doubles.
        constexpr double lower = -9223372036854775808.0;
        constexpr double upper = 9223372036854775808.0;
        if (!(d >= lower && d < upper) || std::trunc(d) != d)
            return std::nullopt;
        return static_cast<qint64>(d);
    }
    default:
        return std::nullopt;
    }
}

QJsonValue toQJsonValue(const json& value) {
    switch (value.type()) {
    case json::value_t::null:
        return QJsonValue(QJsonValue::Null);
    case json::value_t::boolean:
        return value.get<bool>();
    case json::value_t::number_integer:
        return static_cast<qint64>(value.get<std::int64_t>());
    case json::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return static_cast<qint64>(u);
        return static_cast<double>(u);
    }
    case json::value_t::number_float:
        return value.get<double>();
    case json::value_t::string:
        return toQString(value);
    case json::value_t::array: {
        QJsonArray array;
        for (const auto& element : value)
            array.append(toQJsonValue(element));
        return array;
    }
    case json::value_t::object:
        return toQJsonObject(value);
    case json::value_t::binary:
    case json::value_t::discarded:
        break;
    }
    return QJsonValue(QJsonValue::Undefined);
}

QJsonObject toQJsonObject(const json& value) {
    QJsonObject object;
    if (!value.is_object())
        return object;
    for (const auto& [key, member] : value.items())
        object.insert(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())),
                      toQJsonValue(member));
    return object;
}

} // namespace Vossamar::Json
