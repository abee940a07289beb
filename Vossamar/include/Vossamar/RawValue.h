#pragma once
// Enumerations whose values travel as text (on the wire or in settings) convert both ways:
//   rawValue(Language::portuguese)         == "pt"
//   fromRawValue<Language>(u"pt")          == Language::portuguese
//   fromRawValue<Language>(u"PT")          == std::nullopt   (exact, case-sensitive match)
// Each enumeration's header declares its rawValue overload and its fromRawValue specialisation.

#include <QStringView>
#include <optional>

namespace Vossamar {

template <class Enum> [[nodiscard]] std::optional<Enum> fromRawValue(QStringView raw);

} // namespace Vossamar
