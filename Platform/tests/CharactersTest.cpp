#include "Platform/Text/Characters.h"

#include <gtest/gtest.h>

namespace Characters = Platform::Characters;

namespace {

// "é" written as e + combining acute: two UTF-16 units, one character. "👍🏽": four units, one
// character.
const QString kAccent = QStringLiteral("e\u0301");
const QString kThumb = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");

TEST(Characters, CountsUserPerceivedCharacters) {
    EXPECT_EQ(Characters::count(QString()), 0);
    EXPECT_EQ(Characters::count(QStringLiteral("abc")), 3);
    EXPECT_EQ(Characters::count(kAccent + kThumb + QStringLiteral("x")), 3);
}

TEST(Characters, ShortenedKeepsTextsUpToTheLimitAndCutsLongerOnesToExactlyTheLimit) {
    struct Case {
        QString text;
        qsizetype limit;
        QString expected;
    };
    const QString dots(QChar(0x2026));
    const Case cases[] = {
        {QStringLiteral("abcde"), 5, QStringLiteral("abcde")},
        {QStringLiteral("abcdef"), 5, QStringLiteral("abcd") + dots},
        {kAccent.repeated(5), 5, kAccent.repeated(5)}, // 10 units, 5 characters: whole
        {kAccent.repeated(6), 5, kAccent.repeated(4) + dots},
        {kThumb + kThumb + kThumb, 2, kThumb + dots},
        {QString(), 1, QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Characters::shortened(c.text, c.limit), c.expected) << c.text.toStdString();
        EXPECT_LE(Characters::count(Characters::shortened(c.text, c.limit)), c.limit);
    }
}

TEST(Characters, FirstNeverSplitsACharacter) {
    EXPECT_EQ(Characters::first(kThumb + QStringLiteral("ab"), 1), kThumb);
    EXPECT_EQ(Characters::first(QStringLiteral("ab"), 5), QStringLiteral("ab"));
}

TEST(Characters, SplitGivesEachCharacterWhole) {
    EXPECT_EQ(Characters::split(kAccent + QStringLiteral("b") + kThumb),
              (QStringList{kAccent, QStringLiteral("b"), kThumb}));
    EXPECT_TRUE(Characters::split(QString()).isEmpty());
}

} // namespace
