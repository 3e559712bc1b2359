/*
 * Builds a list of servers from JSON text or from two lists already in memory. The built-in text
 * is parsed and refused on a repeated id, while load_server_list validates entries one by one and
 * folds a repeated id into the entry already held. Both stop at the first error and return no
 * partial list.
 */
#include "core/server_list.hpp"

#include <algorithm>
#include <utility>

#include "core/json_record.hpp"
#include "core/server_validation.hpp"

namespace kelo {
namespace {

// The later entry redefines the server, but what binds it to its passport can only be added
// to, never removed or weakened: the earlier passport address, showcase key and passport key
// stay, and the minimum passport revision only rises.
Server merge(const Server& earlier, const Server& later) {
  // Starting from the later entry means its name, host, ports, password and grace time win even
  // where they are defaults or unset.
  Server merged = later;
  merged.passport_url = earlier.passport_url;
  merged.showcase_key = earlier.showcase_key;
  merged.passport_key = earlier.passport_key ? earlier.passport_key : later.passport_key;
  // Revisions 5 and 3 give 5, whichever entry holds the 5.
  merged.min_passport_revision = std::max(earlier.min_passport_revision, later.min_passport_revision);
  return merged;
}

}  // namespace

tl::expected<std::vector<Server>, ConfigError> parse_builtin_servers(std::string_view text) {
  auto servers = json::from_text<std::vector<Server>>(text);
  if (!servers) {
    return tl::unexpected(ConfigError::invalid(std::string(builtin_servers_file), servers.error().text()));
  }
  for (auto it = servers->begin(); it != servers->end(); ++it) {
    const auto same_id = [&](const Server& s) { return s.id == it->id; };
    // Compares with the entries before this one, so for ids a, b, b, a the error names b.
    if (std::any_of(servers->begin(), it, same_id)) return tl::unexpected(ConfigError::duplicate_id(it->id));
  }
  return std::move(*servers);
}

tl::expected<std::vector<Server>, ConfigError> load_server_list(const std::vector<Server>& first,
                                                                const std::vector<Server>& second) {
  return load_server_list(first, {}, second, {});
}

tl::expected<std::vector<Server>, ConfigError> load_server_list(const std::vector<Server>& first,
                                                                std::string_view first_file,
                                                                const std::vector<Server>& second,
                                                                std::string_view second_file) {
  std::vector<Server> result;
  const std::pair<const std::vector<Server>*, std::string_view> lists[] = {{&first, first_file}, {&second, second_file}};
  for (const auto& [list, file] : lists) {
    // Numbers count from 1 and restart for the second list, matching positions within its own
    // file.
    std::uint64_t number = 0;
    for (const Server& server : *list) {
      ++number;
      // Validation comes before the merge, so an entry that would be merged away still fails the
      // list.
      if (auto ok = validate_server(server); !ok) {
        if (file.empty()) return tl::unexpected(std::move(ok.error()));
        return tl::unexpected(std::move(ok.error()).in_entry(std::string(file), number));
      }
      // The search covers what both lists have added so far, so repeats inside one list merge too.
      // Lists [a, b] and [b, c] give a, the merged b, c, with b keeping its place.
      const auto earlier = std::find_if(result.begin(), result.end(),
                                        [&](const Server& s) { return s.id == server.id; });
      if (earlier != result.end()) {
        *earlier = merge(*earlier, server);
      } else {
        result.push_back(server);
      }
    }
  }
  return result;
}

}  // namespace kelo
