// The kit's QML pieces: each loads from the cards' engine and follows its fields.

#include "PlimMac/Panels/GlassQml.h"

#include "PlimMac/Shared/Palette.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <gtest/gtest.h>
#include <memory>

namespace {

std::unique_ptr<QObject> make(const QByteArray& qml) {
    static const std::shared_ptr<QQmlEngine> engine = GlassQml::engine();
    QQmlComponent component(engine.get());
    component.setData("import QtQuick\nimport Tavrin.Glass\n" + qml, QUrl(QStringLiteral("qrc:/test.qml")));
    std::unique_ptr<QObject> object(component.create());
    EXPECT_TRUE(object) << component.errorString().toStdString();
    return object;
}

QQuickItem* child(QObject* root, const char* name) {
    return root->findChild<QQuickItem*>(QLatin1String(name));
}

} // namespace

TEST(GlassQml, EveryPieceLoads) {
    for (const char* piece : {"GlassCard { width: 200; height: 100; cornerRadius: 22 }",
                              "GlassCapsule { filled: true; Text { text: 'x' } }",
                              "HoverLift { contentItem: Text { text: 'x' } }",
                              "Pill { title: 'Talk'; symbol: 'mic'; filled: true }", "Knob { on: true }",
                              "LiveDot { on: true }", "MarkerRing { width: 40; height: 30; noiseKey: 3 }",
                              "Symbol { name: 'book.pages'; width: 16; height: 16 }",
                              "Rectangle { color: GlassPalette.amber; border.color: GlassPalette.green }"})
        EXPECT_TRUE(make(piece)) << piece;
}

TEST(GlassQml, StillPiecesDoNotMove) {
    const auto knob = make("Knob { on: false; still: true }");
    QQuickItem* thumb = child(knob.get(), "thumb");
    ASSERT_NE(thumb, nullptr);
    EXPECT_DOUBLE_EQ(thumb->x(), 2);
    knob->setProperty("on", true);
    EXPECT_DOUBLE_EQ(thumb->x(), 38 - 18 - 2) << "a still knob jumps to its end";

    const auto still = make("LiveDot { on: true; still: true }");
    EXPECT_TRUE(still->property("breathe").toBool()) << "it comes on screen";
    EXPECT_DOUBLE_EQ(qobject_cast<QQuickItem*>(still.get())->scale(), 1);
    EXPECT_EQ(still->property("color").value<QColor>(), Palette::amber());

    const auto dark = make("LiveDot { on: false }");
    EXPECT_DOUBLE_EQ(qobject_cast<QQuickItem*>(dark.get())->scale(), 1);
    EXPECT_FALSE(dark->findChild<QObject*>(QStringLiteral("breathing"))->property("running").toBool());
}

TEST(GlassQml, MovingPiecesAnimate) {
    const auto dot = make("LiveDot { on: true }");
    EXPECT_TRUE(dot->findChild<QObject*>(QStringLiteral("breathing"))->property("running").toBool())
        << "a lit, moving dot breathes as soon as it is made";

    const auto knob = make("Knob { on: false }");
    QQuickItem* thumb = child(knob.get(), "thumb");
    knob->setProperty("on", true);
    EXPECT_LT(thumb->x(), 38 - 18 - 2) << "a moving knob springs to its end";
}

TEST(GlassQml, HoverLiftScalesToPressOverHover) {
    const auto button = make("HoverLift { contentItem: Text { text: 'x' } }");
    EXPECT_DOUBLE_EQ(button->property("lift").toDouble(), 1.0);
    button->setProperty("down", true);
    EXPECT_DOUBLE_EQ(button->property("lift").toDouble(), 0.96);
}

TEST(GlassQml, PillsAreAmberWhenFilledAndTranslucentOtherwise) {
    for (const bool filled : {true, false}) {
        const auto pill =
            make(QByteArray("Pill { title: 'x'; filled: ") + (filled ? "true" : "false") + " }");
        const auto* background = pill->property("background").value<QQuickItem*>();
        ASSERT_NE(background, nullptr);
        const QColor colour = background->property("color").value<QColor>();
        if (filled) {
            EXPECT_EQ(colour, Palette::amber());
        } else {
            EXPECT_EQ(colour.alpha(), qRound(0.55 * 255));
        }
    }
}

// The panels' pieces that draw themselves in (the portrait's ring, the tick) are complete at once when
// still, and start from nothing otherwise.
TEST(GlassQml, TheRingAndTheTickDrawInOnlyWhenMoving) {
    for (const bool still : {true, false}) {
        const QByteArray stillness = still ? "true" : "false";
        const QByteArray pieces[] = {"Portrait { kind: 'robot'; circled: true; still: " + stillness + " }",
                                     "MarkerTick { width: 20; height: 20; still: " + stillness + " }"};
        for (const QByteArray& piece : pieces) {
            SCOPED_TRACE(piece.toStdString());
            const auto made = make("import Tavrin.Panels\n" + piece);
            ASSERT_TRUE(made);
            EXPECT_DOUBLE_EQ(made->property("drawn").toDouble(), still ? 1 : 0);
        }
    }
    // A still portrait circled later shows its whole ring at once; one that stops being circled none.
    const auto portrait = make("import Tavrin.Panels\nPortrait { kind: 'robot'; still: true }");
    EXPECT_DOUBLE_EQ(portrait->property("drawn").toDouble(), 0);
    portrait->setProperty("circled", true);
    EXPECT_DOUBLE_EQ(portrait->property("drawn").toDouble(), 1);
    portrait->setProperty("circled", false);
    EXPECT_DOUBLE_EQ(portrait->property("drawn").toDouble(), 0);
}
