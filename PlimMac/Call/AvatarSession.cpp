/*
 * Carries a voice call from the microphone request through token, memory session and connection to
 * hang-up, and keeps the transcript across calls. start() suspends many times, and hangUp() can
 * run during those suspensions; the counter m_attempt tells the start that it has been overtaken.
 * Transcript and mood changes that come from conversation callbacks are queued on the event loop,
 * and those from watchers are also dropped once m_watchSerial has moved on. Work that runs apart
 * from its caller, such as tool calls and end-of-session posts, is held by m_sends, which
 * finishSends() waits for.
 */
#include "PlimMac/Call/AvatarSession.h"

#include "Platform/Defaults/Defaults.h"
#include "Platform/Permissions/Permissions.h"
#include "PlimMac/Call/CloudMemory.h"
#include "PlimMac/Call/OpeningNote.h"
#include "PlimMac/Call/ServiceRequest.h"
#include "PlimMac/Call/UserSettings.h"
#include "PlimMac/Call/VoiceCalls.h"
#include "Vossamar/Conversation.h"
#include "Vossamar/ConversationError.h"
#include "Vossamar/OutgoingEvent.h"
#include "Vossamar/Vossamar.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimeZone>
#include <algorithm>

// GCC 12 miscompiles string literals inside coroutine bodies, so the coroutines below take their texts
// from these functions.
namespace {

// Doubles as a marker: memoryText() drops a part equal to this text, so the placeholder never
// stands next to real memories.
const QString& nothingSaved() {
    static const QString text = QStringLiteral("Nothing saved yet.");
    return text;
}

QString microphoneOffNotice() {
    return QStringLiteral(
        "The microphone is off for Tavrin, so it can't hear you. Type here instead, or turn it "
        "on from Set Up in the menu.");
}

QString notSentNotice(const QString& text) {
    return QStringLiteral("Not sent, because the call didn't connect: ") + text;
}

// Goes back to the agent as an error result when no toolHandler is set, so it speaks to the agent
// about the user.
QString noToolHandlerText() {
    return QStringLiteral("That only works when ") + userNameOr(QStringLiteral("the user")) +
           QStringLiteral(" talks to you from his Mac; right now he is on his iPhone.");
}

// Rethrows to find the type, since an exception_ptr can't be inspected directly. The pointer must
// not be null. Something thrown that isn't a std::exception carries no readable reason and gets
// the short text.
QString toolFailedText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QStringLiteral("The tool failed: ") + QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("The tool failed.");
    }
}

// The text the user reads when a call could not start.
QString failureText(const std::exception_ptr& error) {
    try {
        // The first matching handler wins, so the specific types stand before std::exception to
        // keep their own messages.
        std::rethrow_exception(error);
    } catch (const VoiceCalls::Refused& refused) {
        return refused.message();
    } catch (const Vossamar::ConversationError& e) {
        return e.errorDescription();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("The call could not start.");
    }
}

// Holds what is known before the first request; start() adds the name, the memories and the memory
// token as they become available.
QMap<QString, QString> baseVariables(const QString& device, const QString& assistantName) {
    return {{QStringLiteral("device"), device}, {QStringLiteral("assistant_name"), assistantName}};
}

void addVariable(QMap<QString, QString>& variables, const char* key, const QString& value) {
    variables.insert(QString::fromLatin1(key), value);
}

// Removes the tag wherever it occurs, on a copy: "[Computer] Build done" is shown as "Build done",
// while the agent still receives the tagged text.
QString shownReport(const QString& text) {
    return QString(text).remove(QStringLiteral("[Computer] "));
}

// Takes its arguments by value because a coroutine keeps reference parameters as references, which
// could dangle once it suspends.
QCoro::Task<void> postSessionEnd(QString path, QJsonObject body) {
    co_await VoiceCalls::post(std::move(path), std::move(body));
}

// Tells the backend that the session with this id ended; the reply is ignored.
QCoro::Task<void> reportSessionEnded(const QString& conversationID) {
    // This function is no coroutine itself: it copies the id into the body before it returns, so
    // the caller's string need not outlive the call.
    return postSessionEnd(QStringLiteral("v1/app/voice-session/end"),
                          QJsonObject{{QStringLiteral("conversation_id"), conversationID}});
}

void saveLastCallEnded(Platform::TimePoint when) {
    Platform::Defaults::standard().setDouble(QStringLiteral("lastCallEnded"),
                                             Platform::secondsSince1970(when));
}

} // namespace

