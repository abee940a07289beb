// The menu card opened by the shell on a real X server: a press that keeps the card open gives it a fresh
// view (the press's own view goes only after the press is over), a press that leaves closes it.

#include "Platform/Defaults/Defaults.h"
#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Locker/Locker.h"
#include "PlimMac/Shell/CharacterStyle.h"
#include "PlimMac/Shell/MenuCard.h"
#include "testing/CardTesting.h"
#include "testing/Waits.h"

#include <QCursor>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

using tavrin::testing::clickItem;
using tavrin::testing::findItem;

namespace {

class MenuCardOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        Platform::Defaults::standard().remove(QStringLiteral("height"));
        QCursor::setPos(0, 0);
        actions.size = [](double height) {
            Platform::Defaults::standard().setDouble(QStringLiteral("height"), height);
        };
        actions.toolWork = [this] { ++workBoards; };
        card.showMenuCard(QRect(900, 500, 260, 364), false);
        ASSERT_TRUE(tavrin::testing::waitUntil(
            [&] {
                return card.card().panel()->windowHandle() &&
                       card.card().panel()->windowHandle()->isExposed();
            },
            5000));
        ASSERT_TRUE(tavrin::testing::waitUntil([&] { return item("size-L") != nullptr; }, 5000));
    }
    QQuickWidget* view() { return qobject_cast<QQuickWidget*>(card.card().panel()->content()); }
    QQuickItem* item(const char* name) {
        return findItem(view() ? view()->rootObject() : nullptr, QLatin1String(name));
    }
    void click(const char* name) { ASSERT_TRUE(clickItem(view(), QLatin1String(name))) << name; }

    AvatarSession session;
    Locker locker{Platform::Defaults::standard()};
    CharacterStyle style{locker, session};
    StatusMenu::Actions actions;
    MenuCard card{session, locker, style, actions};
    int workBoards = 0;
};

} // namespace

TEST_F(MenuCardOnScreen, APressThatKeepsTheCardGivesItAFreshViewAndOneThatLeavesClosesIt) {
    QQuickWidget* first = view();
    click("size-L");
    ASSERT_TRUE(
        tavrin::testing::waitUntil([&] { return view() != first && item("size-L") != nullptr; }, 5000));
    EXPECT_TRUE(card.card().isOpen());
    EXPECT_EQ(Platform::Defaults::standard().doubleValue(QStringLiteral("height")), 520);
    EXPECT_TRUE(item("size-L")->property("active").toBool()) << "the fresh view shows the new size";

    click("tool-work");
    ASSERT_TRUE(tavrin::testing::waitUntil([&] { return !card.card().isOpen(); }, 5000));
    EXPECT_EQ(workBoards, 1);
}
