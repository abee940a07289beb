/*
 * Owns the media room of one conversation: it connects, waits for the agent, sends data, switches
 * the microphone and leaves. Two observers are attached to each room, one that decides once
 * whether the agent came and one that forwards events to the manager's callbacks. Observers reach
 * the manager through a mutex-guarded Link, which is cut before the manager disconnects,
 * reconnects or is destroyed. Methods that await hold their own reference to the room and
 * afterwards check m_alive, and where needed m_room, before they touch members. A start calls
 * connect() first and waitForAgentReady() after it.
 */
#include "WebRTCConnectionManager.h"

#include "BackgroundWork.h"
#include "FailureText.h"
#include "Platform/Info/Info.h"
#include "ServiceAddresses.h"
#include "Vossamar/CancellationError.h"
#include "Vossamar/ConversationError.h"
#include "Vossamar/Errors.h"
#include "Vossamar/EventParser.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>
#include <QUrl>
#include <atomic>
#include <cmath>
#include <coroutine>
#include <ostream>

namespace Vossamar {

namespace {

using FailureText::describe;

// Queued even when the caller is already on the main thread, so the work runs on a later turn and
// never inside the caller.
template <class F> void onMainThread(F&& work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<F>(work), Qt::QueuedConnection);
}

// The first of two outcomes (the agent or the time-out) ends an agent wait. The waiter is resumed on a
// later turn of the main thread, never inside the call that decided the race (which may be a
// disconnect() in progress).
struct AgentRace {
    // Set while the wait is suspended. It is null before that and after finish() has taken it.
    std::coroutine_handle<> waiter;
    std::optional<AgentReadyWaitResult::Kind> result;
    Platform::ScheduledCall timer;

    // May be called before anyone waits: the result is then stored and the awaiter does not
    // suspend at all. Later calls change nothing, so when the agent joins just before the
    // time-out, the result stays success.
    void finish(AgentReadyWaitResult::Kind kind) {
        if (result)
            return;
        result = kind;
        // Taking the handle out leaves null behind, so the coroutine cannot be resumed twice.
        if (auto handle = std::exchange(waiter, {}))
            onMainThread([handle] { handle.resume(); });
    }
};

// Connects co_await to AgentRace. There is no lock, so the race must be finished and awaited on
// the same thread, here the main thread.
struct AgentRaceAwaiter {
    std::shared_ptr<AgentRace> race;
    bool await_ready() const noexcept { return race->result.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { race->waiter = handle; }
    AgentReadyWaitResult::Kind await_resume() const { return *race->result; }
};

// Seconds as a time-out: NaN and negative values are 0; the rest is capped at a year.
Platform::Duration timeoutFrom(double seconds) {
    if (!(seconds > 0))
        return Platform::Duration::zero();
    // The cap is 31,536,000 seconds. It keeps huge or infinite values from overflowing the
    // duration: 1e12 becomes the cap, while 3 stays 3.
    return Platform::seconds(std::min(seconds, 365.0 * 24 * 3600));
}

} // namespace

void PrintTo(const AgentReadyWaitResult& result, std::ostream* os) {
    // Indexed by the enumerator's value, so the names must stay in the order of
    // AgentReadyWaitResult::Kind.
    static const char* const names[] = {"success", "timedOut", "cancelled"};
    *os << names[static_cast<int>(result.kind)] << "(" << result.elapsed << " s)";
}

// ---- Observers -----------------------------------------------------------------------------------

// Tells when the agent has joined. Its outcome is decided once, on the main thread: the agent joined
// (success), the manager disconnected (cancelled: its owner hung up or moved on), or the room dropped
// before the agent came (dropped).
class LiveKitReadinessDelegate final : public Platform::RoomObserver,
                                       public std::enable_shared_from_this<LiveKitReadinessDelegate> {
public:
    // waitForAgentReady() maps these to its result: success and cancelled keep their names, and
    // dropped becomes timedOut.
    enum class Outcome { success, cancelled, dropped };

    explicit LiveKitReadinessDelegate(std::shared_ptr<const Logging> logger)
        : m_logger(std::move(logger)) {}

    // The first resolution wins; the waiter, if any, hears it. Main thread.
    void resolve(Outcome outcome) {
        if (m_outcome)
            return;
        m_outcome = outcome;
        // The waiter is moved out before it is called, so it is released afterwards and cannot be
        // called again.
        if (auto waiter = std::exchange(m_waiter, {}))
            waiter(outcome);
    }
    // `waiter` hears the outcome once: at once when there is one already. Main thread.
    void whenResolved(std::function<void(Outcome)> waiter) {
        if (m_outcome)
            waiter(*m_outcome);
        else
            m_waiter = std::move(waiter);
    }

    // Room events arrive on the client's thread; the decision is made on the main thread.
    void roomDidConnect(Platform::Room& room) override {
        // The agent may have entered the room before this client did. Such an agent is found in
        // the list here; one that comes later is seen by participantDidConnect().
        for (const auto& participant : room.remoteParticipants()) {
            if (WebRTCConnectionManager::isAgentIdentity(participant->identity())) {
                agentJoined();
                return;
            }
        }
    }
    void participantDidConnect(Platform::Room&,
                               const std::shared_ptr<Platform::RemoteParticipant>& participant) override {
        if (WebRTCConnectionManager::isAgentIdentity(participant->identity()))
            agentJoined();
    }
    void connectionStateChanged(Platform::Room&, Platform::ConnectionState state,
                                Platform::ConnectionState) override {
        if (state != Platform::ConnectionState::disconnected)
            return;
        // The weak reference lets the observer go away while the call is queued. A drop after the
        // agent has joined changes nothing, because the outcome is already decided.
        onMainThread([weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->resolve(Outcome::dropped);
        });
    }

private:
    void agentJoined() {
        onMainThread([weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                self->m_logger->debug(QStringLiteral("Agent joined"));
                self->resolve(Outcome::success);
            }
        });
    }

