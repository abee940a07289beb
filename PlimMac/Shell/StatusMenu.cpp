#include "PlimMac/Shell/StatusMenu.h"

#include <QAction>
#include <QMenu>
#include <cmath>

namespace StatusMenu {

namespace {

using Phase = AvatarSession::Phase;

// Menu titles read '&' as a mnemonic mark and a tab as the start of a shortcut: outside text keeps both
// as the characters they are.
QString plain(QString text) {
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
}

QAction* item(QMenu& menu, const QString& title, const char* name, const std::function<void()>& action) {
    QAction* a = menu.addAction(title);
    a->setObjectName(QLatin1String(name));
    if (action)
        QObject::connect(a, &QAction::triggered, a, [action] { action(); });
    return a;
}

QAction* checkable(QMenu& menu, const QString& title, const char* name, bool checked,
                   const std::function<void()>& action) {
    QAction* a = item(menu, title, name, action);
    a->setCheckable(true);
    a->setChecked(checked);
    return a;
}

QAction* note(QMenu& menu, const QString& text, const char* name) {
    QAction* a = menu.addAction(plain(text));
    a->setObjectName(QLatin1String(name));
    a->setEnabled(false);
    return a;
}

QMenu* submenu(QMenu& parent, const QString& title, const char* name) {
    auto* menu = new QMenu(title, &parent);
    menu->setObjectName(QLatin1String(name));
    parent.addMenu(menu)->setObjectName(QLatin1String(name));
    return menu;
}

void addTalkOrHangUp(QMenu& menu, const State& state, const Actions& actions) {
    if (state.phase.kind == Phase::Kind::live)
        item(menu, QStringLiteral("Hang Up"), "menuHangUp", actions.hangUp);
    else
        item(menu, QStringLiteral("Talk"), "menuTalk", actions.talk);
}

void addSizes(QMenu& parent, const State& state, const Actions& actions) {
    QMenu* sizes = submenu(parent, QStringLiteral("Character Size"), "menuSizes");
    const double height = state.height > 0 ? state.height : 364;
    for (const Size& size : kSizes) {
        const std::function<void()> apply =
            actions.size ? std::function<void()>([size = actions.size, h = size.height] { size(h); })
                         : std::function<void()>();
        QAction* a = checkable(*sizes, QLatin1String(size.name), "menuSize",
                               std::abs(height - size.height) <= 1, apply);
        a->setData(size.height);
    }
}

void addTools(QMenu& parent, const State& state, const Actions& actions) {
    QMenu* tools = submenu(parent, QStringLiteral("Tools"), "menuTools");
    item(*tools, QStringLiteral("Look at My Screen"), "toolLook", actions.toolLook);
    item(*tools, QStringLiteral("Find Something on My Screen…"), "toolFind", actions.toolFind);
    item(*tools, QStringLiteral("Open an App or Website…"), "toolOpen", actions.toolOpen);
    item(*tools, QStringLiteral("Ask for Something…"), "toolAsk", actions.toolAsk);
    tools->addSeparator();
    item(*tools, QStringLiteral("What's Running?"), "toolStatus", actions.toolStatus);
    item(*tools, QStringLiteral("Stop the Task"), "toolStop", actions.toolStop);
    item(*tools, QStringLiteral("Work Board"), "toolWork", actions.toolWork);
    item(*tools, QStringLiteral("Plans and Routines"), "toolPlans", actions.toolPlans);
    item(*tools, QStringLiteral("Open the Audit Log"), "toolAudit", actions.toolAudit);
    item(*tools, QStringLiteral("Open My Files"), "menuFolder", actions.folder);
    tools->addSeparator();
    addTalkOrHangUp(*tools, state, actions);
}

void addAccessibility(QMenu& parent, const State& state, const Actions& actions) {
    QMenu* access = submenu(parent, QStringLiteral("Accessibility"), "menuAccessibility");
    checkable(*access, QStringLiteral("Type Instead of Talking"), "accessType", state.typeInstead,
              actions.accessType);
    checkable(*access, QStringLiteral("Show Conversation as Text"), "accessText", state.showText,
              actions.accessText);
    checkable(*access, QStringLiteral("Read Replies Aloud"), "accessVoice", state.voiceReplies,
              actions.accessVoice);
    checkable(*access, QStringLiteral("Larger Text"), "accessLarger", state.largerText, actions.accessLarger);
    checkable(*access, QStringLiteral("Reduce Motion"), "accessMotion", state.reduceMotion,
              actions.accessMotion);
    access->addSeparator();
    addSizes(*access, state, actions);
}

void addHold(QMenu& parent, const State& state, const Actions& actions) {
    QMenu* hold = submenu(parent, QStringLiteral("Hold"), "menuHold");
    for (const HandTool tool : HandTools::kAll) {
        const std::function<void()> take =
            actions.hold ? std::function<void()>([hold = actions.hold, tool] { hold(tool); })
                         : std::function<void()>();
        QAction* a = checkable(*hold, HandTools::title(tool), "menuHoldTool", state.wantedTool == tool, take);
        a->setData(HandTools::rawValue(tool));
    }
}

void addDeveloper(QMenu& parent, const State& state, const Actions& actions) {
    using Engine = ComputerHands::Engine;
    QString title = QStringLiteral("Developer: ") + engineName(state.enginePreference);
    if (state.enginePreference == Engine::automatic)
        title += QStringLiteral(" (") + engineName(state.engineNow) + QStringLiteral(")");
    QMenu* developer = submenu(parent, title, "menuDeveloper");
    for (const Engine engine : {Engine::automatic, Engine::claude, Engine::codex}) {
        const std::function<void()> choose =
            actions.engine ? std::function<void()>([pick = actions.engine, engine] { pick(engine); })
                           : std::function<void()>();
        checkable(*developer, engineName(engine), "menuEngine", state.enginePreference == engine, choose);
    }
    if (state.claudeProblem) {
        developer->addSeparator();
        note(*developer, QStringLiteral("Primary engine is unavailable (account)"), "menuEngineProblem");
    }
}

} // namespace

QString engineName(ComputerHands::Engine engine) {
    switch (engine) {
    case ComputerHands::Engine::claude:
        return QStringLiteral("Primary engine");
    case ComputerHands::Engine::codex:
        return QStringLiteral("Backup engine");
    case ComputerHands::Engine::automatic:
        break;
    }
    return QStringLiteral("Automatic");
}

void fill(QMenu& menu, const State& state, const Actions& actions) {
    for (QMenu* old : menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        delete old;
    menu.clear();

    switch (state.phase.kind) {
    case Phase::Kind::idle:
        item(menu, QStringLiteral("Talk"), "menuTalk", actions.talk);
        break;
    case Phase::Kind::connecting:
        note(menu, QStringLiteral("Connecting…"), "menuConnecting");
        break;
    case Phase::Kind::live:
        item(menu, QStringLiteral("Hang Up"), "menuHangUp", actions.hangUp);
        break;
    case Phase::Kind::failed:
        note(menu, state.phase.message, "menuFailure");
        item(menu, QStringLiteral("Talk"), "menuTalk", actions.talk);
        break;
    }
    item(menu, state.chatOpen ? QStringLiteral("Close Chat") : QStringLiteral("Chat"), "menuChat",
         actions.chat);
    addTools(menu, state, actions);
    addAccessibility(menu, state, actions);
    addHold(menu, state, actions);
    menu.addSeparator();

    for (const State::Member& member : state.cast) {
        const std::function<void()> pick =
            actions.pick ? std::function<void()>([pick = actions.pick, id = member.id] { pick(id); })
                         : std::function<void()>();
        QAction* a = checkable(menu, plain(member.title), "menuPick", member.id == state.character, pick);
        a->setData(member.id);
    }
    menu.addSeparator();

    addSizes(menu, state, actions);
    item(menu, QStringLiteral("Fit Character and Tools"), "menuFit", actions.fit);
    checkable(menu, QStringLiteral("Face Close-Up"), "menuCloseUp", state.closeUp, actions.closeUp);
    item(menu, QStringLiteral("Reset View"), "menuResetView", actions.resetView);
    item(menu, QStringLiteral("Move to Corner"), "menuCorner", actions.corner);
    if (state.wholeBodyShown) {
        item(menu, QStringLiteral("Come to My Pointer"), "menuCome", actions.come);
        checkable(menu, QStringLiteral("Follow My Pointer"), "menuFollow", state.followsPointer,
                  actions.follow);
        item(menu,
             state.lettersOut ? QStringLiteral("Put the Letters Away") : QStringLiteral("Play with Letters"),
             "menuLetters", actions.letters);
    }
    if (state.bodyRigAvailable)
        checkable(menu, QStringLiteral("Show Whole Body"), "menuWholeBody", state.wholeBodySetting,
                  actions.wholeBody);
    menu.addSeparator();

    note(menu, state.computerSummary, "menuComputerSummary");
    note(menu, state.linkStatus, "menuLinkStatus");
    item(menu, QStringLiteral("Pair a Phone…"), "menuPair", actions.pair);
    if (state.developer)
        addDeveloper(menu, state, actions);
    item(menu, QStringLiteral("Open Tavrin Folder"), "menuFolder", actions.folder);
    item(menu, QStringLiteral("Quit Tavrin"), "menuQuit", actions.quit);
}

} // namespace StatusMenu
