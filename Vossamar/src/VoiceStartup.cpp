/*
 * Runs the steps of a voice start in a fixed order, timing each one and publishing a state before
 * it begins. The token step yields the details that the room step needs, and the initiation is
 * sent when the agent wait has succeeded. Errors from the token, room and initiation steps are
 * caught into an exception_ptr, so the metrics can be completed before fail() throws them on.
 */
#include "VoiceStartup.h"

#include "FailureText.h"
#include "Vossamar/CancellationError.h"
#include "Vossamar/ConversationError.h"
#include "Vossamar/OutgoingEvent.h"

namespace Vossamar::VoiceStartup {

namespace {

// Tells fail() which kind of startup failure to build.
enum class Step { token, room, conversationInit };

// The step's failure as the caller sees it: a cancellation stays one; anything else becomes a
// StartupFailure carrying the step's ConversationError.
[[noreturn]] void fail(Step step, std::exception_ptr error, const ConversationStartupMetrics& metrics) {
    const ConversationError e = FailureText::asConversationError(error);
    switch (step) {
    case Step::token:
        throw StartupFailure(ConversationStartupFailure::token(e), e, metrics);
    case Step::room:
        throw StartupFailure(ConversationStartupFailure::room(e), e, metrics);
    case Step::conversationInit:
        // Leaves the switch for the throw below it, so each path through this [[noreturn]]
        // function ends in an exception.
        break;
    }
    throw StartupFailure(ConversationStartupFailure::conversationInit(e), e, metrics);
}

} // namespace

// The parameters taken by value live in the coroutine frame across the awaits. The clock is a
// reference and must outlive the run.
QCoro::Task<StartupResult> run(VossamarConfiguration configuration, ConversationOptions options,
                               std::shared_ptr<WebRTCConnectionManager> manager,
                               MicrophonePermission microphone, Platform::Clock& clock,
                               StartupStatePublisher publish) {
    const std::shared_ptr<const Logging> logger = manager->logger();
    const QString agentId = configuration.agentId();
    const auto since = [&clock](Platform::TimePoint start) {
        return Platform::toSeconds(clock.now() - start);
    };
    // An empty publisher is allowed; the states are then simply not told.
    const auto tell = [&publish](const ConversationStartupState& state) {
        if (publish)
            publish(state);
    };

    ConversationStartupMetrics metrics;
    const Platform::TimePoint started = clock.now();
    logger->info(QStringLiteral("Starting conversation startup sequence"),
                 {{QStringLiteral("agentId"), agentId}});
    tell(ConversationStartupState::resolvingToken());

    // Token.
    const Platform::TimePoint tokenStarted = clock.now();
    std::optional<ConnectionDetails> details;
    // Shared by the three guarded steps. A set value ends the run at once, so it is still null
    // when the next step begins.
    std::exception_ptr failure;
    try {
        details = co_await manager->tokenService().fetchConnectionDetails(configuration);
    } catch (...) {
        failure = std::current_exception();
    }
    // Taken before the failure is looked at, so a failed fetch reports its duration too.
    metrics.tokenFetch = since(tokenStarted);
    if (failure) {
        metrics.total = since(started);
        fail(Step::token, failure, metrics);
    }

    // Microphone permission: decides only whether the microphone is turned on.
    const bool microphoneAllowed = microphone ? co_await microphone() : false;
    // Time spent on the permission question counts in total but in no step. With 0.2 s for the
    // token, 3 s for the question, 0.5 s for the room, 0.8 s for the agent and 0.1 s for the
    // initiation, total is about 4.6 s.
    tell(ConversationStartupState::connectingRoom());

    // Room.
    const Platform::TimePoint roomStarted = clock.now();
    try {
        // details is set here, because a failed token step has already thrown. The microphone
        // failure option matters only when microphoneAllowed is true.
        co_await manager->connect(*details, microphoneAllowed,
                                  options.microphoneFailureHandling ==
                                      ConversationOptions::MicrophoneFailureHandling::throwError,
                                  options.networkConfiguration);
    } catch (...) {
        failure = std::current_exception();
    }
    metrics.roomConnect = since(roomStarted);
    if (failure) {
        metrics.total = since(started);
        fail(Step::room, failure, metrics);
    }

    // The agent.
    const double timeout = options.startupConfiguration.agentReadyTimeout;
    tell(ConversationStartupState::waitingForAgent(timeout));
    const AgentReadyWaitResult wait = co_await manager->waitForAgentReady(timeout);
    // Checked ahead of the time-out and thrown without metrics, since a cancelled start is not a
    // startup failure.
    if (wait.kind == AgentReadyWaitResult::Kind::cancelled)
        throw CancellationError();
    if (wait.kind == AgentReadyWaitResult::Kind::timedOut) {
        metrics.total = since(started);
        logger->warning(QStringLiteral("Agent not ready within %1s").arg(timeout, 0, 'f', 2));
        throw StartupFailure(ConversationStartupFailure::agentTimeout(), ConversationError::agentTimeout(),
                             metrics);
    }
    tell(ConversationStartupState::agentReady(ConversationAgentReadyReport{wait.elapsed, false, false}));
    tell(ConversationStartupState::sendingConversationInit(1));

    // The initiation, once.
    const Platform::TimePoint initStarted = clock.now();
    // Named, not braced inside the co_await: GCC 12 destroys such a temporary twice.
    OutgoingEvent initiation = ConversationInitEvent{ConversationConfig::fromOptions(options)};
    try {
        co_await manager->sendEvent(std::move(initiation));
    } catch (...) {
        failure = std::current_exception();
    }
    // Filled in before the failure check, so a failed initiation still reports how long the agent
    // took.
    metrics.agentReady = wait.elapsed;
    metrics.conversationInit = since(initStarted);
    metrics.total = since(started);
    if (failure)
        fail(Step::conversationInit, failure, metrics);

    // Set after the failure check, so it stays out of the metrics of a failed send.
    metrics.conversationInitAttempts = 1;
    co_return StartupResult{agentId, metrics};
}

} // namespace Vossamar::VoiceStartup
