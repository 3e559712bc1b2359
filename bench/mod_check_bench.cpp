// Checking a generated 2 GiB mod (64 archives of 32 MiB, read from the page cache) with
// scan_mod_files, against `openssl dgst -sha1` and `cat > /dev/null` over the same files in the
// same run. Hashing is the limit, not reading: the check should keep pace with openssl.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/sha1.hpp"
#include "platform/mod_files.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t archive_count = 64;
constexpr std::size_t archive_body = (std::size_t{32} << 20) - 21;
constexpr std::size_t total_bytes = archive_count * (archive_body + 21);
constexpr double mib = 1024.0 * 1024.0;
constexpr const char* mod_id = "1559212036";

// A Steam library holding one mod of valid archives; removed at exit.
struct ModLibrary {
  fs::path root;
  std::vector<std::string> files;
  ModLibrary() {
    std::string pattern = (fs::temp_directory_path() / "kelo-mod-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root = pattern;
    const fs::path addons = kelo::workshop_content_dir(root, mod_id) / "addons";
    fs::create_directories(addons);
    std::string body(archive_body, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15u;
    for (std::size_t a = 0; a < archive_count; ++a) {
      for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        for (int k = 0; k < 8; ++k) body[i + k] = static_cast<char>(x >> (8 * k));
      }
      kelo::Sha1 sha;
      kelo::sha1_update(sha, body);
      const kelo::Sha1Digest digest = kelo::sha1_finalize(sha);
      const fs::path file = addons / fmt::format("part_{:02}.pbo", a);
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(body.data(), static_cast<std::streamsize>(body.size()));
      out.put('\0');
      out.write(reinterpret_cast<const char*>(digest.data()), static_cast<std::streamsize>(digest.size()));
      files.push_back(file.string());
    }
  }
  ~ModLibrary() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

const ModLibrary& library() {
  static const ModLibrary lib;
  return lib;
}

struct Summary {
  double ours = 0, openssl = 0, cat = 0;
  ~Summary() {
    if (ours > 0 && openssl > 0 && cat > 0) {
      std::printf("%s\n", fmt::format("mod check: {:.0f} MiB/s, openssl dgst -sha1: {:.0f} MiB/s, cat: {:.0f} "
                                      "MiB/s; check/openssl ratio {:.2f}",
                                      ours, openssl, cat, ours / openssl)
                              .c_str());
    }
  }
} summary;

// Runs `program` over every archive with its output on the null device; false on a failure.
bool run_over_files(const char* program, std::vector<std::string> leading) {
  std::vector<std::string> args{program};
  args.insert(args.end(), leading.begin(), leading.end());
  args.insert(args.end(), library().files.begin(), library().files.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool check_mod() {
  const kelo::ModScan scan = kelo::scan_mod_files(library().root, mod_id);
  return scan.folder_present && !scan.unreadable && scan.damaged.empty() && scan.files &&
         scan.files->size() == archive_count;
}

// The three contenders take turns within every iteration, so load on the shared machine falls
// on all of them alike; each keeps its best time.
void BM_ModCheckAgainstOpensslAndCat(benchmark::State& state) {
  if (library().files.size() != archive_count) {
    state.SkipWithError("cannot write the mod");
    return;
  }
  run_over_files("cat", {});  // into the page cache
  // All three run on one processor (the children inherit it), so none gets a quieter core.
  cpu_set_t saved;
  CPU_ZERO(&saved);
  ::sched_getaffinity(0, sizeof saved, &saved);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(::sched_getcpu(), &one);
  ::sched_setaffinity(0, sizeof one, &one);
  using Run = bool (*)();
  const Run runs[] = {
      check_mod,
      [] { return run_over_files("openssl", {"dgst", "-sha1"}); },
      [] { return run_over_files("cat", {}); },
  };
  double best[3] = {1e9, 1e9, 1e9};
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (!runs[i]()) {
        state.SkipWithError(i == 0 ? "the mod check failed" : i == 1 ? "openssl failed" : "cat failed");
        return;
      }
      best[i] = std::min(best[i], std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  ::sched_setaffinity(0, sizeof saved, &saved);
  const double bytes = static_cast<double>(total_bytes) / mib;
  summary.ours = bytes / best[0];
  summary.openssl = bytes / best[1];
  summary.cat = bytes / best[2];
  state.counters["check_MiB/s"] = summary.ours;
  state.counters["openssl_MiB/s"] = summary.openssl;
  state.counters["cat_MiB/s"] = summary.cat;
  state.counters["ratio"] = summary.ours / summary.openssl;
}
BENCHMARK(BM_ModCheckAgainstOpensslAndCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