    std::shared_ptr<const Logging> m_logger;
    // Empty until the outcome is decided, then unchanged; a new connect() makes a new delegate.
    std::optional<Outcome> m_outcome;
    // Holds one waiter: a second whenResolved() before the decision would replace the first.
    std::function<void(Outcome)> m_waiter;
};

// Forwards the room's events to the manager's callbacks while its link holds.
class LiveKitRoomEventDelegate final : public Platform::RoomObserver {
public:
    using Link = WebRTCConnectionManager::Link;

    LiveKitRoomEventDelegate(std::shared_ptr<Link> link, std::shared_ptr<const Logging> logger)
        : m_link(std::move(link))
        , m_logger(std::move(logger)) {}

    void dataReceived(Platform::Room&, const QByteArray& data,
                      const std::shared_ptr<Platform::RemoteParticipant>& from,
                      const std::optional<QString>&) override {
        // Spares the parsing once the link is cut. The link may still be cut right after this, so
        // the manager is checked again under the lock below.
        if (!linked())
            return;
        if (!from || !WebRTCConnectionManager::isAgentIdentity(from->identity())) {
            // Anyone in the room can send: the 1st, 10th, 100th, … such packet is logged, with the count.
            const quint64 count = ++m_foreignPackets;
            // The thinning keeps a busy sender from filling the log: of 250 foreign packets,
            // numbers 1, 10 and 100 are logged.
            if (isPowerOfTen(count))
                m_logger->warning(QStringLiteral("Ignoring a data packet that did not come from the agent"),
                                  {{QStringLiteral("bytes"), QString::number(data.size())},
                                   {QStringLiteral("count"), QString::number(count)}});
            return;
        }
        const std::optional<IncomingEvent> event = EventParser::parseOrLog(data, *m_logger);
        if (!event)
            return;
        // The callbacks are copied under the lock and called after it is released. Calling them
        // with the mutex held could block if a callback led back to cutLink(), which takes the
        // same mutex.
        std::function<void(const IncomingEvent&)> callback;
        std::function<void(const QByteArray&)> observer;
        {
            std::lock_guard lock(m_link->mutex);
            if (m_link->manager) {
                callback = m_link->manager->onEventReceived;
                observer = m_link->manager->eventObserver;
            }
        }
        // The observer gets the raw bytes on a later turn of the main thread, while the callback
        // below gets the parsed event at once on the thread that delivered the packet.
        if (observer)
            onMainThread([observer, data] { observer(data); });
        if (callback)
            callback(*event);
    }

