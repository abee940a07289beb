#pragma once
// JSONValue: the typed value of a dynamic variable (ConversationConfig::typedDynamicVariables), and the
// "any value" a tool result can be made from. It is only ever written, never read from the wire.
//
//   JSONValue(QStringLiteral("Ada"))     string
//   JSONValue(0.5)                       number (double)
//   JSONValue(2)                         int (64-bit); int 2 and number 2.0 are different values
//   JSONValue(true)                      boolean
//   JSONValue(JSONValue::Array{1, 2})    array
//   JSONValue::object({{key, value}, …}) object; a key given twice keeps its last value
//   JSONValue() / JSONValue(nullptr)     null
//
// Equality: the same kind and equal contents; numbers compare as doubles, so NaN equals nothing, itself
// included; objects compare by key, whatever order they were built in.
//
// JSON has no form for NaN or infinity: an outgoing event holding such a number fails to serialize
// with JSONWriteError (it is never written as null).
//
// A plain value: copies are independent (implicitly shared underneath). Any thread.

#include <QList>
#include <QMap>
#include <QString>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <utility>
#include <variant>

namespace Vossamar {

class JSONValue {
public:
    enum class Kind { string, number, integer, boolean, array, object, null };
    using Array = QList<JSONValue>;
    using Object = QMap<QString, JSONValue>;

    JSONValue() = default;
    JSONValue(std::nullptr_t) {}
    JSONValue(QString string)
        : m_value(std::move(string)) {}
    // A bare literal would silently become a boolean: write QStringLiteral("…").
    JSONValue(const char*) = delete;
    JSONValue(bool boolean)
        : m_value(boolean) {}
    // Any integer type up to 64 bits (unsigned 64-bit values may not fit: convert them yourself).
    template <std::integral T>
    requires(!std::same_as<T, bool> && (std::is_signed_v<T> || sizeof(T) < sizeof(qint64)))
        JSONValue(T integer)
        : m_value(static_cast<qint64>(integer)) {}
    template <std::floating_point T>
    JSONValue(T number)
        : m_value(static_cast<double>(number)) {}
    JSONValue(Array array)
        : m_value(std::move(array)) {}
    JSONValue(Object object)
        : m_value(std::move(object)) {}

    // An object from key-value pairs in order; a repeated key keeps its last value.
    static JSONValue object(std::initializer_list<std::pair<QString, JSONValue>> pairs);

    [[nodiscard]] Kind kind() const { return static_cast<Kind>(m_value.index()); }
    [[nodiscard]] bool isNull() const { return kind() == Kind::null; }
    [[nodiscard]] const QString* asString() const { return std::get_if<QString>(&m_value); }
    [[nodiscard]] std::optional<double> asNumber() const;
    [[nodiscard]] std::optional<qint64> asInteger() const;
    [[nodiscard]] std::optional<bool> asBoolean() const;
    [[nodiscard]] const Array* asArray() const { return std::get_if<Array>(&m_value); }
    [[nodiscard]] const Object* asObject() const { return std::get_if<Object>(&m_value); }

    friend bool operator==(const JSONValue& a, const JSONValue& b) { return a.m_value == b.m_value; }

private:
    // In the order of Kind.
    std::variant<QString, double, qint64, bool, Array, Object, std::monostate> m_value{std::monostate{}};
};

void PrintTo(const JSONValue& value, std::ostream* os);

} // namespace Vossamar
