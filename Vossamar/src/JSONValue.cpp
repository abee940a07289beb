#include "Vossamar/JSONValue.h"

namespace Vossamar {

JSONValue JSONValue::object(std::initializer_list<std::pair<QString, JSONValue>> pairs) {
    Object object;
    for (const auto& [key, value] : pairs)
        object.insert(key, value); // a repeated key: the later value replaces the earlier one
    return JSONValue(std::move(object));
}

std::optional<double> JSONValue::asNumber() const {
    if (const auto* d = std::get_if<double>(&m_value))
        return *d;
    return std::nullopt;
}

std::optional<qint64> JSONValue::asInteger() const {
    if (const auto* i = std::get_if<qint64>(&m_value))
        return *i;
    return std::nullopt;
}

std::optional<bool> JSONValue::asBoolean() const {
    if (const auto* b = std::get_if<bool>(&m_value))
        return *b;
    return std::nullopt;
}

} // namespace Vossamar