    void speakingParticipantsChanged(Platform::Room& room,
                                     const QList<std::shared_ptr<Platform::Participant>>& speakers) override {
        const auto local = room.localParticipant();
        // True when someone other than the local participant speaks: {local, agent} gives true,
        // while {local} and an empty list give false. Null entries are ignored.
        const bool remoteSpeaks = std::any_of(speakers.begin(), speakers.end(), [&](const auto& speaker) {
            return speaker && speaker != std::static_pointer_cast<Platform::Participant>(local);
        });
        std::function<void(bool)> callback;
        {
            std::lock_guard lock(m_link->mutex);
            if (m_link->manager)
                callback = m_link->manager->onRemoteSpeakingChanged;
        }
        if (callback)
            callback(remoteSpeaks);
    }

    void participantDidDisconnect(Platform::Room& room,
                                  const std::shared_ptr<Platform::RemoteParticipant>& participant) override {
        // The conversation is over when the agent leaves, or when nobody else remains. A guest who
        // leaves while the agent stays changes nothing.
        if (WebRTCConnectionManager::isAgentIdentity(participant->identity()) ||
            room.remoteParticipants().isEmpty())
            departed();
    }

    void connectionStateChanged(Platform::Room&, Platform::ConnectionState state,
                                Platform::ConnectionState) override {
        // One ending can pass through here and through participantDidDisconnect(), so
        // onDisconnected may be called more than once unless the link is cut in between.
        if (state == Platform::ConnectionState::disconnected)
            departed();
    }

private:
    // Strips trailing zeros: 1000 shrinks to 1 and passes, 20 shrinks to 2 and 15 stays 15, so
    // both fail. 0 skips the loop and fails as well.
    static bool isPowerOfTen(quint64 n) {
        while (n >= 10 && n % 10 == 0)
            n /= 10;
        return n == 1;
    }
    // The answer may be out of date as soon as the lock is released, so it serves as an early exit
    // and not as permission to use the manager.
    bool linked() const {
        std::lock_guard lock(m_link->mutex);
        return m_link->manager != nullptr;
    }

    // The owner hears of a departure as a new operation on the main thread.
    void departed() {
        // Captures the link rather than this, so the delegate may be destroyed before the call
        // runs. The callback is looked up at that later time, so a disconnect() in between
        // silences it.
        onMainThread([link = m_link] {
            std::function<void()> callback;
            {
                std::lock_guard lock(link->mutex);
                if (link->manager)
                    callback = link->manager->onDisconnected;
            }
            if (callback)
                callback();
        });
    }

    // Shared with the manager, so the mutex stays valid after the manager is gone.
    std::shared_ptr<Link> m_link;
    std::shared_ptr<const Logging> m_logger;
    // Atomic because the counter is raised without a lock on the thread that delivers the packets.
    std::atomic<quint64> m_foreignPackets{0}; // data packets from others than the agent
};

// ---- Manager -------------------------------------------------------------------------------------

WebRTCConnectionManager::WebRTCConnectionManager(std::shared_ptr<const Logging> logger,
                                                 std::shared_ptr<TokenServicing> tokenService,
                                                 Platform::MediaRoomClient& client, Platform::Clock& clock)
    : m_logger(std::move(logger))
    , m_tokenService(std::move(tokenService))
    , m_client(client)
    , m_clock(clock) {}

WebRTCConnectionManager::~WebRTCConnectionManager() {
    // Comes first, so that no observer can reach a manager that is being torn down.
    cutLink();
    // Ends an agent wait still in progress as cancelled. The wait holds what it needs itself, so
    // it can finish after this object is gone.
    if (m_readinessDelegate)
        m_readinessDelegate->resolve(LiveKitReadinessDelegate::Outcome::cancelled);
    // Leaves the room; the room's own operation keeps it alive until it has left, as the package's
    // background work.
    if (m_room)
        backgroundWork().start(m_room->disconnect());
}

// A case-sensitive prefix test: "agent" and "agent-7" match, "Agent-7" and "my-agent" do not.
bool WebRTCConnectionManager::isAgentIdentity(const QString& identity) {
    return identity.startsWith(QLatin1String("agent"), Qt::CaseSensitive);
}

void WebRTCConnectionManager::cutLink() {
    if (!m_link)
        return;
    // Taking the mutex waits for an observer that is just copying a callback. Once this returns,
    // observers of this link find a null manager.
    std::lock_guard lock(m_link->mutex);
    m_link->manager = nullptr;
}

// The handler is copied before the call, so it may clear or replace errorHandler while it runs.
void WebRTCConnectionManager::reportError(std::exception_ptr error) const {
    if (const auto handler = errorHandler)
        handler(error);
}

