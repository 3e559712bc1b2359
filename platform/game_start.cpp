/*
 * Turns a server's mod list into symbolic links in the game folder and then into the Steam command
 * that names them. The ids are all checked first, then linked one by one, and the resulting link
 * names become the mod argument. The first error ends the work and is passed up as text, so no
 * command is built on an incomplete set of links.
 */
#include "platform/game_start.hpp"

#include <cerrno>
#include <string_view>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/io_error.hpp"
#include "core/workshop_helper_line.hpp"

namespace kelo {

namespace {

namespace fs = std::filesystem;

// A path's parts as a comparison sees them: repeated and trailing separators and inner "."
// parts do not count; whether it starts at the root does.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.emplace_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto part = path.substr(start, end - start);
    // Only a "." that opens a relative path is kept: "./a//b/" gives ".", "a", "b", while "/./a"
    // gives "/", "a". A ".." stays an ordinary part, as nothing is resolved on disk.
    if (!part.empty() && !(part == "." && !(parts.empty() && start == 0))) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

std::string failure(const fs::path& at, int err) {
  return fmt::format("{}: {}", at.string(), io_error_from_errno(err).text);
}

// Reads the target of a symbolic link; nothing when `at` is not one (or cannot be read).
std::optional<std::string> read_link(const fs::path& at) {
  std::string target(256, '\0');
  while (true) {
    const auto got = ::readlink(at.c_str(), target.data(), target.size());
    if (got < 0) return std::nullopt;
    // A completely filled buffer may hold a cut-off target, so only a shorter result is accepted;
    // otherwise the size doubles and the link is read again.
    if (static_cast<std::size_t>(got) < target.size()) {
      target.resize(static_cast<std::size_t>(got));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

tl::expected<std::string, std::string> link_one(const fs::path& game_folder, const std::string& id) {
  const std::string name = "@" + id;
  const fs::path link = game_folder / name;
  const fs::path wanted = fs::path("../../workshop/content") / dayz_app_id / id;

  if (const auto target = read_link(link)) {
    // Comparing parts keeps a link whose target is merely spelled differently, for example with a
    // trailing slash.
    if (components(*target) == components(wanted.native())) return name;
    if (::unlink(link.c_str()) != 0) return tl::make_unexpected(failure(link, errno));
  } else {
    struct stat st {};
    // No link was read, so either nothing is there or something else is. lstat tells these apart
    // without following links, and a real file or folder is never removed.
    if (::lstat(link.c_str(), &st) == 0) {
      return tl::make_unexpected(fmt::format("{} exists and is not a link", link.string()));
    }
  }
  if (::symlink(wanted.c_str(), link.c_str()) != 0) return tl::make_unexpected(failure(link, errno));
  return name;
}

}  // namespace

tl::expected<std::vector<std::string>, std::string> link_mod_folders(const fs::path& game_folder,
                                                                      const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    if (!parse_workshop_id(id)) return tl::make_unexpected(std::string("not a Workshop id"));
  }
  std::vector<std::string> names;
  for (const auto& id : ids) {
    auto name = link_one(game_folder, id);
    if (!name) return tl::make_unexpected(name.error());
    names.push_back(std::move(*name));
  }
  return names;
}

tl::expected<ChildCommand, std::string> start_game(const GameStart& start) {
  std::vector<std::string> ids;
  for (const auto& mod : start.mods) ids.push_back(mod.id);
  auto names = link_mod_folders(start.game_folder, ids);
  if (!names) return tl::make_unexpected(names.error());

  ChildCommand command = steam_command(start.steam);
  for (std::string_view arg : {std::string_view("-applaunch"), dayz_app_id, std::string_view("-nolauncher")}) {
    command.args.emplace_back(arg);
  }
  command.args.insert(command.args.end(), start.connect_args.begin(), start.connect_args.end());
  // All mods share one argument: ids 11 and 22 give "-mod=@11;@22", in load order.
  if (!names->empty()) command.args.push_back(fmt::format("-mod={}", fmt::join(*names, ";")));
  return command;
}

}  // namespace kelo
