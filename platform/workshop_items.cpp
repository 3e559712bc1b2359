/*
 * Reports and removes Workshop items in a Steam library, combining Steam's own record file with
 * the folders on disk. Reading is forgiving: a missing or unreadable record merely leaves fields
 * empty. Removing is strict: the record is rewritten first, and the folders go only once that has
 * succeeded. Published details come separately, from a curl child process whose arguments are
 * built here.
 */
#include "platform/workshop_items.hpp"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/vdf.hpp"
#include "platform/child_env.hpp"
#include "platform/child_process.hpp"
#include "platform/mod_files.hpp"
#include "platform/state_file.hpp"
#include "platform/vdf_file.hpp"
#include "core/workshop_helper_line.hpp"
#include "product_config.hpp"

namespace kelo {

namespace fs = std::filesystem;

namespace {

// Passing null through lets lookups be chained: a missing level anywhere gives null at the end
// instead of needing a check at each step.
const VdfValue* child_value(const VdfValue* v, std::string_view key) {
  if (v == nullptr) return nullptr;
  const VdfEntry* e = vdf_child(*v, key);
  return e != nullptr ? &e->value : nullptr;
}

std::optional<std::string> text_child(const VdfValue* v, std::string_view key) {
  const VdfValue* c = child_value(v, key);
  if (c == nullptr || c->text() == nullptr) return std::nullopt;
  return *c->text();
}

// Follows links, so a link to a folder counts as one; remove_tree looks at the link itself.
bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The reader removes escaping backslashes and the writer only escapes '\\' and '"', so a record
// holding any other escape would be written back changed.
bool has_unsupported_escape(std::string_view text) {
  // Pairs are skipped as a whole: two backslashes followed by n pass, while a single backslash
  // before n, or one at the very end, is reported.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"')) return true;
    ++i;
  }
  return false;
}

std::string system_text(int err) { return io_error_from_errno(err).text; }

// Removes everything inside the open folder `dir_fd`, never following a link; 0 or an errno.
int empty_folder(int dir_fd) {
  // Takes over dir_fd: it is closed on every path, by closedir once the stream exists and by hand
  // when it could not be created.
  DIR* d = ::fdopendir(dir_fd);
  if (d == nullptr) {
    const int err = errno;
    ::close(dir_fd);
    return err;
  }
  int result = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; clearing errno first is what tells them
    // apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) result = errno;
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result = errno;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      // Opening relative to the parent's descriptor, with O_NOFOLLOW, makes this fail if the entry
      // has become a link since the check above.
      const int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        result = errno;
        break;
      }
      // The folder must be empty before AT_REMOVEDIR can succeed. The first error ends the whole
      // removal, leaving what was already deleted gone.
      if ((result = empty_folder(sub)) != 0) break;
      if (::unlinkat(::dirfd(d), e->d_name, AT_REMOVEDIR) != 0) {
        result = errno;
        break;
      }
    } else if (::unlinkat(::dirfd(d), e->d_name, 0) != 0) {
      result = errno;
      break;
    }
  }
  ::closedir(d);
  return result;
}

// Removes `path` and everything in it; a link is removed itself, at any depth. A missing path
// is fine.
tl::expected<void, std::string> remove_tree(const fs::path& path) {
  auto fail = [&](int err) { return tl::unexpected(fmt::format("{}: {}", path.string(), system_text(err))); };
  struct stat st {};
  // lstat describes a link rather than its target, so a link to a folder takes the unlink branch
  // below and the target stays.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno);
    return {};
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  if (const int err = empty_folder(fd); err != 0) return fail(err);
  // ENOENT is accepted here as well: a folder that vanished meanwhile is the result wanted.
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return fail(errno);
  return {};
}

}  // namespace

// Gives one item per id, in the order asked, including ids that are not installed. A record that
// cannot be read is treated like one without an installed list.
std::vector<WorkshopItem> read_workshop_state(const fs::path& library, const std::vector<std::string>& ids) {
  const auto record = read_vdf_file(workshop_record_path(library));
  const VdfValue* top = record ? child_value(&*record, "appworkshop") : nullptr;
  const VdfValue* installed = child_value(top, "WorkshopItemsInstalled");
  const VdfValue* details = child_value(top, "WorkshopItemDetails");

  std::vector<WorkshopItem> items;
  items.reserve(ids.size());
  for (const std::string& id : ids) {
    WorkshopItem item;
    item.id = id;
    item.content_dir = workshop_content_dir(library, id);
    // Without a record of installed items, every folder speaks for itself.
    const VdfValue* entry = child_value(installed, id);
    // With an installed list present, an id absent from it reports no addons even if its folder
    // has them, so leftover files do not count as installed.
    const bool counted = installed == nullptr || entry != nullptr;
    item.has_addons = counted && find_addons_dir(item.content_dir).has_value();
    item.downloading = is_folder(workshop_download_dir(library, id));
    // A null entry simply leaves the manifest unset.
    item.manifest = text_child(entry, "manifest");
    item.latest_manifest = text_child(child_value(details, id), "latest_manifest");
    item.name = read_mod_meta(item.content_dir);
    items.push_back(std::move(item));
  }
  return items;
}

