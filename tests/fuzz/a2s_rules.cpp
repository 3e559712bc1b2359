// A server's rules answer with the DayZ mod list, and split answers joined from datagrams. Every
// mod read has a valid Workshop id and a UTF-8 name; a joined answer never passes the cap. The
// same bytes also arrive as the parts of one split answer, cut, ordered, repeated and mixed with
// parts of another answer id as they draw: they join to exactly these bytes at the last part.
#include <cstddef>
#include <cstdint>

#include "core/a2s.hpp"
#include "core/text.hpp"
#include "core/workshop_helper_line.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"
#include "tests/fuzz/support/split_answer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  const auto bytes = fuzz::as_text(data, size);
  const auto rules = a2s::parse_rules(bytes);
  if (rules) {
    if (rules->mods.size() > 255) fuzz::fault("more mods than the count byte allows");
    for (const auto& mod : rules->mods) {
      if (!parse_workshop_id(mod.id)) fuzz::fault("a mod id that is not a Workshop id");
      if (!text::is_valid_utf8(mod.name)) fuzz::fault("a mod name that is not UTF-8");
    }
  } else if (rules.error() != a2s::bad_rules) {
    fuzz::fault("a rules failure other than bad A2S_RULES");
  }

  fuzz::check_split_delivery(bytes);

  // The same bytes as datagrams, each one behind a 2-byte length.
  a2s::Reassembly r;
  for (std::size_t at = 0; at + 2 <= bytes.size();) {
    const std::size_t len = static_cast<std::uint8_t>(bytes[at]) | (static_cast<std::uint8_t>(bytes[at + 1]) << 8);
    at += 2;
    const auto datagram = bytes.substr(at, len);
    at += datagram.size();
    const auto fed = a2s::feed(r, datagram);
    if (fed.kind == a2s::Fed::Kind::Answer && fed.payload.size() > a2s::max_split_answer) {
      fuzz::fault("a joined answer over the cap");
    }
    if (fed.kind != a2s::Fed::Kind::Pending) r = a2s::Reassembly{};
  }
  return 0;
}
