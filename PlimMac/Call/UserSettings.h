#pragma once
// Small readers of the standard settings store that every floor shares, and the typing rule that the
// voice call session and the onboarding model both apply to the settings.
// Threads: any (the store is guarded by its own mutex).

#include <QString>
#include <optional>

namespace Platform {
class Defaults;
}

// The "yourName" setting trimmed of white space and line ends; nothing when missing or blank.
std::optional<QString> userName();
// The user's name, or `fallback` (most often "the user") when none is set.
QString userNameOr(const QString& fallback);
// The user's name followed by "'s", or "the user's" when none is set.
QString userPossessive();

// The boolean saved under `key`, or `fallback` when the key is absent or holds another kind of value.
bool boolSetting(const QString& key, bool fallback);

// "wholeBody" when it holds a boolean, else true.
bool wholeBodySetting();
// "character" when it names a cast member, else "robot".
QString savedCharacterID();

// The typing rule for one microphone answer, kept in `settings` ("typeInstead", "typingForMicrophone").
// Refused: switches typing on (noting that the microphone did it) unless the user already types.
// Allowed: switches it off again, but only when the rule had switched it on.
void setTypingForMicrophone(Platform::Defaults& settings, bool allowed);
