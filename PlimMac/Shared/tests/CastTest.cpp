/*
 * Checks how the cast list is built in, loaded, decoded from JSON, encoded and looked up. The JSON
 * inputs grow from one valid member, which the tests vary by appending fields or replacing exact
 * pieces of text. Tests that need files use a fixture with a temporary folder, while the others
 * work on bytes in memory or on the lists that Cast itself provides. The loading test changes the
 * same folder step by step, so its steps depend on their order.
 */
#include "PlimMac/Shared/Cast.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A resources folder with an optional cast.json, plus an outside file for CAST_JSON.
class CastFiles : public ::testing::Test {
protected:
    // Writing the same name again replaces the content, since WriteOnly truncates. The file closes
    // as `f` leaves scope, so the bytes are on disk before the caller loads them.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        // Opening a file creates it but not its folder, so "res/cast.json" needs "res" made first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // one to return.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // This just names the folder. It does not exist until a test writes something under "res/".
    QString resources() const { return dir.filePath(QStringLiteral("res")); }
    // gtest makes a new fixture for each test, so files never carry over; the folder is removed
    // along with it.
    QTemporaryDir dir;
};

// The decoding cases replace exact text in here, such as `"width": 0.3`. If the spacing or the
// numbers change, a replacement finds nothing and a case meant to fail decodes after all.
const char* kOneMember = R"({"members": [{
  "id": "owl", "title": "Owl", "rig": "human",
  "camera": {"position": [0, 1.5, 2], "target": [0, 1.4, 0]},
  "workScreen": {"center": [0, 1, 0.3], "width": 0.3},
  "bookSpot": {"center": [0.1, 1.1, 0.4], "width": 0.2},
  "extra": "ignored"
}]})";

// The fields go in after the bookSpot object, still inside the member, so a non-empty argument has
// to begin with a comma. An empty one gives the plain member.
QByteArray withMember(const QByteArray& memberFields) {
    return QByteArray(R"({"members": [{"id": "owl", "title": "Owl", "rig": "human",
      "camera": {"position": [0, 1.5, 2], "target": [0, 1.4, 0]},
      "workScreen": {"center": [0, 1, 0.3], "width": 0.3},
      "bookSpot": {"center": [0.1, 1.1, 0.4], "width": 0.2})") +
           memberFields + "}]}";
}

// Keeps the list's order, so comparing the result checks the order as well as the ids.
QStringList idsOf(const std::vector<Cast::Member>& list) {
    QStringList out;
    for (const auto& m : list)
        out << m.id;
    return out;
}

} // namespace

TEST(Cast, BuiltInListHoldsTheThreeMembersWithTheirPlacements) {
    const auto& list = Cast::defaultMembers();
    // ASSERT, since the indexing below would run past the end of a shorter list.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(idsOf(list), (QStringList{QStringLiteral("robot"), QStringLiteral("chief-of-staff"),
                                        QStringLiteral("genie")}));
    const Cast::Member& robot = list[0];
    EXPECT_EQ(robot.title, QStringLiteral("Robot"));
    EXPECT_EQ(robot.rig, QStringLiteral("robot"));
    // Float lists are compared exactly, so the built-in values must equal these literals to the
    // last bit.
    EXPECT_EQ(robot.camera.position, (Cast::Floats{0.84f, 1.25f, 6.2f}));
    EXPECT_EQ(robot.camera.target, (Cast::Floats{0.22f, 0.99f, 0}));
    EXPECT_EQ(robot.workScreen.center, (Cast::Floats{0.74f, 0.86f, 0.35f}));
    EXPECT_FLOAT_EQ(robot.workScreen.width, 0.5f);
    ASSERT_TRUE(robot.toolSpot);
    EXPECT_EQ(robot.toolSpot->grip, (Cast::Floats{-0.62f, 0.6f, 0.42f}));
    EXPECT_FLOAT_EQ(robot.toolSpot->scale, 3.6f);
    // An absent `bob` turns into 0 and fails the comparison, where dereferencing an empty optional
    // would be undefined.
    EXPECT_FLOAT_EQ(list[1].bob.value_or(0), 0.25f);
    for (const auto& m : list) {
        ASSERT_TRUE(m.bubble);
        EXPECT_FLOAT_EQ(m.bubble->fov.value_or(0), 26);
        EXPECT_FALSE(m.voice || m.wrist);
    }
    // The robot's whole-body tool keeps the default; the humans hold theirs near life size.
    EXPECT_FALSE(robot.body);
    // The indexes follow the order checked at the top: 1 is chief-of-staff, 2 is genie.
    const struct {
        std::size_t index;
        float scale;
    } humans[] = {{1, 1.3f}, {2, 1.45f}};
    for (const auto& h : humans) {
        ASSERT_TRUE(list[h.index].body && list[h.index].body->tool) << h.index;
        EXPECT_FALSE(list[h.index].body->camera);
        EXPECT_EQ(list[h.index].body->tool->euler, (Cast::Floats{2.6f, 0, 0.7f}));
        EXPECT_FLOAT_EQ(list[h.index].body->tool->scale, h.scale);
    }
    EXPECT_EQ(list[2].bubble->face->position, (Cast::Floats{0.1f, 1.55f, 1.1f}));
    EXPECT_EQ(list[1].title, QStringLiteral("Chief of Staff"));
}

