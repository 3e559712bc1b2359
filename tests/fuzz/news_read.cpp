// The news read marks file ("read.json"). The first byte picks the case:
//  - a text: marks it reads write a text that reads back to them and is written the same again;
//    where an independent JSON reader (nlohmann-json) reads the text too, without repeated keys,
//    both read the same sources and keys;
//  - marks made from the bytes write a text that reads back to them.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/news_read.hpp"
#include "core/text.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"
#include "tests/fuzz/support/independent_json.hpp"

namespace {

using namespace kelo;

void check_round_trip(const ReadState& state) {
  const std::string text = read_state_text(state);
  const auto again = parse_read_state(text);
  if (!again) fuzz::fault("a written marks file does not read");
  if (*again != state) fuzz::fault("marks do not read back");
  if (read_state_text(*again) != text) fuzz::fault("marks are not written the same again");
}

void check_text(std::string_view text) {
  const auto state = parse_read_state(text);
  if (!state) return;
  check_round_trip(*state);
  const auto found = fuzz::independent_json(text);
  if (!found) return;
  const nlohmann::json& doc = *found;
  if (!doc.is_object()) fuzz::fault("marks from a text that is no object");
  std::set<NewsSource> sources;
  if (doc.contains("seen_feeds")) {
    if (!doc["seen_feeds"].is_array()) fuzz::fault("sources from a value that is no list");
    for (const auto& word : doc["seen_feeds"]) {
      if (word == "SITE") {
        sources.insert(NewsSource::Site);
      } else if (word == "STEAM") {
        sources.insert(NewsSource::Steam);
      } else {
        fuzz::fault("a source read from another word");
      }
    }
  }
  std::set<std::string> read;
  if (doc.contains("read")) {
    if (!doc["read"].is_array()) fuzz::fault("keys from a value that is no list");
    for (const auto& key : doc["read"]) {
      if (!key.is_string()) fuzz::fault("a key read from a value that is no text");
      read.insert(key.get<std::string>());
    }
  }
  if (sources != state->seen_feeds || read != state->read) fuzz::fault("marks read otherwise");
}

void check_made(std::string_view bytes) {
  if (bytes.empty()) return;
  ReadState state;
  if (bytes[0] & 1) state.seen_feeds.insert(NewsSource::Site);
  if (bytes[0] & 2) state.seen_feeds.insert(NewsSource::Steam);
  std::string_view rest = bytes.substr(1);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\xff'), rest.size());
    state.read.insert(text::utf8_lossy(rest.substr(0, end)));
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
  }
  check_round_trip(state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::either_way(data, size, check_text, check_made);
  return 0;
}