Platform::RoomOptions WebRTCConnectionManager::roomOptions() {
    Platform::RoomOptions options;
    options.defaultAudioCaptureOptions = {.echoCancellation = true,
                                          .autoGainControl = true,
                                          .noiseSuppression = true,
                                          .highpassFilter = false,
                                          .typingNoiseDetection = false};
    // In WebRTC audio, dtx sends little during silence, and red repeats earlier audio in later
    // packets to cover losses.
    options.defaultAudioPublishOptions = {.dtx = true, .red = true, .preConnectBuffer = false};
    options.defaultDataPublishOptions = {}; // lossy, no topic, no destinations: every send overrides it
    options.defaultScreenShareCaptureOptions = {.width = 1920,
                                                .height = 1080,
                                                .fps = 30,
                                                .showCursor = true,
                                                .appAudio = false,
                                                .includeCurrentApplication = false};
    options.defaultVideoPublishOptions = {.simulcast = true};
    options.adaptiveStream = false;
    options.dynacast = false;
    options.stopLocalTrackOnUnpublish = true;
    options.suspendLocalVideoTracksInBackground = true;
    options.e2eeEnabled = false;
    options.reportRemoteTrackStatistics = false;
    options.singlePeerConnection = true;
    return options;
}

// Gives no options when the strategy is automatic and there are no custom servers; the room then
// connects without any set here. Custom servers alone are enough to need them, with the policy
// left at all.
std::optional<Platform::ConnectOptions>
WebRTCConnectionManager::connectOptions(const LiveKitNetworkConfiguration& network) {
    using Kind = LiveKitNetworkConfiguration::Strategy::Kind;
    Platform::IceTransportPolicy policy = Platform::IceTransportPolicy::all;
    switch (network.strategy.kind) {
    case Kind::automatic:
        if (network.customIceServers.isEmpty())
            return std::nullopt;
        policy = Platform::IceTransportPolicy::all;
        break;
    case Kind::relayOnly:
        policy = Platform::IceTransportPolicy::relay;
        break;
    case Kind::custom:
        // The caller's own policy counts only for this strategy; the two others ignore it.
        policy = network.strategy.policy;
        break;
    }
    using std::chrono::milliseconds;
    // enableMicrophone stays false because connect() turns the microphone on as a separate step,
    // which lets a microphone failure be handled apart from a failed connection.
    return Platform::ConnectOptions{
        .autoSubscribe = true,
        .reconnectAttempts = 10,
        .reconnectAttemptDelay = milliseconds(300),
        .reconnectMaxDelay = milliseconds(7000),
        .socketConnectTimeout = milliseconds(10000),
        .primaryTransportConnectTimeout = milliseconds(10000),
        .publisherTransportConnectTimeout = milliseconds(10000),
        .iceServers = network.customIceServers,
        .iceTransportPolicy = policy,
        .enableMicrophone = false,
        .isDscpEnabled = false,
    };
}

const Platform::DataPublishOptions& WebRTCConnectionManager::sendOptions() {
    // Created on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const Platform::DataPublishOptions options{.reliable = true};
    return options;
}

