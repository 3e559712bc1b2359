// Where the launcher keeps its state: the per-user configuration directory of the application
// identifier "com.tamsu.kelolauncher".
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kelo {

inline constexpr std::string_view app_identifier = "com.tamsu.kelolauncher";

// The rule itself: an absolute XDG_CONFIG_HOME, else the home directory (HOME when set and not
// empty, else the user database's entry) joined with ".config"; then the identifier. Nothing when
// there is no base.
std::optional<std::filesystem::path> data_dir_from(
    std::optional<std::string_view> xdg_config_home, std::optional<std::string_view> home,
    const std::function<std::optional<std::string>()>& user_database_home);

// The data directory of this process's environment and user. Nothing is created.
tl::expected<std::filesystem::path, std::string> resolve_data_dir();

}  // namespace kelo
