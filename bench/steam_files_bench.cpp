// Steam's files: reading a 4 MiB KeyValues document against python3-vdf on the same file, and
// the game version search over a 64 MiB executable against `grep -c` of the same UTF-16LE key.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/vdf.hpp"
#include "platform/game_facts.hpp"
#include "platform/vdf_file.hpp"

// POSIX leaves this declaration to the program; run() passes it to posix_spawnp so that a child
// gets this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr double mib = 1024.0 * 1024.0;

// A file in the temporary folder, removed at exit.
struct TempFile {
  fs::path path;
  // When mkstemp fails, `path` stays empty, and the destructor then has nothing to remove.
  explicit TempFile(const std::string& bytes) {
    // mkstemp writes the unique name over the six X characters, so the pattern has to be a mutable
    // string.
    std::string pattern = (fs::temp_directory_path() / "kelo-steam-bench-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return;
    ::close(fd);
    path = pattern;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    if (!path.empty()) fs::remove(path, ec);
  }
};

// An appworkshop-like document just under the 4 MiB limit: items with their sizes, times and
// manifests, in Steam's own layout.
std::string workshop_document() {
  std::string out = "\"AppWorkshop\"\n{\n\t\"appid\"\t\t\"221100\"\n\t\"WorkshopItemsInstalled\"\n\t{\n";
  // The reader is given a document below its limit, so the text stops 64 bytes short of 4 MiB.
  const std::size_t budget = 4'194'304 - 64;
  for (std::uint64_t id = 1559212036; ; ++id) {
    // The numbers are derived from the id, so the document is the same in each run: id 1559212036
    // gives size 745 * 4096 = 3051520 and time 1690037636. The path's four backslashes in the
    // source become two in the file, an escaped backslash in KeyValues.
    std::string item = fmt::format(
        "\t\t\"{}\"\n\t\t{{\n\t\t\t\"size\"\t\t\"{}\"\n\t\t\t\"timeupdated\"\t\t\"{}\"\n"
        "\t\t\t\"manifest\"\t\t\"{}\"\n\t\t\t\"path\"\t\t\"C:\\\\Program Files\\\\{}\"\n\t\t}}\n",
        id, id % 997 * 4096, 1'690'000'000 + id % 86'400, id * 7919, id);
    // This is the loop's only exit. The 8 bytes held back cover the 5 bytes that close the two
    // open blocks.
    if (out.size() + item.size() + 8 > budget) break;
    out += item;
  }
  return out + "\t}\n}\n";
}

// Built on the first call and shared by both KeyValues benchmarks, so they read the same bytes; a
// run that filters both out never creates it.
const TempFile& vdf_file() {
  static const TempFile file(workshop_document());
  return file;
}

std::string executable_bytes() {
  std::string out(std::size_t{64} << 20, '\0');
  // A xorshift generator with a fixed, nonzero seed: the filler repeats from run to run, and the
  // state can't fall to zero and stay there.
  std::uint64_t x = 0x9E3779B97F4A7C15u;
  for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (int k = 0; k < 8; ++k) out[i + k] = static_cast<char>(x >> (8 * k));
  }
  // The version near the end, so that both searches read the whole file.
  const std::string entry("P\0r\0o\0d\0u\0c\0t\0V\0e\0r\0s\0i\0o\0n\0\0\0\0\0" "1\0.\0" "2\0\0\0", 40);
  // The entry is 28 bytes of key, 4 zero bytes and 8 bytes for "1.2" with its terminator. It
  // overwrites 40 bytes at offset 67,104,768, so the file keeps its size.
  out.replace(out.size() - 4096, entry.size(), entry);
  return out;
}

const TempFile& exe_file() {
  static const TempFile file(executable_bytes());
  return file;
}

// The key goes to grep in a file because a program argument can't contain zero bytes.
const TempFile& key_file() {
  static const TempFile file(std::string("P\0r\0o\0d\0u\0c\0t\0V\0e\0r\0s\0i\0o\0n\0", 28));
  return file;
}

// Collects the best rate of each benchmark and prints the comparisons when static objects are
// destroyed, after the benchmarks have run. A rate of 0 means that side did not run or failed, so
// its line is left out.
struct Summary {
  double vdf_ours = 0, vdf_python = 0, search_ours = 0, search_grep = 0;
  ~Summary() {
    if (vdf_ours > 0 && vdf_python > 0) {
      std::printf("%s\n", fmt::format("keyvalues: {:.1f} MiB/s, python3-vdf: {:.1f} MiB/s, ratio {:.1f}",
                                      vdf_ours, vdf_python, vdf_ours / vdf_python)
                              .c_str());
    }
    if (search_ours > 0 && search_grep > 0) {
      std::printf("%s\n", fmt::format("version search: {:.0f} MiB/s, grep -c: {:.0f} MiB/s, ratio "
                                      "{:.2f} (goal >= 0.5)",
                                      search_ours, search_grep, search_ours / search_grep)
                              .c_str());
    }
  }
} summary;

