// Where the community site's sign-in key is kept between starts. The key is a bearer credential:
// it goes to the desktop's Secret Service (the keyring) when one answers on the session bus, and
// only when none does to "signin.key" in the data directory (mode 0600). Restoring looks in the
// keyring first, then the file; removing clears both. The key never reaches a log line.
//
// Everything here blocks (D-Bus calls, file writes): callers run it on the blocking pool.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/signin_session.hpp"

namespace kelo {

struct DataHome;

// True when a Secret Service answers on the session bus. Without a session bus nothing is
// asked, so no bus of its own is started.
bool secret_service_answers();

// Stores the key (in the keyring, removing an older key file; or in the file when no Secret
// Service answers), or removes it from both for nothing. A keyring that answers but refuses
// is a failure, not a reason to write the key in the clear. The failure's text.
tl::expected<void, std::string> store_signin_key(const DataHome& home, const std::optional<std::string>& key);

struct RestoredKey {
  std::optional<std::string> key;
  // Why a place could not be read: "keyring not read: {}", "key file not read: {}".
  std::vector<std::string> problems;
};

// The stored key: the keyring's when it holds one that passes the key rule, else the file's.
RestoredKey restore_signin_key(const DataHome& home);

// The sign-in session of a fresh start. Without a site nothing is read; otherwise the stored key
// is restored, each problem logged as "steam sign-in: {}".
SignInSession signin_state_from_key_file(bool available, const DataHome& home);

}  // namespace kelo
