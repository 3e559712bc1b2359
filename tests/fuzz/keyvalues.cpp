// The KeyValues reader on any bytes. A document it accepts, written out in Steam's layout, must
// read back to the same tree and write out to the same text again.
#include <cstddef>
#include <cstdint>

#include "core/vdf.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  const auto doc = parse_vdf(fuzz::as_text(data, size));
  if (!doc) {
    (void)vdf_parse_error_text(doc.error());
    return 0;
  }
  if (!doc->is_object() || doc->object()->empty()) fuzz::fault("an accepted document holds no entries");
  (void)vdf_child(*doc, doc->object()->front().key);
  const std::string written = write_vdf_document(*doc->object());
  const auto again = parse_vdf(written);
  if (!again) fuzz::fault("the writer's text does not read back");
  if (!(*again == *doc)) fuzz::fault("the tree changed on the way through the writer");
  if (write_vdf_document(*again->object()) != written) fuzz::fault("the written text changed");
  return 0;
}