// The steps build on each other: no resources file, then an empty list in it, then a usable one,
// then none again.
TEST_F(CastFiles, LoadingChoosesTheResourcesFileThenTheVariableThenTheBuiltInList) {
    const QString outside = write(QStringLiteral("elsewhere.json"), kOneMember);
    // No cast.json among the resources: the variable's file is read.
    EXPECT_EQ(idsOf(Cast::load(resources(), outside)), QStringList{QStringLiteral("owl")});
    // Neither: the built-in list.
    EXPECT_EQ(Cast::load(resources(), std::nullopt).size(), 3u);
    // A resources file whose list is empty: the built-in list, and the variable is not read.
    write(QStringLiteral("res/cast.json"), R"({"members": []})");
    // The outside file holds one member, so a size of 3 shows it was not used.
    EXPECT_EQ(Cast::load(resources(), outside).size(), 3u);
    // A usable resources file wins over the variable.
    write(QStringLiteral("res/cast.json"), withMember(R"(, "id": "fox")").replace("\"id\": \"owl\",", ""));
    // The file just written gets a second id, "fox", appended, and the replacement takes out the
    // first, leaving "fox" as the single id.
    EXPECT_EQ(idsOf(Cast::load(resources(), outside)), QStringList{QStringLiteral("fox")});
    // A variable naming a missing file: the built-in list.
    QFile::remove(dir.filePath(QStringLiteral("res/cast.json")));
    // The resources file had to go first, or "fox" would still win and the size would be 1.
    EXPECT_EQ(Cast::load(resources(), dir.filePath(QStringLiteral("missing.json"))).size(), 3u);
}

// One bad member fails the whole decode: the result is empty, not a shorter list.
TEST(Cast, DecodingIsStrictAboutKeysAndTypes) {
    struct Case {
        const char* name;
        QByteArray json;
        bool decodes;
    };
    // Each replacement works on a temporary copy, so the cases do not affect one another. The
    // bubble without fov has one-number arrays and still decodes, so their length is not checked.
    // An empty list is refused, which agrees with the loading test, where such a file gives the
    // built-in list.
    const std::vector<Case> cases{
        {"plain member, unknown key ignored", kOneMember, true},
        {"optional values null",
         withMember(R"(, "bob": null, "wrist": null, "voice": null, "toolSpot": null)"), true},
        {"bubble without edge",
         withMember(R"(, "bubble": {"eye": [0,0,0], "target": [0,0,0], "center": [0,0,0]})"), false},
        {"bubble without fov",
         withMember(R"(, "bubble": {"eye": [0], "target": [0], "center": [0], "edge": [0]})"), true},
        {"snake-case key", QByteArray(kOneMember).replace("workScreen", "work_screen"), false},
        {"wrist as a number", withMember(R"(, "wrist": 1)"), false},
        {"width as a string", QByteArray(kOneMember).replace("\"width\": 0.3", "\"width\": \"0.3\""), false},
        {"integer where a float is wanted", QByteArray(kOneMember).replace("\"width\": 0.3", "\"width\": 1"),
         true},
        {"string in a float array", QByteArray(kOneMember).replace("[0, 1.5, 2]", "[0, \"x\", 2]"), false},
        {"bad body tool", withMember(R"(, "body": {"tool": {"euler": [1, 2, 3]}})"), false},
        {"empty list", R"({"members": []})", false},
        {"no list", R"({})", false},
        {"not json", "members", false},
        {"title missing", QByteArray(kOneMember).replace("\"title\": \"Owl\",", ""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Cast::decode(c.json).has_value(), c.decodes);
    }
}

TEST(Cast, EncodingRoundTripsAndLeavesAbsentValuesOut) {
    const QByteArray bytes = Cast::encode(Cast::defaultMembers());
    const auto back = Cast::decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, Cast::defaultMembers());
    // No built-in member has a voice or a wrist, so these keys must be missing altogether, not
    // written as null.
    EXPECT_FALSE(bytes.contains("\"voice\""));
    EXPECT_FALSE(bytes.contains("\"wrist\""));
    EXPECT_TRUE(bytes.contains("\"workScreen\""));
}

// Decoding keeps both entries with the same id, in document order, and does not merge or refuse
// them.
TEST(Cast, LookupsTakeTheFirstOfDuplicateIds) {
    QByteArray twice = R"({"members": [)";
    // The first 13 characters are `{"members": [`, so this begins at the member's own brace.
    const QByteArray one = withMember("").mid(13);
    // Dropping the last two characters, `]}`, leaves the first member bare; the second keeps them
    // and so closes the document. The replacement is case-sensitive and changes the title "Owl"
    // but not the id "owl".
    twice += one.left(one.size() - 2) + ", " + withMember("").replace("\"Owl\"", "\"Second owl\"").mid(13);
    const auto list = Cast::decode(twice);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].title, QStringLiteral("Owl"));
    EXPECT_EQ((*list)[1].title, QStringLiteral("Second owl"));
}

TEST(Cast, TheProcessListKnowsTheRobot) {
    // The build tree's resources hold no cast.json, so the built-in list is loaded.
    EXPECT_TRUE(Cast::member(QStringLiteral("robot")));
    EXPECT_FALSE(Cast::member(QStringLiteral("nobody")));
    EXPECT_TRUE(Cast::ids().contains(QStringLiteral("genie")));
    // Only scenes among the resources count as available, in list order.
    for (const QString& id : Cast::availableIDs())
        EXPECT_TRUE(Cast::isAvailable(id));
    // The loop above also passes on an empty list; this makes sure there was something to check.
    EXPECT_TRUE(Cast::availableIDs().contains(QStringLiteral("robot")));
}
