// The Conversation's creation, start, end and clean-up, and the hooks through which its transports,
// its audio adapter and its agent state manager reach it.

#include "Vossamar/Conversation.h"

#include "BackgroundWork.h"
#include "ConversationSupport.h"
#include "Vossamar/CancellationError.h"
#include "Vossamar/Errors.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace Vossamar {

namespace {

using ConversationSupport::notify;

// Runs `work` on the main thread as a new task, after the tasks already queued there. Safe from any
// thread: the application object outlives every conversation, and `work` checks its own target.
template <class F> void onMainThread(F&& work) {
    // A queued call never runs inline, even when the caller is already on the main thread, so a
    // transport that reports from inside one of its own calls finishes that call first.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<F>(work), Qt::QueuedConnection);
}

// Lets a main-thread task run on by itself as the package's background work; its errors are not wanted
// by anybody (the group drops them).
void detach(QCoro::Task<void>&& task) {
    backgroundWork().start(std::move(task));
}

// Gives onError a single error type: a ConversationError is passed on as it is, and anything else
// is wrapped as connectionFailed.
ConversationError asConversationError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ConversationError& e) {
        return e;
    } catch (const std::exception& e) {
        return ConversationError::connectionFailed(e);
    } catch (...) {
        return ConversationError::connectionFailed(QStringLiteral("unknown error"));
    }
}

QString describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ConversationError& e) {
        return e.errorDescription();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

bool isConnectingOrActive(const ConversationState& state) {
    return state.kind == ConversationState::Kind::connecting || state.kind == ConversationState::Kind::active;
}

} // namespace