AvatarSession::AvatarSession(Platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock) {
    // Set only when cloud memory is configured; start() and hangUp() skip the memory steps when it
    // is null.
    if (CloudMemory::shared().isConfigured())
        cloud = &CloudMemory::shared();
    startConversation = [](QString token, Vossamar::ConversationConfig config) {
        return Vossamar::startConversationWithToken(std::move(token), std::move(config));
    };
}

AvatarSession::~AvatarSession() {
    // Sends still under way when the session goes (the process is ending) are ended: their exchanges
    // are aborted, so none stays suspended on a reply that would never come.
    if (m_sends.running() > 0)
        abortServiceRequests();
}

// ---- Transcript and messages -------------------------------------------------------------------------

QUuid AvatarSession::append(Line::Who who, const QString& text) {
    // Blank text adds no line, calls no listener and returns a null id. Other text is stored
    // without its surrounding white space.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    const Line line{QUuid::createUuid(), std::move(who), trimmed};
    m_transcript.modify([&](QList<Line>& lines) {
        lines.append(line);
        if (lines.size() > kTranscriptLimit)
            lines.remove(0, lines.size() - kTranscriptLimit);
    });
    // Has a value only while a call is being counted. Trimming the transcript above doesn't lower
    // it, so it can exceed the number of lines kept; linesOfThisCall() allows for that.
    if (m_linesThisCall)
        ++*m_linesThisCall;
    if (onLine)
        onLine(line);
    return line.id;
}

bool AvatarSession::withdraw(const QUuid& id) {
    const QList<Line>& lines = m_transcript.value();
    const auto found = std::find_if(lines.begin(), lines.end(), [&](const Line& line) { return line.id == id; });
    if (found == lines.end())
        return false;
    // The lines of the current call are the tail of the list. With 10 lines and a count of 3,
    // indexes 7 to 9 belong to the call: removing 8 lowers the count to 2, removing 4 leaves it at
    // 3.
    const qsizetype index = found - lines.begin();
    if (m_linesThisCall && index >= lines.size() - *m_linesThisCall)
        --*m_linesThisCall;
    m_transcript.modify([index](QList<Line>& all) { all.remove(index); });
    return true;
}

void AvatarSession::listNotSent(const QString& text) {
    append(Line::Who::computer(), notSentNotice(text));
}

QCoro::Task<void> AvatarSession::setTyping(bool wish) {
    // Typing can't be switched off while the microphone is denied, as the user would then have no
    // way to be heard; it stays on and a notice says why.
    if (!wish && Platform::Permissions::microphone() == Platform::Permissions::Status::denied) {
        m_typing.set(true);
        append(Line::Who::computer(), microphoneOffNotice());
        co_return;
    }
    m_typing.set(wish);
    // The local copy keeps the conversation alive across the suspension, even if a hang-up clears
    // m_conversation meanwhile.
    if (const ConversationPtr conversation = m_conversation) {
        try {
            co_await conversation->setMicrophoneMuted(wish);
        } catch (...) {
            // The microphone stays as it was; typing is shown all the same.
        }
    }
}

QCoro::Task<void> AvatarSession::sendTyped(QString text) {
    m_lastHeardPerson = m_clock.now();
    append(Line::Who::person(), text);
    // Behind what was typed while connecting, until the start has sent all of that.
    if (m_phase->kind == Phase::Kind::connecting || !m_typedWhileConnecting.isEmpty()) {
        // Keeps the order of typing: with A and B typed while connecting, a C typed while A is
        // being sent finds B still queued and goes behind it.
        m_typedWhileConnecting.append(text);
        co_return;
    }
    if (const ConversationPtr conversation = m_conversation) {
        try {
            co_await conversation->sendMessage(text);
        } catch (...) {
            // Lost to the agent; the line stays in the transcript.
        }
    }
}

// A report goes to the live conversation, else to whatever elsewhere reaches, else into
// m_undelivered. That list survives a hang-up and is sent by the next start() that goes live.
QCoro::Task<void> AvatarSession::report(QString text, bool show) {
    m_lastReport = m_clock.now();
    if (show)
        append(Line::Who::computer(), shownReport(text));
    // start() sets m_conversation shortly before the phase turns live, so both are checked; a
    // report in that gap takes the other routes.
    if (m_conversation && m_phase->kind == Phase::Kind::live) {
        const ConversationPtr conversation = m_conversation;
        const QPointer<AvatarSession> self(this);
        bool sent = true;
        try {
            co_await conversation->sendMessage(text);
        } catch (...) {
            sent = false;
        }
        // The session may have been destroyed during the send, so self is checked before a member
        // is touched.
        if (!sent && self)
            m_undelivered.append(text);
        co_return;
    }
    if (elsewhere && elsewhere(text))
        co_return;
    m_undelivered.append(text);
}

