/*
 * Maps enumerators to their UTF-16 text and back by linear search over one array of pairs, so both
 * directions stay in step. The first matching entry wins if one is repeated.
 */
#pragma once
// One table per text-valued enumeration gives both directions of rawValue / fromRawValue.

#include <QString>
#include <QStringView>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace Vossamar {

template <class Enum, std::size_t N> class RawValueTable {
public:
    constexpr explicit RawValueTable(std::array<std::pair<Enum, std::u16string_view>, N> entries)
        : m_entries(entries) {}

    [[nodiscard]] QString raw(Enum value) const {
        for (const auto& [candidate, raw] : m_entries)
            if (candidate == value)
                return QString::fromUtf16(raw.data(), static_cast<qsizetype>(raw.size()));
        // A value without an entry gives a null QString, not an error.
        return {};
    }

    // Exact, case-sensitive match.
    [[nodiscard]] std::optional<Enum> find(QStringView raw) const {
        for (const auto& [value, candidate] : m_entries)
            if (raw == QStringView(candidate.data(), static_cast<qsizetype>(candidate.size())))
                return value;
        return std::nullopt;
    }

private:
    // Holds views, not copies: the texts must outlive the table, as string literals do.
    std::array<std::pair<Enum, std::u16string_view>, N> m_entries;
};

} // namespace Vossamar
