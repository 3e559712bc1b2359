// The game's version as its executable states it: the "ProductVersion" value of the version
// resource, found by searching the file's bytes for the key in UTF-16LE. The bytes come in
// pieces of any size (the platform reads the file piece by piece); a key or value that crosses
// two pieces is seen whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelo {

// The search so far: what is held of the file and where the search goes on.
struct ProductVersionScan {
  std::string held;  // the file's bytes not yet searched past
  std::size_t next = 0;
  std::optional<std::string> found;
};

// Takes the next piece of the file (`at_end` once the file has ended, the piece possibly empty)
// and searches as far as it can: a key counts only once the whole value window after it (64
// UTF-16 units) is held, or the file has ended. The value is the text after the key's
// terminating zero units up to the next zero unit within the window: digits and dots only, not
// empty; a key whose value is not such a text is passed over. True once a version is found.
bool scan_product_version(ProductVersionScan& scan, std::string_view piece, bool at_end);

}  // namespace kelo
