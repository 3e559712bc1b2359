// Which Steam account is signed in, from registry.vdf and loginusers.vdf. The input is the
// registry's text, a NUL byte, then the accounts' text (without a NUL, only the accounts). The
// account picked is an individual account of the list; with an active account number it is
// exactly that account; otherwise it is the one most recent account or, among those the pick
// looks at, the only one with the greatest timestamp.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/steam_users.hpp"
#include "core/text.hpp"
#include "core/vdf.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

namespace {

using namespace kelo;

bool individual(std::uint64_t id) {
  return id > steam_id_individual_base && id <= (steam_id_individual_base | 0xFFFF'FFFFull);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo;
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t nul = input.find('\0');
  std::optional<std::uint64_t> active;
  if (nul != std::string_view::npos) {
    if (const auto registry = parse_vdf(input.substr(0, nul))) active = active_user_from_registry(*registry);
  }
  const auto accounts = parse_vdf(nul == std::string_view::npos ? input : input.substr(nul + 1));
  if (!accounts) return 0;
  std::vector<LoginUser> users;
  if (const VdfEntry* list = vdf_child(*accounts, "users"); list && list->value.is_object()) {
    users = collect_login_users(*list->value.object());
  }
  for (const LoginUser& user : users) {
    if (user.persona_name && (user.persona_name->empty() || !text::is_valid_utf8(*user.persona_name))) {
      fuzz::fault("a display name that is empty or not UTF-8");
    }
  }
  const auto picked = pick_login_user(users, active);
  if (!picked) return 0;
  if (!individual(picked->steam_id)) fuzz::fault("picked an account that is not an individual's");
  bool listed = false;
  for (const LoginUser& user : users) listed = listed || user == *picked;
  if (!listed) fuzz::fault("picked an account the list does not hold");
  if (active && *active >= 1 && *active <= 0xFFFF'FFFFull) {
    if (picked->steam_id != (steam_id_individual_base | *active)) fuzz::fault("picked another than the active account");
    return 0;
  }
  std::size_t recent = 0;
  for (const LoginUser& user : users) recent += individual(user.steam_id) && user.most_recent ? 1 : 0;
  if (recent == 1) {
    if (!picked->most_recent) fuzz::fault("passed over the one most recent account");
    return 0;
  }
  std::size_t at_least_as_late = 0;
  for (const LoginUser& user : users) {
    const bool looked_at = individual(user.steam_id) && (recent == 0 || user.most_recent);
    if (looked_at && user.timestamp >= picked->timestamp) ++at_least_as_late;
  }
  if (at_least_as_late != 1) fuzz::fault("a tie or a later account was passed over");
  return 0;
}
