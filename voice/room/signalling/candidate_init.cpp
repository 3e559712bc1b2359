/*
 * Converts an ICE candidate between its JSON text and CandidateInit. Reading goes through the
 * parser's non-throwing mode, and writing through a dump that does not throw on bad UTF-8.
 */
#include "voice/room/signalling/candidate_init.hpp"

#include <nlohmann/json.hpp>

namespace kelo::voice::room {

std::optional<CandidateInit> read_candidate_init(std::string_view text) {
  // With exceptions off, broken JSON gives a discarded value, which fails the object test below
  // just as an array or a number does.
  const auto init = nlohmann::json::parse(text, nullptr, false);
  if (!init.is_object()) return std::nullopt;
  const auto candidate = init.find("candidate");
  if (candidate == init.end() || !candidate->is_string()) return std::nullopt;
  CandidateInit out;
  out.candidate = candidate->get<std::string>();
  if (const auto mid = init.find("sdpMid"); mid != init.end() && mid->is_string()) out.sdp_mid = mid->get<std::string>();
  if (const auto index = init.find("sdpMLineIndex"); index != init.end()) {
    // The range is tested at 64 bits, before the cast to int, so 65535 is taken while 65536 leaves
    // the index at 0.
    if (index->is_number_unsigned() && index->get<std::uint64_t>() <= 65535) {
      out.sdp_mline_index = static_cast<int>(index->get<std::uint64_t>());
    } else if (index->is_number_integer() && !index->is_number_unsigned() && index->get<std::int64_t>() >= 0 &&
               index->get<std::int64_t>() <= 65535) {
      out.sdp_mline_index = static_cast<int>(index->get<std::int64_t>());
    }
  }
  return out;
}

std::string candidate_init_text(const CandidateInit& init) {
  const nlohmann::json json = {
      {"candidate", init.candidate}, {"sdpMid", init.sdp_mid}, {"sdpMLineIndex", init.sdp_mline_index}};
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kelo::voice::room
