#include "platform/revisions_file.hpp"

#include "platform/json_state_file.hpp"
#include "platform/data_home.hpp"

namespace kelo {

namespace {
std::filesystem::path revisions_path(const DataHome& p) {
  return p.data_dir / "state" / "revisions.json";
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
  auto r = read_json_state_file<Revisions>(revisions_path(home));
  if (!r) return tl::unexpected(r.error());
  return r->value_or(Revisions{});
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
