#include "platform/revisions_file.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "platform/data_home.hpp"
#include "platform/json_state_file.hpp"
#include "platform/kept_copy.hpp"

namespace kelo {

namespace {

constexpr std::string_view revisions_name = "state/revisions.json";

std::filesystem::path revisions_path(const DataHome& p) {
  return p.data_dir / "state" / "revisions.json";
}

// A file that does not read protects nothing that a missing one would: it goes aside, so that the
// next start finds no file rather than the same fault. A copy kept at an earlier start stays.
void set_aside(const DataHome& home, const std::string& reason) {
  auto kept = move_to_kept_name(revisions_path(home));
  if (kept) {
    log_line(home, fmt::format("revisions: {} unusable ({}), kept as state/{}, no revisions accepted yet",
                               revisions_name, reason, kept->filename().string()));
  } else {
    log_line(home, fmt::format("revisions: {} unusable ({}), not kept as {}.bad ({}), no revisions accepted yet",
                               revisions_name, reason, revisions_name, kept.error().text));
  }
}

}  // namespace

Revisions merged_revisions(Revisions a, const Revisions& b) {
  if (b.catalog && (!a.catalog || *b.catalog > *a.catalog)) a.catalog = b.catalog;
  for (const auto& [id, revision] : b.passports) {
    auto [it, added] = a.passports.emplace(id, revision);
    if (!added && revision > it->second) it->second = revision;
  }
  return a;
}

IoResult<Revisions> load_revisions(const DataHome& home) {
  auto bytes = read_file_whole(revisions_path(home));
  if (!bytes) {
    // A folder in its place is as damaged as garbage; any other failure may hide a higher
    // revision, so the refusal stands and names the file.
    if (bytes.error().os_code == EISDIR) {
      set_aside(home, bytes.error().text);
      return Revisions{};
    }
    IoError named = bytes.error();
    named.text = fmt::format("{}: {}", revisions_name, named.text);
    log_line(home, fmt::format("revisions: not read, no catalog or passport can be accepted: {}", named.text));
    return tl::unexpected(std::move(named));
  }
  if (!*bytes) return Revisions{};
  auto read = json::from_text<Revisions>(**bytes);
  if (!read) {
    set_aside(home, read.error().text());
    return Revisions{};
  }
  return std::move(*read);
}

IoResult<void> save_revisions(const DataHome& home, const Revisions& revisions) {
  json::Out out = json::Out::object();
  out["catalog"] = revisions.catalog ? json::Out(*revisions.catalog) : json::Out(nullptr);
  json::Out passports = json::Out::object();
  for (const auto& [id, rev] : revisions.passports) passports[id] = rev;
  out["passports"] = std::move(passports);
  return write_json_state_file(revisions_path(home), out);
}

}  // namespace kelo
