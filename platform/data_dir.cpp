/*
 * Picks the per-user state directory from the environment, with the user database as the last
 * source. The rule takes its inputs as parameters, and the resolver feeds it the real ones and
 * turns an empty result into an error text.
 */
#include "platform/data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kelo {

namespace {

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string_view(v);
}

std::optional<std::string> password_database_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    struct passwd pw{};
    struct passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    // The entry did not fit, so the buffer doubles and the lookup repeats: 16384, 32768 and so on
    // up to 1048576 bytes, where it gives up.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
    // The result is copied because the found strings lie in the local buffer.
    return std::string(found->pw_dir);
  }
}

}  // namespace

std::optional<std::filesystem::path> data_dir_from(
    std::optional<std::string_view> xdg_config_home, std::optional<std::string_view> home,
    const std::function<std::optional<std::string>()>& user_database_home) {
  std::filesystem::path base;
  // A relative value is ignored as if unset.
  if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/') {
    base = std::filesystem::path(*xdg_config_home);
  } else {
    std::optional<std::string> h;
    if (home && !home->empty())
      h = std::string(*home);
    else
      h = user_database_home();
    if (!h || h->empty()) return std::nullopt;
    base = std::filesystem::path(*h) / ".config";
  }
  return base / app_identifier;
}

tl::expected<std::filesystem::path, std::string> resolve_data_dir() {
  auto dir = data_dir_from(env("XDG_CONFIG_HOME"), env("HOME"), password_database_home);
  if (!dir) return tl::unexpected(std::string("no configuration directory: XDG_CONFIG_HOME is not an absolute path and no home directory is known"));
  return *dir;
}

}  // namespace kelo
