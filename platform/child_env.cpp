#include "platform/child_env.hpp"

#include <optional>
#include <string_view>

#include "core/text.hpp"

namespace kelo {

namespace {

std::optional<std::string_view> lookup(const std::vector<std::string>& environment,
                                       std::string_view name) {
  for (const std::string& entry : environment) {
    const auto eq = entry.find('=');
    if (eq != std::string::npos && std::string_view(entry).substr(0, eq) == name) {
      return std::string_view(entry).substr(eq + 1);
    }
  }
  return std::nullopt;
}

// True when `path` is the folder `dir` or lies below it; "/tmp/.mount_k1x" is not inside
// "/tmp/.mount_k1".
bool is_inside(std::string_view path, std::string_view dir) {
  return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

}  // namespace

void scrub_child_env(ChildCommand& command) { scrub_child_env(command, current_environment()); }

void scrub_child_env(ChildCommand& command, const std::vector<std::string>& environment) {
  const auto appdir = lookup(environment, "APPDIR");
  if (!appdir || !text::is_valid_utf8(*appdir)) return;

  std::string_view prefix = *appdir;
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  // An empty or "/" APPDIR would match every value and strip the whole environment; such a
  // value cannot be a real mount folder, so only the named AppImage variables are removed.
  if (!prefix.empty()) {
    for (const std::string& entry : environment) {
      const auto eq = entry.find('=');
      if (eq == std::string::npos) continue;
      const std::string_view name = std::string_view(entry).substr(0, eq);
      const std::string_view value = std::string_view(entry).substr(eq + 1);
      if (!text::is_valid_utf8(name) || !text::is_valid_utf8(value)) continue;
      if (value.find(prefix) == std::string_view::npos) continue;
      std::string kept;
      std::size_t start = 0;
      while (start <= value.size()) {
        auto end = value.find(':', start);
        if (end == std::string_view::npos) end = value.size();
        const std::string_view piece = value.substr(start, end - start);
        if (!piece.empty() && !is_inside(piece, prefix)) {
          if (!kept.empty()) kept += ':';
          kept += piece;
        }
        start = end + 1;
      }
      if (kept.empty()) {
        command.env_changes[std::string(name)] = std::nullopt;
      } else {
        command.env_changes[std::string(name)] = std::move(kept);
      }
    }
  }
  for (const char* name : {"APPIMAGE", "ARGV0", "OWD"}) command.env_changes[name] = std::nullopt;
  if (lookup(environment, "GTK_THEME") == std::string_view("Adwaita:dark")) {
    command.env_changes["GTK_THEME"] = std::nullopt;
  }
}

}  // namespace kelo
