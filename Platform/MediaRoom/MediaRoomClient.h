#pragma once
// MediaRoomClient: the media room client of the process: it makes rooms and owns the one shared audio
// manager behind them. Code that joins rooms takes a MediaRoomClient& (usually MediaRoomClient::shared());
// the process's client is the real LiveKit client (Platform/MediaRoom/LiveKitClient.h), made on first use;
// unit tests install a LoopbackMediaClient (Platform/MediaRoom/LoopbackMediaRoom.h) in its place.
//
// Threads: main thread. Ownership: the caller keeps an installed client alive while it is installed.

#include "Platform/MediaRoom/AudioManager.h"
#include "Platform/MediaRoom/Room.h"

#include <memory>

namespace Platform {

class MediaRoomClient {
public:
    virtual ~MediaRoomClient() = default;

    // A new room with these settings, not connected, without observers.
    [[nodiscard]] virtual std::shared_ptr<Room> makeRoom(const RoomOptions& options) = 0;
    // The shared audio manager; the same object for the client's whole life.
    [[nodiscard]] virtual AudioManager& audioManager() = 0;

    // The process's client: the installed one, else the LiveKit client.
    static MediaRoomClient& shared();
    // nullptr puts the LiveKit client back. The caller keeps ownership.
    static void setShared(MediaRoomClient* client);
};

} // namespace Platform
