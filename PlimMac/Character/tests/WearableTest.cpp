// The wearable catalogue, its slots, the parts files (where they are found, which nodes are taken) and
// the committed parts files that tools/weargen makes.

#include "PlimMac/Character/Wearable.h"

#include "testing/ScopedEnv.h"
#include "testing/character/PartsFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <set>

using namespace Platform::Scene;
using tavrin::testing::partNode;
using tavrin::testing::PartsFolder;
using tavrin::testing::ScopedEnv;

// Checks the catalogue, the slot names and the loading of parts by piece id, using both made-up
// files and the committed ones. A PartsFolder writes small files named after an id, and loadParts
// finds them through WEAR_DIR for as long as the folder lives. Ids with a committed file are
// loaded without such a folder. The last two tests tie the pieces together: each catalogue id must
// load the parts its slot needs, and each committed file must equal what weargen writes now.
TEST(Wearable, TheCatalogueListsTwentyOnePiecesInLockerOrder) {
    const auto& rows = Wearable::catalogue();
    ASSERT_EQ(rows.size(), 21u);
    EXPECT_EQ(rows.front(), (Wearable{QStringLiteral("chain_fine"), QStringLiteral("Fine chain"),
                                      Wearable::Slot::neck, QStringLiteral("Brightwick")}));
    EXPECT_EQ(rows[10].id, QStringLiteral("pin_spark"));
    EXPECT_EQ(rows.back().title, QStringLiteral("Tennis bracelet"));
    std::map<Wearable::Slot, int> perSlot;
    std::set<QString> ids;
    for (const Wearable& w : rows) {
        ++perSlot[w.slot];
        ids.insert(w.id);
    }
    EXPECT_EQ(ids.size(), 21u);
    EXPECT_EQ(perSlot[Wearable::Slot::neck], 5);
    EXPECT_EQ(perSlot[Wearable::Slot::eyes], 3);
    EXPECT_EQ(perSlot[Wearable::Slot::head], 2);
    EXPECT_EQ(perSlot[Wearable::Slot::lapel], 3);
    EXPECT_EQ(perSlot[Wearable::Slot::wrist], 8);
    ASSERT_NE(Wearable::find(QStringLiteral("watch_chrono")), nullptr);
    EXPECT_EQ(Wearable::find(QStringLiteral("watch_chrono"))->title, QStringLiteral("Midnight chronograph"));
    EXPECT_EQ(Wearable::find(QStringLiteral("tiara")), nullptr);
}

// Reading and writing must be inverses for every slot. The bad values each break one rule: a
// capital letter, a longer word that starts with a slot name, the empty string and a leading
// space. None may be trimmed or folded into a match.
TEST(Wearable, SlotsReadOnlyTheirExactRawValues) {
    for (Wearable::Slot slot : Wearable::kAllSlots)
        EXPECT_EQ(Wearable::slotFromRawValue(Wearable::rawValue(slot)), slot);
    EXPECT_EQ(Wearable::rawValue(Wearable::Slot::lapel), QStringLiteral("lapel"));
    for (const char* bad : {"Neck", "necklace", "", " wrist"})
        EXPECT_FALSE(Wearable::slotFromRawValue(QString::fromLatin1(bad))) << bad;
}

TEST(Wearable, TheResourcesFileWinsOverWearDir) {
    // The committed crown file has a crown; one in WEAR_DIR with only a pin is not read.
    QTemporaryDir other;
    // This file is valid and holds a known part, so the test tells the two places apart: a pin in
    // the result would mean that WEAR_DIR had been read or merged in.
    auto top = Node::make(QStringLiteral("Wearable"));
    top->addChild(partNode(QStringLiteral("pin")));
    PartsFolder::writeTo(other.path(), QStringLiteral("crown"), *top);
    ScopedEnv wearDir("WEAR_DIR", other.path().toUtf8());
    const auto parts = Wearable::loadParts(QStringLiteral("crown"));
    EXPECT_TRUE(parts.count(QStringLiteral("crown")));
    EXPECT_FALSE(parts.count(QStringLiteral("pin")));
}

TEST(Wearable, WithoutAResourcesFileWearDirIsRead) {
    PartsFolder folder;
    folder.write(QStringLiteral("pin_star"), {"pin"});
    auto parts = Wearable::loadParts(QStringLiteral("pin_star"));
    // The result is keyed by part name, so a file with one pin gives one entry.
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts.begin()->first, QStringLiteral("pin"));
    {
        // With the variable unset for this block, the same id finds nothing, which proves that the
        // pin came from WEAR_DIR. The old value is back after the block, as the two loads below
        // need.
        ScopedEnv unset("WEAR_DIR", std::nullopt);
        EXPECT_TRUE(Wearable::loadParts(QStringLiteral("pin_star")).empty());
    }
    // Each call reads the file again: two calls give two independent nodes.
    EXPECT_NE(Wearable::loadParts(QStringLiteral("pin_star"))[QStringLiteral("pin")],
              parts[QStringLiteral("pin")]);
}

