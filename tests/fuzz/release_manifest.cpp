// The self-update's release manifest and the check of the release's address. The first byte
// picks the installation's kind; the rest is the manifest. A release offered is newer than the
// running version and holds the manifest's own entry; an address that reads writes back to a
// text that reads the same; an address accepted beside the manifest starts with the manifest's
// directory and holds no step up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/release.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

namespace {

using namespace kelo;

constexpr std::string_view manifest_url = "https://updates.example.org/kelo/stable/manifest.json";
constexpr std::string_view current = "0.1.6";

void check_url(std::string_view text) {
  const auto url = parse_url(text);
  if (!url) return;
  if (url->authority.empty() || !url->path.starts_with('/')) fuzz::fault("an address without authority or path");
  const auto again = parse_url(url->text());
  if (!again || again->text() != url->text() || again->path != url->path || again->query != url->query ||
      again->fragment != url->fragment || again->authority != url->authority) {
    fuzz::fault("the address does not read back");
  }
  if (!is_next_to_manifest(manifest_url, *url)) return;
  if (url->scheme != "https" || url->query) fuzz::fault("an accepted address that is not plain https");
  if (!url->text().starts_with("https://updates.example.org/kelo/stable/")) {
    fuzz::fault("an accepted address outside the manifest's directory");
  }
  std::string path = text::ascii_lower(url->path);
  for (std::size_t at; (at = path.find("%2e")) != std::string::npos;) path.replace(at, 3, ".");
  if (path.find("/../") != std::string::npos || path.ends_with("/..")) fuzz::fault("an accepted step up");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  if (size == 0) return 0;
  const PackageKind kind = static_cast<PackageKind>(data[0] % 3);
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  check_url(text);
  const auto release = read_release_manifest(text, current, "x86_64", kind);
  if (!release) {
    if (!release.error().starts_with("the release manifest is not valid: ")) fuzz::fault("an unnamed failure");
    return 0;
  }
  if (!*release) return 0;
  const auto offered = parse_version((*release)->version);
  if (!offered || !(*offered > *parse_version(current))) fuzz::fault("a release that is not newer");
  check_url((*release)->url);
  return 0;
}
