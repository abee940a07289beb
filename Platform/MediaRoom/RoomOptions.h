#pragma once
// The settings a media room is made and joined with, in the LiveKit client's model: RoomOptions fix what
// the room captures and publishes for its whole life; ConnectOptions steer one connect (ICE, reconnects,
// time-outs); DataPublishOptions steer one data packet. Fields left at their defaults are "the client's
// defaults". A client implementation reads them; the loopback room records them so tests can check what
// a caller asked for.
//
// Plain values: any thread may copy and compare them.

#include "Platform/MediaRoom/MediaRoomTypes.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace Platform {

// Where a room's connection stands. LiveKit's order; only append at the end.
enum class ConnectionState { disconnected, connecting, reconnecting, connected, disconnecting };

// Processing the platform applies to captured microphone audio (WebRTC's audio processing module).
struct AudioCaptureOptions {
    bool echoCancellation = true;
    bool autoGainControl = true;
    bool noiseSuppression = true;
    bool highpassFilter = true;
    bool typingNoiseDetection = true;
    friend bool operator==(const AudioCaptureOptions&, const AudioCaptureOptions&) = default;
};

// How a published microphone track is encoded. Absent names and encodings: the client's choice.
struct AudioPublishOptions {
    std::optional<QString> name;
    std::optional<int> maxBitrate; // bits per second
    bool dtx = true;               // discontinuous transmission: nothing is sent during silence
    bool red = true;               // redundant audio encoding against packet loss
    std::optional<QString> streamName;
    // Capture audio before the connection exists and send it once connected.
    bool preConnectBuffer = false;
    friend bool operator==(const AudioPublishOptions&, const AudioPublishOptions&) = default;
};

// How one data packet travels.
struct DataPublishOptions {
    bool reliable = false; // true: ordered and retransmitted (SCTP reliable); false: lossy
    std::optional<QString> topic;
    QStringList destinationIdentities; // empty: every participant of the room
    std::optional<QString> name;
    friend bool operator==(const DataPublishOptions&, const DataPublishOptions&) = default;
};

// Screen-share capture settings. Kept so a room states its whole configuration; nothing here publishes
// video.
struct ScreenShareCaptureOptions {
    int width = 1920;
    int height = 1080;
    int fps = 30;
    bool showCursor = true;
    bool appAudio = false;
    bool useBroadcastExtension = false;
    bool includeCurrentApplication = false;
    QStringList excludedWindows;
    friend bool operator==(const ScreenShareCaptureOptions&, const ScreenShareCaptureOptions&) = default;
};

// Video publishing settings; see ScreenShareCaptureOptions.
struct VideoPublishOptions {
    bool simulcast = true;
    std::optional<QString> preferredCodec;
    std::optional<QString> backupCodec;
    std::optional<QString> streamName;
    friend bool operator==(const VideoPublishOptions&, const VideoPublishOptions&) = default;
};

// Fixed for a room's life; given when the room is made.
struct RoomOptions {
    AudioCaptureOptions defaultAudioCaptureOptions;
    AudioPublishOptions defaultAudioPublishOptions;
    DataPublishOptions defaultDataPublishOptions;
    ScreenShareCaptureOptions defaultScreenShareCaptureOptions;
    VideoPublishOptions defaultVideoPublishOptions;
    bool adaptiveStream = false;           // received video follows its rendered size
    bool dynacast = false;                 // the server pauses video layers nobody receives
    bool stopLocalTrackOnUnpublish = true; // an unpublished local track stops capturing
    bool suspendLocalVideoTracksInBackground = true;
    bool e2eeEnabled = false; // end-to-end encryption (no options are ever given)
    bool reportRemoteTrackStatistics = false;
    bool singlePeerConnection = false; // one peer connection for publishing and subscribing
    friend bool operator==(const RoomOptions&, const RoomOptions&) = default;
};

// Steers one connect. Passing none at all means "the client's own defaults".
struct ConnectOptions {
    bool autoSubscribe = true; // subscribe to remote tracks as they are published
    int reconnectAttempts = 3;
    std::chrono::milliseconds reconnectAttemptDelay{2000}; // before the first reconnect attempt
    std::chrono::milliseconds reconnectMaxDelay{7000};     // at most between two attempts
    std::chrono::milliseconds socketConnectTimeout{10000}; // opening the signalling socket
    std::chrono::milliseconds primaryTransportConnectTimeout{10000};
    std::chrono::milliseconds publisherTransportConnectTimeout{10000};
    QList<IceServer> iceServers;
    IceTransportPolicy iceTransportPolicy = IceTransportPolicy::all;
    bool enableMicrophone = false; // the connect itself turns the microphone on
    bool isDscpEnabled = false;    // DSCP packet marking
    friend bool operator==(const ConnectOptions&, const ConnectOptions&) = default;
};

} // namespace Platform
