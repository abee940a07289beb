#include "PlimMac/Panels/FirstRun.h"

#include "Platform/Defaults/Defaults.h"

#include <gtest/gtest.h>

namespace {

Platform::Defaults& store() {
    return Platform::Defaults::standard();
}

TEST(FirstRunMicrophone, TypingFollowsTheMicrophoneOnlyWhenTheMicrophoneTurnedItOn) {
    const QString typeInstead = QStringLiteral("typeInstead");
    const QString forMicrophone = QStringLiteral("typingForMicrophone");
    const struct {
        const char* name;
        std::optional<bool> typeInstead, forMicrophone; // before
        bool available;
        std::optional<bool> typeInsteadAfter, forMicrophoneAfter;
    } cases[] = {
        {"microphone lost", std::nullopt, std::nullopt, false, true, true},
        {"lost while typing off", false, std::nullopt, false, true, true},
        {"lost while the user types", true, std::nullopt, false, true, std::nullopt},
        {"back after the microphone turned typing on", true, true, true, false, std::nullopt},
        {"back while the user chose to type", true, std::nullopt, true, true, std::nullopt},
        {"back, nothing set", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store().remove(typeInstead);
        store().remove(forMicrophone);
        if (c.typeInstead)
            store().setBool(typeInstead, *c.typeInstead);
        if (c.forMicrophone)
            store().setBool(forMicrophone, *c.forMicrophone);
        FirstRun::shared().setTypingForMicrophone(c.available);
        EXPECT_EQ(store().boolValue(typeInstead), c.typeInsteadAfter);
        EXPECT_EQ(store().boolValue(forMicrophone), c.forMicrophoneAfter);
    }
    EXPECT_EQ(&FirstRun::shared(), &FirstRun::shared());
}

} // namespace
