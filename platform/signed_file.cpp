/*
 * Reads and writes a document and its detached signature as two neighbouring files. The passport
 * functions only turn a server id into a path and then go through the same pair reader and writer;
 * loading looks in either of two folders, saving goes to one. No state is kept between calls, and
 * no signature is checked here.
 */
#include "platform/signed_file.hpp"

#include "platform/file_ops.hpp"
#include "platform/data_home.hpp"
#include "platform/state_file.hpp"

namespace kelo {

namespace fs = std::filesystem;

IoResult<std::optional<SignedDocument>> read_signed_file(const fs::path& path) {
  auto bytes = read_document_file(path);
  if (!bytes) return tl::unexpected(bytes.error());
  if (!*bytes) return std::optional<SignedDocument>{};
  // A missing signature is no error here: it travels on as an empty `sig`, which
  // `write_signed_file` would refuse to store.
  auto sig = read_document_file(sig_path(path));
  if (!sig) return tl::unexpected(sig.error());
  return std::optional<SignedDocument>(SignedDocument{std::move(**bytes), std::move(*sig)});
}

IoResult<void> write_signed_file(const fs::path& path, const SignedDocument& doc) {
  if (!doc.sig) return tl::unexpected(io_error("unsigned"));
  const auto& ops = file_ops();
  const fs::path sig_target = sig_path(path);

  auto sig_temp = write_temp_file(sig_target, *doc.sig, false);
  if (!sig_temp) return tl::unexpected(sig_temp.error());
  auto doc_temp = write_temp_file(path, doc.bytes, false);
  if (!doc_temp) {
    ops.unlink(sig_temp->c_str());
    return tl::unexpected(doc_temp.error());
  }
  // Read before the first rename, which overwrites the only copy on disk. If this read fails, the
  // old pair is still untouched and just the two temporary files have to go.
  auto old_sig = read_file_whole(sig_target);
  if (!old_sig) {
    ops.unlink(sig_temp->c_str());
    ops.unlink(doc_temp->c_str());
    return tl::unexpected(old_sig.error());
  }
  if (ops.rename(sig_temp->c_str(), sig_target.c_str()) != 0) {
    // Taken before the unlinks, which may overwrite errno.
    IoError err = io_error_from_errno(errno);
    ops.unlink(sig_temp->c_str());
    ops.unlink(doc_temp->c_str());
    return tl::unexpected(std::move(err));
  }
  if (ops.rename(doc_temp->c_str(), path.c_str()) != 0) {
    IoError err = io_error_from_errno(errno);
    ops.unlink(doc_temp->c_str());
    // Put the old signature back beside the old document; failures here are not reported over
    // the rename's.
    if (*old_sig)
      (void)write_file_atomic(sig_target, **old_sig);
    else
      ops.unlink(sig_target.c_str());
    // By now the signature name has changed twice, so the directory is flushed on this failure
    // path too.
    sync_directory(path.parent_path());
    return tl::unexpected(std::move(err));
  }
  sync_directory(path.parent_path());
  return {};
}

fs::path catalog_path(const DataHome& home) { return home.data_dir / "catalog.json"; }

namespace {

IoResult<std::optional<SignedDocument>> load_passport_in(const fs::path& dir,
                                                         std::string_view server_id) {
  auto name = passport_file_name(server_id);
  // An id without a usable file name looks the same to the caller as a passport that was not
  // cached, whereas `save_cached_passport` reports it as an error.
  if (!name) return std::optional<SignedDocument>{};
  return read_signed_file(dir / *name);
}

}  // namespace

IoResult<std::optional<SignedDocument>> load_cached_passport(const DataHome& home,
                                                             std::string_view server_id) {
  return load_passport_in(home.data_dir / "state" / "passports", server_id);
}

IoResult<std::optional<SignedDocument>> load_old_cached_passport(const DataHome& home,
                                                                 std::string_view server_id) {
  return load_passport_in(home.data_dir / "passports", server_id);
}

IoResult<void> save_cached_passport(const DataHome& home, std::string_view server_id,
                                    const SignedDocument& doc) {
  auto name = passport_file_name(server_id);
  if (!name) return tl::unexpected(io_error("bad server id"));
  return write_signed_file(home.data_dir / "state" / "passports" / *name, doc);
}

}  // namespace kelo
