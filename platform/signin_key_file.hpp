// The community site's sign-in key, the one secret the launcher stores: "signin.key" in the data
// directory, mode 0600, the key's text without a line end. Never logged.
#pragma once

#include <optional>
#include <string>

#include "platform/io_error.hpp"

namespace kelo {

struct DataHome;

// The stored key when the file holds one (at most 1,024 bytes read, valid UTF-8, passing the
// key rule after trimming); nothing when missing or not a key; a failure when unreadable.
IoResult<std::optional<std::string>> load_signin_key(const DataHome& home);

// Stores the key privately (created with mode 0600, replaced atomically), or removes the file for
// nothing (a missing file is success).
IoResult<void> save_signin_key(const DataHome& home, const std::optional<std::string>& key);

// Empties the key file in place, for one that could not be removed; true when it holds nothing
// now (or is missing).
bool empty_signin_key_file(const DataHome& home);

}  // namespace kelo
