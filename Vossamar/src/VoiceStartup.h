#pragma once
// The voice startup sequence: one run connects a voice conversation to the hosted agent.
//
//   publish resolvingToken          token        ← the manager's token service
//                                    microphone   ← the permission question (never fails the start)
//   publish connectingRoom          room         ← manager.connect (microphone enabled when allowed)
//   publish waitingForAgent(T)      agent wait   ← manager.waitForAgentReady(T)
//   publish agentReady(elapsed)
//   publish sendingConversationInit(1)
//                                    initiation   ← sent once through the manager
//   → StartupResult{agent id, metrics}
//
// Failures (StartupFailure; durations present in its metrics):
//   token step          token(E)            total, tokenFetch
//   room step           room(E)             total, tokenFetch, roomConnect
//   no agent in time    agentTimeout        total, tokenFetch, roomConnect    (warning "Agent not ready
//   within 3.00s") initiation send     conversationInit(E) total, tokenFetch, roomConnect, agentReady,
//   conversationInit
// E is the step's ConversationError, or connectionFailed with the description of any other error. In
// every failure conversationInitAttempts is 0; after success it is 1. Nothing is retried, whatever the
// start configuration's initRetryDelays and failIfAgentNotReady say.
//
// Cancellation: a step that fails with CancellationError (the token request, which the manager's
// disconnect cancels), and an agent wait that ends because the manager was disconnected or connected
// again (the conversation ended while it waited), end the run with CancellationError, never with a
// StartupFailure: a hang-up during the wait is not an agent time-out.
//
// Threads: main thread; it awaits each step there. It holds the manager (so it can run to its end even
// when the conversation is gone) and publishes through `publish`, which holds the conversation weakly.

#include "Platform/Clock/Clock.h"
#include "Vossamar/ConversationConfig.h"
#include "Vossamar/ConversationDependencyProvider.h"
#include "Vossamar/StartupTypes.h"
#include "Vossamar/VossamarConfiguration.h"
#include "WebRTCConnectionManager.h"

#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace Vossamar::VoiceStartup {

// Whether the microphone may be used; asked once per start. Never throws.
using MicrophonePermission = std::function<QCoro::Task<bool>()>;

QCoro::Task<StartupResult> run(VossamarConfiguration configuration, ConversationOptions options,
                               std::shared_ptr<WebRTCConnectionManager> manager,
                               MicrophonePermission microphone, Platform::Clock& clock,
                               StartupStatePublisher publish);

} // namespace Vossamar::VoiceStartup
