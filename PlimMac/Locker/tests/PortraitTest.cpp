// Portrait pictures: where they are looked for, the cache, the refused ids and the letter fallback.

#include "PlimMac/Panels/Portrait.h"

#include "Platform/Paths/Paths.h"
#include "PlimMac/Locker/tests/LockerFixture.h"

#include <QFile>

TEST(Portrait, LooksInPortraitsThenAtTheTopOfTheResources) {
    const QString resources = Platform::Paths::resources();
    EXPECT_EQ(Portrait::imagePath(QStringLiteral("ada"), resources),
              resources + QStringLiteral("/portraits/ada.png"));
    EXPECT_EQ(Portrait::imagePath(QStringLiteral("clank"), resources),
              resources + QStringLiteral("/clank.png"));
    EXPECT_EQ(Portrait::imagePath(QStringLiteral("robot"), resources), std::nullopt);
}

TEST(Portrait, RefusesIdsThatCouldLeaveThePortraitsFolder) {
    // A picture outside the portraits folder that a crafted id would reach.
    const QString resources = Platform::Paths::resources();
    QImage(4, 4, QImage::Format_ARGB32).save(resources + QStringLiteral("/../outside.png"));
    for (const char* id :
         {"../outside", "portraits/../clank", "/etc/passwd", "..", "a..b", "a/b", ".hidden", ""}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Portrait::imagePath(QLatin1String(id), resources), std::nullopt);
        EXPECT_FALSE(Portrait::image(QLatin1String(id)));
    }
    QFile::remove(resources + QStringLiteral("/../outside.png"));
}

TEST(Portrait, DecodesEachPictureOnceAndRetriesMissingOnes) {
    const QImage first = Portrait::image(QStringLiteral("ada")).value_or(QImage());
    ASSERT_EQ(first.size(), QSize(20, 10));
    const QString file = Platform::Paths::resources() + QStringLiteral("/portraits/ada.png");
    ASSERT_TRUE(QFile::rename(file, file + QStringLiteral(".away")));
    EXPECT_EQ(Portrait::image(QStringLiteral("ada"))->cacheKey(), first.cacheKey()) << "from the cache";

    // Nothing is cached for a picture that could not be read: it is found once it is there.
    EXPECT_FALSE(Portrait::image(QStringLiteral("bo"))) << "not a picture";
    const QString bo = Platform::Paths::resources() + QStringLiteral("/portraits/bo.png");
    QFile::remove(bo);
    ASSERT_TRUE(QFile::rename(file + QStringLiteral(".away"), bo));
    EXPECT_EQ(Portrait::image(QStringLiteral("bo")).value_or(QImage()).size(), QSize(20, 10));
    EXPECT_TRUE(QFile::copy(bo, file)); // as the other tests expect it
}

TEST(Portrait, TheLetterIsTheFirstOfTheStockTitle) {
    EXPECT_EQ(Portrait::initial(QStringLiteral("ada")), QStringLiteral("A"));
    EXPECT_EQ(Portrait::initial(QStringLiteral("clank")), QStringLiteral("C"));
    EXPECT_EQ(Portrait::initial(QStringLiteral("nobody")), QStringLiteral("R")) << "the built-in robot's";
}
