/*
 * Keeps news documents, read marks and cover pictures as files below "state/news". Documents and
 * marks have fixed names, while covers use the caller's name, which save_cover, load_cover and
 * has_cover pass through check_cover_name before joining it to the folder. Saves go through
 * write_file_atomic, and nothing is held in memory between calls, so each load reflects the disk
 * at that moment.
 */
#include "platform/news_cache.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/news_covers.hpp"
#include "core/text.hpp"
#include "platform/file_ops.hpp"
#include "platform/data_home.hpp"
#include "platform/kept_copy.hpp"
#include "platform/state_file.hpp"

namespace kelo {

namespace fs = std::filesystem;

namespace {

fs::path news_dir(const DataHome& p) { return p.data_dir / "state" / "news"; }
fs::path covers_dir(const DataHome& p) { return news_dir(p) / "covers"; }

fs::path document_path(const DataHome& p, NewsSource source) {
  return news_dir(p) / (source == NewsSource::Steam ? "steam-news.json" : "news.json");
}

}  // namespace

IoResult<std::optional<std::string>> load_news_document(const DataHome& home, NewsSource source) {
  return read_file_limited(document_path(home, source), news_document_read_limit);
}

IoResult<void> save_news_document(const DataHome& home, NewsSource source,
                                  const std::optional<std::string>& bytes) {
  const auto path = document_path(home, source);
  // No value deletes the file, whereas an empty string is still written as an empty document.
  if (!bytes) return remove_file_if_present(path);
  return write_file_atomic(path, *bytes);
}

ReadState load_read_state(const DataHome& home) {
  const fs::path path = news_dir(home) / "read.json";
  auto bytes = read_file_whole(path);
  // The outer value tells whether the read worked, the inner one whether the file exists. A
  // missing file, as on a first start, returns here with no log line and no move.
  if (bytes && !*bytes) return ReadState{};
  std::string reason;
  if (bytes) {
    auto state = parse_read_state(**bytes);
    if (state) return std::move(*state);
    reason = std::move(state.error());
  } else {
    reason = bytes.error().text;
  }
  // The next save would replace the marks unseen: they are kept aside, once, with one line; a
  // copy kept at an earlier start stays.
  auto kept = move_to_kept_name(path);
  if (kept) {
    log_line(home, fmt::format("news: read marks unusable ({}), kept as state/news/{}, starting without them", reason,
                               kept->filename().string()));
  } else {
    log_line(home, fmt::format("news: read marks unusable ({}), not kept as state/news/read.json.bad ({}), starting "
                               "without them",
                               reason, kept.error().text));
  }
  return ReadState{};
}

IoResult<void> save_read_state(const DataHome& home, const ReadState& state) {
  return write_file_atomic(news_dir(home) / "read.json", read_state_text(state));
}

IoResult<void> save_cover(const DataHome& home, std::string_view name, std::string_view bytes) {
  if (!check_cover_name(name)) return tl::unexpected(io_error("bad cover key"));
  return write_file_atomic(covers_dir(home) / name, bytes);
}

std::optional<std::string> load_cover(const DataHome& home, std::string_view name) {
  if (!check_cover_name(name)) return std::nullopt;
  auto bytes = read_file_limited(covers_dir(home) / name, cover_size_limit, false);
  // The read can return one byte more than the limit, which is how an overlong file shows:
  // 3,145,728 bytes pass, while a longer file arrives as 3,145,729 and is refused instead of being
  // returned cut.
  if (!bytes || !*bytes || (*bytes)->size() > cover_size_limit) return std::nullopt;
  return std::move(**bytes);
}

bool has_cover(const DataHome& home, std::string_view name) {
  if (!check_cover_name(name)) return false;
  struct stat st{};
  // lstat describes a link itself and not its target, so a link fails the regular file test below.
  // The picture's bytes are not read.
  if (::lstat((covers_dir(home) / name).c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= cover_size_limit;
}

IoResult<void> prune_covers(const DataHome& home, const std::vector<std::string>& keep) {
  const fs::path dir = covers_dir(home);
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    if (errno == ENOENT) return {};
    return tl::unexpected(io_error_from_errno(errno));
  }
  std::optional<IoError> first;
  for (;;) {
    // readdir returns null both at the end and on failure, and errno alone tells them apart. It is
    // cleared each round because the unlink below may have left a value in it.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0 && !first) first = io_error_from_errno(errno);
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool kept = false;
    // A name that is not valid UTF-8 is not compared with the list and so is removed.
    if (text::is_valid_utf8(name))
      for (const auto& k : keep)
        if (k == name) kept = true;
    if (kept) continue;
    // An entry that has already gone counts as removed. A subfolder cannot be unlinked, so it
    // stays, and its error is reported unless an earlier one was recorded.
    if (file_ops().unlink((dir / name).c_str()) != 0 && errno != ENOENT && !first)
      first = io_error_from_errno(errno);
  }
  ::closedir(d);
  if (first) return tl::unexpected(std::move(*first));
  return {};
}

}  // namespace kelo
