#pragma once
// Language: the agent's language, identified by its two-letter code ("en", "pt", …). Only these 35
// codes are known; regional forms ("pt-BR"), other letter case and any other text are not languages.
// Written to the wire as the code string. Hashes with std::hash. Any thread.

#include "Vossamar/RawValue.h"

#include <QString>
#include <QStringView>
#include <iosfwd>
#include <optional>

namespace Vossamar {

// Only append at the end: code relies on the order.
enum class Language {
    english,    // "en"
    japanese,   // "ja"
    chinese,    // "zh"
    german,     // "de"
    hindi,      // "hi"
    french,     // "fr"
    korean,     // "ko"
    portuguese, // "pt"
    italian,    // "it"
    spanish,    // "es"
    indonesian, // "id"
    dutch,      // "nl"
    turkish,    // "tr"
    polish,     // "pl"
    swedish,    // "sv"
    bulgarian,  // "bg"
    romanian,   // "ro"
    arabic,     // "ar"
    czech,      // "cs"
    greek,      // "el"
    finnish,    // "fi"
    malay,      // "ms"
    danish,     // "da"
    tamil,      // "ta"
    tagalog,    // "tl"
    ukrainian,  // "uk"
    russian,    // "ru"
    hungarian,  // "hu"
    norwegian,  // "no"
    vietnamese, // "vi"
    latvian,    // "lv"
    lithuanian, // "lt"
    slovenian,  // "sl"
    slovak,     // "sk"
    croatian,   // "hr"
};

inline constexpr int kLanguageCount = 35;

// The two-letter code.
[[nodiscard]] QString rawValue(Language language);

// The language with exactly this code, or nothing.
template <> std::optional<Language> fromRawValue<Language>(QStringView raw);

void PrintTo(Language language, std::ostream* os);

} // namespace Vossamar