// Each -d adds a form field and makes curl send a POST. Ids 5 and 7 give itemcount=2,
// publishedfileids[0]=5 and publishedfileids[1]=7, so the count and indexes must come from the
// same list.
std::vector<std::string> workshop_details_args(const std::vector<std::string>& ids) {
  std::vector<std::string> args{"-sf", "--max-time", "4", "-d", fmt::format("itemcount={}", ids.size())};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    args.emplace_back("-d");
    args.push_back(fmt::format("publishedfileids[{}]={}", i, ids[i]));
  }
  args.push_back(std::string(product::steam_web_api_base) +
                 "ISteamRemoteStorage/GetPublishedFileDetails/v1/");
  return args;
}

std::optional<std::map<std::string, WorkshopDetails>> fetch_workshop_details(const std::vector<std::string>& ids) {
  // An empty request succeeds with an empty map and starts no process; nullopt is kept for
  // failure.
  if (ids.empty()) return std::map<std::string, WorkshopDetails>{};
  ChildCommand command{"curl", workshop_details_args(ids), {}};
  scrub_child_env(command);
  // curl gives up after its 4 s; the wait has a bound of its own all the same, and so has the
  // answer read from it.
  const auto run = run_captured_within(command, workshop_details_wait, workshop_details_max_bytes);
  // Because of -f, an HTTP error status also ends curl with a nonzero exit status and is caught
  // here.
  if (!run || !*run || (*run)->exit_status != 0) return std::nullopt;
  return read_workshop_details_answer((*run)->out);
}

tl::expected<void, std::string> forget_workshop_item(const fs::path& library, std::string_view id) {
  // The id becomes part of the paths that are deleted below, so it is checked before anything
  // else.
  if (!parse_workshop_id(id)) return tl::unexpected(std::string("not a Workshop id"));
  const fs::path record_path = workshop_record_path(library);
  auto record = read_vdf_file(record_path);
  // A missing record is fine and only the folders remain to be removed; any other read failure
  // stops before anything is touched.
  if (!record && !is_missing_file(record.error())) {
    return tl::unexpected(fmt::format("{}: {}", record_path.string(), vdf_read_error_text(record.error())));
  }
  if (record) {
    VdfEntry* top = vdf_child(*record, "appworkshop");
    bool removed = false;
    if (top != nullptr && top->value.is_object()) {
      for (std::string_view list_key : {"WorkshopItemsInstalled", "WorkshopItemDetails"}) {
        VdfEntry* list = vdf_child(top->value, list_key);
        if (list == nullptr || !list->value.is_object()) continue;
        VdfObject& entries = *list->value.object();
        const std::size_t before = entries.size();
        remove_vdf_children(entries, id);
        // Stays false when neither list held the id, and then the record is not rewritten.
        removed = removed || entries.size() != before;
      }
    }
    if (removed) {
      // Escapes can only be judged on the raw text, since parsing has already removed the
      // backslashes.
      const auto raw = read_file_limited(record_path, vdf_max_file_bytes);
      if (!raw || !*raw) {
        return tl::unexpected(fmt::format("{}: {}", record_path.string(),
                                          raw ? system_text(ENOENT) : raw.error().text));
      }
      if (has_unsupported_escape(**raw)) {
        return tl::unexpected(fmt::format("{}: unsupported escape", record_path.string()));
      }
      if (auto written = write_file_atomic(record_path, write_vdf_document(*record->object())); !written) {
        return tl::unexpected(fmt::format("{}: {}", record_path.string(), written.error().text));
      }
    }
  }
  // If this fails after the record was written, a repeated call finds no entry to remove and goes
  // straight on to the folders.
  if (auto r = remove_tree(workshop_content_dir(library, id)); !r) return r;
  return remove_tree(workshop_download_dir(library, id));
}

}  // namespace kelo
