// The configuration file of the test programs that run the launcher's core against fixtures (the
// headless driver and the page fixture):
//
// a JSON object: any RuntimeConfig member by its name (keys as an array of texts), "timing": slot
// name -> seconds (fractions allowed), "extra_ca_file": a PEM file trusted beside the system's
// store, "connect_to": ["HOST:PORT:CONNECT-HOST:CONNECT-PORT", ...] sends a fixed outside host's
// connections to a loopback fixture. Members left out keep this build's values.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/http_client.hpp"
#include "runtime/coordinator_config.hpp"

namespace kelo {

struct DriverConfig {
  RuntimeConfig runtime;
  std::optional<std::filesystem::path> extra_ca_file;
  std::vector<std::string> connect_to;
};

// This build's configuration, unchanged.
DriverConfig default_driver_config();

tl::expected<DriverConfig, std::string> read_driver_config(const std::filesystem::path& file);

// The HTTP client's options for `config`. The client replaces the system's store with the file
// it is given, so the extra certificates are trusted through a copy of the system bundle with
// them appended, written into `data_dir`.
tl::expected<HttpClientOptions, std::string> driver_http_options(const DriverConfig& config,
                                                                 const std::filesystem::path& data_dir);

}  // namespace kelo
