/*
 * Reads shared user settings, turning missing or unusable values into defaults, and applies the
 * rule that ties typing to the microphone answer. Nothing is cached: the readers go to the store
 * on each call, so a changed setting shows at the next read. The name helpers all go through
 * userName(), so they agree on what counts as no name.
 */
#include "PlimMac/Call/UserSettings.h"

#include "Platform/Defaults/Defaults.h"
#include "PlimMac/Shared/Cast.h"

std::optional<QString> userName() {
    const auto saved = Platform::Defaults::standard().string(QStringLiteral("yourName"));
    if (!saved)
        return std::nullopt;
    const QString trimmed = saved->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QString userNameOr(const QString& fallback) {
    return userName().value_or(fallback);
}

QString userPossessive() {
    const std::optional<QString> name = userName();
    return name ? *name + QStringLiteral("'s") : QStringLiteral("the user's");
}

bool boolSetting(const QString& key, bool fallback) {
    return Platform::Defaults::standard().boolValue(key).value_or(fallback);
}

bool wholeBodySetting() {
    return Platform::Defaults::standard().boolValue(QStringLiteral("wholeBody")).value_or(true);
}

QString savedCharacterID() {
    const QString saved =
        Platform::Defaults::standard().string(QStringLiteral("character")).value_or(QString());
    return Cast::member(saved) ? saved : QStringLiteral("robot");
}

void setTypingForMicrophone(Platform::Defaults& settings, bool allowed) {
    const QString typeInstead = QStringLiteral("typeInstead");
    const QString typingForMicrophone = QStringLiteral("typingForMicrophone");
    if (!allowed) {
        // An absent value also compares unequal to true, so it counts as not typing. If typing is
        // already on, the marker is not written, and a later permission leaves the user's own
        // choice alone.
        if (settings.boolValue(typeInstead) != true) {
            settings.setBool(typeInstead, true);
            settings.setBool(typingForMicrophone, true);
        }
        return;
    }
    // The marker is removed together with the switch. Left behind, it would let a later permission
    // turn off typing that the user had since chosen.
    if (settings.boolValue(typingForMicrophone) == true) {
        settings.setBool(typeInstead, false);
        settings.remove(typingForMicrophone);
    }
}
