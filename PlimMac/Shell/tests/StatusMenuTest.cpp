#include "PlimMac/Shell/StatusMenu.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

namespace {

using Phase = AvatarSession::Phase;

// The menu's items as text, one per item: "-" for a separator, "[x] " before a checked item, "(off) "
// before a disabled one, and a submenu's items indented after its title.
QStringList outline(const QMenu& menu, const QString& indent = {}) {
    QStringList lines;
    for (const QAction* a : menu.actions()) {
        if (a->isSeparator()) {
            lines << indent + QStringLiteral("-");
            continue;
        }
        QString line = indent;
        if (!a->isEnabled())
            line += QStringLiteral("(off) ");
        if (a->isChecked())
            line += QStringLiteral("[x] ");
        lines << line + a->text();
        if (a->menu())
            lines << outline(*a->menu(), indent + QStringLiteral("  "));
    }
    return lines;
}

StatusMenu::State idleRobot() {
    StatusMenu::State s;
    s.cast = {{QStringLiteral("robot"), QStringLiteral("Robot")},
              {QStringLiteral("ada"), QStringLiteral("Ada & Co")}};
    s.character = QStringLiteral("robot");
    s.computerSummary = QStringLiteral("No task yet.");
    s.linkStatus = QStringLiteral("No phone paired");
    return s;
}

QAction* find(QMenu& menu, const char* name, int nth = 0) {
    const QList<QAction*> all = menu.findChildren<QAction*>(QLatin1String(name));
    QList<QAction*> shown;
    for (QAction* a : all)
        if (!a->menu())
            shown << a;
    return nth < shown.size() ? shown[nth] : nullptr;
}

TEST(StatusMenu, AnIdleCallShowsEveryItemInOrder) {
    QMenu menu;
    StatusMenu::fill(menu, idleRobot(), {});
    const QStringList expected{
        QStringLiteral("Talk"),
        QStringLiteral("Chat"),
        QStringLiteral("Tools"),
        QStringLiteral("  Look at My Screen"),
        QStringLiteral("  Find Something on My Screen…"),
        QStringLiteral("  Open an App or Website…"),
        QStringLiteral("  Ask for Something…"),
        QStringLiteral("  -"),
        QStringLiteral("  What's Running?"),
        QStringLiteral("  Stop the Task"),
        QStringLiteral("  Work Board"),
        QStringLiteral("  Plans and Routines"),
        QStringLiteral("  Open the Audit Log"),
        QStringLiteral("  Open My Files"),
        QStringLiteral("  -"),
        QStringLiteral("  Talk"),
        QStringLiteral("Accessibility"),
        QStringLiteral("  Type Instead of Talking"),
        QStringLiteral("  Show Conversation as Text"),
        QStringLiteral("  [x] Read Replies Aloud"),
        QStringLiteral("  Larger Text"),
        QStringLiteral("  Reduce Motion"),
        QStringLiteral("  -"),
        QStringLiteral("  Character Size"),
        QStringLiteral("    Small"),
        QStringLiteral("    [x] Medium"),
        QStringLiteral("    Large"),
        QStringLiteral("    Extra Large"),
        QStringLiteral("Hold"),
        QStringLiteral("  Highlighter"),
        QStringLiteral("  Magnifying glass"),
        QStringLiteral("  Clipboard"),
        QStringLiteral("  Coffee mug"),
        QStringLiteral("  Wrench"),
        QStringLiteral("  Paintbrush"),
        QStringLiteral("-"),
        QStringLiteral("[x] Robot"),
        QStringLiteral("Ada && Co"), // '&' stays a character, not a mnemonic mark
        QStringLiteral("-"),
        QStringLiteral("Character Size"),
        QStringLiteral("  Small"),
        QStringLiteral("  [x] Medium"),
        QStringLiteral("  Large"),
        QStringLiteral("  Extra Large"),
        QStringLiteral("Fit Character and Tools"),
        QStringLiteral("Face Close-Up"),
        QStringLiteral("Reset View"),
        QStringLiteral("Move to Corner"),
        QStringLiteral("-"),
        QStringLiteral("(off) No task yet."),
        QStringLiteral("(off) No phone paired"),
        QStringLiteral("Pair a Phone…"),
        QStringLiteral("Open Tavrin Folder"),
        QStringLiteral("Quit Tavrin"),
    };
    EXPECT_EQ(outline(menu), expected);
}

TEST(StatusMenu, TheCallItemFollowsThePhase) {
    const struct {
        Phase phase;
        QStringList head; // the items before "Chat"
        QString toolsLast;
    } cases[] = {
        {Phase::idle(), {QStringLiteral("Talk")}, QStringLiteral("Talk")},
        {Phase::connecting(), {QStringLiteral("(off) Connecting…")}, QStringLiteral("Talk")},
        {Phase::live(), {QStringLiteral("Hang Up")}, QStringLiteral("Hang Up")},
        {Phase::failed(QStringLiteral("Couldn't reach Tavrin. Check your connection and try again.")),
         {QStringLiteral("(off) Couldn't reach Tavrin. Check your connection and try again."),
          QStringLiteral("Talk")},
         QStringLiteral("Talk")},
    };
    for (const auto& c : cases) {
        StatusMenu::State state = idleRobot();
        state.phase = c.phase;
        state.chatOpen = c.phase.kind == Phase::Kind::live;
        QMenu menu;
        StatusMenu::fill(menu, state, {});
        const QStringList items = outline(menu);
        EXPECT_EQ(items.mid(0, c.head.size()), c.head);
        EXPECT_EQ(items.at(c.head.size()),
                  state.chatOpen ? QStringLiteral("Close Chat") : QStringLiteral("Chat"));
        EXPECT_EQ(items.at(items.indexOf(QStringLiteral("Accessibility")) - 1),
                  QStringLiteral("  ") + c.toolsLast);
    }
}

TEST(StatusMenu, ChecksAndOptionalItemsFollowTheState) {
    StatusMenu::State state = idleRobot();
    state.height = 500; // no preset within 1 point
    state.wantedTool = HandTool::mug;
    state.closeUp = true;
    state.wholeBodyShown = true;
    state.followsPointer = false;
    state.lettersOut = true;
    state.bodyRigAvailable = true;
    state.wholeBodySetting = false;
    state.typeInstead = true;
    state.voiceReplies = false;
    QMenu menu;
    StatusMenu::fill(menu, state, {});
    const QStringList items = outline(menu);
    EXPECT_FALSE(items.join(QLatin1Char('\n')).contains(QStringLiteral("[x] Medium")));
    EXPECT_TRUE(items.contains(QStringLiteral("  [x] Coffee mug")));
    EXPECT_TRUE(items.contains(QStringLiteral("[x] Face Close-Up")));
    EXPECT_TRUE(items.contains(QStringLiteral("  [x] Type Instead of Talking")));
    EXPECT_TRUE(items.contains(QStringLiteral("  Read Replies Aloud")));
    const qsizetype corner = items.indexOf(QStringLiteral("Move to Corner"));
    EXPECT_EQ(items.mid(corner + 1, 4),
              (QStringList{QStringLiteral("Come to My Pointer"), QStringLiteral("Follow My Pointer"),
                           QStringLiteral("Put the Letters Away"), QStringLiteral("Show Whole Body")}));

    state.height = 240.6;
    state.lettersOut = false;
    state.wholeBodyShown = false;
    state.wholeBodySetting = true;
    StatusMenu::fill(menu, state, {}); // the same menu, built anew
    const QStringList again = outline(menu);
    EXPECT_TRUE(again.contains(QStringLiteral("  [x] Small")));
    EXPECT_FALSE(again.contains(QStringLiteral("Come to My Pointer")));
    EXPECT_TRUE(again.contains(QStringLiteral("[x] Show Whole Body")));
    EXPECT_EQ(menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), 4) << "old submenus are gone";
}

