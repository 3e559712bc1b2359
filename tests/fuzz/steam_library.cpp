// The meaning of Steam's library files. The first byte picks the case:
//  - any text read as KeyValues: an app manifest that reads names an install folder that is one
//    name (never empty, ".", ".." or holding a "/"), and the game's state from its StateFlags is
//    the most urgent of the states its bits mean one by one, carrying the bytes to download only
//    while downloading;
//  - a library list and an app manifest made from the bytes (keys in any letter case, entries of
//    other kinds, repeated keys), written by the KeyValues writer: read back, the library paths
//    are the "path" texts of the first 64 entries and the manifest says what was made, its first
//    keys counting.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dayz_state.hpp"
#include "core/decimal.hpp"
#include "core/steam_library.hpp"
#include "core/text.hpp"
#include "core/vdf.hpp"
#include "tests/fuzz/support/fuzz_signer.hpp"

namespace {

using namespace kelo;

bool one_name(std::string_view folder) {
  return !folder.empty() && folder != "." && folder != ".." && folder.find('/') == std::string_view::npos &&
         folder.find('\0') == std::string_view::npos;
}

// What each of Steam's StateFlags bits means on its own (the names Steam gives them), and the
// order in which a state wins over the others when several bits are set.
struct FlagMeaning {
  std::uint32_t bit;
  DayzStateKind kind;
};
constexpr FlagMeaning flag_meanings[] = {
    {0x2, DayzStateKind::UpdateQueued},         // update required
    {0x4, DayzStateKind::UpToDate},             // fully installed
    {0x20, DayzStateKind::FilesBroken},         // files missing
    {0x80, DayzStateKind::FilesBroken},         // files corrupt
    {0x100, DayzStateKind::Downloading},        // update running
    {0x200, DayzStateKind::UpdatePaused},       // update paused
    {0x400, DayzStateKind::Downloading},        // update started
    {0x20000, DayzStateKind::Validating},       // validating
    {0x40000, DayzStateKind::Downloading},      // adding files
    {0x80000, DayzStateKind::Downloading},      // preallocating
    {0x100000, DayzStateKind::Downloading},     // downloading
    {0x200000, DayzStateKind::Applying},        // staging (while downloading, still a download)
    {0x400000, DayzStateKind::Applying},        // committing
};
constexpr DayzStateKind urgency[] = {DayzStateKind::Validating,  DayzStateKind::UpdatePaused, DayzStateKind::Applying,
                                     DayzStateKind::Downloading, DayzStateKind::FilesBroken,  DayzStateKind::UpdateQueued,
                                     DayzStateKind::UpToDate};

// The most urgent of the states the set bits mean; bits without a meaning, and all above the
// low 32, count for nothing.
DayzStateKind expected_kind(std::uint64_t flags) {
  const bool downloading = (flags & 0x100000) != 0;
  for (const DayzStateKind kind : urgency) {
    for (const FlagMeaning& meaning : flag_meanings) {
      if ((flags & meaning.bit) == 0) continue;
      const DayzStateKind means =
          meaning.bit == 0x200000 && downloading ? DayzStateKind::Downloading : meaning.kind;
      if (means == kind) return kind;
    }
  }
  return DayzStateKind::Unknown;
}

void check_manifest(const std::optional<AppManifest>& manifest) {
  if (!manifest) return;
  if (!one_name(manifest->install_dir)) fuzz::fault("an install folder that is not one name");
  if (!manifest->state_flags) return;
  const DayzState state = dayz_state_from_flags(*manifest->state_flags, manifest->bytes_to_download);
  if (state.kind != expected_kind(*manifest->state_flags)) fuzz::fault("a state other than the most urgent its bits mean");
  const std::uint64_t size = state.kind == DayzStateKind::Downloading ? manifest->bytes_to_download : 0;
  if (state.size != size) fuzz::fault("a size outside downloading");
}

// Takes bytes from the input, zeros once it is used up.
struct Bytes {
  std::string_view rest;
  std::uint8_t byte() {
    if (rest.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest.front());
    rest.remove_prefix(1);
    return b;
  }
  // A short text of the input's bytes, made valid UTF-8.
  std::string text() {
    const std::size_t length = std::min<std::size_t>(byte() % 24, rest.size());
    std::string out = text::utf8_lossy(rest.substr(0, length));
    rest.remove_prefix(length);
    return out;
  }
  std::uint64_t number() {
    std::uint64_t out = 0;
    for (int i = 0; i < 8; ++i) out = (out << 8) | byte();
    return out;
  }
};

// `key` with its letters in cases the bytes pick.
std::string any_case(std::string_view key, Bytes& in) {
  std::string out(key);
  const std::uint8_t bits = in.byte();
  for (std::size_t i = 0; i < out.size(); ++i) {
    if ((bits >> (i % 8)) & 1) out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
  }
  return out;
}

void check_made_library_list(Bytes& in) {
  const std::size_t count = in.byte() % 80;
  VdfObject entries;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t kind = in.byte() % 4;
    if (kind == 0) {
      entries.push_back({std::to_string(i), vdf_text(in.text())});  // a text entry
      continue;
    }
    VdfObject fields;
    fields.push_back({"label", vdf_text(in.text())});
    if (kind == 1) {
      fields.push_back({any_case("path", in), vdf_object({})});  // a path that is an object
    } else {
      const std::string path = in.text();
      fields.push_back({any_case("path", in), vdf_text(path)});
      if (i < max_library_entries) expected.push_back(path);
    }
    fields.push_back({"path", vdf_text("/a/later/path")});  // never consulted
    entries.push_back({std::to_string(i), vdf_object(std::move(fields))});
  }
  VdfObject document;
  if (in.byte() % 2 == 0) {
    document.push_back({any_case("libraryfolders", in), vdf_object(std::move(entries))});
  } else {
    document = std::move(entries);  // a list without its top key
  }
  if (document.empty()) return;  // an empty file is no document at all
  const auto read = parse_vdf(write_vdf_document(document));
  if (!read) fuzz::fault("a written library list does not read");
  if (library_paths(*read) != expected) fuzz::fault("the library paths differ from the list made");
}

