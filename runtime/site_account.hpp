// The launcher's calls to the community site on behalf of the signed-in player: the one way to
// send a site request (bounded by a time limit and given up when the launcher stops), the
// account confirmation, and the three ways a key ends (the player's sign-out, the site's
// rejection of the key, and a key the launcher was issued but does not keep).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "core/problem.hpp"
#include "platform/http_client.hpp"
#include "runtime/fetch.hpp"
#include "runtime/stop_signal.hpp"

namespace kelo {

class Coordinator;
struct SignInSession;
struct SteamAccount;

inline constexpr std::uint64_t site_small_answer_cap = 16'384;
inline constexpr std::uint64_t site_list_answer_cap = 65'536;
inline constexpr std::uint64_t avatar_cap = 131'072;
inline constexpr Duration site_request_limit = std::chrono::seconds(25);
inline constexpr Duration site_logout_limit = std::chrono::seconds(10);

// One request to the site: its answer with any status, or the request's own failure, TimedOut
// when `limit` passed first or Cancelled when the launcher stops.
boost::asio::awaitable<tl::expected<ApiAnswer, FetchFailure>> site_call(std::shared_ptr<Coordinator> coordinator,
                                                                      ApiRequest request, Duration limit);

// Ends `key` on the site in a task of its own; nobody waits for it and its outcome is ignored.
void logout_key_detached(const std::shared_ptr<Coordinator>& coordinator, std::string key);

// The player's sign-out: forgets the key at once (and any browser attempt), removes the stored
// key, then tells the site. Fails only when the stored key could not be removed.
boost::asio::awaitable<tl::expected<void, Problem>> sign_out(std::shared_ptr<Coordinator> coordinator);

// The site refused the key of `generation`: signed out, unless the key changed meanwhile.
boost::asio::awaitable<void> sign_out_rejected_key(std::shared_ptr<Coordinator> coordinator,
                                                   std::uint64_t generation);

// The account the page shows for the session and the local Steam account.
std::optional<SteamAccount> steam_account_view(const SignInSession& session,
                                               const std::optional<SteamAccount>& local);

}  // namespace kelo
