// The ICE candidates the voice server sends (the JSON text of an RTCIceCandidateInit) and the
// ones the client sends it. The first byte picks the case:
//  - a text: a candidate read writes a text that reads back to it;
//  - a candidate made from the bytes (any line and media id, an index): written and read back,
//    it is the same, its index counting only from 0 to 65535; texts that are not UTF-8 come back
//    as UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"
#include "voice/room/signalling/candidate_init.hpp"

namespace {

using namespace kelo::voice::room;
using kelo::fuzz::fault;

void check_text(std::string_view text) {
  const auto init = read_candidate_init(text);
  if (!init) return;
  if (init->sdp_mline_index < 0 || init->sdp_mline_index > 65535) fault("an index out of range");
  if (read_candidate_init(candidate_init_text(*init)) != init) fault("a candidate does not read back");
}

void check_made(std::string_view bytes) {
  if (bytes.size() < 4) return;
  std::int32_t index = 0;
  std::memcpy(&index, bytes.data(), sizeof index);
  bytes.remove_prefix(4);
  const std::size_t cut = std::min(bytes.find('\xff'), bytes.size());
  const CandidateInit made{std::string(bytes.substr(0, cut)),
                           cut < bytes.size() ? std::string(bytes.substr(cut + 1)) : std::string(), index};
  const auto read = read_candidate_init(candidate_init_text(made));
  if (!read) fault("a written candidate does not read");
  if (read->sdp_mline_index != (index >= 0 && index <= 65535 ? index : 0)) fault("a written index reads otherwise");
  if (!kelo::text::is_valid_utf8(read->candidate) || !kelo::text::is_valid_utf8(read->sdp_mid)) {
    fault("a written candidate reads as bytes that are not UTF-8");
  }
  const bool utf8 = kelo::text::is_valid_utf8(made.candidate) && kelo::text::is_valid_utf8(made.sdp_mid);
  if (utf8 && (read->candidate != made.candidate || read->sdp_mid != made.sdp_mid)) {
    fault("a written candidate reads otherwise");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelo::fuzz::either_way(data, size, check_text, check_made);
  return 0;
}
