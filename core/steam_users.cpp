/*
 * Finds the signed-in account by combining two parsed trees. The registry tree gives the account
 * number of the running client, and the login list gives the known accounts, each turned into a
 * LoginUser. pick_login_user() joins the two and prefers to return nothing rather than guess
 * between equals.
 */
#include "core/steam_users.hpp"

#include "core/display_name.hpp"

namespace kelo {

namespace {

const std::string* child_text(const VdfValue& value, std::string_view key) {
  const VdfEntry* e = vdf_child(value, key);
  return e ? e->value.text() : nullptr;
}

bool is_individual(std::uint64_t id) {
  // The base itself, account number 0, is excluded; the upper bound is the base with all 32 low
  // bits set.
  return id > steam_id_individual_base && id <= (steam_id_individual_base | 0xFFFF'FFFFull);
}

}  // namespace

std::optional<std::uint64_t> active_user_from_registry(const VdfValue& registry) {
  const VdfValue* v = &registry;
  // The steps are written in lower case because vdf_child() ignores ASCII case. Each one must be
  // an object, or the next lookup would have nothing to search.
  for (const char* step : {"registry", "hkcu", "software", "valve", "steam", "activeprocess"}) {
    const VdfEntry* e = vdf_child(*v, step);
    if (e == nullptr || !e->value.is_object()) return std::nullopt;
    v = &e->value;
  }
  const std::string* user = child_text(*v, "activeuser");
  if (user == nullptr) return std::nullopt;
  return parse_u64_text(*user);
}

std::optional<LoginUser> login_user_from_entry(const VdfEntry& entry) {
  const auto id = parse_u64_text(entry.key);
  if (!id) return std::nullopt;
  LoginUser user;
  user.steam_id = *id;
  if (entry.value.is_object()) {
    if (const std::string* name = child_text(entry.value, "personaname")) {
      user.persona_name = clean_display_name(*name);
    }
    const std::string* recent = child_text(entry.value, "mostrecent");
    // Only the exact text "1" counts as the mark; a missing or different value means false.
    user.most_recent = recent != nullptr && *recent == "1";
    if (const std::string* stamp = child_text(entry.value, "timestamp")) {
      user.timestamp = parse_u64_text(*stamp).value_or(0);
    }
  }
  return user;
}

std::vector<LoginUser> collect_login_users(const VdfObject& users) {
  std::vector<LoginUser> out;
  for (const VdfEntry& e : users) {
    if (auto user = login_user_from_entry(e)) out.push_back(std::move(*user));
  }
  return out;
}

std::optional<LoginUser> pick_login_user(const std::vector<LoginUser>& users,
                                         std::optional<std::uint64_t> active_user) {
  // These pointers refer into users, which must stay unchanged until the chosen entry is copied
  // into the result.
  std::vector<const LoginUser*> candidates;
  for (const LoginUser& u : users) {
    if (is_individual(u.steam_id)) candidates.push_back(&u);
  }
  // Zero or a number beyond 32 bits names no account, so the marks and timestamps below decide
  // instead.
  if (active_user && *active_user >= 1 && *active_user <= 0xFFFF'FFFFull) {
    // The running client names its account: no other rule may pick someone else.
    const std::uint64_t wanted = steam_id_individual_base | *active_user;
    for (const LoginUser* u : candidates) {
      if (u->steam_id == wanted) return *u;
    }
    return std::nullopt;
  }
  std::vector<const LoginUser*> recent;
  for (const LoginUser* u : candidates) {
    if (u->most_recent) recent.push_back(u);
  }
  if (recent.size() == 1) return *recent.front();
  // With no marks every candidate competes; with several marks only the marked ones do.
  const std::vector<const LoginUser*>& pool = recent.empty() ? candidates : recent;
  const LoginUser* best = nullptr;
  bool tied = false;
  for (const LoginUser* u : pool) {
    if (best == nullptr || u->timestamp > best->timestamp) {
      best = u;
      // A newer timestamp also clears a tie among older ones: 5, 5, 9 picks the 9, while 9, 9, 5
      // stays tied and gives nothing.
      tied = false;
    } else if (u->timestamp == best->timestamp) {
      tied = true;
    }
  }
  if (best == nullptr || tied) return std::nullopt;
  return *best;
}

}  // namespace kelo
