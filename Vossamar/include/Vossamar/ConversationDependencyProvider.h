#pragma once
// What a Conversation is built on: its logger, its clock, one transport of each kind, its audio
// adapter and the voice startup sequence. The package's start operations make one provider per
// Conversation (the real one reads the package settings once and builds the media-room and web-socket
// transports); tests hand in scripted ones. The Conversation owns its provider, and with it the
// transports, for its whole life.
//
// Threads: main thread only. The provider is not changed after creation.

#include "Vossamar/ConnectionManaging.h"
#include "Vossamar/ConversationAudioManaging.h"
#include "Vossamar/ConversationConfig.h"
#include "Vossamar/Logger.h"
#include "Vossamar/StartupTypes.h"
#include "Vossamar/VossamarConfiguration.h"

#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace Platform {
class Clock;
}

namespace Vossamar {

// Publishes one startup state on the Conversation (assigns startupState and calls the options'
// onStartupStateChange). Holds the Conversation weakly: once it is gone, a call does nothing.
using StartupStatePublisher = std::function<void(const ConversationStartupState&)>;

class ConversationDependencyProvider {
public:
    virtual ~ConversationDependencyProvider() = default;

    // The package logger every part of this conversation writes to. Fixed.
    [[nodiscard]] virtual std::shared_ptr<const Logging> logger() const = 0;
    // The source of "now" and of every delay and timer of this conversation. Fixed.
    [[nodiscard]] virtual Platform::Clock& clock() const = 0;

    // The voice and text transports, each the same object for the provider's whole life.
    [[nodiscard]] virtual WebRTCConnectionManaging& webRTCConnectionManager() = 0;
    [[nodiscard]] virtual WebSocketConnectionManaging& webSocketConnectionManager() = 0;

    // A new audio adapter writing to `logger`, or null where there is no audio (the Conversation then
    // runs without one). Called at most once per Conversation.
    [[nodiscard]] virtual std::unique_ptr<ConversationAudioManaging>
    makeAudioManager(std::shared_ptr<const Logging> logger) = 0;

    // Connects the voice transport for the configuration: token, microphone permission, room, agent
    // wait and conversation initiation, publishing each startup state through `publish`. Returns the
    // agent id and metrics; throws StartupFailure (the failed step, its ConversationError and the
    // metrics so far) or CancellationError. Called only after the Conversation has disconnected the
    // voice transport and set its callbacks.
    virtual QCoro::Task<StartupResult> runStartupSequence(VossamarConfiguration configuration,
                                                          ConversationOptions options,
                                                          StartupStatePublisher publish) = 0;
};

} // namespace Vossamar
