#pragma once
// The package's JSON reader and writer over nlohmann-json, with the strictness the wire needs on top:
// nesting is bounded, a bare scalar is not a message, an integer is a whole number within int64, and
// a non-finite number is refused instead of being written as null.
//
// Pure functions; any thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace Vossamar::Json {

using json = nlohmann::json;

enum class TopLevel {
    container, // an object or an array (a message, or a document the writer would accept)
    anyValue,  // any JSON value, a bare scalar included
};

// Reads RFC 8259 JSON. Throws JSONReadError when the bytes are not JSON (the error names the byte
// offset, never the content), when nesting exceeds kMaxJSONNestingDepth, or when `top` is container and
// the top level is a scalar.
[[nodiscard]] json read(QByteArrayView bytes, TopLevel top);

// Compact JSON text (no whitespace, keys in the writer's order), UTF-8. Throws JSONWriteError naming the
// member (as a JSON pointer such as "/dynamic_variables/score") when a number anywhere in the value is
// NaN or infinite.
[[nodiscard]] QByteArray write(const json& value);

// The integer rule of the wire: a JSON number whose value is a whole number within the signed 64-bit
// range (7.0 qualifies, 7.5 and 2^63 do not). Anything else gives nothing.
[[nodiscard]] std::optional<qint64> wholeInteger(const json& value);

[[nodiscard]] inline QString toQString(const json& string) {
    const auto& s = string.get_ref<const std::string&>();
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
[[nodiscard]] inline std::string toStdString(const QString& s) {
    const QByteArray utf8 = s.toUtf8();
    return {utf8.constData(), static_cast<std::size_t>(utf8.size())};
}

[[nodiscard]] QJsonValue toQJsonValue(const json& value);
// The object when `value` is one, else an empty object.
[[nodiscard]] QJsonObject toQJsonObject(const json& value);

} // namespace Vossamar::Json
