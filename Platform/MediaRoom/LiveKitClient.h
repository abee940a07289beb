#pragma once
// LiveKitClient: the real media room client. Rooms join LiveKit servers: the signalling socket speaks
// LiveKit's protocol (LiveKitSignalClient), two WebRTC peer connections (webrtcbin) carry the media, the
// publisher one the local microphone and the data packets this side sends, the subscriber one (offered by
// the server) the remote tracks and the data packets of the others. The audio runs through PulseAudio
// with WebRTC's audio processing (webrtcdsp: echo cancellation, gain control, noise suppression).
//
//     LiveKitClient client;                       // MediaRoomClient::shared() is one unless a test
//                                                 // installs another
//     auto room = client.makeRoom(options);
//     co_await room->connect(u"wss://media.example"_s, token, std::nullopt);
//
// What a room checks: the server address must be wss, or ws to this machine (the token is a bearer
// credential); a room on this machine gathers ICE candidates on the loopback interface only. The token
// never appears in a log line.
//
// Connection states: connecting until the server's join response has come and both peer connections are
// up (the publisher's reliable data channel open); connected; reconnecting when the signalling socket
// closes, the server stops answering pings or asks the client to reconnect, or a peer connection fails:
// the room then joins again with the same token (up to ConnectOptions::reconnectAttempts, waiting
// reconnectAttemptDelay, doubled each time up to reconnectMaxDelay), keeping its participant objects, the
// renderers on their tracks and the published microphone; disconnected after a leave, a server's
// "disconnect", or when every attempt failed. Reliable data packets sent while reconnecting wait (up to
// 256) and go out once connected again.
//
// Threads: see Room.h. Room observers run on the main thread, queued. Renderers and the capture hook run
// on GStreamer's streaming threads.
// Ownership: the client and its rooms share the audio manager (shared_ptr), so a room may outlive its
// client.

#include "Platform/Clock/Clock.h"
#include "Platform/MediaRoom/MediaRoomClient.h"

#include <memory>

namespace Platform {

class LiveKitAudioManager;

class LiveKitClient final : public MediaRoomClient {
public:
    // Rooms run on `clock`; without one, each room takes the process's clock (Clock::shared()) when made.
    LiveKitClient();
    explicit LiveKitClient(Clock& clock);
    ~LiveKitClient() override;

    [[nodiscard]] std::shared_ptr<Room> makeRoom(const RoomOptions& options) override;
    [[nodiscard]] AudioManager& audioManager() override;

private:
    Clock* m_clock = nullptr;
    std::shared_ptr<LiveKitAudioManager> m_audio;
};

} // namespace Platform
