// Steam's content and connection logs, as read from the end of their files. The first byte
// picks the log; the rest is its text. A finding does not depend on the line ends (LF or CR LF);
// the content log never looks past the start of the client's current run; a time that reads
// written back in the log's form reads the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/steam_logs.hpp"
#include "core/utc_timestamp.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

namespace {

using namespace kelo;

constexpr std::string_view app_id = "221100";
constexpr std::string_view run_start = "[2024-05-01 10:00:00] Client version: 1714000000\n";

// Every line feed preceded by a carriage return.
std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' && !out.ends_with('\r')) out += '\r';
    out += c;
  }
  return out;
}

void check_time(std::string_view line) {
  const auto seconds = parse_log_time(line);
  if (!seconds) return;
  const std::string stamp = utc_timestamp_text(*seconds);  // YYYY-MM-DDTHH:MM:SSZ
  if (stamp.size() != 20) return;                           // past year 9999 after a rollover
  const std::string written = "[" + stamp.substr(0, 10) + " " + stamp.substr(11, 8) + "]";
  if (parse_log_time(written) != seconds) fuzz::fault("a log time does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  check_time(text);
  if (data[0] % 2 == 0) {
    const auto state = parse_content_log(text, app_id);
    if (state && state->kind == DayzStateKind::Downloading && state->size != 0) {
      fuzz::fault("the log gave a download size");
    }
    if (parse_content_log(with_crlf(text), app_id) != state) fuzz::fault("CR LF changed the content log's finding");
    // Whatever came before the current run decides nothing.
    const std::size_t cut = text.find('\n');
    if (cut != std::string_view::npos) {
      const std::string current = std::string(run_start) + std::string(text.substr(cut + 1));
      const std::string earlier = std::string(text.substr(0, cut + 1)) + current;
      if (parse_content_log(earlier, app_id) != parse_content_log(current, app_id)) {
        fuzz::fault("an earlier run changed the content log's finding");
      }
    }
    return 0;
  }
  const SteamLoginState state = parse_connection_log(text);
  if (state.kind == SteamLoginKind::SignedOut) {
    if (state.seconds != 0 && state.seconds != 10 && state.seconds != 15) fuzz::fault("an unknown wait");
  } else if (state.seconds != 0) {
    fuzz::fault("a wait without signing out");
  }
  if (parse_connection_log(with_crlf(text)) != state) fuzz::fault("CR LF changed the connection log's finding");
  return 0;
}