TEST(StatusMenu, TheDeveloperItemNamesTheEngineAndIsThereOnlyWithAlt) {
    using Engine = ComputerHands::Engine;
    StatusMenu::State state = idleRobot();
    QMenu menu;
    StatusMenu::fill(menu, state, {});
    EXPECT_FALSE(outline(menu).join(QLatin1Char('\n')).contains(QStringLiteral("Developer")));

    state.developer = true;
    state.engineNow = Engine::codex;
    StatusMenu::fill(menu, state, {});
    QStringList items = outline(menu);
    qsizetype at = items.indexOf(QStringLiteral("Developer: Automatic (Backup engine)"));
    ASSERT_GE(at, 0);
    EXPECT_EQ(items.mid(at + 1, 3),
              (QStringList{QStringLiteral("  [x] Automatic"), QStringLiteral("  Primary engine"),
                           QStringLiteral("  Backup engine")}));
    EXPECT_EQ(items.at(at + 4), QStringLiteral("Open Tavrin Folder"));

    state.enginePreference = Engine::claude;
    state.claudeProblem = true;
    StatusMenu::fill(menu, state, {});
    items = outline(menu);
    at = items.indexOf(QStringLiteral("Developer: Primary engine"));
    ASSERT_GE(at, 0);
    EXPECT_EQ(items.mid(at + 1, 5),
              (QStringList{QStringLiteral("  Automatic"), QStringLiteral("  [x] Primary engine"),
                           QStringLiteral("  Backup engine"), QStringLiteral("  -"),
                           QStringLiteral("  (off) Primary engine is unavailable (account)")}));
}

TEST(StatusMenu, ItemsRunTheirActionsWithTheirValues) {
    QStringList ran;
    StatusMenu::Actions actions;
    actions.talk = [&] { ran << QStringLiteral("talk"); };
    actions.size = [&](double h) { ran << QStringLiteral("size %1").arg(h); };
    actions.hold = [&](HandTool t) { ran << QStringLiteral("hold ") + HandTools::rawValue(t); };
    actions.pick = [&](const QString& id) { ran << QStringLiteral("pick ") + id; };
    actions.engine = [&](ComputerHands::Engine e) {
        ran << QStringLiteral("engine ") + StatusMenu::engineName(e);
    };
    actions.accessLarger = [&] { ran << QStringLiteral("larger"); };
    StatusMenu::State state = idleRobot();
    state.developer = true;
    QMenu menu;
    StatusMenu::fill(menu, state, actions);
    find(menu, "menuTalk")->trigger();
    find(menu, "menuSize", 2)->trigger();
    find(menu, "menuHoldTool", 4)->trigger();
    find(menu, "menuPick", 1)->trigger();
    find(menu, "menuEngine", 2)->trigger();
    find(menu, "accessLarger")->trigger();
    find(menu, "menuQuit")->trigger(); // no action: nothing happens
    EXPECT_EQ(ran, (QStringList{QStringLiteral("talk"), QStringLiteral("size 520"),
                                QStringLiteral("hold wrench"), QStringLiteral("pick ada"),
                                QStringLiteral("engine Backup engine"), QStringLiteral("larger")}));
}

} // namespace
