#include "PlimMac/Character/HandTool.h"

#include "Platform/Defaults/Defaults.h"

#include <gtest/gtest.h>

using namespace Platform::Scene;

TEST(HandTool, SpokenNamesFollowTheWordTable) {
    struct Case {
        const char* spoken;
        std::optional<HandTool> tool;
    };
    const std::vector<Case> cases{
        {"Magnifier", HandTool::magnifier},
        {"magnifying glass", HandTool::magnifier},
        {"a pen", HandTool::highlighter},
        {"open", HandTool::highlighter}, // "open" contains "pen"
        {"notes app", HandTool::clipboard},
        {"take a break", HandTool::mug},
        {"design tool", HandTool::wrench}, // the wrench's row comes first
        {"paint brush", HandTool::paintbrush},
        {"COFFEE", HandTool::mug},
        {"hammer", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spoken);
        EXPECT_EQ(HandTools::fromSpoken(QString::fromUtf8(c.spoken)), c.tool);
    }
}

TEST(HandTool, RawValuesAreExactAndTheSavedToolFallsBackToTheHighlighter) {
    EXPECT_EQ(HandTools::fromRawValue(QStringLiteral("mug")), HandTool::mug);
    EXPECT_EQ(HandTools::fromRawValue(QStringLiteral("Mug")), std::nullopt);
    auto& defaults = Platform::Defaults::standard();
    defaults.remove(QStringLiteral("handTool"));
    EXPECT_EQ(HandTools::saved(), HandTool::highlighter);
    defaults.setString(QStringLiteral("handTool"), QStringLiteral("Mug"));
    EXPECT_EQ(HandTools::saved(), HandTool::highlighter);
    HandTools::save(HandTool::wrench);
    EXPECT_EQ(defaults.string(QStringLiteral("handTool")), QStringLiteral("wrench"));
    EXPECT_EQ(HandTools::saved(), HandTool::wrench);
}

TEST(HandTool, ModelsAreNamedAndBuiltFromTheirParts) {
    const std::vector<std::pair<HandTool, std::size_t>> partCounts{
        {HandTool::highlighter, 6}, {HandTool::magnifier, 3}, {HandTool::clipboard, 3},
        {HandTool::mug, 5},         {HandTool::wrench, 3},    {HandTool::paintbrush, 4}};
    for (const auto& [tool, count] : partCounts) {
        const auto node = HandTools::makeNode(tool);
        EXPECT_EQ(node->name, QStringLiteral("tool-") + HandTools::rawValue(tool));
        EXPECT_EQ(node->children().size(), count);
        EXPECT_FALSE(node->boundingBox().empty());
    }
    // The wrench's head holds the ring; shaft and ring share one material.
    const auto wrench = HandTools::makeNode(HandTool::wrench);
    const auto& head = wrench->children()[2];
    ASSERT_EQ(head->children().size(), 1u);
    EXPECT_FALSE(head->geometry);
    EXPECT_EQ(head->children()[0]->geometry->firstMaterial(),
              wrench->children()[0]->geometry->firstMaterial());
    EXPECT_EQ(head->children()[0]->geometry->primitive()->kind, Primitive::Kind::tube);
    // Two calls build independent trees.
    EXPECT_NE(HandTools::makeNode(HandTool::mug)->children()[0],
              HandTools::makeNode(HandTool::mug)->children()[0]);
}

TEST(HandTool, MagnifierLensStandsUprightAboveTheHandle) {
    const auto magnifier = HandTools::makeNode(HandTool::magnifier);
    const auto& lens = magnifier->children()[2];
    EXPECT_NEAR(lens->eulerAngles().x, 1.5707963f, 1e-6);
    // The torus lies in its own xz plane; turned about x it faces along z and stands 0.051 above the
    // holder, while only the collar (radius 0.01) reaches that far along z.
    const Box box = magnifier->boundingBox();
    EXPECT_NEAR(box.high.y, 0.098f + 0.051f, 1e-4);
    EXPECT_NEAR(box.high.z, 0.01f, 1e-4);
    const Box lensBox = lens->boundingBox().transformed(lens->transform());
    EXPECT_NEAR(lensBox.high.z - lensBox.low.z, 0.012f, 1e-4);
    const Material& glass = *lens->children()[1]->geometry->firstMaterial();
    EXPECT_EQ(glass.transparencyMode, TransparencyMode::dualLayer);
    EXPECT_TRUE(glass.doubleSided);
    EXPECT_FLOAT_EQ(glass.diffuseColor().a, 0.28f);
}

TEST(HandTool, MaterialsAndTheChecklist) {
    const auto m = HandTools::material(QColor::fromRgbF(1, 0.62f, 0.11f), 0.35, 0.8);
    EXPECT_EQ(m->lightingModel, LightingModel::physicallyBased);
    EXPECT_FLOAT_EQ(Material::number(m->roughness, -1), 0.35f);
    EXPECT_FLOAT_EQ(Material::number(m->metalness, -1), 0.8f);
    const QImage sheet = HandTools::checklistImage();
    ASSERT_EQ(sheet.size(), QSize(190, 240));
    // Paper in the corner; the ink line of the top row (y = 188 from the bottom, 52 from the top).
    EXPECT_EQ(sheet.pixelColor(2, 2).rgb(), HandTools::colors().paper.rgb());
    EXPECT_NE(sheet.pixelColor(110, 240 - 188).rgb(), HandTools::colors().paper.rgb());
    // The open fourth row has no tick inside its box.
    EXPECT_EQ(sheet.pixelColor(34, 240 - 56).rgb(), HandTools::colors().paper.rgb());
}
