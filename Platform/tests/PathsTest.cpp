/*
 * Checks where the product's data, documents, config and resource folders are looked for. Each
 * test first sets the surroundings with TempHome or ScopedEnv objects, which must live until the
 * last comparison.
 */
#include "Platform/Paths/Paths.h"

#include "testing/ScopedEnv.h"
#include "testing/TempHome.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace Paths = Platform::Paths;

namespace {

TEST(Paths, ProductFoldersAreNamedTavrinInTheUsersXdgFolders) {
    const tavrin::testing::TempHome home;
    EXPECT_EQ(Paths::applicationSupportBase(), home.dataHome());
    EXPECT_EQ(Paths::applicationSupport(), home.dataHome() + QStringLiteral("/Tavrin"));
    EXPECT_EQ(Paths::documentsBase(), home.documents());
    EXPECT_EQ(Paths::documents(), home.documents() + QStringLiteral("/Tavrin"));
    EXPECT_EQ(Paths::config(), home.configHome() + QStringLiteral("/Tavrin"));
    // Asking makes nothing.
    EXPECT_FALSE(QFileInfo::exists(Paths::applicationSupport()));
    EXPECT_FALSE(QFileInfo::exists(Paths::documents()));
}

TEST(Paths, FoldersFollowTheEnvironmentOfTheMoment) {
    const tavrin::testing::TempHome home;
    const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // Set after `home` has made its own folders, so a path remembered from before would show here.
    tavrin::testing::ScopedEnv data("XDG_DATA_HOME", elsewhere.toUtf8());
    EXPECT_EQ(Paths::applicationSupport(), elsewhere + QStringLiteral("/Tavrin"));
}

TEST(Paths, ResourcesComeFromTheEnvironmentElseBesideTheProgramElseTheSourceTree) {
    {
        // Kept in an inner block so that it ends before the same variable is set again below.
        tavrin::testing::ScopedEnv none("TAVRIN_RESOURCES", std::nullopt);
        EXPECT_TRUE(QFileInfo::exists(Paths::resource(QStringLiteral("Info.json"))))
            << Paths::resources().toStdString();
    }
    // Wins over the other places; the paths are only compared as text.
    tavrin::testing::ScopedEnv set("TAVRIN_RESOURCES", QByteArray("/opt/somewhere"));
    EXPECT_EQ(Paths::resources(), QStringLiteral("/opt/somewhere"));
    EXPECT_EQ(Paths::resource(QStringLiteral("cast.json")), QStringLiteral("/opt/somewhere/cast.json"));
}

} // namespace
