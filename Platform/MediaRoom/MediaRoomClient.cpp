/*
 * Picks the process-wide media room client: an installed pointer wins, otherwise a function-local
 * static LiveKit client is built on first need.
 */
#include "Platform/MediaRoom/MediaRoomClient.h"

#include "Platform/MediaRoom/LiveKitClient.h"

namespace Platform {

namespace {
MediaRoomClient* g_installed = nullptr;
} // namespace

MediaRoomClient& MediaRoomClient::shared() {
    if (g_installed)
        return *g_installed;
    static LiveKitClient client;
    return client;
}

void MediaRoomClient::setShared(MediaRoomClient* client) {
    g_installed = client;
}

} // namespace Platform
