#include "Vossamar/Language.h"

#include "RawValueTable.h"

namespace Vossamar {

namespace {

using L = Language;
constexpr RawValueTable<Language, kLanguageCount> kCodes({{
    {L::english, u"en"},   {L::japanese, u"ja"},   {L::chinese, u"zh"},    {L::german, u"de"},
    {L::hindi, u"hi"},     {L::french, u"fr"},     {L::korean, u"ko"},     {L::portuguese, u"pt"},
    {L::italian, u"it"},   {L::spanish, u"es"},    {L::indonesian, u"id"}, {L::dutch, u"nl"},
    {L::turkish, u"tr"},   {L::polish, u"pl"},     {L::swedish, u"sv"},    {L::bulgarian, u"bg"},
    {L::romanian, u"ro"},  {L::arabic, u"ar"},     {L::czech, u"cs"},      {L::greek, u"el"},
    {L::finnish, u"fi"},   {L::malay, u"ms"},      {L::danish, u"da"},     {L::tamil, u"ta"},
    {L::tagalog, u"tl"},   {L::ukrainian, u"uk"},  {L::russian, u"ru"},    {L::hungarian, u"hu"},
    {L::norwegian, u"no"}, {L::vietnamese, u"vi"}, {L::latvian, u"lv"},    {L::lithuanian, u"lt"},
    {L::slovenian, u"sl"}, {L::slovak, u"sk"},     {L::croatian, u"hr"},
}});
static_assert(static_cast<int>(Language::croatian) + 1 == kLanguageCount);

} // namespace

QString rawValue(Language language) {
    return kCodes.raw(language);
}

template <> std::optional<Language> fromRawValue<Language>(QStringView raw) {
    return kCodes.find(raw);
}

} // namespace Vossamar
