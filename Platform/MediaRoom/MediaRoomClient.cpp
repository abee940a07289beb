#include "Platform/MediaRoom/MediaRoomClient.h"

#include "Platform/MediaRoom/LoopbackMediaRoom.h"

namespace Platform {

namespace {

constexpr const char* kUnavailable = "No media room client is available on this system";

// A coroutine, so the failure arrives when the operation is awaited, as with a real client.
QCoro::Task<void> unavailable() {
    co_await std::suspend_never{};
    throw MediaRoomError(kUnavailable);
}

class UnavailableLocalParticipant final : public LocalParticipant {
public:
    [[nodiscard]] QString identity() const override { return {}; }
    [[nodiscard]] QList<std::shared_ptr<Track>> audioTracks() const override { return {}; }
    QCoro::Task<void> setMicrophoneEnabled(bool) override { return unavailable(); }
    [[nodiscard]] bool isMicrophoneEnabled() const override { return false; }
    QCoro::Task<void> publishData(QByteArray, DataPublishOptions) override { return unavailable(); }
};

// A room that cannot join anything: every connect fails, it never has participants.
class UnavailableRoom final : public Room {
public:
    explicit UnavailableRoom(RoomOptions options)
        : m_options(std::move(options)) {}

    [[nodiscard]] const RoomOptions& options() const override { return m_options; }
    void addObserver(const std::shared_ptr<RoomObserver>&) override {}
    void removeObserver(const std::shared_ptr<RoomObserver>&) override {}
    QCoro::Task<void> connect(QString, QString, std::optional<ConnectOptions>) override {
        return unavailable();
    }
    QCoro::Task<void> disconnect() override { co_return; }
    [[nodiscard]] ConnectionState connectionState() const override { return ConnectionState::disconnected; }
    [[nodiscard]] std::shared_ptr<LocalParticipant> localParticipant() const override { return m_local; }
    [[nodiscard]] QList<std::shared_ptr<RemoteParticipant>> remoteParticipants() const override { return {}; }

private:
    const RoomOptions m_options;
    std::shared_ptr<UnavailableLocalParticipant> m_local = std::make_shared<UnavailableLocalParticipant>();
};

class UnavailableClient final : public MediaRoomClient {
public:
    [[nodiscard]] std::shared_ptr<Room> makeRoom(const RoomOptions& options) override {
        return std::make_shared<UnavailableRoom>(options);
    }
    [[nodiscard]] AudioManager& audioManager() override { return m_audio; }

private:
    LoopbackAudioManager m_audio;
};

MediaRoomClient* g_installed = nullptr;

} // namespace

MediaRoomClient& MediaRoomClient::shared() {
    if (g_installed)
        return *g_installed;
    static UnavailableClient unavailable;
    return unavailable;
}

void MediaRoomClient::setShared(MediaRoomClient* client) {
    g_installed = client;
}

} // namespace Platform