QCoro::Task<void> WebRTCConnectionManager::connect(ConnectionDetails details, bool microphoneAllowed,
                                                   bool failOnMicrophoneError,
                                                   LiveKitNetworkConfiguration network) {
    // Connecting again ends a wait on the previous room as cancelled. This must come before the
    // delegate is replaced, or that wait would run on until its time-out.
    if (m_readinessDelegate)
        m_readinessDelegate->resolve(LiveKitReadinessDelegate::Outcome::cancelled);
    m_readinessDelegate = std::make_shared<LiveKitReadinessDelegate>(m_logger);

    // The old event delegate keeps the old link, now cut, so late events from the previous room no
    // longer reach the callbacks. The new room gets a link of its own.
    cutLink();
    m_link = std::make_shared<Link>();
    m_link->manager = this;
    m_eventDelegate = std::make_shared<LiveKitRoomEventDelegate>(m_link, m_logger);

    const std::shared_ptr<Platform::Room> room = m_client.makeRoom(roomOptions());
    // Stored before the first await, so disconnect() can find and leave a room that is still
    // connecting.
    m_room = room;
    // Attached before the room connects, so that events during the connection are not missed.
    room->addObserver(m_eventDelegate);
    room->addObserver(m_readinessDelegate);
    const std::optional<Platform::ConnectOptions> options = connectOptions(network);

    // Copies for the time after each await, when this manager may be gone or have moved on.
    const std::weak_ptr<bool> alive = m_alive;
    const std::shared_ptr<const Logging> logger = m_logger;
    // Tells whether the manager was destroyed or holds another room by now. alive is tested first
    // because m_room may be read only while the manager exists.
    const auto overtaken = [&] { return alive.expired() || m_room != room; };

    const Platform::TimePoint started = m_clock.now();
    std::exception_ptr failure;
    // A refused address is kept as a failure instead of being thrown here, so it takes the same
    // path of logging, reporting and rethrowing as a failed connection.
    if (!Platform::Info::mayCarryCredentials(QUrl(details.serverUrl))) {
        failure = std::make_exception_ptr(
            Platform::MediaRoomError("Refusing a media server address that is neither wss nor loopback"));
    } else {
        try {
            co_await room->connect(details.serverUrl, details.participantToken, options);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Comes before any use of members. If the attempt was overtaken, its own error no longer
    // matters and the caller gets a cancellation.
    if (overtaken())
        throw CancellationError();
    if (failure) {
        logger->error(QStringLiteral("LiveKit room.connect failed"),
                      {{QStringLiteral("error"), describe(failure)}});
        reportError(failure);
        std::rethrow_exception(failure);
    }
    logger->info(QStringLiteral("LiveKit room.connect completed"),
                 {{QStringLiteral("duration"), QString::number(Platform::toSeconds(m_clock.now() - started),
                                                               'g', QLocale::FloatingPointShortest)}});

    // Without permission the microphone is left alone, and the connection still counts as a
    // success.
    if (!microphoneAllowed)
        co_return;
    try {
        co_await room->localParticipant()->setMicrophoneEnabled(true);
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked again because the manager may have gone or moved on during this second await.
    if (overtaken())
        throw CancellationError();
    if (!failure) {
        logger->info(QStringLiteral("Microphone enabled successfully"));
        co_return;
    }
    logger->error(QStringLiteral("Failed to enable microphone"),
                  {{QStringLiteral("error"), describe(failure)}});
    // The error handler hears of the failure in either case; failOnMicrophoneError only decides
    // whether connect() fails too.
    reportError(failure);
    if (failOnMicrophoneError)
        throw ConversationError::microphoneToggleFailed(describe(failure));
    logger->warning(QStringLiteral("Continuing without microphone due to error handling policy"));
}

QCoro::Task<AgentReadyWaitResult> WebRTCConnectionManager::waitForAgentReady(double timeoutSeconds) {
    // An own reference, because disconnect() or another connect() may replace the member during
    // the wait.
    const std::shared_ptr<LiveKitReadinessDelegate> readiness = m_readinessDelegate;
    if (!readiness)
        co_return AgentReadyWaitResult{AgentReadyWaitResult::Kind::timedOut, 0};
    Platform::Clock& clock = m_clock; // the clock outlives every conversation
    const Platform::TimePoint started = clock.now();

    // Shared by this coroutine, the readiness waiter and the timer, since each of them may be the
    // last to use it.
    auto race = std::make_shared<AgentRace>();
    // If the outcome is already known, the waiter runs inside this call and the race is decided
    // before a timer exists.
    readiness->whenResolved([race](LiveKitReadinessDelegate::Outcome outcome) {
        switch (outcome) {
        case LiveKitReadinessDelegate::Outcome::success:
            race->finish(AgentReadyWaitResult::Kind::success);
            return;
        case LiveKitReadinessDelegate::Outcome::cancelled:
            race->finish(AgentReadyWaitResult::Kind::cancelled);
            return;
        case LiveKitReadinessDelegate::Outcome::dropped:
            break;
        }
        race->finish(AgentReadyWaitResult::Kind::timedOut); // the agent can no longer come
    });
    // The timer is started only for an open race. With a time-out of 0, an agent that has already
    // joined therefore still gives success.
    if (!race->result)
        race->timer = clock.callAfter(timeoutFrom(timeoutSeconds), nullptr,
                                      [race] { race->finish(AgentReadyWaitResult::Kind::timedOut); });
    AgentRaceAwaiter awaiter{race};
    // Does not suspend when the result is already there.
    const AgentReadyWaitResult::Kind kind = co_await awaiter;
    // When the agent came first, the timer would otherwise stay scheduled until the time-out, and
    // its callback would keep the race alive.
    race->timer.cancel();
    // A wait that the time-out ended leaves this room's readiness decided: a late agent changes nothing.
    if (kind == AgentReadyWaitResult::Kind::timedOut)
        readiness->resolve(LiveKitReadinessDelegate::Outcome::cancelled);
    co_return AgentReadyWaitResult{kind, Platform::toSeconds(clock.now() - started)};
}

// Awaits the operation, tells the error handler if it fails and passes the same error on to the
// caller. The handler is skipped when the manager was destroyed meanwhile, but the caller still
// gets the error.
QCoro::Task<void> WebRTCConnectionManager::reportingFailure(QCoro::Task<void> operation) {
    const std::weak_ptr<bool> alive = m_alive;
    std::exception_ptr failure;
    try {
        co_await operation;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (!alive.expired())
        reportError(failure);
    std::rethrow_exception(failure);
}

QCoro::Task<void> WebRTCConnectionManager::send(QByteArray bytes) {
    // The local reference keeps the room alive while the data is being published, even if
    // disconnect() resets m_room.
    const std::shared_ptr<Platform::Room> room = m_room;
    if (!room)
        throw ConnectionManagerError::notConnected();
    auto publishing = room->localParticipant()->publishData(std::move(bytes), sendOptions());
    co_await reportingFailure(std::move(publishing));
}

QCoro::Task<void> WebRTCConnectionManager::setMuted(bool muted) {
    const std::shared_ptr<Platform::Room> room = m_room;
    if (!room)
        throw WebRTCConnectionManagerError::roomUnavailable();
    // Muting is the inverse of enabling: setMuted(true) calls setMicrophoneEnabled(false).
    auto switching = room->localParticipant()->setMicrophoneEnabled(!muted);
    co_await reportingFailure(std::move(switching));
}

QCoro::Task<void> WebRTCConnectionManager::disconnect() {
    // A start still fetching its token stops too.
    if (m_tokenService)
        m_tokenService->cancelRequests();
    // The observers stop first, so nothing reads the callbacks while they are cleared.
    cutLink();
    // Cleared before the first await that can suspend, so the owner gets no further calls while
    // the room is being left.
    onEventReceived = nullptr;
    onDisconnected = nullptr;
    errorHandler = nullptr;
    onRemoteSpeakingChanged = nullptr;
    // The member is emptied before the waiter hears of it, so code that runs as a result already
    // finds no delegate.
    if (const auto readiness = std::exchange(m_readinessDelegate, nullptr))
        readiness->resolve(LiveKitReadinessDelegate::Outcome::cancelled);
    const std::shared_ptr<Platform::Room> room = m_room;
    // Nothing was connected, or an earlier disconnect() has finished; calling this again does no
    // harm.
    if (!room)
        co_return;
    const std::weak_ptr<bool> alive = m_alive;
    co_await room->disconnect();
    // While the room was being left, the manager may have been destroyed or connect() may have
    // stored a new room. Resetting m_room then would throw away the new connection.
    if (alive.expired() || m_room != room)
        co_return;
    m_room.reset();
    m_eventDelegate.reset();
}

bool WebRTCConnectionManager::isMicrophoneEnabled() const {
    return m_room && m_room->localParticipant()->isMicrophoneEnabled();
}

std::shared_ptr<Platform::LocalAudioTrack> WebRTCConnectionManager::localAudioTrack() const {
    if (!m_room)
        return nullptr;
    // Looks at the first audio track only. The result is null when there is none, since value(0)
    // of an empty list is a null pointer, or when the track is of another type.
    return std::dynamic_pointer_cast<Platform::LocalAudioTrack>(
        m_room->localParticipant()->audioTracks().value(0));
}

std::shared_ptr<Platform::RemoteAudioTrack> WebRTCConnectionManager::remoteAudioTrack() const {
    if (!m_room)
        return nullptr;
    const auto participants = m_room->remoteParticipants();
    if (participants.isEmpty())
        return nullptr;
    // The agent is preferred, with the first participant as fallback: for [guest, agent-1] agent-1
    // is chosen, for [guest, visitor] it is guest.
    std::shared_ptr<Platform::RemoteParticipant> chosen = participants.first();
    for (const auto& participant : participants) {
        if (isAgentIdentity(participant->identity())) {
            chosen = participant;
            break;
        }
    }
    // Null when the chosen participant has no audio track, even if another participant has one.
    return std::dynamic_pointer_cast<Platform::RemoteAudioTrack>(chosen->audioTracks().value(0));
}

} // namespace Vossamar