// The logger and the clock are taken from m_dependencies, so that member has to be declared before
// them. The audio adapter is made last because makeAudioManager() reads the options.
Conversation::Conversation(std::unique_ptr<ConversationDependencyProvider> dependencies,
                           ConversationOptions options, QObject* parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_logger(m_dependencies->logger())
    , m_clock(m_dependencies->clock())
    , m_options(std::move(options)) {
    makeAudioManager();
}

Conversation::~Conversation() {
    // The hooks on the transports hold this object weakly and find it gone; only the timer needs ending.
    m_speakingTimer.cancel();
}

// ---- Companions ---------------------------------------------------------------------------------

void Conversation::makeAudioManager() {
    if (m_options.conversationOverrides.textOnly)
        return;
    auto manager = m_dependencies->makeAudioManager(m_logger);
    // The provider may have no adapter to give; the conversation then works without one, and later
    // uses of m_audioManager test for null.
    if (!manager)
        return;
    QPointer<Conversation> self(this);
    manager->onDevicesChanged = [self](const QList<Platform::AudioDevice>& devices) {
        if (self)
            self->publish(self->m_audioDevices, devices);
    };
    manager->onSelectedDeviceChanged = [self](const QString& deviceId) {
        if (self)
            self->publish(self->m_selectedAudioDeviceID, deviceId);
    };
    m_audioManager = std::move(manager);
    // The hooks report changes from here on, so the values the adapter already has are published
    // once by hand.
    publish(m_audioDevices, m_audioManager->audioDevices());
    publish(m_selectedAudioDeviceID, m_audioManager->selectedAudioDeviceID());
}

void Conversation::makeAgentStateManager() {
    // Without this configuration there is no manager, and handleRemoteSpeakingChanged() falls back
    // to its own simple rule.
    if (!m_options.agentStateConfiguration)
        return;
    // The comparison serves the warning alone; the manager's constructor replaces unusable
    // durations by itself.
    const AgentStateConfiguration& given = *m_options.agentStateConfiguration;
    if (!(AgentStateManager::usable(given) == given))
        logger().warning(
            QStringLiteral("Agent state configuration has unusable durations; using defaults for them"));
    m_agentStateManager = std::make_unique<AgentStateManager>(given, m_clock);
    QPointer<Conversation> self(this);
    m_agentStateManager->onStateChange = [self](AgentState state) {
        if (self)
            self->applyAgentState(state);
    };
}

void Conversation::applyAgentState(AgentState state) {
    publish(m_agentState, state);
    notify(m_options.onAgentStateChange, state);
}

// ---- Start --------------------------------------------------------------------------------------

QCoro::Task<void> Conversation::startConversation(QString publicAgentId, ConversationOptions options) {
    // The environment is read from the options here, before the next statement moves them away.
    auto configuration = VossamarConfiguration::fromPublicAgentId(
        std::move(publicAgentId), QStringLiteral("user"), options.environment);
    co_await startConversation(std::move(configuration), std::move(options));
}

QCoro::Task<void> Conversation::startConversation(VossamarConfiguration configuration,
                                                  ConversationOptions options) {
    // Checked before the serial is raised, so a refused start leaves the running conversation
    // undisturbed.
    const auto kind = m_state->kind;
    if (kind != ConversationState::Kind::idle && kind != ConversationState::Kind::ended)
        throw ConversationError::alreadyActive();

    QPointer<Conversation> self(this);
    // Every start and every effective end takes a new serial, which is how a resumed step learns
    // that it was overtaken. If this start takes 1 and endConversation() then takes 2, the start
    // finds 1 against 2 after its wait and gives up with CancellationError.
    const Serial serial = ++m_lifecycleSerial;
    const bool textOnly = options.conversationOverrides.textOnly;
    ConnectionManaging& transport =
        textOnly ? static_cast<ConnectionManaging&>(m_dependencies->webSocketConnectionManager())
                 : static_cast<ConnectionManaging&>(m_dependencies->webRTCConnectionManager());
    // Copied now because the options are moved into the start below.
    const auto onAgentReady = options.onAgentReady;

    // The outcome is carried out of the try block in these variables because C++ does not allow
    // co_await inside a catch handler, and each kind of failure needs an asynchronous clean-up.
    std::optional<StartupResult> result;
    std::optional<StartupFailure> failure;
    bool cancelled = false;
    std::exception_ptr unexpected;
    try {
        // Not a conditional expression: GCC 12 mis-compiles co_await inside ?:.
        if (textOnly)
            result = co_await startTextConversation(std::move(configuration), std::move(options), serial);
        else
            result = co_await startVoiceConversation(std::move(configuration), std::move(options), serial);
    } catch (const StartupFailure& e) {
        failure = e;
    } catch (const CancellationError&) {
        cancelled = true;
    } catch (...) {
        unexpected = std::current_exception();
    }

    if (!self)
        throw CancellationError();
    // Tested before the outcome is looked at: a start that was ended from outside counts as
    // cancelled even if it also failed, so onError is not called for it.
    if (serial != m_lifecycleSerial) {
        co_await discardOvertakenStart(transport);
        throw CancellationError();
    }
    if (failure) {
        // If the conversation is ended during this clean-up, CancellationError comes out of it and
        // the start's own error is not thrown.
        co_await handleStartupFailure(*failure, transport, serial);
        throw failure->error;
    }
    if (cancelled) {
        co_await handleStartupCancellation(transport, serial);
        throw CancellationError();
    }
    if (unexpected) {
        // Not a failure the transports report by contract; the conversation must still not stay
        // connecting, or every later start would fail with alreadyActive.
        logger().error(QStringLiteral("Conversation start failed unexpectedly"),
                       {{QStringLiteral("error"), describe(unexpected)}});
        co_await returnToIdle(transport, serial, std::nullopt, ConversationStartupState::idle());
        // The callback gets the converted error, while the caller of the start gets the original
        // exception.
        notify(m_options.onError, asConversationError(unexpected));
        std::rethrow_exception(unexpected);
    }

    const CallInfo callInfo{result->agentId};
    // The active state goes out before the metrics, the startup state and onAgentReady, so a
    // callback that looks at the conversation finds it active.
    publish(m_state, ConversationState::active(callInfo));
    publish(m_startupMetrics, result->metrics);
    publishStartupStateAndNotify(ConversationStartupState::active(callInfo, result->metrics));
    // Called before the departure check below, so onAgentReady comes before onDisconnect even when
    // the agent left during the start.
    notify(onAgentReady);
    // The other side left while the last steps still went through: the conversation is over at once.
    if (self && std::exchange(m_departedWhileConnecting, false))
        co_await end(DisconnectionReason::agent, EndReason::remoteDisconnected);
}

// Belongs after a co_await: during the wait the conversation may have been destroyed, or an end or
// a newer start may have taken a new serial. The pointer is tested first, so the serial is not
// read from a destroyed object.
void Conversation::throwIfOvertaken(const QPointer<Conversation>& self, Serial serial) const {
    if (!self || serial != m_lifecycleSerial)
        throw CancellationError();
}

QCoro::Task<void> Conversation::prepareConnection(ConnectionManaging& transport,
                                                  VossamarConfiguration configuration,
                                                  ConversationOptions options, Serial serial) {
    QPointer<Conversation> self(this);
    // Published before the first wait, so a second start made meanwhile is refused with
    // alreadyActive and an end finds something to end.
    publish(m_state, ConversationState::connecting());

    // The last conversation used the other transport, for example voice before and text now, and
    // that one is closed first.
    if (m_activeConnectionManager && m_activeConnectionManager != &transport) {
        co_await m_activeConnectionManager->disconnect();
        throwIfOvertaken(self, serial);
    }
    // Set before the wait below, so an end that arrives meanwhile disconnects this transport and
    // not the former one.
    m_activeConnectionManager = &transport;
    // A reused transport starts from nothing; its disconnect also drops the hooks of the previous start,
    // so the new ones go in only afterwards.
    co_await transport.disconnect();
    throwIfOvertaken(self, serial);

    // Has to run while m_options still holds the previous options, since it tells their
    // onCanSendFeedbackChange. It also drops the old agent state manager and any mute wish made
    // before this point; a wish stored later in the start is kept until the connection stands.
    cleanupPreviousState();
    // A start that failed after the other side left keeps this flag set; carried over, it would
    // end the next successful start at once.
    m_departedWhileConnecting = false;
    m_options = std::move(options);
    m_activeAgentId = configuration.agentId();
    logger().info(QStringLiteral("Starting %1 conversation")
                      .arg(m_options.conversationOverrides.textOnly ? QStringLiteral("text-only")
                                                                    : QStringLiteral("voice")),
                  activeLogContext());
    notify(m_options.onCanSendFeedbackChange, false);
    // Reads the options just installed, and comes before the hooks so that no speaking report
    // meets a missing manager.
    makeAgentStateManager();
    installTransportHooks(transport, serial);
}

QCoro::Task<StartupResult> Conversation::startTextConversation(VossamarConfiguration configuration,
                                                               ConversationOptions options, Serial serial) {
    QPointer<Conversation> self(this);
    WebSocketConnectionManaging& transport = m_dependencies->webSocketConnectionManager();
    // Passes copies, because the originals are still needed for the transport's own start.
    co_await prepareConnection(transport, configuration, options, serial);
    publishStartupStateAndNotify(ConversationStartupState::connectingRoom());
    StartupResult result = co_await transport.startConversation(std::move(configuration), std::move(options));
    // Even a successful result is thrown away when the conversation was ended meanwhile;
    // startConversation() then disconnects again.
    throwIfOvertaken(self, serial);
    co_return result;
}

QCoro::Task<StartupResult> Conversation::startVoiceConversation(VossamarConfiguration configuration,
                                                                ConversationOptions options, Serial serial) {
    QPointer<Conversation> self(this);
    WebRTCConnectionManaging& transport = m_dependencies->webRTCConnectionManager();
    co_await prepareConnection(transport, configuration, options, serial);
    installSpeakingHook(transport, serial);

    // The constructor makes no adapter for text-only options, so a conversation created that way
    // and now started with voice gets its adapter here.
    if (!m_audioManager)
        makeAudioManager();
    if (m_audioManager) {
        // The audio options are applied before the startup sequence begins to connect.
        co_await m_audioManager->apply(options);
        throwIfOvertaken(self, serial);
    }

    // A named publisher: GCC 12 destroys a lambda written inside a co_await expression twice.
    StartupStatePublisher publisher = [self](const ConversationStartupState& state) {
        publishStartupState(self, state);
    };
    StartupResult result = co_await m_dependencies->runStartupSequence(
        std::move(configuration), std::move(options), std::move(publisher));
    throwIfOvertaken(self, serial);

    if (!m_pendingMuteState) {
        // With no wish waiting, the published value simply follows the real microphone.
        publish(m_isMuted, !transport.isMicrophoneEnabled());
        co_return result;
    }
    // Taken out before the wait, so one wish is applied once.
    const bool wish = *std::exchange(m_pendingMuteState, std::nullopt);
    std::exception_ptr muteError;
    try {
        co_await transport.setMuted(wish);
    } catch (...) {
        // A failed mute does not fail the start. The error is kept until after the overtaken
        // check, since logging touches members.
        muteError = std::current_exception();
    }
    throwIfOvertaken(self, serial);
    if (muteError)
        logger().warning(QStringLiteral("Failed to apply pending mute state"),
                         {{QStringLiteral("error"), describe(muteError)}});
    else
        publish(m_isMuted, wish);
    // The microphone has the last word: if muting was wished but failed and the microphone is
    // still on, isMuted ends as false.
    publish(m_isMuted, !transport.isMicrophoneEnabled());
    co_return result;
}

QCoro::Task<void> Conversation::discardOvertakenStart(ConnectionManaging& transport) {
    // The end has already disconnected and reset. What the start did after that (a room joined, the
    // audio adapter set up) is undone here, unless a newer start has taken the conversation over.
    if (isConnectingOrActive(m_state.value()))
        co_return;
    teardownAudio();
    co_await transport.disconnect();
}

QCoro::Task<void> Conversation::handleStartupFailure(StartupFailure failure, ConnectionManaging& transport,
                                                     Serial serial) {
    co_await returnToIdle(transport, serial, failure.metrics,
                          ConversationStartupState::failed(failure.reason, failure.metrics));
    // Comes after the return to idle, so a handler that starts again at once is not refused with
    // alreadyActive.
    notify(m_options.onError, failure.error);
}

// A cancelled start is no error: the metrics are cleared and onError is not called.
QCoro::Task<void> Conversation::handleStartupCancellation(ConnectionManaging& transport, Serial serial) {
    co_await returnToIdle(transport, serial, std::nullopt, ConversationStartupState::idle());
}

// Common way back for starts that did not succeed. The state stays connecting until the transport
// has closed, which keeps a new start out; an end during that wait makes the check throw, and
// nothing further is published.
QCoro::Task<void> Conversation::returnToIdle(ConnectionManaging& transport, Serial serial,
                                             std::optional<ConversationStartupMetrics> metrics,
                                             ConversationStartupState startupState) {
    QPointer<Conversation> self(this);
    teardownAudio();
    co_await transport.disconnect();
    throwIfOvertaken(self, serial);
    publish(m_startupMetrics, std::move(metrics));
    publish(m_state, ConversationState::idle());
    publishStartupStateAndNotify(std::move(startupState));
}

void Conversation::publishStartupState(const QPointer<Conversation>& conversation,
                                       ConversationStartupState state) {
    if (conversation)
        conversation->publishStartupStateAndNotify(std::move(state));
}

// The property is published first, so the callback can read the same value from the conversation.
void Conversation::publishStartupStateAndNotify(ConversationStartupState state) {
    publish(m_startupState, state);
    notify(m_options.onStartupStateChange, state);
}

// ---- End ----------------------------------------------------------------------------------------

QCoro::Task<void> Conversation::endConversation() {
    co_await end(DisconnectionReason::user, EndReason::userEnded);
}

QCoro::Task<void> Conversation::end(DisconnectionReason disconnectionReason, EndReason endReason) {
    // A second end while the first is still disconnecting returns at once without waiting for it,
    // so onDisconnect is told once.
    if (!isConnectingOrActive(m_state.value()))
        co_return;
    // Also silences the transport: a report of the disconnect below carries the old serial and is
    // not mistaken for the other side leaving.
    const Serial serial = ++m_lifecycleSerial;

    // Possible when an observer of the connecting state ends the very first start before it has
    // chosen a transport. There is nothing to disconnect, so the state becomes idle rather than
    // ended and onDisconnect is not called.
    if (!m_activeConnectionManager) {
        publish(m_state, ConversationState::idle());
        resetConversationState();
        co_return;
    }

    QPointer<Conversation> self(this);
    // The callbacks of the conversation being ended, whatever a later start installs meanwhile.
    const auto onDisconnect = m_options.onDisconnect;
    const auto onCanSendFeedbackChange = m_options.onCanSendFeedbackChange;
    // Published before the disconnect, which lets a new start begin while the old transport is
    // still closing.
    publish(m_state, ConversationState::ended(endReason));
    co_await m_activeConnectionManager->disconnect();
    if (!self)
        co_return;
    // A start that began while the transport was closing has already cleaned up for itself.
    if (serial == m_lifecycleSerial)
        resetConversationState();
    notify(onDisconnect, disconnectionReason);
    notify(onCanSendFeedbackChange, false);
}

// ---- Clean-up -----------------------------------------------------------------------------------

void Conversation::resetConversationState() {
    teardownAudio();
    publish(m_pendingToolCalls, QList<ClientToolCallEvent>{});
    m_lastAgentEventId.reset();
    m_lastFeedbackSubmittedEventId.reset();
    notify(m_options.onCanSendFeedbackChange, false);
    publish(m_latestAudioEvent, std::nullopt);
    publish(m_latestAudioAlignment, std::nullopt);
}

void Conversation::cleanupPreviousState() {
    const LogContext previousContext = activeLogContext();
    resetConversationState();
    // These are left alone by end(), so the messages and metadata of an ended conversation stay
    // readable until the next start clears them here.
    publish(m_messages, QList<Message>{});
    publish(m_mcpToolCalls, QList<MCPToolCallEvent>{});
    publish(m_mcpConnectionStatus, std::nullopt);
    publish(m_conversationMetadata, std::nullopt);
    // Published without onStartupStateChange; the callback hears only of the steps of a start.
    publish(m_startupState, ConversationStartupState::idle());
    publish(m_startupMetrics, std::nullopt);
    logger().debug(QStringLiteral("Previous conversation state cleaned up for fresh Room"), previousContext);
}

void Conversation::teardownAudio() {
    // A timer left running would set the agent state to listening in the middle of a later
    // conversation.
    m_speakingTimer.cancel();
    m_speakingTimer = {};
    m_pendingMuteState.reset();
    publish(m_agentState, AgentState::listening);
    publish(m_isMuted, true);
    if (m_audioManager) {
        // The adapter itself is kept for the next start; only what the conversation put into it is
        // taken out.
        m_audioManager->uninstallSpeechActivityHandler();
        m_audioManager->removeSoftwareMute();
    }
    // The manager's destructor cancels its own timers, so no late change of state follows.
    m_agentStateManager.reset();
}

LogContext Conversation::activeLogContext() const {
    // No agent id is known before the first start has got as far as preparing its connection.
    if (!m_activeAgentId)
        return {};
    return {{QStringLiteral("agentId"), *m_activeAgentId}};
}

// ---- Transport hooks ----------------------------------------------------------------------------

bool Conversation::acceptsReportFrom(const ConnectionManaging* transport, Serial serial) const {
    // Drops late reports. An event queued under serial 3 is ignored once an end has raised the
    // serial to 4. The transport pointer is compared and not followed.
    return transport == m_activeConnectionManager && serial == m_lifecycleSerial;
}

void Conversation::installTransportHooks(ConnectionManaging& transport, Serial serial) {
    QPointer<Conversation> self(this);
    const ConnectionManaging* source = &transport;
    transport.onEventReceived = [self, source, serial](const IncomingEvent& event) {
        // The event is captured by copy, since the reference is not guaranteed to last until the
        // queued call. The checks run in that call, because the conversation may end or vanish in
        // between.
        onMainThread([self, source, serial, event] {
            // The state is tested too, because a failed start returns to idle without raising the
            // serial, and an event still queued from it would otherwise pass.
            if (!self || !self->acceptsReportFrom(source, serial) || !isConnectingOrActive(self->state()))
                return;
            detach(self->handleIncomingEvent(event));
        });
    };
    transport.onDisconnected = [self, source, serial] {
        onMainThread([self, source, serial] {
            if (self && self->acceptsReportFrom(source, serial))
                self->handleRemoteDisconnect();
        });
    };
}

void Conversation::handleRemoteDisconnect() {
    // While a start runs, the departure is the start's own failure (a room that drops during the agent
    // wait ends it as an agent time-out, with onError); only the caller's hang-up cancels a start. A
    // start that still succeeds ends at once.
    if (m_state->kind == ConversationState::Kind::connecting) {
        // startConversation() reads this flag once the start has succeeded.
        m_departedWhileConnecting = true;
        return;
    }
    detach(end(DisconnectionReason::agent, EndReason::remoteDisconnected));
}

void Conversation::installSpeakingHook(WebRTCConnectionManaging& transport, Serial serial) {
    QPointer<Conversation> self(this);
    const ConnectionManaging* source = &transport;
    transport.onRemoteSpeakingChanged = [self, source, serial](bool speaking) {
        onMainThread([self, source, serial, speaking] {
            if (self && self->acceptsReportFrom(source, serial))
                self->handleRemoteSpeakingChanged(speaking);
        });
    };
}

void Conversation::handleRemoteSpeakingChanged(bool speaking) {
    // The manager applies its configured delays and reports back through applyAgentState(), so the
    // timer below is not used with it.
    if (m_agentStateManager) {
        m_agentStateManager->handle(speaking ? AgentStateManager::Input::Kind::agentStartedSpeaking
                                             : AgentStateManager::Input::Kind::agentStoppedSpeaking);
        return;
    }
    if (speaking) {
        // Speech that resumes within the second keeps the state at speaking. If the agent stops at
        // 10.0 s and goes on at 10.4 s, the change to listening due at 11.0 s is cancelled.
        m_speakingTimer.cancel();
        publish(m_agentState, AgentState::speaking);
        return;
    }
    scheduleSpeakingTimeout(1.0);
}

void Conversation::scheduleSpeakingTimeout(double seconds) {
    // Repeated stop reports restart the wait, so at most one timeout is pending.
    m_speakingTimer.cancel();
    m_speakingTimer = m_clock.callAfter(Platform::seconds(seconds), this,
                                        [this] { publish(m_agentState, AgentState::listening); });
}

} // namespace Vossamar