TEST(Wearable, PartsAreFoundAnywhereTakenFirstAndDetached) {
    PartsFolder folder;
    auto top = Node::make(QStringLiteral("Wearable"));
    auto group = Node::make(QStringLiteral("strand"));
    // Both the group and the bead are moved, and the bead is scaled too. The identity check below
    // would fail if the loaded part kept its own transform or took on its parent's.
    group->setPosition({1, 2, 3});
    auto bead = partNode(QStringLiteral("bead"));
    bead->setPosition({0.5f, 0, 0});
    bead->setScale(2);
    group->addChild(bead);
    // Two links: the depth-first search meets the one inside `first` before the later sibling.
    auto first = Node::make(QStringLiteral("first"));
    auto linkA = partNode(QStringLiteral("link"));
    // The marker shows which of the two links was taken. A search level by level would take the
    // later sibling, which sits directly under `top` and has no marker.
    linkA->addChild(Node::make(QStringLiteral("markerA")));
    first->addChild(linkA);
    top->addChild(group);
    top->addChild(first);
    top->addChild(partNode(QStringLiteral("link")));
    top->addChild(partNode(QStringLiteral("sparkle"))); // no part name: ignored
    folder.write(QStringLiteral("pearls"), *top);

    const auto parts = Wearable::loadParts(QStringLiteral("pearls"));
    // Two entries: one bead and one link. The second link adds nothing, and the plain groups
    // "strand" and "first" are not parts either.
    ASSERT_EQ(parts.size(), 2u);
    const auto& b = parts.at(QStringLiteral("bead"));
    EXPECT_EQ(b->parent(), nullptr);
    EXPECT_EQ(b->transform(), Float4x4::identity());
    EXPECT_FALSE(b->children().empty()); // taken with its children
    EXPECT_TRUE(parts.at(QStringLiteral("link"))->childNode(QStringLiteral("markerA")));

    // A readable file in which no node has a part name gives an empty map, even though "chain" is
    // in the piece's own id. The damaged file below gives the same result, without an exception.
    folder.write(QStringLiteral("chain_fine"), {"sparkle", "chain"});
    EXPECT_TRUE(Wearable::loadParts(QStringLiteral("chain_fine")).empty());
    QFile broken(folder.path() + QStringLiteral("/wear-chain_rope.usdz"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not an archive");
    broken.close();
    EXPECT_TRUE(Wearable::loadParts(QStringLiteral("chain_rope")).empty());
}

TEST(Wearable, EveryCataloguePieceHasTheParts) {
    // The parts each piece's fitting needs, by slot and id.
    for (const Wearable& w : Wearable::catalogue()) {
        // No PartsFolder lives here, so these are the committed files.
        const auto parts = Wearable::loadParts(w.id);
        auto has = [&](const char* name) { return parts.count(QString::fromLatin1(name)) == 1; };
        switch (w.slot) {
        case Wearable::Slot::neck:
            EXPECT_TRUE(has("link") || has("bead")) << w.id.toStdString();
            // Equality checks both directions: the two named pieces must have a pendant, and every
            // other neck piece must not.
            EXPECT_EQ(has("pendant"),
                      w.id == QLatin1String("pendant_diamond") || w.id == QLatin1String("medallion_spark"))
                << w.id.toStdString();
            break;
        case Wearable::Slot::eyes:
            EXPECT_TRUE(has("frame") && has("glass")) << w.id.toStdString();
            break;
        case Wearable::Slot::head:
            // The head slot has two kinds of fitting: headphones need cups and a band, anything
            // else in the slot needs a crown.
            EXPECT_TRUE(w.id == QLatin1String("headphones") ? has("cup") && has("band") : has("crown"));
            break;
        case Wearable::Slot::lapel:
            EXPECT_TRUE(has("pin")) << w.id.toStdString();
            break;
        case Wearable::Slot::wrist:
            EXPECT_TRUE(has("band")) << w.id.toStdString();
            // Again both directions: an id starting with "watch_" needs a case and a glass, and a
            // bracelet must not have the pair.
            EXPECT_EQ(has("case") && has("glass"), w.id.startsWith(QLatin1String("watch_")))
                << w.id.toStdString();
            break;
        }
    }
}

TEST(Wearable, TheGeneratorMakesTheCommittedFilesByteForByte) {
    // A build without the generator skips this test rather than failing it.
    const QString binary = qEnvironmentVariable("TAVRIN_BINARY_DIR") + QStringLiteral("/bin/weargen");
    if (!QFile::exists(binary))
        GTEST_SKIP() << "weargen is not built";
    QTemporaryDir dir;
    // The call waits for the generator to end. A crash or a failed start gives a negative value,
    // so both fail here as well as a non-zero exit code.
    ASSERT_EQ(QProcess::execute(binary, {dir.path()}), 0);
    const QDir made(dir.path());
    // Together with the loop, which opens one file per id, the equal count rules out extra files.
    ASSERT_EQ(made.entryList(QDir::Files).size(), qsizetype(Wearable::catalogue().size()));
    const QString resources = qEnvironmentVariable("TAVRIN_SOURCE_DIR") + QStringLiteral("/resources/");
    for (const Wearable& w : Wearable::catalogue()) {
        const QString name = QStringLiteral("wear-") + w.id + QStringLiteral(".usdz");
        QFile a(made.filePath(name)), b(resources + name);
        ASSERT_TRUE(a.open(QIODevice::ReadOnly)) << name.toStdString();
        ASSERT_TRUE(b.open(QIODevice::ReadOnly)) << name.toStdString();
        // Comparing inside EXPECT_TRUE keeps the archive bytes out of the failure message.
        EXPECT_TRUE(a.readAll() == b.readAll())
            << "run `make assets` and commit resources/" << name.toStdString();
    }
}