void check_made_manifest(Bytes& in) {
  VdfObject fields;
  fields.push_back({"appid", vdf_text("221100")});
  const std::string folder = in.text();
  fields.push_back({any_case("installdir", in), vdf_text(folder)});
  std::optional<std::uint64_t> flags;
  std::uint64_t bytes = 0;
  const std::uint8_t shape = in.byte();
  if (shape & 1) {
    flags = in.number();
    fields.push_back({any_case("StateFlags", in), vdf_text(std::to_string(*flags))});
  } else if (shape & 2) {
    fields.push_back({"StateFlags", vdf_text(in.text() + "x")});  // not a number
  }
  if (shape & 4) {
    bytes = in.number();
    fields.push_back({any_case("BytesToDownload", in), vdf_text(std::to_string(bytes))});
  }
  // Later keys of the same name are never consulted.
  fields.push_back({"installdir", vdf_text("Later")});
  if (shape & 3) fields.push_back({"StateFlags", vdf_text("4")});
  if (shape & 4) fields.push_back({"BytesToDownload", vdf_text("7")});
  VdfObject document;
  document.push_back({any_case("AppState", in), vdf_object(std::move(fields))});
  const auto read = parse_vdf(write_vdf_document(document));
  if (!read) fuzz::fault("a written manifest does not read");
  const auto manifest = read_app_manifest(*read);
  check_manifest(manifest);
  if (!one_name(folder)) {
    if (manifest) fuzz::fault("a manifest read with an install folder that is not one name");
    return;
  }
  if (!manifest) fuzz::fault("a written manifest is not read");
  if (*manifest != AppManifest{folder, flags, bytes}) fuzz::fault("the manifest differs from the one made");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    if (const auto document = parse_vdf(rest)) {
      (void)library_paths(*document);
      check_manifest(read_app_manifest(*document));
    }
    return 0;
  }
  Bytes in{rest};
  check_made_library_list(in);
  check_made_manifest(in);
  return 0;
}
