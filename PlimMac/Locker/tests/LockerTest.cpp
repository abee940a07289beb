// The style record: the `locker` setting read member by member and written back whole, and every
// fallback of the resolution.

#include "Platform/Defaults/Defaults.h"
#include "Platform/SystemLog/SystemLog.h"
#include "PlimMac/Locker/tests/LockerFixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

using locker_testing::kind;
using Style = Locker::Style;

namespace {

class LockerRecord : public ::testing::Test {
protected:
    Platform::Defaults& makeDefaults() {
        defaults = std::make_unique<Platform::Defaults>(dir.filePath(QStringLiteral("defaults.json")));
        return *defaults;
    }
    std::unique_ptr<Locker> lockerWith(const QByteArray& saved) {
        makeDefaults().setData(QStringLiteral("locker"), saved);
        return std::make_unique<Locker>(*defaults);
    }
    QJsonObject savedJson() const {
        return QJsonDocument::fromJson(defaults->data(QStringLiteral("locker")).value_or(QByteArray()))
            .object();
    }

    QTemporaryDir dir;
    std::unique_ptr<Platform::Defaults> defaults;
};

} // namespace

TEST_F(LockerRecord, WithNothingSavedEveryKindFallsBackToItsCastMember) {
    Locker locker(makeDefaults());
    EXPECT_TRUE(locker.styles()->empty());
    for (const char* id : {"robot", "ada", "bo", "nobody"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(locker.aura(kind(id)).id, QStringLiteral("amber"));
        EXPECT_TRUE(locker.wearables(kind(id)).isEmpty());
        EXPECT_FALSE(locker.style(kind(id)));
    }
    EXPECT_EQ(locker.name(kind("ada")), QStringLiteral("Ada"));
    EXPECT_EQ(locker.voice(kind("ada")), QStringLiteral("TavrinVoice02Jessica"));
    EXPECT_EQ(locker.name(kind("robot")), QStringLiteral("Robot"));
    EXPECT_EQ(locker.voice(kind("robot")), std::nullopt);
    // An id the cast does not have: the built-in robot, not the cast file's first member.
    EXPECT_EQ(locker.name(kind("nobody")), QStringLiteral("Robot"));
    EXPECT_EQ(locker.voice(kind("nobody")), std::nullopt);
}

TEST_F(LockerRecord, TheSettingRoundTripsWithAbsentFieldsLeftOut) {
    {
        Locker locker(makeDefaults());
        locker.put(kind("ada"),
                   Style{QStringLiteral("Ada Lovelace"), QStringLiteral("TavrinVoice05Lily000"),
                         QStringLiteral("teal"),
                         std::map<QString, QString>{{QStringLiteral("head"), QStringLiteral("crown")}}});
        locker.put(kind("robot"),
                   Style{std::nullopt, std::nullopt, QStringLiteral("mint"), std::map<QString, QString>{}});
        locker.put(kind("bo"), Style{});
    }
    const QJsonObject saved = savedJson();
    EXPECT_EQ(saved.value(QStringLiteral("bo")).toObject(), QJsonObject()) << "an all-absent style is {}";
    EXPECT_EQ(saved.value(QStringLiteral("robot")).toObject(),
              (QJsonObject{{QStringLiteral("aura"), QStringLiteral("mint")},
                           {QStringLiteral("wear"), QJsonObject()}}))
        << "no null members; an emptied wear map stays an empty object";
    EXPECT_FALSE(defaults->data(QStringLiteral("locker"))->contains('\n')) << "compact";

    Locker again(*defaults);
    EXPECT_EQ(again.name(kind("ada")), QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(again.voice(kind("ada")), QStringLiteral("TavrinVoice05Lily000"));
    EXPECT_EQ(again.aura(kind("ada")).title, QStringLiteral("Teal"));
    EXPECT_EQ(again.wearables(kind("ada")), QStringList{QStringLiteral("crown")});
    EXPECT_EQ(again.style(kind("robot"))->wear, (std::map<QString, QString>{}));
    EXPECT_EQ(again.style(kind("bo")), Style{});
}

TEST_F(LockerRecord, AMalformedMemberIsLeftOutAndLoggedWhileTheOthersStay) {
    Platform::MemorySink log;
    const auto locker = lockerWith(R"({
        "ada": {"name": "Ada", "aura": "rose", "mood": "ignored", "voice": null},
        "bo": {"aura": 5},
        "robot": {"wear": {"head": "crown", "eyes": 7}},
        "clank": "teal",
        "gone": {"name": "Kept for later"}
    })");
    EXPECT_EQ(locker->styles()->size(), 2u);
    const Style ada{QStringLiteral("Ada"), std::nullopt, QStringLiteral("rose"), std::nullopt};
    EXPECT_EQ(locker->style(kind("ada")), ada);
    EXPECT_EQ(locker->style(kind("gone"))->name, QStringLiteral("Kept for later"))
        << "ids the cast lacks are kept";
    EXPECT_FALSE(locker->style(kind("bo")));
    EXPECT_FALSE(locker->style(kind("robot")));
    for (const char* raw : {R"({"aura":5})", R"("teal")", R"("eyes":7)"})
        EXPECT_TRUE(log.contains(QLatin1String(raw))) << "the dropped value is kept in the log: " << raw;

    // The next edit writes what was kept plus the edit; unknown members are gone.
    locker->put(kind("bo"), Style{QStringLiteral("Bo"), {}, {}, {}});
    const QJsonObject saved = savedJson();
    EXPECT_EQ(saved.keys(),
              (QStringList{QStringLiteral("ada"), QStringLiteral("bo"), QStringLiteral("gone")}));
    EXPECT_FALSE(saved.value(QStringLiteral("ada")).toObject().contains(QStringLiteral("mood")));
}

TEST_F(LockerRecord, AValueThatIsNoObjectGivesAnEmptyRecord) {
    for (const QByteArray& saved :
         {QByteArray(R"([{"name": "x"}])"), QByteArray("not json"), QByteArray("\"robot\"")}) {
        SCOPED_TRACE(saved.constData());
        Platform::MemorySink log;
        EXPECT_TRUE(lockerWith(saved)->styles()->empty());
        EXPECT_TRUE(log.contains(QString::fromUtf8(saved)));
    }
    // A setting that is not data at all.
    makeDefaults().setString(QStringLiteral("locker"), QStringLiteral("{}"));
    EXPECT_TRUE(Locker(*defaults).styles()->empty());
}

TEST_F(LockerRecord, ResolutionFallbacks) {
    const auto locker = lockerWith(R"({
        "ada": {"name": "  Lady\n ", "aura": "plaid", "voice": ""},
        "bo": {"name": "   ", "voice": "myOwnVoice"},
        "robot": {"aura": "gold"},
        "nobody": {"voice": ""}
    })");
    EXPECT_EQ(locker->name(kind("ada")), QStringLiteral("Lady"));
    EXPECT_EQ(locker->aura(kind("ada")), Locker::auras().front()) << "an unknown aura id is amber";
    EXPECT_EQ(locker->voice(kind("ada")), QStringLiteral("TavrinVoice02Jessica"))
        << "a saved empty voice is no voice: the cast member's own stands";
    EXPECT_EQ(locker->voice(kind("nobody")), std::nullopt);
    EXPECT_EQ(locker->name(kind("bo")), QStringLiteral("Bo")) << "a blank name is the stock title";
    EXPECT_EQ(locker->voice(kind("bo")), QStringLiteral("myOwnVoice")) << "a saved voice as saved";
    const Locker::Aura gold = locker->aura(kind("robot"));
    EXPECT_EQ(gold.title, QStringLiteral("Gold"));
    EXPECT_EQ(gold.rgb, (std::array<double, 3>{0.97, 0.80, 0.32}));
}

