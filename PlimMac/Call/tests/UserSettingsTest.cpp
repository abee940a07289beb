/*
 * Checks the functions that read user settings from the standard store: the name, plain switches,
 * the whole-body choice and the character. The tests save a value of a good or a wrong kind under
 * a key, then call the reader, which must fall back to its default instead of converting. The
 * store is shared by the whole process, so leftovers from one case can change the next unless they
 * are cleared or overwritten.
 */
#include "PlimMac/Call/UserSettings.h"

#include "Platform/Defaults/Defaults.h"

#include <QJsonArray>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {

// The readers use the process's standard store; each test starts and ends with the keys it uses absent.
class UserSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // A key used by a new test belongs in this list, or its value outlives the test.
    static void clear() {
        for (const char* key : {"yourName", "voiceReplies", "wholeBody", "character", "flag"})
            store().remove(QLatin1String(key));
    }
    static Platform::Defaults& store() { return Platform::Defaults::standard(); }
};

// Covers an absent key, a padded name, blanks, a null string and a number. The number 42 must not
// turn into the name "42".
TEST_F(UserSettingsTest, UserNameIsTrimmedAndBlanksAreNoName) {
    const struct {
        std::function<void()> save;
        std::optional<QString> expected;
    } cases[] = {
        {[] {}, std::nullopt},
        {[] { store().setString(QStringLiteral("yourName"), QStringLiteral("  Ada Lovelace\n")); },
         QStringLiteral("Ada Lovelace")},
        {[] { store().setString(QStringLiteral("yourName"), QStringLiteral(" \t\n ")); }, std::nullopt},
        {[] { store().setString(QStringLiteral("yourName"), QString()); }, std::nullopt},
        {[] { store().setInt(QStringLiteral("yourName"), 42); }, std::nullopt},
    };
    for (const auto& c : cases) {
        // Without this the first case, which saves nothing, would depend on what came before it.
        clear();
        c.save();
        // Both sides are optionals, so an empty string would not pass for "no name".
        EXPECT_EQ(userName(), c.expected) << (c.expected ? c.expected->toStdString() : "none");
    }
    // The loop's last case left the number 42 saved, which is no name, so the fallback is
    // returned.
    EXPECT_EQ(userNameOr(QStringLiteral("the user")), QStringLiteral("the user"));
}

TEST_F(UserSettingsTest, BoolSettingGivesTheDefaultUnlessABooleanIsSaved) {
    EXPECT_TRUE(boolSetting(QStringLiteral("voiceReplies"), true));
    EXPECT_FALSE(boolSetting(QStringLiteral("voiceReplies"), false));
    store().setBool(QStringLiteral("voiceReplies"), false);
    EXPECT_FALSE(boolSetting(QStringLiteral("voiceReplies"), true));
    // The text "true", the number 1 and an array holding true are not booleans. Asking with both
    // defaults shows that the default is returned, not a converted value.
    for (const auto& other :
         {std::function<void()>([] { store().setString(QStringLiteral("flag"), QStringLiteral("true")); }),
          std::function<void()>([] { store().setInt(QStringLiteral("flag"), 1); }),
          std::function<void()>([] { store().setArray(QStringLiteral("flag"), QJsonArray{true}); })}) {
        other();
        EXPECT_TRUE(boolSetting(QStringLiteral("flag"), true));
        EXPECT_FALSE(boolSetting(QStringLiteral("flag"), false));
    }
}

TEST_F(UserSettingsTest, WholeBodyIsTrueUnlessFalseIsSaved) {
    EXPECT_TRUE(wholeBodySetting());
    // Only a saved boolean false turns this off; the text "no" does not count.
    store().setString(QStringLiteral("wholeBody"), QStringLiteral("no"));
    EXPECT_TRUE(wholeBodySetting());
    store().setBool(QStringLiteral("wholeBody"), false);
    EXPECT_FALSE(wholeBodySetting());
}

// The match is exact, so "Genie" with a capital falls back to robot just as the unknown "dragon"
// and a null string do.
TEST_F(UserSettingsTest, SavedCharacterIsACastMemberElseRobot) {
    EXPECT_EQ(savedCharacterID(), QStringLiteral("robot"));
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("genie"), QStringLiteral("genie")},
        {QStringLiteral("chief-of-staff"), QStringLiteral("chief-of-staff")},
        {QStringLiteral("dragon"), QStringLiteral("robot")},
        {QStringLiteral("Genie"), QStringLiteral("robot")},
        {QString(), QStringLiteral("robot")},
    };
    for (const auto& [saved, expected] : cases) {
        store().setString(QStringLiteral("character"), saved);
        EXPECT_EQ(savedCharacterID(), expected) << saved.toStdString();
    }
}

TEST_F(UserSettingsTest, ReadersMayRunOnAnyThread) {
    // Saved before the threads start, and nothing writes while they run, so this covers reads at
    // the same time as other reads.
    store().setString(QStringLiteral("yourName"), QStringLiteral("Ada"));
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int t = 0; t < 4; ++t) {
        // The threads share the counter by reference, so it is atomic, and they must be joined
        // before it goes out of scope. Four threads of 100 correct rounds give 400.
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                right +=
                    userName() == QStringLiteral("Ada") && boolSetting(QStringLiteral("flag"), true) ? 1 : 0;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(right.load(), 400);
}

} // namespace
