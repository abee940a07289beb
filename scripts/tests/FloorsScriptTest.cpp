// scripts/floors.sh: the includes between the program's folders flow down, floor by floor, and the
// folders of one floor never include each other in a cycle. Run on this source tree, and on small trees
// made for each rule.

#include "testing/TestMain.h"
#include "testing/Waits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

using tavrin::testing::waitLimit;

namespace {

struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

Result runFloors(const QString& root) {
    QProcess script;
    script.start(QStringLiteral("bash"), {QString::fromUtf8(tavrin::testing::testConfig.sourceDir) +
                                              QStringLiteral("/scripts/floors.sh"),
                                          root});
    EXPECT_TRUE(script.waitForFinished(waitLimit(60'000)));
    return {script.exitCode(), QString::fromUtf8(script.readAllStandardOutput()),
            QString::fromUtf8(script.readAllStandardError())};
}

using Files = std::vector<std::pair<const char*, const char*>>; // path in the tree → its text

void write(const QDir& root, const Files& files) {
    for (const auto& [path, text] : files) {
        const QString name = root.filePath(QString::fromUtf8(path));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(name).path()));
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
}

} // namespace

TEST(FloorsScript, ThisSourceTreeHasNoIncludeUpAFloorAndNoCycle) {
    const Result result = runFloors(QString::fromUtf8(tavrin::testing::testConfig.sourceDir));
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.startsWith(QStringLiteral("floors: "))) << result.out.toStdString();
}

TEST(FloorsScript, AnIncludeUpAFloorOrInACycleFailsAndNamesTheFileThatMakesIt) {
    const struct {
        const char* name;
        Files files;
        QStringList problems; // each expected among the lines of standard error; none: the tree passes
    } cases[] = {
        {"down the floors, and sideways on one floor without a cycle",
         {{"PlimMac/App/App.cpp", "#include \"PlimMac/Shell/Menu.h\"\n#include \"PlimMac/Plans/Plans.h\"\n"},
          {"PlimMac/Shell/Menu.h", "#include \"PlimMac/Plans/Plans.h\"\n"},
          {"PlimMac/Plans/Plans.h",
           "#include \"PlimMac/Computer/Hands.h\"\n#include \"PlimMac/Call/Session.h\"\n"},
          {"PlimMac/Computer/Hands.h", "#include \"PlimMac/Shared/Palette.h\"\n"},
          {"PlimMac/Call/Session.h",
           "#include \"PlimMac/Shared/Cast.h\"\n#include \"Vossamar/Conversation.h\"\n"},
          {"PlimMac/Shared/Cast.h", "#include \"Platform/Paths/Paths.h\"\n"},
          {"Vossamar/include/Vossamar/Conversation.h", "#include \"Platform/Clock/Clock.h\"\n"},
          {"Platform/Clock/Clock.h", "#include <QObject>\n"}},
         {}},
        {"a subsystem includes the shell",
         {{"PlimMac/Plans/Plans.cpp", "#include <QString>\n\n#include \"PlimMac/Shell/ShellSettings.h\"\n"},
          {"PlimMac/Shell/ShellSettings.h", ""}},
         {QStringLiteral("PlimMac/Plans/Plans.cpp:3 includes PlimMac/Shell/ShellSettings.h: Plans (the "
                         "subsystems) includes Shell (the shell), a floor above it")}},
        {"the call layer includes a subsystem, in angle brackets",
         {{"PlimMac/Call/Session.h", "#  include <PlimMac/Panels/FirstRun.h>\n"},
          {"PlimMac/Panels/FirstRun.h", ""}},
         {QStringLiteral("PlimMac/Call/Session.h:1 includes PlimMac/Panels/FirstRun.h: Call (the call layer) "
                         "includes Panels (the subsystems), a floor above it")}},
        {"the shared floor includes the call layer",
         {{"PlimMac/Shared/Palette.h", "#include \"PlimMac/Call/UserSettings.h\"\n"}},
         {QStringLiteral(
             "PlimMac/Shared/Palette.h:1 includes PlimMac/Call/UserSettings.h: Shared (the shared "
             "floor) includes Call (the call layer), a floor above it")}},
        {"the platform includes the conversation client",
         {{"Platform/Window/Panel.cpp", "#include \"Vossamar/Conversation.h\"\n"}},
         {QStringLiteral(
             "Platform/Window/Panel.cpp:1 includes Vossamar/Conversation.h: Platform (the platform "
             "layer) includes Vossamar (the conversation client), a floor above it")}},
        {"two subsystems include each other",
         {{"PlimMac/Character/LetterBoard.cpp", "#include \"PlimMac/Panels/Palette.h\"\n"},
          {"PlimMac/Panels/Portrait.cpp", "#include \"PlimMac/Character/Cast.h\"\n"}},
         {QStringLiteral("PlimMac/Character/LetterBoard.cpp:1 includes PlimMac/Panels/Palette.h: Character "
                         "includes Panels, which leads back in a cycle: Panels -> Character"),
          QStringLiteral("PlimMac/Panels/Portrait.cpp:1 includes PlimMac/Character/Cast.h: Panels includes "
                         "Character, which leads back in a cycle: Character -> Panels")}},
        {"three subsystems in a ring",
         {{"PlimMac/Link/Host.h", "#include \"PlimMac/Plans/Board.h\"\n"},
          {"PlimMac/Plans/Board.h", "#include \"PlimMac/Council/Council.h\"\n"},
          {"PlimMac/Council/Council.cpp", "#include \"PlimMac/Link/Host.h\"\n"}},
         {QStringLiteral("PlimMac/Link/Host.h:1 includes PlimMac/Plans/Board.h: Link includes Plans, which "
                         "leads back in a cycle: Plans -> Council -> Link"),
          QStringLiteral(
              "PlimMac/Plans/Board.h:1 includes PlimMac/Council/Council.h: Plans includes Council, "
              "which leads back in a cycle: Council -> Link -> Plans"),
          QStringLiteral("PlimMac/Council/Council.cpp:1 includes PlimMac/Link/Host.h: Council includes Link, "
                         "which leads back in a cycle: Link -> Plans -> Council")}},
        {"tests may include any floor",
         {{"PlimMac/Call/tests/SessionTest.cpp", "#include \"PlimMac/App/PlimMacApp.h\"\n"},
          {"PlimMac/Shared/tests/CastTest.cpp", "#include \"PlimMac/Panels/Portrait.h\"\n"}},
         {}},
        {"a folder without a floor",
         {{"PlimMac/Widgets/Thing.h", "#include \"PlimMac/Shared/Palette.h\"\n"}},
         {QStringLiteral("PlimMac/Widgets has no floor: give it one in scripts/floors.sh (see "
                         "docs/ARCHITECTURE.md)")}},
        {"an include that is commented out or in a string",
         {{"PlimMac/Shared/Palette.h", "// #include \"PlimMac/App/PlimMacApp.h\"\nconst char* s = \"#include "
                                       "\\\"PlimMac/Shell/X.h\\\"\";\n"}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QTemporaryDir tree;
        ASSERT_TRUE(tree.isValid());
        write(QDir(tree.path()), c.files);
        const Result result = runFloors(tree.path());
        const QStringList lines = result.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_EQ(result.exitCode, c.problems.isEmpty() ? 0 : 1) << result.err.toStdString();
        for (const QString& problem : c.problems)
            EXPECT_TRUE(lines.contains(problem)) << problem.toStdString() << "\nnot among:\n"
                                                 << result.err.toStdString();
        EXPECT_EQ(lines.size(), c.problems.size()) << result.err.toStdString();
    }
}