TEST_F(LockerRecord, WearablesComeOnlyFromTheirOwnSlotOnceEachSorted) {
    const auto locker = lockerWith(R"({
        "ada": {"wear": {"wrist": "watch_gold", "eyes": "shades_classic"}},
        "bo": {"wear": {"head": "crown", "neck": "crown", "eyes": "monocle", "lapel": "watch_gold"}}
    })");
    EXPECT_EQ(locker->wearables(kind("ada")),
              (QStringList{QStringLiteral("shades_classic"), QStringLiteral("watch_gold")}));
    EXPECT_EQ(locker->wearables(kind("bo")), QStringList{QStringLiteral("crown")})
        << "a piece filed under another slot, twice, or unknown is dropped";
}

TEST_F(LockerRecord, EveryPutPublishesBeforeAssigningAndSavesTheWholeRecord) {
    const auto locker = lockerWith(R"({"robot": {"aura": "teal"}})");
    std::vector<std::pair<std::size_t, std::size_t>> told; // (new size, size at the time of telling)
    const auto subscription = locker->styles().subscribe(
        [&](const Locker::Styles& next) { told.emplace_back(next.size(), locker->styles()->size()); });
    locker->put(kind("ada"), Style{QStringLiteral("A"), {}, {}, {}});
    EXPECT_EQ(told, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}, {2, 1}}));
    EXPECT_EQ(savedJson().keys(), (QStringList{QStringLiteral("ada"), QStringLiteral("robot")}));
}

TEST(LockerTables, AurasAndVoicesInTheirOrder) {
    QStringList auras;
    for (const auto& aura : Locker::auras())
        auras << aura.title;
    EXPECT_EQ(auras, (QStringList{QStringLiteral("Amber"), QStringLiteral("Teal"), QStringLiteral("Rose"),
                                  QStringLiteral("Lilac"), QStringLiteral("Mint"), QStringLiteral("Gold")}));

    const auto& voices = Locker::voices();
    ASSERT_EQ(voices.size(), 14u);
    QStringList titles;
    const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9]{20}$"));
    for (const auto& voice : voices) {
        titles << voice.title;
        EXPECT_TRUE(shape.match(voice.id).hasMatch()) << voice.id.toStdString();
    }
    EXPECT_EQ(titles,
              (QStringList{QStringLiteral("Sarah"), QStringLiteral("Jessica"), QStringLiteral("Matilda"),
                           QStringLiteral("Alice"), QStringLiteral("Lily"), QStringLiteral("Kiara"),
                           QStringLiteral("Sof\u00EDa"), QStringLiteral("River"), QStringLiteral("Will"),
                           QStringLiteral("Chris"), QStringLiteral("Eric"), QStringLiteral("Brian"),
                           QStringLiteral("George"), QStringLiteral("Bill")}));
    EXPECT_EQ(voices[0].note, QStringLiteral("warm, reassuring"));
    EXPECT_EQ(voices[13].note, QStringLiteral("seasoned, wise"));

    EXPECT_FALSE(Locker::readVoices(R"({"voices": [{"id": "", "title": "x", "note": "y"}]})"));
    EXPECT_FALSE(Locker::readVoices(R"([])"));
}
