// Where the community site's sign-in key is kept between starts. The key is a bearer credential:
// it goes to the desktop's Secret Service (the keyring) when one takes it, and otherwise to
// "signin.key" in the data directory (mode 0600). Restoring reads the file first (it exists only
// when the keyring did not take the newest key), then the keyring; removing clears both. The key
// never reaches a log line.
//
// The keyring is another program: every operation on it gives up after `keyring_wait` (a daemon
// that holds the bus name and never answers, an unlock prompt nobody answers), and nothing here
// ever asks it to unlock: a locked item counts as absent. Everything here still blocks for up to
// that long (D-Bus calls, file writes): callers run it on the blocking pool.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/signin_session.hpp"

namespace kelo {

struct DataHome;

// How long one keyring operation (finding the service and its call) may take.
inline constexpr std::chrono::milliseconds keyring_wait{2000};

// True when a Secret Service answers on the session bus within `keyring_wait`. Without a session
// bus nothing is asked, so no bus of its own is started.
bool secret_service_answers();

// Stores the key in the keyring and removes an older key file; when the keyring cannot take it
// (none answers, no default collection, locked, no answer in time) the key goes to the file
// instead and one line says why; an older key file that cannot be removed is emptied. For
// nothing, removes the key from both; a keyring that cannot be cleared (no answer, locked) only
// costs a line. The failure's text: the key file could not be written, or for nothing, removed.
tl::expected<void, std::string> store_signin_key(const DataHome& home, const std::optional<std::string>& key);

struct RestoredKey {
  std::optional<std::string> key;
  // Why a place could not be read: "keyring not read: {}", "key file not read: {}".
  std::vector<std::string> problems;
};

// The stored key: the file's when it holds one, else the keyring's (an unlocked item that passes
// the key rule).
RestoredKey restore_signin_key(const DataHome& home);

// The sign-in session of a fresh start. Without a site nothing is read; otherwise the stored key
// is restored, each problem logged as "steam sign-in: {}".
SignInSession signin_state_from_key_file(bool available, const DataHome& home);

}  // namespace kelo
