/*
 * Fills the hook records with small lambdas that forward to the plan engine, the phone link, the
 * character driver and the walking. A lambda looks its part up when it is called, so an answer
 * shows the state at that moment and not at wiring time. Where the driver's fields are touched
 * directly, the lambda takes the driver's lock itself, so a caller must not already hold it.
 */
#include "PlimMac/Shell/NeighbourWiring.h"

#include "PlimMac/Character/BodyLife.h"
#include "PlimMac/Character/CharacterDriver.h"
#include "PlimMac/Link/LinkHost.h"
#include "PlimMac/Link/PairWindow.h"
#include "PlimMac/Plans/Memories.h"
#include "PlimMac/Plans/Plans.h"

#include <mutex>

// The lambdas capture a copy of the pointer, so the record may be copied or moved freely; only the
// address of `plans` has to stay valid.
PlanEngineHooks planEngineHooks(Plans& plans) {
    Plans* p = &plans;
    PlanEngineHooks hooks;
    hooks.startPlan = [p](const QString& why) { return p->startPlan(why); };
    hooks.confirmStep = [p](const std::optional<QString>& what, std::optional<qint64> step,
                            const std::optional<QString>& fingerprint) {
        return p->confirmStep(what, step, fingerprint);
    };
    hooks.declineStep = [p](const QString& plan, qint64 step, const QString& fingerprint,
                            const QString& where) { return p->declineStep(plan, step, fingerprint, where); };
    hooks.stopPlan = [p] { return p->stopPlan(); };
    hooks.statusSummary = [p] { return p->statusSummary(); };
    hooks.cancelRoutine = [p](const QString& title) { return p->cancelRoutine(title); };
    hooks.isWaiting = [p](const QString& plan, qint64 step, const QString& fingerprint) {
        // The test is for the presence of an index, not its value: a waiting step at index 0
        // counts as waiting too.
        return p->waitingStepIndex(plan, step, fingerprint).has_value();
    };
    hooks.stops = [p] { return p->stops(); };
    hooks.planFromDecision = [p](QString question, QString context, CouncilVerdict verdict) {
        return p->planFromDecision(std::move(question), std::move(context), std::move(verdict));
    };
    hooks.whyNoPlan = [p] { return p->whyNoPlan(); };
    hooks.approvals = [p] { return p->loadRecent(6).approvals; };
    // Both memory hooks capture nothing: they call `Memories` directly and do not depend on the
    // `Plans` object.
    hooks.remember = [](const QStringList& facts) { Memories::add(facts, std::nullopt); };
    hooks.recall = [](int limit) { return Memories::recall(limit); };
    return hooks;
}

PhoneLinkHooks phoneLinkHooks(LinkHost& link, PairWindow& window) {
    LinkHost* l = &link;
    PhoneLinkHooks hooks;
    // A connected link with no phone in the room gives false, so callers need no separate count.
    hooks.phonesConnected = [l] { return l->client().connected() && l->client().phones() > 0; };
    hooks.send = [l](const QString& type, const QJsonObject& body, const QString& to) {
        return l->client().send(type, body, to);
    };
    hooks.setApprovals = [l](const std::vector<WorkBoardState::Approval>& approvals) {
        l->setApprovals(approvals);
    };
    hooks.pushLine = [l](const AvatarSession::Line& line) { l->pushLine(line); };
    hooks.tell = [l](const QString& text) { return l->tell(text); };
    hooks.hasPairing = [l] { return l->client().pairing().has_value(); };
    // The return type is spelled out because the two returns, `std::nullopt` and a description,
    // have different types and could not be deduced. Only a `SaveError` becomes text; another
    // exception would pass through to the caller.
    hooks.newPairing = [l]() -> std::optional<QString> {
        try {
            l->newPairing();
            return std::nullopt;
        } catch (const LinkPairing::SaveError& error) {
            return error.description();
        }
    };
    hooks.showPairWindow = [l, w = &window] {
        // Without a pairing this does nothing, so a caller that wants the window must make a
        // pairing first, as `ShellReactions::showPairing` does.
        if (const std::optional<LinkPairing> pairing = l->client().pairing())
            w->show(*pairing, l->statusText());
    };
    return hooks;
}

namespace {

void addDriver(CharacterHooks& hooks, CharacterDriver* driver) {
    hooks.hold = [driver](HandTool tool) { driver->hold(tool); };
    hooks.showsWholeBody = [driver] {
        const std::lock_guard guard(driver->lock);
        // The null test comes first: there may be no current character, and that counts as no
        // whole body.
        return driver->current && driver->current->body;
    };
    hooks.setWorking = [driver](bool busy) {
        const std::lock_guard guard(driver->lock);
        driver->working = busy;
    };
    hooks.celebrate = [driver] {
        // The shared pointer is copied under the lock and used after the lock is released. The
        // copy keeps the character alive if the driver switches to another one meanwhile, and
        // `burst` runs without the driver's lock held by this hook.
        std::shared_ptr<Character> character;
        {
            const std::lock_guard guard(driver->lock);
            character = driver->current;
        }
        if (character)
            character->burst();
    };
    hooks.takeHighlighter = [driver] { driver->takeHighlighter(); };
    hooks.pointAt = [driver](float x, float y, int labelCharacters) {
        driver->pointAt({x, y}, labelCharacters);
    };
    hooks.handOver = [driver] { driver->handOver(); };
}

void addWalking(CharacterHooks& hooks, BodyLife* life) {
    hooks.walkTo = [life](double x) { life->setGoal(x); };
    hooks.setDragging = [life](bool dragging) { life->setDragging(dragging); };
    hooks.comeToPointer = [life] { life->comeToPointer(); };
    hooks.showLetters = [life](const QString& word) { life->showLetters(word); };
    hooks.shelf = [life] {
        const LetterBoard& board = life->letters();
        // The names and places are copied into the result, so it stays a consistent picture after
        // the board changes. The values follow the field order of `Shelf`. The cast is needed
        // because braces refuse a narrowing conversion of the slot count.
        return CharacterHooks::Shelf{board.isOut(), board.names, board.slotOf, int(board.slots.size()),
                                     life->carried()};
    };
    hooks.pickUpLetter = [life](int tile) { life->pickUpLetter(tile); };
    hooks.placeLetter = [life](int slot) { life->placeLetter(slot); };
    hooks.endErrand = [life] { life->endErrand(); };
}

} // namespace

CharacterHooks characterHooks(CharacterDriver& driver, BodyLife* life) {
    CharacterHooks hooks;
    addDriver(hooks, &driver);
    // A null `life` leaves the walking and letter members empty, which is how users of the record
    // see that they are missing.
    if (life)
        addWalking(hooks, life);
    return hooks;
}

ChatBook::Character bookCharacter(CharacterDriver& driver, std::function<std::optional<QRect>()> bookRect) {
    CharacterDriver* d = &driver;
    ChatBook::Character character;
    character.setWantsBook = [d](bool wants) {
        const std::lock_guard guard(d->lock);
        // `wantsBook` is the wish written from the book's side; `bookOpen` below is read for how
        // far the opening has come. The two can differ while the book moves.
        d->wantsBook = wants;
    };
    character.bookOpen = [d] {
        const std::lock_guard guard(d->lock);
        return static_cast<double>(d->bookOpen);
    };
    character.bookRectOnScreen = std::move(bookRect);
    return character;
}
