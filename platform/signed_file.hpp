// Local copies of verified signed documents (the catalog, one passport per server), each kept
// byte for byte beside its detached signature file and replaced as a pair. Copies are verified
// again by whoever reads them.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/signature.hpp"
#include "platform/io_error.hpp"

namespace kelo {

struct DataHome;

// The document and its signature file (".sig" appended), each at most 65,537 bytes. A missing
// document is nothing; a missing signature file leaves the signature absent.
IoResult<std::optional<SignedDocument>> read_signed_file(const std::filesystem::path& path);

// Replaces the document and its signature as a pair: both written and flushed first, the
// signature moved into place first; when the document's move fails the old signature is put back.
// A document without signature fails with "unsigned" and nothing is written.
IoResult<void> write_signed_file(const std::filesystem::path& path, const SignedDocument& doc);

// "{data_dir}/catalog.json".
std::filesystem::path catalog_path(const DataHome& home);

// The cached passport of a server in "state/passports"; an id unusable as a file name reads as
// nothing.
IoResult<std::optional<SignedDocument>> load_cached_passport(const DataHome& home,
                                                             std::string_view server_id);
// The same in "passports", where earlier versions kept them; never written.
IoResult<std::optional<SignedDocument>> load_old_cached_passport(const DataHome& home,
                                                                 std::string_view server_id);
// Stores a server's passport in "state/passports"; an id unusable as a file name fails with
// "bad server id".
IoResult<void> save_cached_passport(const DataHome& home, std::string_view server_id,
                                    const SignedDocument& doc);

}  // namespace kelo
