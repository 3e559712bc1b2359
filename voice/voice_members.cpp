/*
 * Builds the texts the page receives about a room and works out who is shown speaking or muted.
 * Participants become plain member records, which one shared function turns into JSON for both the
 * single member and the list. The local speaking flag comes from chunk loudness and a countdown
 * that the caller keeps between calls.
 */
#include "voice/voice_members.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json_write.hpp"

#include "core/display_name.hpp"

namespace kelo::voice {

namespace {

// The ordered JSON type keeps insertion order, so the order of these assignments is the key order
// in the text.
nlohmann::ordered_json member_value(const VoiceMember& m) {
  nlohmann::ordered_json j;
  j["id"] = m.id;
  j["callsign"] = m.callsign;
  j["isLocal"] = m.is_local;
  j["speaking"] = m.speaking;
  j["muted"] = m.muted;
  return j;
}

// Names and identities are chosen by other people: only their printable characters reach the
// page, and a name with nothing printable falls back to the identity.
VoiceMember member_of(const room::Participant& p, bool is_local) {
  VoiceMember m;
  m.id = printable_only(p.identity);
  const std::string name = printable_only(p.name);
  m.callsign = name.empty() ? m.id : name;
  m.is_local = is_local;
  return m;
}

// A participant without tracks, or with only video, gives false and is therefore listed as muted.
bool publishes_live_audio(const room::Participant& p) {
  for (const auto& track : p.tracks)
    if (track.is_audio() && !track.muted) return true;
  return false;
}

}  // namespace

std::string voice_member_json(const VoiceMember& member) { return json::to_compact_text(member_value(member)); }

std::string members_event_json(std::span<const VoiceMember> members) {
  nlohmann::ordered_json j;
  j["kind"] = "members";
  j["members"] = nlohmann::ordered_json::array();
  for (const auto& m : members) j["members"].push_back(member_value(m));
  return json::to_compact_text(j);
}

std::string disconnected_event_json() { return R"({"kind":"disconnected"})"; }

std::vector<VoiceMember> voice_members(const room::Participant& local,
                                       std::span<const room::Participant> remotes, bool local_muted,
                                       bool local_speaking, const std::set<std::string>& speakers) {
  std::vector<VoiceMember> members;
  members.reserve(remotes.size() + 1);
  VoiceMember me = member_of(local, true);
  // Speakers are matched by the raw identity, not by the filtered `m.id`, since the set holds
  // identities as the room gave them.
  me.speaking = !local_muted && (local_speaking || speakers.contains(local.identity));
  me.muted = local_muted;
  members.push_back(std::move(me));
  for (const auto& p : remotes) {
    VoiceMember m = member_of(p, false);
    m.speaking = speakers.contains(p.identity);
    m.muted = !publishes_live_audio(p);
    members.push_back(std::move(m));
  }
  return members;
}

float chunk_level(std::span<const std::int16_t> chunk) {
  if (chunk.empty()) return 0.0f;
  double sum = 0.0;
  for (auto s : chunk) {
    // Dividing by 32768 maps the lowest sample, -32768, to exactly -1.0, so the level stays within
    // 0 to 1. A chunk holding only 16384 and -16384 gives 0.5.
    const double v = static_cast<double>(s) / 32768.0;
    sum += v * v;
  }
  return static_cast<float>(std::sqrt(sum / static_cast<double>(chunk.size())));
}

bool next_speaking(std::uint8_t& hold, std::span<const std::int16_t> chunk, bool muted_or_deafened) {
  if (muted_or_deafened) {
    if (hold > 0) --hold;
    return false;
  }
  if (!chunk.empty() && chunk_level(chunk) > speech_level) {
    hold = speech_hold_chunks;
    return true;
  }
  // The value before the countdown decides. After a loud chunk, hold is 25; the 24th quiet chunk
  // reads 2 and still gives true, the 25th reads 1 and gives false. An empty chunk counts as
  // quiet.
  const std::uint8_t h = hold;
  if (hold > 0) --hold;
  return h >= 2;
}

}  // namespace kelo::voice
