/*
 * Turns one folder entry into a name and time, or into nothing when the entry does not qualify.
 */
#include "platform/crash_dump_entry.hpp"

#include <sys/stat.h>

#include "core/text.hpp"

namespace kelo {

std::optional<CrashDumpEntry> crash_dump_entry(const std::filesystem::directory_entry& entry) {
  std::string name = text::utf8_lossy(entry.path().filename().native());
  const std::string lowered = text::ascii_lower(name);
  if (lowered.size() < 5 || !lowered.ends_with(".mdmp")) return std::nullopt;
  struct stat st {};
  // An entry removed since the folder was listed ends here too.
  if (::lstat(entry.path().c_str(), &st) != 0) return std::nullopt;
  // Cast to unsigned, a negative time would become a huge one.
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return CrashDumpEntry{std::move(name), static_cast<std::uint64_t>(st.st_mtim.tv_sec)};
}

}  // namespace kelo
