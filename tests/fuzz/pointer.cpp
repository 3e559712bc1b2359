// The unsigned pointer document and the passport addresses beside it. The input up to its first
// line feed is the pointer's address; the rest is the pointer. A revision read comes from a
// document of at most 1,024 bytes and is the one an independent JSON reader finds there; the
// passport and signature addresses keep the pointer's directory, pass the address rule
// themselves and name the revision.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/pointer.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"
#include "tests/fuzz/support/independent_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t line_end = input.find('\n');
  const std::string_view url = input.substr(0, line_end);
  const std::string_view document = line_end == std::string_view::npos ? input : input.substr(line_end + 1);

  const auto revision = parse_pointer(document);
  if (revision) {
    if (document.size() > max_pointer_bytes) fuzz::fault("a pointer over the size limit was read");
  } else {
    (void)debug_text(revision.error());
  }
  // The revision as an independent JSON reader sees it: an object of exactly "schema" 1 and a
  // "revision", both non-negative integers.
  if (const auto doc = fuzz::independent_json(document); doc && document.size() <= max_pointer_bytes) {
    std::optional<std::uint64_t> expected;
    if (doc->is_object() && doc->size() == 2 && doc->contains("schema") && doc->contains("revision") &&
        fuzz::non_negative_integer((*doc)["schema"]) == 1u && fuzz::non_negative_integer((*doc)["revision"])) {
      expected = fuzz::non_negative_integer((*doc)["revision"]);
    }
    if ((revision ? std::optional<std::uint64_t>(*revision) : std::nullopt) != expected) {
      fuzz::fault("the revision differs from an independent reading");
    }
  }
  const std::uint64_t wanted = revision.value_or(7);
  const auto urls = passport_urls(url, wanted);
  if (!urls) {
    if (check_passport_url(url)) fuzz::fault("an accepted address gave no passport addresses");
    return 0;
  }
  if (!check_passport_url(url)) fuzz::fault("passport addresses from a refused address");
  const std::string_view dir = url.substr(0, url.rfind('/') + 1);
  const std::string json_name = fmt::format("passport-{}.json", wanted);
  const std::string sig_name = fmt::format("passport-{}.sig", wanted);
  if (urls->passport != std::string(dir) + json_name || urls->signature != std::string(dir) + sig_name) {
    fuzz::fault("a passport address outside the pointer's directory");
  }
  // A very long pointer address may leave no room for the passport's name; otherwise both pass.
  if (urls->passport.size() <= max_passport_url_bytes && !check_passport_url(urls->passport)) {
    fuzz::fault("a passport address that breaks the address rule");
  }
  return 0;
}
