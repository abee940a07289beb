// The sheet's model: what each section shows and what each edit writes.

#include "PlimMac/Locker/LockerView.h"

#include "Platform/Defaults/Defaults.h"
#include "PlimMac/Locker/tests/LockerFixture.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

using locker_testing::kind;
using Style = Locker::Style;

namespace {

class Sheet : public ::testing::Test {
protected:
    Sheet()
        : defaults(dir.filePath(QStringLiteral("defaults.json")))
        , locker(defaults) {}

    std::unique_ptr<LockerView> sheetFor(const char* id) {
        return std::make_unique<LockerView>(locker, kind(id), [this] { ++closes; });
    }
    static QStringList column(const QVariantList& rows, const char* key, const char* onlyWhere = nullptr) {
        QStringList out;
        for (const QVariant& row : rows) {
            const QVariantMap map = row.toMap();
            if (!onlyWhere || map.value(QLatin1String(onlyWhere)).toBool())
                out << map.value(QLatin1String(key)).toString();
        }
        return out;
    }
    static QVariantList piecesOf(const QVariantList& groups, const char* slot) {
        for (const QVariant& group : groups)
            if (group.toMap().value(QStringLiteral("slot")).toString() == QLatin1String(slot))
                return group.toMap().value(QStringLiteral("pieces")).toList();
        return {};
    }

    QTemporaryDir dir;
    Platform::Defaults defaults;
    Locker locker;
    int closes = 0;
};

} // namespace

TEST_F(Sheet, ARobotHasNoWearingAndAnUnknownIdIsStyledLikeTheRobot) {
    for (const char* id : {"robot", "clank", "nobody"}) {
        SCOPED_TRACE(id);
        const auto sheet = sheetFor(id);
        EXPECT_FALSE(sheet->showsWearing());
        EXPECT_TRUE(sheet->groups().isEmpty());
        EXPECT_EQ(sheet->voices().size(), 14);
        EXPECT_EQ(sheet->auras().size(), 6);
    }
    EXPECT_EQ(sheetFor("nobody")->stockTitle(), QStringLiteral("Robot"));
}

TEST_F(Sheet, WearingGroupsFollowTheSlotsAndTheWristFlag) {
    const auto ada = sheetFor("ada");
    EXPECT_EQ(column(ada->groups(), "title"),
              (QStringList{QStringLiteral("Jewellery"), QStringLiteral("Eyewear"), QStringLiteral("Headwear"),
                           QStringLiteral("Pins"), QStringLiteral("Watches and wrist")}));
    EXPECT_EQ(column(piecesOf(ada->groups(), "head"), "id"),
              (QStringList{QStringLiteral("headphones"), QStringLiteral("crown")}));
    EXPECT_EQ(column(sheetFor("bo")->groups(), "slot"),
              (QStringList{QStringLiteral("neck"), QStringLiteral("eyes"), QStringLiteral("head"),
                           QStringLiteral("lapel")}))
        << "no wrist group for a member with \"wrist\": false";
}

TEST_F(Sheet, NothingSavedShowsTheAmberRingAndTheMembersOwnVoice) {
    EXPECT_EQ(column(sheetFor("ada")->voices(), "title", "chosen"), QStringList{QStringLiteral("Jessica")});
    EXPECT_TRUE(column(sheetFor("bo")->voices(), "title", "chosen").isEmpty()) << "a voice not in the list";
    EXPECT_EQ(column(sheetFor("bo")->auras(), "id", "chosen"), QStringList{QStringLiteral("amber")});
}

TEST_F(Sheet, NamesAreSavedTrimmedAndCutWhileTheFieldKeepsItsText) {
    const auto sheet = sheetFor("ada");
    const struct {
        QString typed;
        std::optional<QString> saved;
    } cases[] = {
        {QStringLiteral("Ada "), QStringLiteral("Ada")}, // a trailing space while typing "Ada Lovelace"
        {QStringLiteral("Ada Lovelace"), QStringLiteral("Ada Lovelace")},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QString(40, QLatin1Char('x')), QString(30, QLatin1Char('x'))},
        // 31 user-perceived characters, each a letter with a combining mark: the first 30 are kept whole.
        {QString(QStringLiteral("e\u0301")).repeated(31), QString(QStringLiteral("e\u0301")).repeated(30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        sheet->saveName(c.typed);
        EXPECT_EQ(locker.style(kind("ada"))->name, c.saved);
    }
    sheet->saveName(QStringLiteral(" \n"));
    EXPECT_EQ(locker.name(kind("ada")), QStringLiteral("Ada"))
        << "an absent name falls back to the stock title";
}

TEST_F(Sheet, ARebuiltSheetLoadsTheSavedNameWithoutSavingIt) {
    locker.put(kind("ada"), Style{QStringLiteral("  Lady "), {}, {}, {}});
    int publications = 0;
    const auto subscription = locker.styles().subscribe([&](const Locker::Styles&) { ++publications; });
    const auto sheet = sheetFor("ada");
    EXPECT_EQ(sheet->startName(), QStringLiteral("  Lady ")) << "the name as saved";
    EXPECT_EQ(publications, 1) << "only the subscription's own first delivery";
}

TEST_F(Sheet, VoiceAuraAndWearEdits) {
    const auto sheet = sheetFor("ada");
    QSignalSpy changed(sheet.get(), &LockerView::changed);
    sheet->chooseVoice(QStringLiteral("TavrinVoice01Sarah00"));
    sheet->chooseAura(QStringLiteral("teal"));
    EXPECT_EQ(changed.count(), 0) << "the sheet redraws on the next turn";
    QCoreApplication::processEvents();
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(column(sheet->voices(), "title", "chosen"), QStringList{QStringLiteral("Sarah")});
    EXPECT_EQ(column(sheet->auras(), "id", "chosen"), QStringList{QStringLiteral("teal")});

    const auto worn = [&](const char* slot) { return column(piecesOf(sheet->groups(), slot), "id", "worn"); };
    sheet->toggleWear(QStringLiteral("crown"));
    EXPECT_EQ(worn("head"), QStringList{QStringLiteral("crown")});
    sheet->toggleWear(QStringLiteral("headphones"));
    EXPECT_EQ(worn("head"), QStringList{QStringLiteral("headphones")}) << "one piece per slot";
    sheet->toggleWear(QStringLiteral("watch_gold"));
    EXPECT_EQ(locker.wearables(kind("ada")),
              (QStringList{QStringLiteral("headphones"), QStringLiteral("watch_gold")}));
    sheet->toggleWear(QStringLiteral("headphones"));
    sheet->toggleWear(QStringLiteral("watch_gold"));
    const std::map<QString, QString> nothing;
    EXPECT_EQ(locker.style(kind("ada"))->wear, nothing) << "the last piece off: an empty map";
    sheet->toggleWear(QStringLiteral("monocle"));
    EXPECT_EQ(locker.style(kind("ada"))->wear, nothing) << "an unknown piece changes nothing";

    // Other characters' entries stay in the setting.
    locker.put(kind("bo"), Style{QStringLiteral("Bo"), {}, {}, {}});
    sheet->chooseAura(QStringLiteral("gold"));
    const Locker::Styles saved = Locker::decode(*defaults.data(QStringLiteral("locker")));
    EXPECT_EQ(saved, locker.styles().value());
    EXPECT_EQ(saved.size(), 2u);

    sheet->close();
    EXPECT_EQ(closes, 1);
}
