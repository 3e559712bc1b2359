// An ICE candidate as the signalling carries it: the JSON text of an RTCIceCandidateInit
// ({"candidate": "candidate:...", "sdpMid": "0", "sdpMLineIndex": 0}).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelo::voice::room {

struct CandidateInit {
  std::string candidate;  // the candidate line
  std::string sdp_mid;    // empty when the text names none
  int sdp_mline_index = 0;
  friend bool operator==(const CandidateInit&, const CandidateInit&) = default;
};

// A JSON object with a text "candidate". "sdpMid" is taken when it is a text, "sdpMLineIndex"
// when it is an integer from 0 to 65535; anything else there counts as absent (empty, 0). None
// for any other text.
std::optional<CandidateInit> read_candidate_init(std::string_view text);

// The JSON text of a candidate; bytes that are not UTF-8 are replaced (U+FFFD).
std::string candidate_init_text(const CandidateInit& init);

}  // namespace kelo::voice::room
