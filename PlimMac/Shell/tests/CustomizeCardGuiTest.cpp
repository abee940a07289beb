// The customize card ("Make it yours") on a real X server, opened by the shell: typing a name, choosing
// a voice and an aura, putting a piece on, and closing. TAVRIN_TEST_PICTURES=<folder> keeps
// locker-sheet.png.

#include "Platform/Defaults/Defaults.h"
#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Locker/Locker.h"
#include "PlimMac/Shell/CharacterStyle.h"
#include "testing/CardTesting.h"
#include "testing/Waits.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <gtest/gtest.h>

using tavrin::testing::clickItem;
using tavrin::testing::findItem;
using tavrin::testing::keepPicture;
using tavrin::testing::stillPicture;

namespace {

class CustomizeCard : public ::testing::Test {
protected:
    static bool freshSettings() {
        Platform::Defaults::standard().setString(QStringLiteral("character"),
                                                 QStringLiteral("chief-of-staff"));
        Platform::Defaults::standard().remove(QStringLiteral("locker"));
        return true;
    }
    void SetUp() override {
        QCursor::setPos(0, 0);
        style.showLockerCard(QRect(900, 600, 200, 280));
        ASSERT_TRUE(tavrin::testing::waitUntil(
            [&] { return panel()->windowHandle() && panel()->windowHandle()->isExposed(); }, 5000));
        ASSERT_TRUE(tavrin::testing::waitUntil([&] { return item("aura-gold") != nullptr; }, 5000));
        content = view();
        sheet = view()->rootObject();
    }
    CardPanel* panel() { return style.lockerCard().panel(); }
    // Whether the ring of every circled portrait at or below `under` has drawn itself in.
    static bool ringsDrawnIn(const QQuickItem* under) {
        if (under->property("circled").toBool() && under->property("drawn").toDouble() < 1)
            return false;
        const QList<QQuickItem*> children = under->childItems();
        return std::all_of(children.begin(), children.end(), ringsDrawnIn);
    }
    QQuickWidget* view() { return qobject_cast<QQuickWidget*>(panel()->content()); }
    QQuickItem* item(const char* name) {
        return findItem(view() ? view()->rootObject() : nullptr, QLatin1String(name));
    }
    void click(const char* name) { ASSERT_TRUE(clickItem(view(), QLatin1String(name))) << name; }
    std::optional<Locker::Style> saved() {
        return locker.style(Character::Kind{QStringLiteral("chief-of-staff")});
    }

    const bool fresh = freshSettings(); // before the locker reads them
    Locker locker{Platform::Defaults::standard()};
    AvatarSession session;
    CharacterStyle style{locker, session};
    QQuickWidget* content = nullptr;
    QQuickItem* sheet = nullptr;
};

} // namespace

TEST_F(CustomizeCard, TypingATwoWordNameKeepsTheFieldAndTheSheet) {
    click("nameField");
    QTest::keyClicks(view(), QStringLiteral("Ada "));
    QCoreApplication::processEvents();
    QQuickItem* field = item("nameField");
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Ada "))
        << "the trailing space stays in the field";
    EXPECT_EQ(saved()->name, QStringLiteral("Ada"));
    QTest::keyClicks(view(), QStringLiteral("Lovelace"));
    QTest::keyClick(view(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(saved()->name, QStringLiteral("Ada Lovelace"));
    EXPECT_TRUE(field->hasActiveFocus()) << "typing keeps the focus";
    EXPECT_EQ(view(), content) << "the sheet is not rebuilt for its own edits";
    EXPECT_EQ(view()->rootObject(), sheet);
    EXPECT_EQ(session.assistantName, QStringLiteral("Ada Lovelace")) << "the next call's name";
}

TEST_F(CustomizeCard, VoiceAuraAndPiecesTakeEffectAtOnceAndTheCloseButtonCloses) {
    click("voice-TavrinVoice04Alice00");
    click("aura-teal");
    click("wear-crown");
    QCoreApplication::processEvents();
    EXPECT_EQ(saved()->voice, QStringLiteral("TavrinVoice04Alice00"));
    EXPECT_EQ(session.voiceID, QStringLiteral("TavrinVoice04Alice00"));
    EXPECT_EQ(saved()->aura, QStringLiteral("teal"));
    EXPECT_EQ(locker.wearables(Character::Kind{QStringLiteral("chief-of-staff")}),
              QStringList{QStringLiteral("crown")});
    EXPECT_TRUE(item("wear-crown")->property("selected").toBool());
    EXPECT_EQ(view(), content);

    // The picture shows the sheet from its top, where a sheet taller than the screen opens.
    if (QQuickItem* scroll = tavrin::testing::findItem(view()->rootObject(), QStringLiteral("cardScroll")))
        scroll->setProperty("contentY", 0);
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return ringsDrawnIn(view()->rootObject()); }, 5000));
    keepPicture(stillPicture(panel()->geometry()), "locker-sheet.png");

    click("closeButton");
    EXPECT_FALSE(style.lockerCard().isOpen());
}
