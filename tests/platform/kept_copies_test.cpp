// The damaged files the launcher keeps aside rather than overwrite: a copy kept at an earlier
// start is never replaced by a later one, which takes the next free name.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/news_cache.hpp"
#include "platform/platform.hpp"
#include "platform/revisions_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace kelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Each damaged file, read at a start, keeps its bytes under the first free name of NAME.bad,
// NAME.bad.2 ... NAME.bad.9; with all of them taken it stays where it is, and the kept copies
// are never touched.
TEST(KeptCopies, ALaterDamagedFileNeverReplacesACopyKeptEarlier) {
  struct Case {
    const char* file;  // in the data folder
    std::function<void(const Platform&)> read;
  };
  const Case cases[] = {
      {"state/revisions.json", [](const Platform& p) { (void)load_revisions(p); }},
      {"state/news/read.json", [](const Platform& p) { (void)load_read_state(p); }},
  };
  const auto kept_name = [](const std::string& file, int i) {
    return i == 1 ? file + ".bad" : fmt::format("{}.bad.{}", file, i);
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    TempDir dir;
    const fs::path file = dir / k.file;
    fs::create_directories(file.parent_path());
    for (int start = 1; start <= 10; ++start) {
      const std::string damaged = fmt::format("{{\"damaged at start\": {}", start);
      write_file(file, damaged);
      auto p = start_platform(dir.path());
      ASSERT_TRUE(p);
      k.read(*p);
      finish_log(p->log);
      if (start <= 9) {
        EXPECT_FALSE(fs::exists(file));
        const std::string log = read_file(dir / "logs" / "launcher.log");
        EXPECT_NE(log.find(fmt::format("kept as {}", kept_name(k.file, start))), std::string::npos) << log;
      } else {
        // Every name is taken: the file stays, and the log says so.
        EXPECT_EQ(read_file(file), damaged);
        const std::string log = read_file(dir / "logs" / "launcher.log");
        EXPECT_NE(log.find(fmt::format("not kept as {} ({} to {} are all taken)", kept_name(k.file, 1),
                                       fs::path(kept_name(k.file, 1)).filename().string(),
                                       fs::path(kept_name(k.file, 9)).filename().string())),
                  std::string::npos)
            << log;
      }
      for (int i = 1; i <= std::min(start, 9); ++i)
        EXPECT_EQ(read_file(dir / kept_name(k.file, i)), fmt::format("{{\"damaged at start\": {}", i)) << i;
    }
  }
}

}  // namespace
}  // namespace kelo
