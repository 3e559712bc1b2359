// Starting DayZ through the Steam client. The launcher never runs the game's executable itself:
// it links every mod of the server into the game folder as "@{id}" (Steam loads mods from
// folders whose names begin with "@") and hands Steam a command line that launches the game
// into the server with those mods.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/mods_request.hpp"
#include "platform/child_command.hpp"
#include "platform/mod_files.hpp"
#include "platform/steam_install.hpp"

namespace kelo {

struct GameStart {
  SteamInstall steam;
  // steamapps/common/DayZ of the library that holds the game.
  std::filesystem::path game_folder;
  // From `connect_arguments`, in its order.
  std::vector<std::string> connect_args;
  // In load order; only the Workshop ids are used.
  std::vector<ModRef> mods;
};

// Makes sure that "@{id}" in the game folder is a symbolic link to
// "../../workshop/content/221100/{id}" (Steam's download folder of the same library), for each
// id in order: a right link is kept even when its target is missing, a wrong one is replaced,
// anything else standing there is refused with "{path} exists and is not a link". Returns the
// link names in the order of the ids, or the text of the first failure; links made before it
// stay. An id that is not a Workshop id refuses the whole list with "not a Workshop id" before
// anything is touched, so no outside text ever names a path.
tl::expected<std::vector<std::string>, std::string> link_mod_folders(const std::filesystem::path& game_folder,
                                                                      const std::vector<std::string>& ids);

// Links the mods and builds the Steam command: the client's own command, "-applaunch" "221100"
// "-nolauncher", the connect arguments and, only when there are mods, one "-mod=@a;@b". The
// command is not started; it fails only when the links cannot be made.
tl::expected<ChildCommand, std::string> start_game(const GameStart& start);

}  // namespace kelo
