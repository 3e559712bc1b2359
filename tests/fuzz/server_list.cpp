// The player's "servers.json" read beside the catalog, and the merge of the two into the
// launcher's server list. The input is the catalog document, a NUL byte, then the text of
// "servers.json" (no NUL: no file). The catalog is signed with the right key and checked at a
// fixed time; a catalog refused gives way to a plainly good one drawn from its bytes, so that the
// merge is always reached. Then:
//  - the file is read with the reader the launcher uses for it; where an independent JSON reader
//    (nlohmann-json) reads the text too, without repeated keys, both read the same number of
//    servers with the same ids, names, hosts and ports, and the same profile name; no entry of
//    the file carries a passport address or showcase key, whatever it writes;
//  - the merge, by a model kept here: an entry of the file that breaks the server rules fails
//    the whole list, named by the file and its number there; otherwise the list holds every id
//    once, in the order it first appears (the catalog's first); the last entry with an id gives
//    the server, but the first one's passport address and showcase key stay, the first passport
//    key given stays, and the minimum passport revision is the largest given. So the file never
//    takes away or weakens what binds a catalog server to its passport.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog.hpp"
#include "core/server_list.hpp"
#include "core/server_validation.hpp"
#include "platform/user_config_file.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"
#include "tests/fuzz/support/good_documents.hpp"
#include "tests/fuzz/support/independent_json.hpp"

namespace {

using namespace kelo;
using fuzz::fault;

constexpr std::uint64_t now = 1'700'000'000;

std::vector<Server> catalog_servers(std::string_view bytes) {
  const std::vector<std::string> keys{fuzz::public_key_text()};
  if (auto catalog = verify_catalog(SignedDocument{std::string(bytes), fuzz::sign(bytes)}, keys, std::nullopt, 0, now)) {
    return std::move(catalog->servers);
  }
  fuzz::Draw draw(bytes);
  std::vector<Server> servers;
  const std::size_t count = 1 + draw.byte() % 2;
  for (std::size_t i = 0; i < count; ++i) servers.push_back(fuzz::good_catalog_server(draw, i));
  const std::string text = fuzz::good_catalog_text(draw, draw.byte(), now + 1 + draw.number(3), servers);
  auto catalog = verify_catalog(SignedDocument{text, fuzz::sign(text)}, keys, std::nullopt, 0, now);
  if (!catalog || catalog->servers != servers) fault("a good catalog refused or read otherwise");
  return std::move(catalog->servers);
}

// The file's entries as the independent reader sees them, compared with ours.
void compare_reading(std::string_view text, const UserConfig& config) {
  const auto doc = fuzz::independent_json(text);
  if (!doc) return;
  if (!doc->is_object()) fault("a file that is no object read");
  const auto profile = doc->find("profile_name");
  if (profile != doc->end() && !profile->is_null()) {
    if (!config.profile_name || *profile != *config.profile_name) fault("the profile name read otherwise");
  } else if (config.profile_name) {
    fault("a profile name from nowhere");
  }
  const auto list = doc->find("servers");
  const std::size_t count = list == doc->end() || list->is_null() ? 0 : list->size();
  if (count != config.servers.size()) fault("another number of servers read");
  for (std::size_t i = 0; i < count; ++i) {
    const nlohmann::json& entry = (*list)[i];
    const Server& server = config.servers[i];
    const bool object = entry.is_object();
    const auto value = [&](const char* key, std::size_t index) -> const nlohmann::json& {
      return object ? entry.at(key) : entry.at(index);
    };
    if (value("id", 0) != server.id || value("name", 1) != server.name || value("host", 2) != server.host ||
        value("port", 3) != server.port) {
      fault("a server read otherwise");
    }
  }
}

tl::expected<std::vector<Server>, ConfigError> model_merge(const std::vector<Server>& catalog,
                                                           const std::vector<Server>& file) {
  std::vector<std::vector<const Server*>> by_id;  // every entry with an id, in order
  const auto add = [&](const Server& s) {
    const auto same = std::find_if(by_id.begin(), by_id.end(), [&](const auto& entries) { return entries.front()->id == s.id; });
    if (same == by_id.end()) {
      by_id.push_back({&s});
    } else {
      same->push_back(&s);
    }
  };
  for (const Server& s : catalog) add(s);
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (auto ok = validate_server(file[i]); !ok) {
      return tl::unexpected(std::move(ok.error()).in_entry(std::string(user_config_file), i + 1));
    }
    add(file[i]);
  }
  std::vector<Server> merged;
  for (const auto& entries : by_id) {
    Server s = *entries.back();
    s.passport_url = entries.front()->passport_url;
    s.showcase_key = entries.front()->showcase_key;
    s.passport_key.reset();
    s.min_passport_revision = 0;
    for (const Server* e : entries) {
      if (!s.passport_key) s.passport_key = e->passport_key;
      s.min_passport_revision = std::max(s.min_passport_revision, e->min_passport_revision);
    }
    merged.push_back(std::move(s));
  }
  return merged;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t nul = input.find('\0');
  const std::vector<Server> catalog = catalog_servers(input.substr(0, nul));

  UserConfig config;
  if (nul != std::string_view::npos) {
    const std::string_view text = input.substr(nul + 1);
    auto read = json::from_text<UserConfig>(text);
    if (!read) return 0;
    config = std::move(*read);
    compare_reading(text, config);
  }
  for (const Server& s : config.servers) {
    if (s.passport_url || s.showcase_key) fault("a passport address or showcase key from the file");
  }

  const auto merged = load_server_list(catalog, {}, config.servers, user_config_file);
  const auto expected = model_merge(catalog, config.servers);
  if (merged != expected) fault("the server list merged otherwise");
  return 0;
}
