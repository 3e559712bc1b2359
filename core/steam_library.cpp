/*
 * Picks the library folders and one game's install facts out of parsed VDF documents, copying the
 * texts it keeps into its results.
 */
#include "core/steam_library.hpp"

namespace kelo {

namespace {

// Null stands both for a missing key and for a value that is not a text, so callers need one check
// for the two.
const std::string* child_text(const VdfValue& value, std::string_view key) {
  const VdfEntry* e = vdf_child(value, key);
  return e ? e->value.text() : nullptr;
}

}  // namespace

bool is_one_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::vector<std::string> library_paths(const VdfValue& document) {
  std::vector<std::string> out;
  const VdfEntry* list = vdf_child(document, "libraryfolders");
  // The top level is used only when "libraryfolders" is missing; if it is there but is a text,
  // entries is null and the result is empty.
  const VdfObject* entries = list ? list->value.object() : document.object();
  if (entries == nullptr) return out;
  std::size_t examined = 0;
  for (const VdfEntry& entry : *entries) {
    // Skipped entries count too, so 64 texts ahead of the first object leave the result empty.
    if (examined++ == max_library_entries) break;
    if (!entry.value.is_object()) continue;
    if (const std::string* path = child_text(entry.value, "path")) out.push_back(*path);
  }
  return out;
}

std::optional<AppManifest> read_app_manifest(const VdfValue& document) {
  const VdfEntry* app_state = vdf_child(document, "appstate");
  if (app_state == nullptr || !app_state->value.is_object()) return std::nullopt;
  const std::string* install_dir = child_text(app_state->value, "installdir");
  if (install_dir == nullptr || !is_one_folder_name(*install_dir)) return std::nullopt;
  AppManifest out;
  out.install_dir = *install_dir;
  // An unreadable number leaves state_flags empty, so it cannot be mistaken for flags of 0.
  if (const std::string* flags = child_text(app_state->value, "stateflags")) out.state_flags = parse_u64_text(*flags);
  if (const std::string* bytes = child_text(app_state->value, "bytestodownload")) {
    out.bytes_to_download = parse_u64_text(*bytes).value_or(0);
  }
  return out;
}

}  // namespace kelo
