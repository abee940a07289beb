#pragma once
// ChatBook: the shell's side of the chat book. It opens the chat window out of the book the character
// holds and closes it back into it, passes the user's typed messages on, and follows the voice call
// session: the transcript into the window, the mood into the character, the typing state into the
// mute button, the call phase into the stage's look, the book and a failure notice.
//
// Opening (showInChat): the heading becomes "Chat with " and the character's name, the
// window takes the "largerText" setting, and the book goes beside the stage (bookFrame). With motion
// allowed (neither the "reduceMotion" setting nor the desktop's option), the character is asked to
// take out its book and the window grows out of the book's place on the screen once the book is more
// than 0.9 open, or after 1.6 s at the latest (checked 30 times a second); a character that reports no
// book at all simply gets the 1.6 s. With motion reduced the window appears at once. A draft goes into
// the message field with the caret after it.
// Closing (closeBook): stops a running wait; an open window shrinks into the book while the character
// holds it (in place otherwise) and the character then puts the book away, unless the book was opened
// again meanwhile: then the character keeps holding it.
// Sending: typed text goes to the session while the call is live; otherwise a call starts with typing
// on and the text follows once the call is live (or, still connecting, waits in the session until then).
// A text for which the call failed to start is not lost: it stays in the book as a "Not sent" line with
// its whole text, and the message field (when nothing new was typed) or the caller's composer gets it
// back. The failure itself shows as a line.
// Phase: the stage is dimmed to 0.6 while connecting; a live call opens the book when "showText" or
// "typeInstead" is on; a failed start adds "Couldn't connect: " and the reason as a computer line. The
// same failure again before a call goes live replaces that line with one at the end that counts the
// failures ("Couldn't connect: <reason> (3 times)"), so repeated attempts never pile up equal lines.
//
// The character's side is a narrow seam (`character`) that the composition root fills from the
// character driver; every part of it may stay empty.
//
// Ownership: made by the shell for the life of the process; it installs itself as the chat window's
// onSend and onClose. The session, the window and the clock outlive it. `stage` is not owned.
// Threads: main thread only; times on the injected Clock.

#include "Platform/Clock/Clock.h"
#include "Platform/Published/Published.h"
#include "PlimMac/Call/AvatarSession.h"
#include "PlimMac/Character/CharacterAnimator.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>
#include <vector>

class ChatWindow;
class QWidget;

class ChatBook final : public QObject {
    Q_OBJECT
public:
    // The character's book and mood, as the character driver offers them (each read or written under
    // the driver's lock by the closures the composition root installs).
    struct Character {
        std::function<void(bool)> setWantsBook;                 // the character should hold its book out
        std::function<double()> bookOpen;                       // how far its book is open, 0…1
        std::function<std::optional<QRect>()> bookRectOnScreen; // the open book on the screen, if any
        std::function<void(CharacterAnimator::Mood)> setMood;
    };

    // What the mute button shows for a typing state.
    struct MuteButtonLook {
        QString symbol;  // "mic.slash" while the user types, else "mic"
        QString label;   // also the button's accessibility label
        QString toolTip; // always "Mute or unmute your microphone"
        friend bool operator==(const MuteButtonLook&, const MuteButtonLook&) = default;
    };

    ChatBook(AvatarSession& session, ChatWindow& chat, Platform::Clock& clock = Platform::Clock::shared(),
             QObject* parent = nullptr);
    ~ChatBook() override;

    Character character;
    QPointer<QWidget> stage; // the stage panel: where the book goes, and what dims while connecting
    // The character's display name for the book's heading; the cast title of the saved character when
    // empty.
    std::function<QString()> characterName;
    // Told the mute button's look at every publication of the session's typing state.
    std::function<void(const MuteButtonLook&)> onMuteButton;

    // Subscribes to the session's transcript, mood, typing and phase (each told its current value at
    // once) and applies the "largerText" setting. Once, at launch.
    void observe();

    void showInChat(const std::optional<QString>& draft = std::nullopt);
    void closeBook();
    // The stage's Chat button: closes an open book, opens a closed one.
    void toggleBook();
    // The chat window's onSend.
    QCoro::Task<void> sendTyped(QString text);
    // Sends `text` to the agent as if the user had typed it (from menus and cards). The book opens
    // first when "showText" or "typeInstead" is on or no call is live; a call starts when none is live.
    // When no call could start, `notSent` is called (after the "Not sent" line), so that a composer can
    // keep the text.
    void sendAsPerson(const QString& text, std::function<void()> notSent = {});
    // Opens the book and adds `text` (a computer helper's summary, say) as a computer line.
    void reportInBook(const QString& text);

    // Where the book window goes: beside the stage panel on its screen (see bookFrame below).
    [[nodiscard]] QRect bookFrame() const;
    // The rule itself, in screen coordinates (y down): 360 wide (420 with larger text) and the visible
    // height − 40 high (at most 500), 10 left of the stage, or 10 right of it when the left side
    // leaves less than 8 to the visible edge (then at most 8 from the right edge); its bottom 6 above
    // the stage's bottom but at least 8 inside the visible bottom, and its top at least 8 inside.
    static QRect bookFrame(const QRect& stageFrame, const QRect& visibleFrame, bool largerText);
    static MuteButtonLook muteButtonLook(bool typing);
    // "Couldn't connect: " and the reason as the menu card shows it (HerMenuState::causeLine: one line,
    // an address's user part, query and fragment and anything shaped like a token left out, cut at a
    // word after 200 characters), and " (<count> times)" from the second failure on.
    static QString failureLine(const QString& reason, int count);

    [[nodiscard]] bool wantsBook() const { return m_wantsBook; }
    [[nodiscard]] bool isWaitingForBook() const { return m_bookWait.isPending(); }

    static constexpr double kBookWaitSeconds = 1.6;
    static constexpr double kBookOpenEnough = 0.9;

private:
    void setWantsBook(bool wants);
    void putBookAway();
    void bookWaitTick(Platform::TimePoint start, QRect target, std::optional<QString> draft);
    void phaseChanged(const AvatarSession::Phase& phase);
    void showFailure(const QString& reason);
    // Hands `text` to the session, starting a call when none is live; false (the text listed as not
    // sent) when no call could start.
    static QCoro::Task<bool> deliver(QPointer<AvatarSession> session, QString text);
    static QCoro::Task<void> sendForPerson(QPointer<AvatarSession> session, QString text,
                                           std::function<void()> notSent);
    [[nodiscard]] static bool motionReduced();

    AvatarSession& m_session;
    ChatWindow& m_chat;
    Platform::Clock& m_clock;
    bool m_wantsBook = false;
    quint64 m_bookTurn = 0; // moves on at every opening; a close's end puts the book away only in its turn
    Platform::ScheduledCall m_bookWait;
    // The last failure shown since a call was live: its reason, how often it came, its line.
    struct Failure {
        QString reason;
        int count = 0;
        QUuid line; // null: none
    } m_failure;
    std::vector<Platform::Subscription> m_observers;
};
