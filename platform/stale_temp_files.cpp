#include "platform/stale_temp_files.hpp"

#include <array>
#include <initializer_list>
#include <string_view>
#include <system_error>

#include "core/news_covers.hpp"
#include "core/server_id.hpp"
#include "platform/kept_copy.hpp"
#include "platform/state_file.hpp"

namespace kelo {

namespace fs = std::filesystem;

namespace {

bool is_any_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (const auto n : names)
    if (name == n) return true;
  return false;
}

// The files the launcher writes through `write_temp_file` in the data folder itself: the
// settings and their kept copies, the player's server list (created empty), the cached catalog
// and the sign-in key.
bool written_in_data_folder(std::string_view name) {
  if (is_any_of(name, {"settings.json", "servers.json", "catalog.json", "catalog.json.sig", "signin.key"})) return true;
  for (int i = 0; i < kept_copy_names; ++i)
    if (name == kept_copy_path("settings.json", i).native()) return true;
  return false;
}

// The cached passports: "{server id}.json" and its signature.
bool is_passport_file(std::string_view name) {
  if (name.ends_with(".sig")) name.remove_suffix(4);
  if (!name.ends_with(".json")) return false;
  name.remove_suffix(5);
  return is_server_id(name);
}

struct Folder {
  std::string_view path;  // within the data folder
  bool (*written)(std::string_view name);
};

constexpr std::array<Folder, 5> launcher_folders{{
    {"", written_in_data_folder},
    {"state", [](std::string_view name) { return is_any_of(name, {"launch.json", "revisions.json"}); }},
    {"state/news", [](std::string_view name) { return is_any_of(name, {"news.json", "steam-news.json", "read.json"}); }},
    {"state/news/covers", [](std::string_view name) { return check_cover_name(name); }},
    {"state/passports", is_passport_file},
}};

}  // namespace

std::size_t remove_stale_temp_files(const fs::path& data_dir) {
  std::size_t removed = 0;
  for (const auto& folder : launcher_folders) {
    std::error_code ec;
    fs::directory_iterator it(folder.path.empty() ? data_dir : data_dir / folder.path, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_symlink(type_ec) || !it->is_regular_file(type_ec)) continue;
      const auto target = stale_temp_file_target(it->path().filename().native());
      if (!target || !folder.written(*target)) continue;
      if (remove_file_if_present(it->path())) ++removed;
    }
  }
  return removed;
}

}  // namespace kelo
