/*
 * Builds the menu card from a snapshot of the app's state and carries out what the user picks on
 * it. maker() packs the snapshot and an action callback into a card factory, which both
 * showMenuCard() and refreshCard() hand to m_card. A picked action comes back through the event
 * loop to performMenuAction(), which either acts and rebuilds the card with fresh state, or closes
 * the card and then acts; quit does neither. Shell actions and neighbour hooks may be unset, and
 * are then skipped or replaced by a default.
 */
#include "PlimMac/Shell/MenuCard.h"

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Defaults/Defaults.h"
#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Character/CharacterDriver.h"
#include "PlimMac/Character/HandTool.h"
#include "PlimMac/Locker/Locker.h"
#include "PlimMac/Panels/CardPresenter.h"
#include "PlimMac/Shared/Cast.h"
#include "PlimMac/Shell/CharacterStyle.h"

#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <utility>

using Kind = HerMenuAction::Kind;

namespace {

// Runs one of the shell's actions when the composition root installed it.
void run(const std::function<void()>& action) {
    if (action)
        action();
}

// The failed phase leaves the switch and shares the final return, so a value outside the enum also
// reads as failed. With no default label, compilers can warn when a new phase is not handled.
HerMenuState::Phase menuPhase(AvatarSession::Phase::Kind kind) {
    switch (kind) {
    case AvatarSession::Phase::Kind::idle:
        return HerMenuState::Phase::idle;
    case AvatarSession::Phase::Kind::connecting:
        return HerMenuState::Phase::connecting;
    case AvatarSession::Phase::Kind::live:
        return HerMenuState::Phase::live;
    case AvatarSession::Phase::Kind::failed:
        break;
    }
    return HerMenuState::Phase::failed;
}

} // namespace

