// The room client over WebRTC: signalling on a WebSocket at "<url>/rtc", media on two peer
// connections (ours to publish, the server's to send us the others).
#pragma once

#include <chrono>

#include "voice/room_client.hpp"

namespace kelo::voice::room {

struct RoomLimits {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds publish{15000};
  std::chrono::milliseconds close{5000};
};

RoomConnector make_webrtc_room_connector(RoomLimits limits = {});

}  // namespace kelo::voice::room
