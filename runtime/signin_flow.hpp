// The browser sign-in to the community site: the `sign_in` command opens the site's start
// address in the player's browser and answers at once; a task of its own then waits for the
// browser to come back to the loopback callback, exchanges the code for a key, stores it and
// signs the player in. Every outcome after the browser opened reaches the player through the
// snapshot, the log and the result page in the browser tab.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "core/language.hpp"
#include "core/problem.hpp"

namespace kelo {

class Coordinator;

// Starts one browser attempt, replacing any running one. Fails with ACTION_FAILED (SIGN_IN) when
// the build has no site, a key is already held, or the random draw, the listener or the browser
// failed.
boost::asio::awaitable<tl::expected<void, Problem>> sign_in(std::shared_ptr<Coordinator> coordinator,
                                                            Language language);

}  // namespace kelo
