// The writer that puts outside texts (server names, news titles) into the page's snapshot, on
// any bytes. The input is a run of texts, each a length byte and that many bytes: the first is a
// record's name, the second its note, the rest its tags. An independent JSON writer and reader
// (nlohmann-json) holds the record with each text as it is when it is UTF-8, else repaired; then
//  - the compact text is byte for byte the one nlohmann-json writes (control bytes, quotes and
//    backslashes escaped, nothing else);
//  - the compact and the pretty text read back, by nlohmann-json, to that value, as does the
//    value tree.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_out.hpp"
#include "core/text.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"
#include "tests/fuzz/support/independent_json.hpp"

namespace {

using namespace kelo;
using fuzz::fault;

struct Entry {
  std::string name;
  std::optional<std::string> note;
  std::vector<std::string> tags;
};

void write_members(json::Members& m, const Entry& e) { m("name", e.name)("note", e.note)("tags", e.tags); }

// The text as nlohmann-json holds it: as it is when its own writer takes it as UTF-8.
std::string as_held(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return text;
  } catch (const nlohmann::json::type_error&) {
    return text::utf8_lossy(text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::as_text(data, size);
  std::vector<std::string> texts;
  while (!rest.empty()) {
    const std::size_t length = std::min<std::size_t>(static_cast<std::uint8_t>(rest.front()), rest.size() - 1);
    texts.emplace_back(rest.substr(1, length));
    rest.remove_prefix(1 + length);
  }
  Entry entry;
  if (!texts.empty()) entry.name = texts[0];
  if (texts.size() > 1) entry.note = texts[1];
  for (std::size_t i = 2; i < texts.size(); ++i) entry.tags.push_back(texts[i]);

  nlohmann::ordered_json expected = nlohmann::ordered_json::object();
  expected["name"] = as_held(entry.name);
  expected["note"] = entry.note ? nlohmann::ordered_json(as_held(*entry.note)) : nlohmann::ordered_json(nullptr);
  expected["tags"] = nlohmann::ordered_json::array();
  for (const std::string& tag : entry.tags) expected["tags"].push_back(as_held(tag));

  const std::string compact = json::compact(entry);
  if (compact != expected.dump()) fault("the compact text is not the one an independent writer makes");
  const nlohmann::json value = nlohmann::json::parse(expected.dump());
  if (fuzz::independent_json(compact) != value) fault("the compact text does not read back");
  if (fuzz::independent_json(json::pretty(entry)) != value) fault("the pretty text does not read back");
  if (json::value_tree(entry) != value) fault("the value tree holds other texts");
  return 0;
}