MenuCard::MenuCard(AvatarSession& session, Locker& locker, CharacterStyle& style,
                   const StatusMenu::Actions& actions, Platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_locker(locker)
    , m_style(style)
    , m_actions(actions)
    , m_clock(clock)
    , m_card(nullptr, clock) {
    // toggleFromStatusIcon() measures from this moment to tell a fresh click from one that has
    // just shut the card.
    m_card.onClose = [this] { m_closedAt = m_clock.now(); };
}

MenuCard::~MenuCard() = default;

// Gathers everything the card shows into one value, read anew at each call; nothing in it follows
// later changes, so a change appears only after a refresh.
HerMenuState MenuCard::menuCardState() const {
    HerMenuState state;
    const QString current = savedCharacterID();
    state.name = m_locker.name(Character::Kind{current});
    const AvatarSession::Phase::Kind phase = m_session.phase()->kind;
    const bool live = phase == AvatarSession::Phase::Kind::live;
    // The mood counts only during a live call; in other phases the status line is told that the
    // character is not speaking.
    state.status = HerMenuState::statusLine(menuPhase(phase),
                                            live && *m_session.mood() == CharacterAnimator::Mood::speaking);
    if (phase == AvatarSession::Phase::Kind::failed)
        state.cause = HerMenuState::causeLine(m_session.phase()->message);
    state.live = live;
    state.connecting = phase == AvatarSession::Phase::Kind::connecting;
    state.current = current;
    state.cast = Cast::availableIDs();
    state.inHand = HerMenuState::handTools();
    if (CharacterDriver* driver = m_style.driver()) {
        // The driver's fields are read only under its lock. The tool is copied out so that its
        // conversion to a raw value happens after the lock is released. The two reads lock
        // separately, so they need not describe the same instant.
        std::optional<HandTool> wanted;
        {
            const std::lock_guard guard(driver->lock);
            wanted = driver->wantedTool;
        }
        {
            const std::lock_guard guard(driver->lock);
            state.closeUp = driver->fit && driver->fit->mode() == CameraFit::Mode::portrait;
        }
        if (wanted)
            state.holding = HandTools::rawValue(*wanted);
    }
    state.tools = HerMenuState::toolsTable();
    for (const HerMenuState::SwitchRow& row : HerMenuState::switchRows())
        state.switches.push_back({QLatin1String(row.id), QLatin1String(row.title), QLatin1String(row.symbol),
                                  boolSetting(QLatin1String(row.id), row.fallback)});
    for (const HerMenuState::Size& size : HerMenuState::kSizes)
        state.sizes << QLatin1String(size.label);
    // A height that was never saved is looked up as 0.
    state.size = HerMenuState::sizeIndex(
        Platform::Defaults::standard().doubleValue(QStringLiteral("height")).value_or(0));
    state.notes = {neighbours.computerSummary ? neighbours.computerSummary()
                                              : QStringLiteral("No computer tasks yet"),
                   neighbours.linkStatus ? neighbours.linkStatus() : QStringLiteral("No phone paired")};
    state.canPairPhone = true;
    state.canMoveAndQuit = true;
    // Either one is enough: the program's own setting or the desktop's option.
    state.reduceMotion =
        boolSetting(QStringLiteral("reduceMotion"), false) || Platform::Accessibility::reduceMotion();
    return state;
}

// The state is captured when maker() runs, not when the card calls the factory. The factory holds
// copies and a QPointer instead of a bare `this`, so it can be kept and called later without
// reaching into this object.
CardMaker MenuCard::maker() {
    const QPointer<MenuCard> self(this);
    const auto onAction = [self](const HerMenuAction& action) {
        // After the press is over: a refresh replaces the view that is handling it.
        QMetaObject::invokeMethod(
            self.data(),
            [self, action] {
                if (self)
                    self->performMenuAction(action);
            },
            Qt::QueuedConnection);
    };
    return CardPresenter::qmlCard(QUrl(QStringLiteral("qrc:/Tavrin/Panels/HerMenuCard.qml")),
                                  [state = menuCardState(), onAction, setup = setup] {
                                      return std::make_unique<HerMenuView>(state, onAction, setup);
                                  });
}

QRect MenuCard::stageFrame() const {
    return neighbours.stageFrame ? neighbours.stageFrame() : QRect();
}

// The locker card and the work board are closed first, so the menu card does not open on top of
// them.
void MenuCard::showMenuCard(const QRect& anchor, bool under) {
    m_style.closeLockerCard();
    run(neighbours.closeWorkBoard);
    // Under the status icon the card keeps clear of the character: it would stand behind the card.
    m_card.showCard(maker(), anchor, under, under ? stageFrame() : QRect());
}

void MenuCard::toggleFromStatusIcon(const QRect& iconFrame) {
    if (m_card.isOpen()) {
        m_card.close();
        return;
    }
    // A press on the icon may already have closed the card by the time this runs, and isOpen() is
    // then false. Without this pause the same click would open it again.
    if (m_closedAt && m_clock.now() - *m_closedAt < kClosingClick)
        return;
    // An empty frame means the icon's place is unknown, so there is nothing to anchor to and the
    // card goes beside the stage.
    if (!iconFrame.isEmpty())
        showMenuCard(iconFrame, true);
    else
        showBesideStage();
}

void MenuCard::refreshCard() {
    m_card.refreshCard(maker());
}

// The first switch holds the actions that keep the card open: each acts first and refreshes
// afterwards, so the rebuilt state can include what the action changed. The remaining kinds fall
// out through default to the close below and the second switch. A new kind belongs in exactly one
// of the two; in neither, it merely closes the card.
void MenuCard::performMenuAction(const HerMenuAction& action) {
    switch (action.kind) {
    case Kind::pick:
        // An id that is not in the cast is ignored, yet the card is still rebuilt.
        if (Cast::member(action.text) && m_actions.pick)
            m_actions.pick(action.text);
        refreshCard();
        return;
    case Kind::hold:
        if (const std::optional<HandTool> tool = HandTools::fromRawValue(action.text); tool && m_actions.hold)
            m_actions.hold(*tool);
        refreshCard();
        return;
    case Kind::toggle:
        // Any id not named here ends up at accessMotion, so a new switch row needs its own branch.
        run(action.text == QLatin1String("typeInstead")    ? m_actions.accessType
            : action.text == QLatin1String("showText")     ? m_actions.accessText
            : action.text == QLatin1String("voiceReplies") ? m_actions.accessVoice
            : action.text == QLatin1String("largerText")   ? m_actions.accessLarger
                                                           : m_actions.accessMotion);
        refreshCard();
        return;
    case Kind::size:
        // The index is clamped before it is used on the table: -1 gives the first size, and one
        // past the end gives the last.
        if (m_actions.size)
            m_actions.size(HerMenuState::kSizes[std::clamp(action.index, 0,
                                                           static_cast<int>(HerMenuState::kSizes.size()) - 1)]
                               .height);
        refreshCard();
        return;
    case Kind::view:
        run(action.text == QLatin1String("face")    ? m_actions.closeUp
            : action.text == QLatin1String("reset") ? m_actions.resetView
                                                    : m_actions.fit);
        refreshCard();
        return;
    case Kind::quit:
        run(m_actions.quit);
        return;
    default:
        break;
    }

    // Closing comes before the action, so that whatever the action opens, such as the locker card,
    // does not appear beside a menu card still standing.
    m_card.close();
    switch (action.kind) {
    case Kind::talk:
        run(m_actions.talk);
        break;
    case Kind::hangUp:
        run(m_actions.hangUp);
        break;
    case Kind::chat:
        run(m_actions.chat);
        break;
    case Kind::customize:
        run(neighbours.closeWorkBoard);
        m_style.showLockerCard(stageFrame());
        break;
    case Kind::tool:
        performTool(action.text);
        break;
    case Kind::pairPhone:
        run(m_actions.pair);
        break;
    case Kind::moveToCorner:
        run(m_actions.corner);
        break;
    default:
        break;
    }
}

// The table holds pointers to the actions, which avoids copying nine std::function objects at each
// call. A known id whose action is unset does nothing; it does not go on to the folder.
void MenuCard::performTool(const QString& id) {
    const std::pair<const char*, const std::function<void()>*> tools[] = {
        {"look", &m_actions.toolLook}, {"find", &m_actions.toolFind},     {"open", &m_actions.toolOpen},
        {"ask", &m_actions.toolAsk},   {"status", &m_actions.toolStatus}, {"stop", &m_actions.toolStop},
        {"work", &m_actions.toolWork}, {"plans", &m_actions.toolPlans},   {"audit", &m_actions.toolAudit},
    };
    for (const auto& [name, action] : tools)
        if (id == QLatin1String(name)) {
            run(*action);
            return;
        }
    run(m_actions.folder); // "files", and any id the table does not have
}
