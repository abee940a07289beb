#pragma once
// JsonFields: the strict field readers the character's JSON files share (the cast list, face maps and
// rig file headers). A required key that is missing or null, or any value of the wrong JSON type,
// throws JsonFields::DecodeError; callers catch it and reject the whole file. Optional keys may be absent
// or null.
// Threads: any (pure functions).

#include <QString>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

namespace JsonFields {

using json = nlohmann::json;

struct DecodeError {};

inline const json& required(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        throw DecodeError{};
    return *it;
}

// Null when the key is absent or null.
inline const json* optional(const json& object, const char* key) {
    const auto it = object.find(key);
    return (it == object.end() || it->is_null()) ? nullptr : &*it;
}

inline const json& object(const json& v) {
    if (!v.is_object())
        throw DecodeError{};
    return v;
}

inline const json& array(const json& v) {
    if (!v.is_array())
        throw DecodeError{};
    return v;
}

inline double toDouble(const json& v) {
    if (!v.is_number())
        throw DecodeError{};
    const double d = v.get<double>();
    if (!std::isfinite(d))
        throw DecodeError{};
    return d;
}

// A number that fits a 32-bit float (a larger one does not decode).
inline float toFloat(const json& v) {
    const double d = toDouble(v);
    if (std::abs(d) > double(std::numeric_limits<float>::max()))
        throw DecodeError{};
    return static_cast<float>(d);
}

// A whole number (written with or without a fraction of zero) that fits 64 bits.
inline std::int64_t toInteger(const json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            throw DecodeError{};
        return std::int64_t(u);
    }
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    const double d = toDouble(v);
    if (d != std::floor(d) || std::abs(d) > 9.2e18)
        throw DecodeError{};
    return static_cast<std::int64_t>(d);
}

inline bool toBool(const json& v) {
    if (!v.is_boolean())
        throw DecodeError{};
    return v.get<bool>();
}

inline QString toString(const json& v) {
    if (!v.is_string())
        throw DecodeError{};
    return QString::fromStdString(v.get<std::string>());
}

inline std::vector<float> toFloats(const json& v) {
    std::vector<float> out;
    for (const json& item : array(v))
        out.push_back(toFloat(item));
    return out;
}

} // namespace JsonFields
