#pragma once
// The hosted agent service's addresses. Every address that carries a credential must also pass
// Platform::Info::mayCarryCredentials (https/wss, or http/ws to this machine).
//
// Each address is a setting: the program's information key (Platform::Info, so an environment variable
// TAVRIN_<KEY> overrides it; tests point them at loopback servers), else a built-in default:
//
//   key                 env override                  default                            used as
//   VossamarApiURL      TAVRIN_VOSSAMAR_API_URL       https://api.vossamar.example       base of
//   v1/agents/conversation/token VossamarSocketURL   TAVRIN_VOSSAMAR_SOCKET_URL    wss://api.vossamar.example
//   base of v1/agents/conversation VossamarRoomURL     TAVRIN_VOSSAMAR_ROOM_URL
//   wss://livekit.vossamar.example     the media room server
//
// Threads: any (Info is read under its own guard).

#include <QString>
#include <QUrl>

namespace Vossamar::ServiceAddresses {

// The complete default token address: <VossamarApiURL>/v1/agents/conversation/token.
[[nodiscard]] QString defaultTokenAddress();
// The text conversation address without its query: <VossamarSocketURL>/v1/agents/conversation.
[[nodiscard]] QString conversationSocketAddress();
// The default media room server.
[[nodiscard]] QString defaultMediaServerAddress();

} // namespace Vossamar::ServiceAddresses
