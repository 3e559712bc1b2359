// The one handle through which the launcher touches the machine's state: the data directory and
// the log (`DataHome`) and the HTTP client of the community's hosts. Made once at start-up and shared
// read-only; dropping the last holder closes the log.
#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "platform/http_client.hpp"
#include "platform/data_home.hpp"

namespace kelo {

struct Platform : DataHome {
  // The shared HTTP client, or the text "TLS setup: {}" when it could not be built; then every
  // request fails with that text and the client is not built again.
  SharedHttpClient client = tl::unexpected(std::string("TLS setup: not built"));
};

// Starts the log writer for "{data_dir}/logs" and builds the HTTP client. Keeps `data_dir` as
// given and creates nothing. Fails only when the log thread cannot be started.
tl::expected<Platform, std::string> start_platform(std::filesystem::path data_dir,
                                                   HttpClientOptions http = {});

}  // namespace kelo
