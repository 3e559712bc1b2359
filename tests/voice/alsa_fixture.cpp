/*
 * Builds a throwaway ALSA setup: raw sample files, two FIFOs and a configuration whose devices
 * read from or write to them, with ALSA_CONFIG_PATH pointing at it. The setup is made at the first
 * call of alsa_test_config and shared from then on; HushedWriter and threads_reading_hushed reach
 * their FIFO through that call too, so either may come first. The remaining helpers make tones and
 * bound how long a test waits for a call.
 */
#include "tests/voice/alsa_fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <numbers>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "tests/support/temp_dir.hpp"

namespace kelo::testing {

namespace {

void write_samples(const std::filesystem::path& p, const std::vector<std::int16_t>& samples) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(std::int16_t)));
}

// Capture takes its samples from infile and playback is written to outfile, over a null slave, so
// no sound card is needed. An empty infile leaves that line out. Doubled braces are fmt's escape
// for single ones.
std::string file_pcm(const std::string& name, const std::string& infile, const std::string& outfile,
                     const std::string& description) {
  return fmt::format(
      "pcm.{} {{\n  type file\n  slave.pcm {{ type null }}\n  file \"{}\"\n{}  format \"raw\"\n"
      "  hint {{ show on description \"{}\" }}\n}}\n",
      name, outfile, infile.empty() ? std::string() : fmt::format("  infile \"{}\"\n", infile), description);
}

AlsaTestConfig make_config() {
  // Constructed before the static in alsa_test_config is complete, and kept for the whole process
  // because the paths handed out point into it.
  static TempDir dir;  // removed at exit
  AlsaTestConfig c;
  c.dir = dir.path();
  c.config = dir / "alsa.conf";
  c.played = dir / "played.raw";
  c.stuck_fifo = dir / "stuck.fifo";
  c.quiet_fifo = dir / "hushed.fifo";
  // Opening a FIFO for reading blocks until someone holds its writing end. Nothing here opens this
  // one for writing, while HushedWriter does so for the other.
  mkfifo(c.stuck_fifo.c_str(), 0600);
  mkfifo(c.quiet_fifo.c_str(), 0600);
  write_samples(dir / "loud.raw", sine_tone(0.3125, 2.0));
  write_samples(dir / "soft.raw", sine_tone(0.03, 2.0));
  write_samples(dir / "silence.raw", std::vector<std::int16_t>(96000, 0));
  // Half a second of speech, then a long pause: a speaker who stops talking.
  auto burst = sine_tone(0.3125, 0.5);
  // 24000 samples of tone plus 480000 zeros make 504000, or 10.5 seconds at 48000 a second.
  burst.resize(burst.size() + 48000 * 10, 0);
  write_samples(dir / "burst.raw", burst);

  std::string text;
  text += file_pcm("default", (dir / "silence.raw").string(), "/dev/null", "Default Audio Device");
  text += "pcm.null {\n  type null\n  hint { show on description \"Discard all samples (playback) or "
          "generate zero samples (capture)\" }\n}\n";
  text += file_pcm("loud", (dir / "loud.raw").string(), "/dev/null", "Loud tone");
  text += file_pcm("burst", (dir / "burst.raw").string(), "/dev/null", "Tone then silence");
  text += file_pcm("soft", (dir / "soft.raw").string(), "/dev/null", "Soft tone");
  text += file_pcm("speaker", "", c.played.string(), "Test speaker");
  text += file_pcm("stuck", c.stuck_fifo.string(), "/dev/null", "Stuck device");
  text += file_pcm("hushed", c.quiet_fifo.string(), "/dev/null", "Hushed device");
  // Its slave names a device this configuration does not define, so it is listed with a hint but
  // cannot be opened.
  text += "pcm.broken {\n  type file\n  slave.pcm \"no_such_pcm\"\n  file \"/dev/null\"\n"
          "  hint { show on description \"Broken device\" }\n}\n";
  text += "pcm.rateconv {\n  type null\n  hint { show on description \"Rate Converter Plugin\" }\n}\n";
  write_file(c.config, text);
  ::setenv("ALSA_CONFIG_PATH", c.config.c_str(), 1);
  return c;
}

}  // namespace

const AlsaTestConfig& alsa_test_config() {
  static const AlsaTestConfig config = make_config();
  return config;
}

// On Linux, opening a FIFO for both reading and writing succeeds without waiting for a peer. While
// it is held, a reader gets past its own open and then waits in read for data instead of seeing an
// end of file.
HushedWriter::HushedWriter() : fd_(::open(alsa_test_config().quiet_fifo.c_str(), O_RDWR | O_NONBLOCK)) {}

HushedWriter::~HushedWriter() {
  if (fd_ >= 0) ::close(fd_);
}

// True only when the pipe took every byte. The descriptor does not block, so a full pipe gives an
// error or a short count, and after false part of the samples may already be queued.
bool HushedWriter::feed(const std::vector<std::int16_t>& samples) {
  const auto bytes = static_cast<ssize_t>(samples.size() * sizeof(std::int16_t));
  return ::write(fd_, samples.data(), static_cast<std::size_t>(bytes)) == bytes;
}

std::size_t threads_reading_hushed() {
#if defined(__x86_64__)
  constexpr long read_call = 0;
#elif defined(__aarch64__)
  constexpr long read_call = 63;
#else
#error "the number of the read system call on this machine"
#endif
  namespace fs = std::filesystem;
  std::error_code ec;
  // The links under /proc/self/fd show resolved paths, so the FIFO's path is resolved before
  // comparing.
  const fs::path fifo = fs::canonical(alsa_test_config().quiet_fifo, ec);
  std::set<long> fifo_fds;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, so a descriptor closed during the walk does not end the loop.
    std::error_code link_ec;
    if (fs::read_symlink(it->path(), link_ec) == fifo) fifo_fds.insert(std::stol(it->path().filename().string()));
  }
  std::size_t count = 0;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    // "<call> <first argument in hex> …", or "running" for a thread on a CPU.
    long call = -1;
    std::string first;
    try {
      std::ifstream in(it->path() / "syscall");
      if (!(in >> call >> first) || call != read_call) continue;
    } catch (const std::ios_base::failure&) {
      continue;  // the thread ended while it was read
    }
    // The argument is hexadecimal with a prefix: "0x1f" becomes descriptor 31.
    if (fifo_fds.contains(std::stol(first, nullptr, 16))) ++count;
  }
  return count;
}

// The promise is shared because the detached thread may outlive this call. After false the action
// is still running, so whatever it refers to must stay alive until it ends.
bool returns_within(std::chrono::milliseconds bound, std::function<void()> action) {
  auto done = std::make_shared<std::promise<void>>();
  auto returned = done->get_future();
  std::thread([done, action = std::move(action)] {
    action();
    done->set_value();
  }).detach();
  return returned.wait_for(bound) == std::future_status::ready;
}

std::vector<std::int16_t> sine_tone(double rms, double seconds) {
  const auto n = static_cast<std::size_t>(48000 * seconds);
  std::vector<std::int16_t> out(n);
  // A sine's peak is its RMS times the square root of two: 0.3125 gives 10240 * 1.41421, about
  // 14482. An RMS above roughly 0.707 would no longer fit 16 bits.
  const double amplitude = rms * std::numbers::sqrt2 * 32768.0;
  for (std::size_t i = 0; i < n; ++i) {
    // 400 Hz at 48000 samples a second repeats every 120 samples.
    out[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * 400.0 * static_cast<double>(i) / 48000.0)));
  }
  return out;
}

}  // namespace kelo::testing
