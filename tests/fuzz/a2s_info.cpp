// A server's info answer, and its keywords read alone. Whatever reads has its clock within a
// day, its speeds within 64 x 10, and valid UTF-8 texts. The same bytes also arrive as the parts
// of one split answer, cut, ordered, repeated and mixed with parts of another answer id as they
// draw: they join to exactly these bytes at the last part.
#include <cstddef>
#include <cstdint>

#include "core/a2s.hpp"
#include "core/text.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"
#include "tests/fuzz/support/split_answer.hpp"

namespace {

void check_clock(const std::optional<kelo::WorldTime>& t) {
  if (!t) return;
  if (t->minute > 1439) kelo::fuzz::fault("clock past the end of the day");
  if (t->day_speed_x10 > 640 || t->night_speed_x10 > 640) kelo::fuzz::fault("speed over 64");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  const auto bytes = fuzz::as_text(data, size);
  fuzz::check_split_delivery(bytes);
  check_clock(a2s::parse_keywords_time(bytes));
  const auto info = a2s::parse_info(bytes);
  if (!info) {
    if (info.error() != a2s::bad_info) fuzz::fault("an info failure other than bad A2S_INFO");
    return 0;
  }
  for (const auto* t : {&info->name, &info->map, &info->version}) {
    if (!text::is_valid_utf8(*t)) fuzz::fault("a text that is not UTF-8");
  }
  check_clock(info->world_time);
  return 0;
}
