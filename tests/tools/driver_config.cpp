/*
 * Turns a JSON file into a DriverConfig, and that into options for the HTTP client. Reading starts
 * from the build's own configuration and overwrites the members the file names, one key at a time;
 * an error on the way returns its text and drops the half-changed copy. The options step passes
 * the connection redirects on and, when an extra certificate file is set, writes a merged bundle
 * for the client to use.
 */
#include "tests/tools/driver_config.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kelo {
namespace {

using nlohmann::json;

// Null clears the setting; any other value that is not a text throws, which read_driver_config
// turns into its error result.
std::optional<std::string> optional_text(const json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

tl::expected<std::filesystem::path, std::string> combined_ca_file(const std::filesystem::path& extra,
                                                                  const std::filesystem::path& data_dir) {
  std::string bundle;
  // The first bundle that opens wins. With neither present the result holds the extra certificates
  // alone.
  for (const char* system : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"}) {
    std::ifstream in(system);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    bundle = text.str();
    break;
  }
  std::ifstream extra_in(extra);
  if (!extra_in) return tl::unexpected(fmt::format("{}: cannot be read", extra.string()));
  std::ostringstream extra_text;
  extra_text << extra_in.rdbuf();
  // The newline keeps the extra file's first line from joining a system bundle whose last line is
  // unterminated.
  bundle += "\n" + extra_text.str();
  // A failure here is not reported by itself: without the folder the file below cannot open, and
  // the check after the write returns the error.
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  const auto path = data_dir / "driver-trust.pem";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bundle;
  if (!out) return tl::unexpected(fmt::format("{}: cannot be written", path.string()));
  return path;
}

}  // namespace

DriverConfig default_driver_config() { return DriverConfig{build_runtime_config(), std::nullopt, {}}; }

tl::expected<DriverConfig, std::string> read_driver_config(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return tl::unexpected(fmt::format("{}: cannot be read", file.string()));
  DriverConfig config = default_driver_config();
  // Covers malformed JSON and values of the wrong type alike, since parse and get both throw
  // json::exception.
  try {
    const json doc = json::parse(in);
    if (!doc.is_object()) return tl::unexpected(std::string("the configuration is not a JSON object"));
    auto& r = config.runtime;
    for (const auto& [key, value] : doc.items()) {
      if (key == "version") r.version = value.get<std::string>();
      else if (key == "builtin_servers") r.builtin_servers = value.get<std::string>();
      else if (key == "catalog_keys") r.catalog_keys = value.get<std::vector<std::string>>();
      else if (key == "catalog_url") r.catalog_url = optional_text(value);
      else if (key == "cdn_base") r.cdn_base = optional_text(value);
      else if (key == "site_base") r.site_base = site_base_setting(value.is_null() ? "" : value.get<std::string>());
      else if (key == "relay_address") r.relay_address = optional_text(value);
      else if (key == "extra_ca_file") config.extra_ca_file = value.get<std::string>();
      else if (key == "connect_to") config.connect_to = value.get<std::vector<std::string>>();
      else if (key == "timing") {
        for (const auto& [slot, seconds] : value.items()) {
          Seconds* target = timing_slot(r.timing, slot);
          if (!target) return tl::unexpected(fmt::format("unknown timing slot {}", slot));
          const double s = seconds.get<double>();
          // Zero passes. Written as a negation, the test also refuses a value that compares false
          // with everything.
          if (!(s >= 0)) return tl::unexpected(fmt::format("timing slot {} is negative", slot));
          *target = std::chrono::duration_cast<Seconds>(std::chrono::duration<double>(s));
        }
      } else {
        // Refusing unknown names keeps a misspelt member from silently leaving the default in
        // force.
        return tl::unexpected(fmt::format("unknown member {}", key));
      }
    }
  } catch (const json::exception& e) {
    return tl::unexpected(fmt::format("{}: {}", file.string(), e.what()));
  }
  return config;
}

tl::expected<HttpClientOptions, std::string> driver_http_options(const DriverConfig& config,
                                                                 const std::filesystem::path& data_dir) {
  HttpClientOptions http;
  http.connect_to = config.connect_to;
  if (config.extra_ca_file) {
    auto trust = combined_ca_file(*config.extra_ca_file, data_dir);
    if (!trust) return tl::unexpected(trust.error());
    http.ca_file = *trust;
  }
  return http;
}

}  // namespace kelo
