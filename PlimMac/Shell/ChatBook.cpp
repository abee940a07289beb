/*
 * Connects the chat window, the "book", to the voice session and to the character who holds it.
 * The session's transcript, mood, typing state and phase flow in through subscriptions, while
 * typed text flows back through coroutines that start a call when none is live. Opening may first
 * ask the character to bring out the book and wait for it on a repeating timer; closing shrinks
 * the window towards the book and then has it put away. A turn counter tells a late close from a
 * newer opening. The character and stage are reached through optional hooks and pointers, so each
 * is checked before use.
 */
#include "PlimMac/Shell/ChatBook.h"

#include "Platform/Accessibility/Accessibility.h"
#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Panels/ChatWindow.h"
#include "PlimMac/Panels/HerMenuState.h"
#include "PlimMac/Shared/Cast.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>
#include <algorithm>

using Phase = AvatarSession::Phase;

namespace {

bool setting(const char* key) {
    return boolSetting(QLatin1String(key), false);
}

// A saved id that is not in the cast falls back to the first built-in member's title.
QString characterTitle() {
    if (const auto member = Cast::member(savedCharacterID()))
        return member->title;
    return Cast::defaultMembers().front().title;
}

} // namespace

ChatBook::ChatBook(AvatarSession& session, ChatWindow& chat, Platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_chat(chat)
    , m_clock(clock) {
    // The window keeps these callbacks and may outlast this object, so they hold a guarded pointer
    // instead of `this`.
    QPointer<ChatBook> self(this);
    m_chat.onSend = [self](const QString& text) {
        if (self)
            self->m_session.runOnItsOwn(self->sendTyped(text));
    };
    m_chat.onClose = [self] {
        if (self)
            self->closeBook();
    };
}

ChatBook::~ChatBook() {
    // The timer's callback uses `this` directly, so it must not outlive the object.
    m_bookWait.cancel();
}

bool ChatBook::motionReduced() {
    return setting("reduceMotion") || Platform::Accessibility::reduceMotion();
}

// Call this once: another call would add a second set of subscriptions, and each change would then
// be handled twice.
void ChatBook::observe() {
    m_chat.setLargerText(setting("largerText"));
    QPointer<ChatBook> self(this);
    m_observers.push_back(m_session.transcript().subscribe([self](const QList<AvatarSession::Line>& lines) {
        if (self)
            self->m_chat.update(lines);
    }));
    m_observers.push_back(m_session.mood().subscribe([self](CharacterAnimator::Mood mood) {
        if (self && self->character.setMood)
            self->character.setMood(mood);
    }));
    m_observers.push_back(m_session.typing().subscribe([self](bool typing) {
        if (self && self->onMuteButton)
            self->onMuteButton(muteButtonLook(typing));
    }));
    m_observers.push_back(m_session.phase().subscribe([self](const Phase& phase) {
        if (self)
            self->phaseChanged(phase);
    }));
}

// ---- Opening and closing ----------------------------------------------------------------------------

void ChatBook::showInChat(const std::optional<QString>& draft) {
    // An open window stays where it is, and its text is replaced only when a draft is given.
    if (m_chat.isOpen()) {
        if (draft)
            m_chat.prefill(*draft);
        return;
    }
    ++m_bookTurn; // a close still shrinking into the book no longer puts it away
    m_chat.setHeading(QStringLiteral("Chat with ") + (characterName ? characterName() : characterTitle()));
    m_chat.setLargerText(setting("largerText"));
    const QRect target = bookFrame();
    if (!motionReduced()) {
        setWantsBook(true);
        // A further call during the wait starts it afresh, with its own start time and draft.
        m_bookWait.cancel();
        const Platform::TimePoint start = m_clock.now();
        m_bookWait = m_clock.callEvery(Platform::seconds(1.0 / 30), this,
                                       [this, start, target, draft] { bookWaitTick(start, target, draft); });
        return;
    }
    // With reduced motion the character is not asked for the book, and the window opens without a
    // rectangle to grow from.
    m_chat.open(std::nullopt, target);
    if (draft)
        m_chat.prefill(*draft);
}

// The arguments are copies, so they stay valid even if cancelling the timer drops the callback
// that held them.
void ChatBook::bookWaitTick(Platform::TimePoint start, QRect target, std::optional<QString> draft) {
    // Without the hook the book counts as closed, so the window opens once the time limit has
    // passed.
    const double open = character.bookOpen ? character.bookOpen() : 0.0;
    const bool late = m_clock.now() - start > Platform::seconds(kBookWaitSeconds);
    if (open <= kBookOpenEnough && !late)
        return;
    m_bookWait.cancel();
    // Read now rather than when the wait began, because the book has moved in the meantime.
    const std::optional<QRect> from =
        character.bookRectOnScreen ? character.bookRectOnScreen() : std::nullopt;
    m_chat.open(from, target);
    if (draft)
        m_chat.prefill(*draft);
}

void ChatBook::closeBook() {
    // Comes first, or an opening still waiting would show the window after it was closed.
    m_bookWait.cancel();
    const std::optional<QRect> target =
        m_wantsBook && character.bookRectOnScreen ? character.bookRectOnScreen() : std::nullopt;
    // Closed while the opening was still waiting: there is no window to shrink, so the book goes
    // away at once.
    if (!m_chat.isOpen()) {
        putBookAway();
        return;
    }
    QPointer<ChatBook> self(this);
    // If closing starts at turn 3 and the window is opened again, the turn becomes 4; the late
    // callback still holds 3 and leaves the book out.
    m_chat.close(target, [self, turn = m_bookTurn] {
        if (self && self->m_bookTurn == turn)
            self->putBookAway();
    });
}

void ChatBook::toggleBook() {
    if (m_chat.isOpen())
        closeBook();
    else
        showInChat();
}

void ChatBook::setWantsBook(bool wants) {
    // The wish is kept even without a hook, since closeBook reads it to choose its target.
    m_wantsBook = wants;
    if (character.setWantsBook)
        character.setWantsBook(wants);
}

void ChatBook::putBookAway() {
    setWantsBook(false);
}

// ---- Sending --------------------------------------------------------------------------------------

QCoro::Task<bool> ChatBook::deliver(QPointer<AvatarSession> session, QString text) {
    // True means the session has taken the text, false that it was not sent.
    if (session->phase()->kind == Phase::Kind::live) {
        co_await session->sendTyped(text);
        co_return true;
    }
    auto start = session->start(true);
    co_await start;
    // The session may have been destroyed while the start was awaited, so the guarded pointer is
    // checked before it is used again.
    if (!session)
        co_return false;
    // Still connecting (another start was already under way): the session keeps typed text until the
    // call is live, or lists it as not sent. Failed or idle: the text stays in the book as not sent.
    const Phase::Kind kind = session->phase()->kind;
    if (kind == Phase::Kind::live || kind == Phase::Kind::connecting) {
        co_await session->sendTyped(text);
        co_return true;
    }
    session->listNotSent(text);
    co_return false;
}

// The text is taken by value because the coroutine goes on after the caller's string may be gone.
// After the await, members are reached through `self` alone.
QCoro::Task<void> ChatBook::sendTyped(QString text) {
    const QPointer<ChatBook> self(this);
    auto delivery = deliver(&m_session, text);
    const bool sent = co_await delivery;
    // The message field gets back what could not be sent, unless something new was typed meanwhile.
    if (!sent && self && self->m_chat.input()->text().isEmpty())
        self->m_chat.prefill(text);
}

// Works on its own copies and not on the book's state, so it can finish after the book is gone.
// `notSent` may be empty.
QCoro::Task<void> ChatBook::sendForPerson(QPointer<AvatarSession> session, QString text,
                                          std::function<void()> notSent) {
    auto delivery = deliver(session, text);
    const bool sent = co_await delivery;
    if (!sent && notSent)
        notSent();
}

void ChatBook::sendAsPerson(const QString& text, std::function<void()> notSent) {
    // Without a live call the book opens whatever the settings say, so that the person sees what
    // becomes of the message.
    if (setting("showText") || setting("typeInstead") || m_session.phase()->kind != Phase::Kind::live)
        showInChat();
    m_session.runOnItsOwn(sendForPerson(&m_session, text, std::move(notSent)));
}

void ChatBook::reportInBook(const QString& text) {
    showInChat();
    m_session.append(AvatarSession::Line::Who::computer(), text);
}

// ---- Following the session ----------------------------------------------------------------------------

void ChatBook::phaseChanged(const Phase& phase) {
    if (stage)
        stage->setWindowOpacity(phase.kind == Phase::Kind::connecting ? 0.6 : 1.0);
    switch (phase.kind) {
    case Phase::Kind::live:
        // A call that went live ends the run of failures, so the next one counts from 1.
        // Connecting leaves the record alone, which lets failed retries add up.
        m_failure = {};
        if ((setting("showText") || setting("typeInstead")) && !m_chat.isOpen())
            showInChat();
        break;
    case Phase::Kind::failed:
        showFailure(phase.message);
        break;
    case Phase::Kind::idle:
    case Phase::Kind::connecting:
        break;
    }
}

void ChatBook::showFailure(const QString& reason) {
    // The same failure again, with no call in between: its earlier line goes, and the new one at the
    // end says how often it happened.
    const bool again = reason == m_failure.reason && m_session.withdraw(m_failure.line);
    // The earlier line is withdrawn only when the reason is the same. If it could not be
    // withdrawn, the count starts again at 1. Three equal failures in a row leave one line ending
    // in "(3 times)".
    m_failure.count = again ? m_failure.count + 1 : 1;
    m_failure.reason = reason;
    m_failure.line = m_session.append(AvatarSession::Line::Who::computer(), failureLine(reason, m_failure.count));
}

// A single failure gets no count; the suffix begins at "(2 times)".
QString ChatBook::failureLine(const QString& reason, int count) {
    QString line = QStringLiteral("Couldn't connect: ") + HerMenuState::causeLine(reason);
    if (count > 1)
        line += QStringLiteral(" (%1 times)").arg(count);
    return line;
}

// While the person types, the button shows the muted look and offers to unmute.
ChatBook::MuteButtonLook ChatBook::muteButtonLook(bool typing) {
    const QString toolTip = QStringLiteral("Mute or unmute your microphone");
    if (typing)
        return {QStringLiteral("mic.slash"), QStringLiteral("Unmute your microphone"), toolTip};
    return {QStringLiteral("mic"), QStringLiteral("Mute your microphone"), toolTip};
}

// ---- Where the book goes ------------------------------------------------------------------------------

QRect ChatBook::bookFrame() const {
    // Falls back from the stage's screen to the primary one, and then to a fixed area when there
    // is no screen at all.
    QScreen* screen = stage && stage->screen() ? stage->screen() : QGuiApplication::primaryScreen();
    const QRect visible = screen ? screen->availableGeometry() : QRect(0, 0, 1440, 900);
    // Without a stage, an empty rectangle in the bottom right corner stands in, which places the
    // book near that corner.
    const QRect stageFrame = stage ? stage->frameGeometry() : QRect(visible.bottomRight(), QSize(0, 0));
    return bookFrame(stageFrame, visible, setting("largerText"));
}

// The book goes to the left of the stage, with its bottom 6 above the stage's. For a stage at
// (1000, 300) sized 300 × 500 in a visible area of 1440 × 900, x is 1000 - 360 - 10 = 630, the
// bottom is 794 and the top 294.
QRect ChatBook::bookFrame(const QRect& stageFrame, const QRect& visible, bool largerText) {
    const int width = largerText ? 420 : 360;
    // Added up by hand because QRect::right() and bottom() give one less than position plus size.
    const int visibleRight = visible.x() + visible.width();
    const int visibleBottom = visible.y() + visible.height();
    int x = stageFrame.x() - width - 10;
    // No room on the left: a stage at x = 200 would give -170, so the book goes to its right, at
    // 200 + 300 + 10 = 510, or further left if it would cross the screen's edge.
    if (x < visible.x() + 8)
        x = std::min(stageFrame.x() + stageFrame.width() + 10, visibleRight - width - 8);
    const int height = std::min(visible.height() - 40, 500);
    const int bottom = std::min(visibleBottom - 8, stageFrame.y() + stageFrame.height() - 6);
    // Near the top of the screen the top edge is held at 8 and the height is kept, so the book
    // then reaches below the stage's bottom.
    const int top = std::max(bottom - height, visible.y() + 8);
    return {x, top, width, height};
}
