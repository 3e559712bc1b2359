/*
 * Starts the log writer first and returns its error on failure, whereas a client that could not be
 * built still yields a Platform carrying that error inside.
 */
#include "platform/platform.hpp"

namespace kelo {

tl::expected<Platform, std::string> start_platform(std::filesystem::path data_dir,
                                                   HttpClientOptions http) {
  auto sink = start_log_writer(data_dir / "logs");
  if (!sink) return tl::unexpected(sink.error());
  Platform p;
  p.log = std::move(*sink);
  p.data_dir = std::move(data_dir);
  p.client = build_http_client(std::move(http));
  return p;
}

void log_line(const DataHome& home, std::string_view text) { log_line(home.log, text); }

}  // namespace kelo
