#include "Platform/MediaRoom/LiveKitClient.h"

#include "Platform/MediaRoom/LiveKitAudioManager.h"
#include "Platform/MediaRoom/LiveKitRoom.h"

namespace Platform {

LiveKitClient::LiveKitClient()
    : m_audio(std::make_shared<LiveKitAudioManager>()) {}

LiveKitClient::LiveKitClient(Clock& clock)
    : m_clock(&clock)
    , m_audio(std::make_shared<LiveKitAudioManager>()) {}

LiveKitClient::~LiveKitClient() = default;

std::shared_ptr<Room> LiveKitClient::makeRoom(const RoomOptions& options) {
    return std::make_shared<LiveKitRoom>(options, m_clock ? *m_clock : Clock::shared(), m_audio);
}

AudioManager& LiveKitClient::audioManager() {
    return *m_audio;
}

} // namespace Platform