// The choice is stored as well as applied, because the track may not exist yet; attachMeter()
// applies it when one appears.
void AvatarSession::setVoiceReplies(bool heard) {
    m_voiceReplies = heard;
    if (const auto track = m_meteredTrack.lock())
        track->setVolume(heard ? 1.0 : 0.0);
}

// ---- Call start ----------------------------------------------------------------------------------------

QString AvatarSession::memoryText(const std::optional<QString>& digest, const QString& facts) {
    // A digest "Likes tea" without facts gives just "Likes tea"; with facts, both are joined by a
    // blank line. If neither part holds anything, the placeholder is returned.
    QStringList parts;
    for (const QString& part : {digest.value_or(QString()), facts})
        if (!part.isEmpty() && part != nothingSaved())
            parts.append(part);
    return parts.isEmpty() ? nothingSaved() : parts.join(QStringLiteral("\n\n"));
}

// GCC 12 at -O2 reports a use after free in the copies of `self` below: each lambda's temporary copy of
// the guard drops its weak reference when it is moved into the callback, and GCC cannot see that `self`
// still holds one, so the shared count it reads next is never the freed one (a known false positive of
// GCC 12 for reference counts). Only this function is exempt.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
Vossamar::ConversationConfig AvatarSession::callConfig(QMap<QString, QString> variables) {
    Vossamar::ConversationConfig config;
    config.agentOverrides = Vossamar::AgentOverrides{.firstMessage = QString()};
    if (voiceID)
        config.ttsOverrides = Vossamar::TTSOverrides{.voiceId = *voiceID};
    config.dynamicVariables = std::move(variables);

    // The callbacks can outlive the session. The guarded pointer shows when it is gone, while the
    // shared meter stays valid on its own.
    const QPointer<AvatarSession> self(this);
    const std::shared_ptr<VoiceMeter> meter = m_meter;
    config.onAgentResponse = [self, meter](const QString& text, qint64 eventId) {
        // The meter is told at once, inside the callback; only the transcript change waits for the
        // event loop.
        meter->responseStarted(eventId);
        if (!self)
            return;
        self->later([self, text] {
            // The first reply after the opening note is remembered as the opener, and clearing the
            // flag keeps later replies out.
            if (self->m_awaitingOpener) {
                self->m_awaitingOpener = false;
                rememberOpener(text);
            }
            self->append(Line::Who::assistant(), text);
            if (self->onAgentText)
                self->onAgentText(text);
        });
    };
    config.onUserTranscript = [self](const QString& text, qint64) {
        if (!self)
            return;
        self->later([self, text] {
            // Once the user has spoken, the next reply answers him and must not be remembered as
            // an opener.
            self->m_awaitingOpener = false;
            self->m_lastHeardPerson = self->m_clock.now();
            self->append(Line::Who::person(), text);
        });
    };
    config.onInterruption = [meter](qint64 eventId) { meter->cancel(eventId); };
    config.onAudioAlignment = [meter](const Vossamar::AudioAlignment& alignment) {
        meter->lipSync.letters.appendAlignment(alignment.chars, alignment.charStartTimesMs,
                                               alignment.charDurationsMs);
    };
    return config;
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif

QCoro::Task<void> AvatarSession::start(bool typingRequested) {
    // A second start during a call does nothing; from the idle or failed phase it begins a new
    // attempt.
    if (m_phase->kind == Phase::Kind::connecting || m_phase->kind == Phase::Kind::live)
        co_return;
    const quint64 attempt = ++m_attempt;
    const QPointer<AvatarSession> self(this);
    // Must be asked after each suspension, before members are used. If this start is attempt 5 and
    // a hang-up raises m_attempt to 6, the next check stops it. self is tested first because
    // m_attempt can't be read from a destroyed session.
    const auto overtaken = [&] { return !self || m_attempt != attempt; };
    m_phase.set(Phase::connecting());

    const bool granted = co_await Platform::Permissions::requestMicrophone();
    if (overtaken())
        co_return;
    setTypingForMicrophone(Platform::Defaults::standard(), granted);
    QMap<QString, QString> variables = baseVariables(device, assistantName);

    std::optional<VoiceCalls::Started> call;
    std::exception_ptr failure;
    try {
        call = co_await VoiceCalls::start();
    } catch (...) {
        // A handler can't contain co_await, so the exception is kept and failStart() is awaited
        // after the try block.
        failure = std::current_exception();
    }
    if (overtaken()) {
        // Hung up meanwhile: the backend still hears that the session it issued has ended.
        if (self && call && call->conversationID)
            m_sends.start(reportSessionEnded(*call->conversationID));
        co_return;
    }
    if (failure) {
        co_await failStart(failureText(failure));
        co_return;
    }
    // From here on hangUp() finds the id and reports the session's end; until this point the
    // branch above had to do it.
    m_conversationID = call->conversationID;
    addVariable(variables, "name", userNameOr(QString()));
    const QString facts = memories ? memories() : QString();

    std::optional<MemorySession> opened;
    if (cloud)
        opened = co_await cloud->open();
    if (overtaken())
        co_return; // the hang-up found the session's id and told the backend

    // Stored only after the check, so an overtaken start can't leave its memory session behind for
    // a newer call.
    m_memorySession = opened;
    addVariable(variables, "memories",
                memoryText(opened ? std::optional(opened->digest) : std::nullopt, facts));
    if (opened)
        addVariable(variables, "secret__memory_token", opened->token);
    // Starts the count that append() keeps; lines added before this point stay outside
    // linesOfThisCall().
    m_linesThisCall = 0;

    // Calls a copy, so replacing the member during the suspension can't destroy the function that
    // is running.
    const auto starter = startConversation;
    Vossamar::ConversationConfig config = callConfig(std::move(variables));
    // Gives hangUp() access to the conversation before the starter has returned it, so that a
    // connection under way can be ended.
    config.onConversationCreated = [self](Vossamar::Conversation& starting) {
        if (self)
            self->m_starting = &starting;
    };
    std::unique_ptr<Vossamar::Conversation> started;
    try {
        started = co_await starter(call->token, std::move(config));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!overtaken())
        m_starting = nullptr; // else the hang-up took it, and a newer start may hold its own
    // Released later, never from inside one of its own callbacks.
    const ConversationPtr conversation(started.release(), [](Vossamar::Conversation* c) {
        // A shared pointer made from null with its own deleter still calls that deleter, which
        // happens here after a failed start.
        if (c)
            c->deleteLater();
    });
    if (overtaken()) {
        // Hung up while it started: it ends now and never goes live. The hang-up already told the backend.
        if (self && conversation)
            m_sends.start(endConversation(conversation));
        co_return;
    }
    if (failure) {
        co_await failStart(failureText(failure));
        co_return;
    }
    m_conversation = conversation;

    observe(conversation);
    const bool denied = !granted;
    if (typingRequested || denied) {
        // Comes before the opening note, so the microphone is asked to mute before the agent is
        // prompted to speak.
        co_await setTyping(true);
        if (overtaken())
            co_return;
    }
    m_phase.set(Phase::live());
    // Set before the note is sent, because the reply can arrive while that send is still
    // suspended.
    m_awaitingOpener = true;

    // The last argument is true only when typing was forced by a denied microphone; if the user
    // asked for typing, it is false even when access is denied.
    const QString note = openingNote(m_clock.now(), QTimeZone::systemTimeZone(), !typingRequested && denied);
    try {
        co_await conversation->sendMessage(note);
    } catch (...) {
        // The call stays live without its opener.
    }
    if (overtaken())
        co_return;

    // The list is emptied first because report() may append to it again; a failed report then
    // waits for the next call instead of being retried in this loop. After a hang-up midway,
    // report() sends the rest by its other routes.
    for (const QString& queued : std::exchange(m_undelivered, {})) {
        co_await report(queued, false);
        if (!self)
            co_return;
    }
    // One at a time from the queue: a hang-up meanwhile lists what is still queued as not sent.
    while (!overtaken() && !m_typedWhileConnecting.isEmpty()) {
        // Taken out before the send, so a hang-up lists only the texts behind it; if this one
        // fails, it is listed below.
        const QString typed = m_typedWhileConnecting.takeFirst();
        bool sent = true;
        try {
            co_await conversation->sendMessage(typed);
        } catch (...) {
            sent = false;
        }
        if (!self)
            co_return;
        if (!sent)
            listNotSent(typed);
    }
}

// Owning the pointer by value keeps the conversation alive until the ending has finished, after
// the caller has let go.
QCoro::Task<void> AvatarSession::endConversation(ConversationPtr conversation) {
    co_await conversation->endConversation();
}

QCoro::Task<void> AvatarSession::failStart(QString reason) {
    const QPointer<AvatarSession> self(this);
    // Clears what the start had gathered, reports an issued session as ended and lists queued
    // texts as not sent. It also raises m_attempt, so the start must return afterwards. The failed
    // phase then replaces the idle one it leaves.
    co_await hangUp();
    if (self)
        m_phase.set(Phase::failed(reason));
}

// ---- Call events ---------------------------------------------------------------------------------------

void AvatarSession::later(std::function<void()> change) {
    // The session is the context object, so Qt discards queued changes when it is destroyed; that
    // is why they may use it without checking again.
    QMetaObject::invokeMethod(this, std::move(change), Qt::QueuedConnection);
}

void AvatarSession::laterWhileWatching(std::function<void()> change) {
    // The serial is taken when the change is queued. One queued under serial 3 is dropped if a
    // hang-up raises it to 4 before the change runs.
    const quint64 serial = m_watchSerial;
    later([this, serial, change = std::move(change)] {
        if (m_watchSerial == serial)
            change();
    });
}

void AvatarSession::observe(const ConversationPtr& conversation) {
    m_watchers.push_back(conversation->agentStatePublisher().subscribe([this](Vossamar::AgentState state) {
        laterWhileWatching([this, state] { applyAgentState(state); });
    }));
    m_watchers.push_back(
        conversation->statePublisher().subscribe([this](const Vossamar::ConversationState& state) {
            using Kind = Vossamar::ConversationState::Kind;
            // Reduced to a flag here, since the state is only a reference and the change runs
            // after this callback has returned.
            const bool over = state.kind == Kind::ended || state.kind == Kind::error;
            laterWhileWatching([this, over] {
                // hangUp() clears m_watchers, so running it directly here would remove the
                // subscription while it is still delivering.
                if (over)
                    runOnItsOwn(hangUp());
                else
                    attachMeter();
            });
        }));
    // A weak pointer, so that neither the subscription nor a slow tool keeps an ended conversation
    // alive.
    const std::weak_ptr<Vossamar::Conversation> weak = conversation;
    m_watchers.push_back(conversation->pendingToolCallsPublisher().subscribe(
        [this, weak](const QList<Vossamar::ClientToolCallEvent>& calls) {
            laterWhileWatching([this, weak, calls] {
                if (weak.expired())
                    return;
                for (const auto& call : calls) {
                    // The publisher hands over a list of pending calls, in which a call still
                    // being worked on can appear again; the id set makes it run once.
                    if (m_handledToolCalls.contains(call.toolCallId))
                        continue;
                    m_handledToolCalls.insert(call.toolCallId);
                    runOnItsOwn(runToolCall(call, weak));
                }
            });
        }));
}

void AvatarSession::applyAgentState(Vossamar::AgentState state) {
    using Mood = CharacterMood;
    switch (state) {
    case Vossamar::AgentState::listening:
        // Lip sync is reset only when speech gives way to listening, not when listening follows
        // thinking.
        if (m_mood.value() == Mood::speaking)
            m_meter->lipSync.reset();
        m_mood.set(Mood::listening);
        break;
    case Vossamar::AgentState::speaking:
        m_mood.set(Mood::speaking);
        break;
    case Vossamar::AgentState::thinking:
        m_mood.set(Mood::thinking);
        break;
    }
    attachMeter();
}

void AvatarSession::attachMeter() {
    // A track that is still alive already has the meter, and adding it again would register it
    // twice.
    if (!m_meteredTrack.expired() || !m_conversation)
        return;
    const auto track = m_conversation->remoteAudioTrack();
    // The track may not exist yet; later agent and conversation state changes try again.
    if (!track)
        return;
    track->addAudioRenderer(m_meter);
    track->setVolume(m_voiceReplies ? 1.0 : 0.0);
    m_meteredTrack = track;
}

QCoro::Task<void> AvatarSession::runToolCall(Vossamar::ClientToolCallEvent call,
                                             std::weak_ptr<Vossamar::Conversation> on) {
    const QPointer<AvatarSession> self(this);
    // Stands as the answer if no handler is set; otherwise the handler's result or its failure
    // replaces it.
    ToolOutcome outcome{noToolHandlerText(), true};
    if (toolHandler) {
        // The copy keeps the handler alive while it is suspended, even if the member is replaced.
        const auto handler = toolHandler;
        std::exception_ptr failure;
        try {
            outcome = co_await handler(call);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure)
            outcome = ToolOutcome{toolFailedText(failure), true};
        if (outcome.untrusted)
            m_lastReport = m_clock.now();
    }
    // A tool can finish after the call has ended; its outcome then has no receiver and is dropped.
    const ConversationPtr conversation = on.lock();
    if (!conversation)
        co_return;
    if (!call.expectsResponse) {
        // The agent expects no answer, so the call is only taken off the pending list.
        conversation->removePendingToolCall(call.toolCallId);
        co_return;
    }
    try {
        co_await conversation->sendToolResult(
            call.toolCallId, outcome.text, outcome.isError,
            outcome.isError ? std::optional(Vossamar::ClientToolErrorType::externalClient) : std::nullopt);
    } catch (...) {
        // The result is lost; the agent's own time-out takes over.
    }
}

// ---- Hang-up -------------------------------------------------------------------------------------------

QList<AvatarSession::Line> AvatarSession::linesOfThisCall() const {
    const QList<Line>& lines = m_transcript.value();
    // Trimming can leave fewer lines than were counted: with 230 counted and 200 kept, all 200 are
    // returned. Without a count, the whole transcript is returned.
    const qsizetype count = std::min(m_linesThisCall.value_or(lines.size()), lines.size());
    return lines.mid(lines.size() - count);
}

QCoro::Task<void> AvatarSession::hangUp() {
    ++m_attempt; // a start still under way stops at its next step
    const QPointer<AvatarSession> self(this);
    // Watching stops before the conversation is ended, so the ended state this causes can't set
    // off another hang-up.
    m_watchers.clear();
    ++m_watchSerial;
    if (const auto track = m_meteredTrack.lock())
        track->removeAudioRenderer(m_meter);
    m_meteredTrack.reset();
    m_meter->reset();

    // The ids and the queued texts are taken out before the first suspension. A second hang-up in
    // the meantime then finds none of them and can't report the session twice.
    const std::optional<QString> conversationID = std::exchange(m_conversationID, std::nullopt);
    const std::optional<MemorySession> memorySession = std::exchange(m_memorySession, std::nullopt);
    const QStringList notSent = std::exchange(m_typedWhileConnecting, {});
    // A start under way fails with CancellationError at once and drops its conversation.
    if (const QPointer<Vossamar::Conversation> starting = std::exchange(m_starting, nullptr)) {
        co_await starting->endConversation();
        if (!self)
            co_return;
    }
    if (const ConversationPtr conversation = std::exchange(m_conversation, nullptr)) {
        co_await conversation->endConversation();
        if (!self)
            co_return;
        if (conversationID)
            m_sends.start(reportSessionEnded(*conversationID));
        // Must run before m_linesThisCall is reset below, or linesOfThisCall() would hand over the
        // whole transcript, earlier calls included.
        if (cloud && memorySession)
            m_sends.start(cloud->uploadEpisode(linesOfThisCall(), device, *memorySession));
        saveLastCallEnded(m_clock.now());
    } else if (conversationID) {
        // The backend had issued a session but no conversation was in place, so only its end is
        // reported, without an episode or a last-call time.
        m_sends.start(reportSessionEnded(*conversationID));
    }

    m_linesThisCall.reset();
    m_handledToolCalls.clear();
    m_lastHeardPerson.reset();
    m_typing.set(false);
    m_mood.set(CharacterMood::idle);
    // An earlier failure stays visible; other phases return to idle.
    if (m_phase->kind != Phase::Kind::failed)
        m_phase.set(Phase::idle());
    // Comes after the count was reset, so these notices don't count as lines of a call.
    for (const QString& text : notSent)
        listNotSent(text);
}

// Hands the task to m_sends, so callers that aren't coroutines can start one without awaiting it.
void AvatarSession::runOnItsOwn(QCoro::Task<void> operation) {
    m_sends.start(std::move(operation));
}

QCoro::Task<void> AvatarSession::finishSends(Platform::Duration limit) {
    auto finishing = m_sends.finished(limit, m_clock);
    co_await finishing;
    // Runs even if the wait ended at the limit, so requests still open then are aborted.
    abortServiceRequests();
}
