#pragma once
// The real-time media room, in the LiveKit client's model: a Room joins a server with an address and an
// access token; inside it the local participant publishes its microphone track and data packets; remote
// participants (each known by its identity) publish audio tracks, to which audio renderers can be
// attached; observers hear about connection changes, participants coming and going, who is speaking,
// and data packets.
//
//     auto room = client.makeRoom(options);
//     room->addObserver(observer);                              // held weakly
//     co_await room->connect(serverUrl, token, std::nullopt);  // throws MediaRoomError
//     co_await room->localParticipant()->setMicrophoneEnabled(true);
//     co_await room->localParticipant()->publishData(bytes, {.reliable = true});
//
// Ownership: callers hold rooms, participants and tracks by shared_ptr; a room holds its observers and a
// track its renderers weakly, so whoever registers one keeps it alive. A participant object stays valid
// after it left (its tracks are then gone).
//
// Threads:
// - Room, participant and track operations are called on the main thread; the asynchronous ones resume
//   their awaiter there.
// - Observers are called on a thread of the client's choosing (not necessarily the main thread), one call
//   at a time per room, in the order the events happened. An observer must not block and must move
//   main-thread work to the main thread itself.
// - Audio renderers are called on the client's audio thread, one buffer at a time (AudioRenderer).

#include "Platform/MediaRoom/AudioBuffers.h"
#include "Platform/MediaRoom/RoomOptions.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

namespace Platform {

// A failure of the media room client (connect refused, publish failed, microphone unavailable …).
// what() is the client's description, which callers pass on as the failure's text; it never holds a
// token or an address's query.
class MediaRoomError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Receives a remote track's decoded audio. Called on the client's audio thread: do no blocking work,
// and expect the buffer to be gone after the call. Playback volume does not scale what renderers get.
class AudioRenderer {
public:
    virtual ~AudioRenderer() = default;
    virtual void render(const AudioPcmBuffer& buffer) = 0;
};

class Track {
public:
    enum class Kind { audio, video };
    virtual ~Track() = default;
    [[nodiscard]] virtual Kind kind() const = 0;
    [[nodiscard]] virtual QString sid() const = 0; // the server's id of the track
    [[nodiscard]] virtual QString name() const = 0;
};

// The local microphone track, while published.
class LocalAudioTrack : public Track {
public:
    [[nodiscard]] Kind kind() const override { return Kind::audio; }
};

// One remote participant's audio track.
class RemoteAudioTrack : public Track {
public:
    [[nodiscard]] Kind kind() const override { return Kind::audio; }
    // Renderers are held weakly and called with every decoded buffer until removed. Adding one twice
    // keeps one entry.
    virtual void addAudioRenderer(const std::shared_ptr<AudioRenderer>& renderer) = 0;
    virtual void removeAudioRenderer(const std::shared_ptr<AudioRenderer>& renderer) = 0;
    // Playback volume, 0 (silent) to 1 (as received); values outside are clamped.
    virtual void setVolume(double volume) = 0;
    [[nodiscard]] virtual double volume() const = 0;
};

class Participant {
public:
    virtual ~Participant() = default;
    // The identity the access token gave; empty when the participant has none.
    [[nodiscard]] virtual QString identity() const = 0;
    // The tracks of its audio publications, in publication order; an entry is null while the
    // publication's track is not available (not subscribed yet).
    [[nodiscard]] virtual QList<std::shared_ptr<Track>> audioTracks() const = 0;
};

class LocalParticipant : public Participant {
public:
    // Publishes (or unmutes) the microphone track when `enabled`, mutes it when not; capture settings
    // come from the room's options. Throws MediaRoomError when the microphone cannot be switched.
    virtual QCoro::Task<void> setMicrophoneEnabled(bool enabled) = 0;
    [[nodiscard]] virtual bool isMicrophoneEnabled() const = 0;
    // Sends one data packet to the room. Throws MediaRoomError when the room is not connected or the
    // packet cannot be sent.
    virtual QCoro::Task<void> publishData(QByteArray data, DataPublishOptions options) = 0;
};

class RemoteParticipant : public Participant {};

class Room;

// Room events. Every method has an empty default, so an observer overrides only what it needs.
class RoomObserver {
public:
    virtual ~RoomObserver() = default;
    // The connect succeeded; the room's remote participants are those already present.
    virtual void roomDidConnect(Room& room) { (void)room; }
    virtual void connectionStateChanged(Room& room, ConnectionState state, ConnectionState previous) {
        (void)room, (void)state, (void)previous;
    }
    virtual void participantDidConnect(Room& room, const std::shared_ptr<RemoteParticipant>& participant) {
        (void)room, (void)participant;
    }
    virtual void participantDidDisconnect(Room& room, const std::shared_ptr<RemoteParticipant>& participant) {
        (void)room, (void)participant;
    }
    // The whole new set of speaking participants, loudest first; may hold the local participant.
    virtual void speakingParticipantsChanged(Room& room,
                                             const QList<std::shared_ptr<Participant>>& speakers) {
        (void)room, (void)speakers;
    }
    // One data packet. `from` is null when the server itself sent it. Anyone in the room can send one:
    // the sender's identity is the only thing that says who it came from.
    virtual void dataReceived(Room& room, const QByteArray& data,
                              const std::shared_ptr<RemoteParticipant>& from,
                              const std::optional<QString>& topic) {
        (void)room, (void)data, (void)from, (void)topic;
    }
};

class Room {
public:
    virtual ~Room() = default;

    [[nodiscard]] virtual const RoomOptions& options() const = 0;

    // Observers are held weakly; adding one twice keeps one entry.
    virtual void addObserver(const std::shared_ptr<RoomObserver>& observer) = 0;
    virtual void removeObserver(const std::shared_ptr<RoomObserver>& observer) = 0;

    // Joins the server at `url` with the access `token`. Absent `options`: the client's own defaults.
    // Throws MediaRoomError (the room is then disconnected). A room connects at most once at a time.
    virtual QCoro::Task<void> connect(QString url, QString token, std::optional<ConnectOptions> options) = 0;
    // Leaves the room; never throws; nothing happens when it is not connected.
    virtual QCoro::Task<void> disconnect() = 0;

    [[nodiscard]] virtual ConnectionState connectionState() const = 0;
    // Always present; its identity is known once connected.
    [[nodiscard]] virtual std::shared_ptr<LocalParticipant> localParticipant() const = 0;
    // The remote participants present, ordered by identity.
    [[nodiscard]] virtual QList<std::shared_ptr<RemoteParticipant>> remoteParticipants() const = 0;
};

} // namespace Platform
