#include "Vossamar/Language.h"

#include <array>

namespace Vossamar {

namespace {

// In the order of the enumeration.
constexpr std::array<char16_t[3], kLanguageCount> kCodes{{
    u"en", u"ja", u"zh", u"de", u"hi", u"fr", u"ko", u"pt", u"it", u"es", u"id", u"nl",
    u"tr", u"pl", u"sv", u"bg", u"ro", u"ar", u"cs", u"el", u"fi", u"ms", u"da", u"ta",
    u"tl", u"uk", u"ru", u"hu", u"no", u"vi", u"lv", u"lt", u"sl", u"sk", u"hr",
}};
static_assert(static_cast<int>(Language::croatian) + 1 == kLanguageCount);

} // namespace

QString rawValue(Language language) {
    return QString::fromUtf16(kCodes[static_cast<std::size_t>(language)], 2);
}

template <> std::optional<Language> fromRawValue<Language>(QStringView raw) {
    if (raw.size() != 2)
        return std::nullopt;
    for (std::size_t i = 0; i < kCodes.size(); ++i)
        if (raw == QStringView(kCodes[i], 2))
            return static_cast<Language>(i);
    return std::nullopt;
}

} // namespace Vossamar
