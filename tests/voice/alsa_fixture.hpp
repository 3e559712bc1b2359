// A user-space ALSA configuration for the voice tests: no sound card is needed. Every PCM is a
// plugin: `null`, `file` PCMs that capture from a raw file written here (48 kHz mono signed
// 16-bit), a `file` PCM that records what is played, and `file` PCMs whose input is a FIFO, for
// devices that hang on open or deliver nothing. The configuration replaces the system's for this
// test process (ALSA_CONFIG_PATH), and for the `aplay -L` it runs as a reference.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

namespace kelo::testing {

struct AlsaTestConfig {
  std::filesystem::path dir;
  std::filesystem::path config;
  std::filesystem::path played;      // what the "speaker" PCM was given
  std::filesystem::path stuck_fifo;  // input of "stuck": opening it waits for a writer
  std::filesystem::path quiet_fifo;  // input of "hushed": reads wait for data
};

// Made once per process, on first use, before any ALSA call.
const AlsaTestConfig& alsa_test_config();

// Holds the "hushed" device's FIFO open for writing while it lives, so the device opens and then
// delivers nothing. Once it goes, reads see the end of the data and streams stuck on it end.
class HushedWriter {
 public:
  HushedWriter();
  ~HushedWriter();
  HushedWriter(const HushedWriter&) = delete;
  HushedWriter& operator=(const HushedWriter&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Gives the device these samples to deliver before it goes quiet again.
  bool feed(const std::vector<std::int16_t>& samples);

 private:
  int fd_ = -1;
};

// How many of this process's threads are blocked in a read of the "hushed" device's FIFO, that
// is, streams stuck in the device (read from each thread's current system call). A stream only
// gets there once its device says it is ready, so a test that stops one "stuck in the device"
// waits for this count first.
std::size_t threads_reading_hushed();

// Runs `action` on a thread of its own and tells whether it returned within `bound`. One that did
// not is left running (it may be blocked for good); what it captures must outlive it.
bool returns_within(std::chrono::milliseconds bound, std::function<void()> action);

// A sine tone with the given root mean square (of full scale), 400 Hz, 48 kHz mono.
std::vector<std::int16_t> sine_tone(double rms, double seconds);

}  // namespace kelo::testing
