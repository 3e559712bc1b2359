/*
 * Keeps at most one launch on disk as a small JSON record, so saving a launch replaces the one
 * before it. The load and save functions take no lock themselves, which lets the two journal steps
 * call them while holding the mutex.
 */
#include "platform/launch_journal.hpp"

#include "platform/json_state_file.hpp"
#include "platform/data_home.hpp"

namespace kelo {

namespace {
std::filesystem::path journal_path(const DataHome& p) { return p.data_dir / "state" / "launch.json"; }
}  // namespace

IoResult<std::optional<LaunchIntent>> load_launch_intent(const DataHome& home) {
  return read_json_state_file<LaunchIntent>(journal_path(home));
}

IoResult<void> save_launch_intent(const DataHome& home, const std::optional<LaunchIntent>& intent) {
  if (!intent) return remove_file_if_present(journal_path(home));
  json::Out out = json::Out::object();
  out["server_id"] = intent->server_id;
  out["started_unix"] = intent->started_unix;
  return write_json_state_file(journal_path(home), out);
}

IoResult<void> save_launch_journal(const DataHome& home, std::mutex& journal_lock,
                                   const LaunchIntent& intent) {
  const std::lock_guard hold(journal_lock);
  return save_launch_intent(home, intent);
}

IoResult<void> clear_launch_journal_if_same(const DataHome& home, std::mutex& journal_lock,
                                            std::uint64_t started_unix) {
  const std::lock_guard hold(journal_lock);
  const auto current = load_launch_intent(home);
  // Only a journal that was read and names another start is kept: with 200 in the file, a clear
  // for 100 leaves it, while a clear for 200 goes on to the removal.
  if (current && *current && (*current)->started_unix != started_unix) return {};
  return save_launch_intent(home, std::nullopt);
}

}  // namespace kelo
