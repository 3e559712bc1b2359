// The world and status readers behind a good envelope signature, for the instance "main-1". The
// first byte picks the reader; the rest is the signed payload. A feed read is of "main-1" as an
// independent JSON reader (nlohmann-json) reads its header's instance too (where it reads the
// payload, without repeated keys): the key "instance", or the third value of the array form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/world_status.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"
#include "tests/fuzz/support/independent_json.hpp"

namespace {

bool names_main_1(const std::string& payload) {
  const auto doc = kelo::fuzz::independent_json(payload);
  if (!doc) return true;  // not read independently: nothing to compare
  if (doc->is_object()) return doc->contains("instance") && doc->at("instance") == "main-1";
  return doc->is_array() && doc->size() > 2 && doc->at(2) == "main-1";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  if (size == 0) return 0;
  const std::string payload(fuzz::as_text(data + 1, size - 1));
  const std::string envelope = fuzz::feed_envelope(payload);
  bool read = false;
  if ((data[0] & 1) != 0) {
    read = read_status_feed(envelope, fuzz::public_key_text(), "main-1").has_value();
  } else {
    const auto world = read_world_feed(envelope, fuzz::public_key_text(), "main-1");
    if (world && world->weather && world->weather->wind > 200) fuzz::fault("wind over its limit");
    read = world.has_value();
  }
  if (read && !names_main_1(payload)) fuzz::fault("a feed of another instance read");
  return 0;
}
