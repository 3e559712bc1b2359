// Building the launcher's server list: the built-in list of the build configuration, and the
// merge of two lists (catalog or built-in first, the user's servers.json second).
#pragma once

#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/config_error.hpp"
#include "core/server.hpp"

namespace kelo {

// The file name under which problems of the built-in list are reported.
inline constexpr std::string_view builtin_servers_file = "servers.json (built-in)";

// Reads the built-in list text (a JSON array of servers) in text order. A reading error is
// INVALID with the error's text and position; an id given twice is DUPLICATE_ID. The entries
// are not validated here.
tl::expected<std::vector<Server>, ConfigError> parse_builtin_servers(std::string_view text);

// Validates every entry of `first`, then of `second`, and merges entries that share an id: the
// later entry takes the earlier one's place, keeping the earlier `passport_url`,
// `showcase_key` and `passport_key` (the later key only fills in a missing one) and the larger
// `min_passport_revision`. The first invalid entry fails the whole list. May return an empty
// list.
tl::expected<std::vector<Server>, ConfigError> load_server_list(const std::vector<Server>& first,
                                                                const std::vector<Server>& second);
// The same, with the files the two lists were read from: an entry that fails its check is named
// by its file and its number in that file's list (ConfigError::in_entry). A list whose file is
// empty is not named (the catalog's servers, checked before they get here).
tl::expected<std::vector<Server>, ConfigError> load_server_list(const std::vector<Server>& first,
                                                                std::string_view first_file,
                                                                const std::vector<Server>& second,
                                                                std::string_view second_file);

}  // namespace kelo
