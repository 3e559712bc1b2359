// What the page is told about a voice room: the member list and the end of the connection, as
// the payloads of "voice-native-event", and the speaking flag of the local member. Plain records
// and functions; the session gathers their inputs.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "voice/capture_convert.hpp"
#include "voice/room_client.hpp"

namespace kelo::voice {

// One member as the page shows it. `id` and `callsign` come from the room and are passed
// through the printable-only rule before they are sent.
struct VoiceMember {
  std::string id;
  std::string callsign;
  bool is_local = false;
  bool speaking = false;
  bool muted = false;
  bool operator==(const VoiceMember&) const = default;
};

// {"id", "callsign", "isLocal", "speaking", "muted"}, keys in that order.
std::string voice_member_json(const VoiceMember& member);
// {"kind":"members","members":[...]}, the members in the given order.
std::string members_event_json(std::span<const VoiceMember> members);
// {"kind":"disconnected"}
std::string disconnected_event_json();

// The page's member list: the local member first, then the remote ones in the room client's
// order. A local member who is muted or deafened is never shown speaking; a remote member counts
// as muted unless one of its audio tracks is unmuted.
std::vector<VoiceMember> voice_members(const room::Participant& local,
                                       std::span<const room::Participant> remotes, bool local_muted,
                                       bool local_speaking, const std::set<std::string>& speakers);

// The level above which a chunk counts as speech, as root mean square of full scale.
inline constexpr float speech_level = 0.015f;
// How many quiet chunks keep the flag on after the last loud one, the loud one included.
inline constexpr std::uint8_t speech_hold_chunks = 25;

// Root mean square of the chunk as a fraction of full scale, rounded to single precision; 0 for
// an empty chunk.
float chunk_level(std::span<const std::int16_t> chunk);

// The speaking flag after one more chunk, counting down `hold`: on with a loud chunk, held
// through the next 24 quiet ones, off with the 25th; always off while muted or deafened (the
// hold is only counted down then, not reset).
bool next_speaking(std::uint8_t& hold, std::span<const std::int16_t> chunk, bool muted_or_deafened);

}  // namespace kelo::voice
