// SHA-1 throughput over 256 MiB, against coreutils' sha1sum over the same bytes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/sha1.hpp"

// POSIX leaves it to the program to declare environ; it hands this process's environment to
// sha1sum.
extern char** environ;

namespace {

constexpr std::size_t data_size = std::size_t{256} << 20;
constexpr double mib = 1024.0 * 1024.0;

// Built on the first call and kept until exit. Callers fetch it before their timed loop, so
// generating it is not measured.
const std::string& data() {
  static const std::string bytes = [] {
    std::string out(data_size, '\0');
    // Must not be zero, or every generated byte would be zero.
    std::uint64_t x = 0x9E3779B97F4A7C15u;
    for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // Takes the lowest byte first by shifting, so the bytes do not depend on the machine's byte
      // order.
      for (int k = 0; k < 8; ++k) out[i + k] = static_cast<char>(x >> (8 * k));
    }
    return out;
  }();
  return bytes;
}

// The data written once to a temporary file for sha1sum; removed at exit.
struct DataFile {
  // Stays empty if the file could not be created; BM_Sha1sum and the destructor both test for
  // that.
  std::filesystem::path path;
  DataFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelo-sha1-bench-XXXXXX").string();
    // mkstemp creates the file and writes the chosen name over the X's, so it needs a writable
    // buffer.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return;
    ::close(fd);
    path = pattern;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data().data(), static_cast<std::streamsize>(data().size()));
  }
  ~DataFile() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    if (!path.empty()) std::filesystem::remove(path, ec);
  }
};

const DataFile& data_file() {
  static const DataFile file;
  return file;
}

// Best rates seen, for the closing comparison line.
struct Summary {
  double ours = 0;
  double sha1sum = 0;
  // Runs at program exit, and prints only if both benchmarks have recorded a rate; a filtered run
  // prints nothing.
  ~Summary() {
    if (ours > 0 && sha1sum > 0) {
      std::printf("%s\n", fmt::format("sha1: {:.0f} MiB/s, sha1sum: {:.0f} MiB/s, ratio {:.2f}",
                                      ours, sha1sum, ours / sha1sum)
                              .c_str());
    }
  }
} summary;

// best refers to a field of summary and is raised before the ratio is taken, so the ratio includes
// this run. An iteration of 0.128 s gives 2000 MiB/s. Until the other benchmark has a rate, the
// ratio is left out.
void report(benchmark::State& state, double seconds_per_iteration, double& best) {
  const double rate = static_cast<double>(data_size) / mib / seconds_per_iteration;
  state.counters["MiB/s"] = rate;
  if (rate > best) best = rate;
  if (summary.ours > 0 && summary.sha1sum > 0) {
    state.counters["ratio"] = summary.ours / summary.sha1sum;
  }
}

void BM_Sha1(benchmark::State& state) {
  const std::string& bytes = data();
  double total = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    kelo::Sha1 sha;
    kelo::sha1_update(sha, bytes);
    auto digest = kelo::sha1_finalize(sha);
    // Without a use of the digest the compiler could drop the hashing.
    benchmark::DoNotOptimize(digest);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(data_size) * runs);
  if (runs > 0) report(state, total / static_cast<double>(runs), summary.ours);
}
BENCHMARK(BM_Sha1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Sha1sum(benchmark::State& state) {
  const DataFile& file = data_file();
  if (file.path.empty()) {
    state.SkipWithError("cannot write the data file");
    return;
  }
  std::string program = "sha1sum";
  std::string argument = file.path.string();
  // argv points into the two strings above, which must outlive every spawn in the loop.
  char* argv[] = {program.data(), argument.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

  double total = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    // The time covers starting the process and reading the file as well as hashing.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sha1sum", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start sha1sum");
      break;
    }
    int status = 0;
    // A signal can interrupt waitpid, which then returns -1, so the wait is repeated.
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("sha1sum failed");
      // Leaves the loop without returning, so the spawn actions are still destroyed below.
      break;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetBytesProcessed(static_cast<std::int64_t>(data_size) * runs);
  if (runs > 0) report(state, total / static_cast<double>(runs), summary.sha1sum);
}
BENCHMARK(BM_Sha1sum)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