double file_mib(const fs::path& p) { return static_cast<double>(fs::file_size(p)) / mib; }

// Runs a program to its end with its standard output in `out_file` (or the null device).
bool run(std::vector<std::string> args, const char* out_file = "/dev/null") {
  // The pointers refer to the strings in `args`, which is taken by value so that they are mutable
  // and live until the child has been started.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child opens this file as its standard output. O_TRUNC drops what an earlier run left, so
  // the timing file holds one number at a time.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // A name without a slash, such as "grep", is looked up in PATH; a full path is used as it is.
  const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!started) return false;
  int status = 0;
  // A signal can interrupt the wait, so it is repeated until the child's status is in.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_KeyValuesRead(benchmark::State& state) {
  // Fetched before the loop, so that creating the file is not timed.
  const fs::path& path = vdf_file().path;
  double total = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto doc = kelo::read_vdf_file(path);
    if (!doc) {
      state.SkipWithError(kelo::vdf_read_error_text(doc.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(doc);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  if (runs == 0) return;
  // The file's size over the mean time of a read: 4 MiB at a mean of 0.02 s is 200 MiB/s.
  const double rate = file_mib(path) / (total / static_cast<double>(runs));
  state.counters["MiB/s"] = rate;
  // The library may call this function several times with different iteration counts; the fastest
  // call is kept.
  summary.vdf_ours = std::max(summary.vdf_ours, rate);
}
BENCHMARK(BM_KeyValuesRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// python3-vdf times its own parse of the file (interpreter start-up is left out), keeping
// duplicates and order as our reader does.
void BM_PythonVdfRead(benchmark::State& state) {
  const fs::path& path = vdf_file().path;
  const TempFile timing("");
  const std::string script =
      "import sys, time, vdf\n"
      "text = open(sys.argv[1], encoding='utf-8').read()\n"
      "start = time.perf_counter()\n"
      "vdf.loads(text, mapper=vdf.VDFDict, merge_duplicate_keys=False)\n"
      "print(time.perf_counter() - start)\n";
  for (auto _ : state) {
    if (!run({"/usr/bin/python3", "-c", script, path.string()}, timing.path.c_str())) {
      state.SkipWithError("python3-vdf is not installed");
      return;
    }
    std::ifstream in(timing.path);
    double seconds = 0;
    in >> seconds;
    // The script's own measurement replaces the library's clock, which is why the benchmark is
    // registered with UseManualTime.
    state.SetIterationTime(seconds);
    const double rate = file_mib(path) / seconds;
    // Overwritten by each iteration, so the table shows the last parse while the summary keeps the
    // fastest.
    state.counters["MiB/s"] = rate;
    summary.vdf_python = std::max(summary.vdf_python, rate);
  }
}
BENCHMARK(BM_PythonVdfRead)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_VersionSearch(benchmark::State& state) {
  const fs::path& path = exe_file().path;
  double total = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto version = kelo::find_product_version(path);
    // Comparing with the planted version ensures that a search which stops early or finds nothing
    // can't count as fast.
    if (version != "1.2") {
      state.SkipWithError("the version was not found");
      return;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  if (runs == 0) return;
  const double rate = file_mib(path) / (total / static_cast<double>(runs));
  state.counters["MiB/s"] = rate;
  summary.search_ours = std::max(summary.search_ours, rate);
}
BENCHMARK(BM_VersionSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_GrepCount(benchmark::State& state) {
  const fs::path& path = exe_file().path;
  double total = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // -a makes grep treat the binary as text and -F takes the key literally. No match gives a
    // nonzero exit status, which ends the benchmark. The measured time includes starting the
    // process.
    if (!run({"grep", "-c", "-a", "-F", "-f", key_file().path.string(), path.string()})) {
      state.SkipWithError("grep failed");
      return;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  if (runs == 0) return;
  const double rate = file_mib(path) / (total / static_cast<double>(runs));
  state.counters["MiB/s"] = rate;
  summary.search_grep = std::max(summary.search_grep, rate);
}
// Real time is needed here because grep's work happens in a child and does not show in this
// process's CPU time.
BENCHMARK(BM_GrepCount)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
