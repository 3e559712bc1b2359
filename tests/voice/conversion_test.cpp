/*
 * Checks the sample arithmetic between device buffers and 48 kHz mono 16-bit voice, in both
 * directions and purely in memory. On the capture side, typed samples become raw bytes, pass
 * through capture_convert, and come out as full 480-sample chunks with the remainder left in the
 * converter's pending buffer. On the playback side, append_remote_samples fills the queues and
 * mix_frames turns them into floats, while write_mixed is tested on its own with ready-made
 * floats. State carries over between calls: the converter keeps its position and pending samples,
 * and the mixer uses the caller's position and each queue's cur.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "voice/capture_convert.hpp"
#include "voice/playback_mix.hpp"
#include "voice/sample_format.hpp"

namespace kelo::voice {
namespace {

// Copies the samples in native byte order, the way a device buffer would hold them. The element
// type must have the width and signedness of the SampleFormat passed alongside, because the bytes
// carry no type of their own.
template <class T>
std::vector<std::byte> bytes_of(const std::vector<T>& samples) {
  std::vector<std::byte> out(samples.size() * sizeof(T));
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

// Runs one buffer through a fresh converter and returns every sample produced, chunked or not.
struct Converted {
  // Only full chunks of 480 samples arrive here; a shorter remainder stays in converter.pending.
  std::vector<Chunk> chunks;
  // Kept after the run so that tests can inspect the leftover samples, the read position and the
  // step.
  CaptureConverter converter;
};

template <class T>
Converted convert(const std::vector<T>& samples, SampleFormat f, std::uint32_t channels, std::uint32_t rate) {
  Converted r{{}, make_capture_converter(channels, rate)};
  const auto buffer = bytes_of(samples);
  // The callback fills r.chunks while the converter inside the same r is being advanced, so both
  // halves of the result describe the same run.
  capture_convert(r.converter, f, buffer, [&](Chunk&& c) { r.chunks.push_back(std::move(c)); });
  return r;
}

TEST(SampleFormats, NamesAndServedSet) {
  struct Case {
    SampleFormat f;
    const char* name;
    // Zero marks a format that is not served; the loop derives the expected sample_format_served
    // answer from it. The 24-bit formats take 4 bytes, as each sample sits in a 32-bit word.
    std::size_t bytes;
  };
  const Case cases[] = {
      {SampleFormat::I8, "I8", 0},      {SampleFormat::I16, "I16", 2},   {SampleFormat::I24, "I24", 4},
      {SampleFormat::I32, "I32", 4},    {SampleFormat::I64, "I64", 0},   {SampleFormat::U8, "U8", 0},
      {SampleFormat::U16, "U16", 2},    {SampleFormat::U24, "U24", 4},   {SampleFormat::U32, "U32", 4},
      {SampleFormat::U64, "U64", 0},    {SampleFormat::F32, "F32", 4},   {SampleFormat::F64, "F64", 8},
      {SampleFormat::DsdU8, "DsdU8", 0}, {SampleFormat::DsdU16, "DsdU16", 0},
      {SampleFormat::DsdU32, "DsdU32", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sample_format_name(c.f), c.name);
    EXPECT_EQ(sample_format_bytes(c.f), c.bytes) << c.name;
    EXPECT_EQ(sample_format_served(c.f), c.bytes != 0) << c.name;
  }
}

// Each served format read as a float: the scale and the offset of the unsigned ones.
TEST(SampleFormats, ReadTable) {
  // Signed formats divide by half their range, so the minimum gives exactly -1.0 and 16384 / 32768
  // gives 0.5. Unsigned ones subtract the midpoint first: 0 as U16 is (0 - 32768) / 32768 = -1.0.
  EXPECT_FLOAT_EQ(SampleCodec<SampleFormat::I16>::read(-32768), -1.0f);
  EXPECT_FLOAT_EQ(SampleCodec<SampleFormat::I16>::read(16384), 0.5f);
  EXPECT_FLOAT_EQ(SampleCodec<SampleFormat::U16>::read(32768), 0.0f);
  EXPECT_FLOAT_EQ(SampleCodec<SampleFormat::U16>::read(0), -1.0f);
  EXPECT_FLOAT_EQ(SampleCodec<SampleFormat::I24>::read(-8388608), -1.0f);
  EXPECT_FLOAT_EQ(SampleCodec<SampleFormat::I24>::read(4194304), 0.5f);
  // A device that leaves the top byte clear still gives the negative value.
  EXPECT_FLOAT_EQ(SampleCodec<SampleFormat::I24>::read(0x00C00000), -0.5f);
  EXPECT_FLOAT_EQ(SampleCodec<SampleFormat::U24>::read(8388608), 0.0f);
  // The largest code falls one step short of full scale: 16777215 - 8388608 = 8388607, divided by
  // 8388608.
  EXPECT_FLOAT_EQ(SampleCodec<SampleFormat::U24>::read(16777215), 8388607.0f / 8388608.0f);
  EXPECT_FLOAT_EQ(SampleCodec<SampleFormat::I32>::read(std::numeric_limits<std::int32_t>::min()), -1.0f);
  EXPECT_FLOAT_EQ(SampleCodec<SampleFormat::U32>::read(0x80000000u), 0.0f);
  EXPECT_FLOAT_EQ(SampleCodec<SampleFormat::U32>::read(0xC0000000u), 0.5f);
  EXPECT_FLOAT_EQ(SampleCodec<SampleFormat::F64>::read(0.25), 0.25f);
}

// Writing scales by half the integer range and saturates. 1.0 would be 32768 as I16, which does
// not fit, so it becomes 32767, while -1.0 reaches -32768 exactly. NaN must come out as the
// format's silence, which is the midpoint for unsigned formats, not zero.
TEST(SampleFormats, WriterTable) {
  struct Case {
    float v;
    std::int16_t i16;
    std::uint16_t u16;
    std::int32_t i24;
    std::uint32_t u24;
    std::int32_t i32;
    std::uint32_t u32;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {1.0f, 32767, 65535, 8388607, 16777215, 2147483647, 0xFFFFFFFFu},
      {-1.0f, -32768, 0, -8388608, 0, std::numeric_limits<std::int32_t>::min(), 0},
      {0.0f, 0, 32768, 0, 8388608, 0, 0x80000000u},
      {0.5f, 16384, 49152, 4194304, 12582912, 1073741824, 0xC0000000u},
      {-0.25f, -8192, 24576, -2097152, 6291456, -536870912, 0x60000000u},
      {1.5f, 32767, 65535, 8388607, 16777215, 2147483647, 0xFFFFFFFFu},
      {nan, 0, 32768, 0, 8388608, 0, 0x80000000u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SampleCodec<SampleFormat::I16>::write(c.v), c.i16) << c.v;
    EXPECT_EQ(SampleCodec<SampleFormat::U16>::write(c.v), c.u16) << c.v;
    EXPECT_EQ(SampleCodec<SampleFormat::I24>::write(c.v), c.i24) << c.v;
    EXPECT_EQ(SampleCodec<SampleFormat::U24>::write(c.v), c.u24) << c.v;
    EXPECT_EQ(SampleCodec<SampleFormat::I32>::write(c.v), c.i32) << c.v;
    EXPECT_EQ(SampleCodec<SampleFormat::U32>::write(c.v), c.u32) << c.v;
  }
  // Float output replaces NaN as well, although the type could carry it.
  EXPECT_EQ(SampleCodec<SampleFormat::F32>::write(nan), 0.0f);
  EXPECT_EQ(SampleCodec<SampleFormat::F64>::write(0.5f), 0.5);
}

// Capture quantising differs from SampleCodec's write: it limits to -1.0..1.0, multiplies by 32767
// and cuts the fraction off toward zero. So 0.5 gives 16383.5 and then 16383, where the codec
// writes 16384, and -1.0 gives -32767, never -32768.
TEST(Quantise, LimitsScalesAndTruncates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float v;
    std::int16_t expected;
  };
  const Case cases[] = {{1.5f, 32767}, {-1.5f, -32767}, {-1.0f, -32767}, {0.5f, 16383},
                        {-0.5f, -16383}, {0.0f, 0}, {nan, 0}};
  for (const auto& c : cases) EXPECT_EQ(quantise_sample(c.v), c.expected) << c.v;
}

// At 48,000 Hz mono nothing is resampled: each sample is converted and quantised, 480 to a chunk.
TEST(CaptureConvert, FortyEightKilohertzMonoPassesThrough) {
  std::vector<std::int16_t> in(1000);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::int16_t>(i * 30 - 15000);
  // The most negative input reads as -1.0 and must leave as -32767, which shows that the sample
  // was converted to float and quantised, not copied.
  in[3] = -32768;
  auto r = convert(in, SampleFormat::I16, 1, 48000);
  ASSERT_EQ(r.chunks.size(), 2u);
  // 1000 samples make two chunks of 480, and the other 40 wait for the next buffer.
  EXPECT_EQ(r.converter.pending.size(), 40u);
  for (std::size_t i = 0; i < 960; ++i) {
    const float v = static_cast<float>(in[i]) / 32768.0f;
    EXPECT_EQ(r.chunks[i / 480][i % 480], static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f)) << i;
  }
  EXPECT_EQ(r.chunks[0][3], -32767);
  EXPECT_DOUBLE_EQ(r.converter.position, 0.0);
}

// The step is input frames per output sample, 96000 / 48000 = 2.0. The last output reads frame
// 958; the next position, 960, is the buffer's end and becomes 0 for the buffer that follows.
TEST(CaptureConvert, NinetySixKilohertzTakesEverySecondFrame) {
  std::vector<float> in(960);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i) / 1000.0f;
  auto r = convert(in, SampleFormat::F32, 1, 96000);
  ASSERT_EQ(r.chunks.size(), 1u);
  EXPECT_TRUE(r.converter.pending.empty());
  for (std::size_t k = 0; k < 480; ++k) EXPECT_EQ(r.chunks[0][k], quantise_sample(in[2 * k])) << k;
  EXPECT_DOUBLE_EQ(r.converter.position, 0.0);
  EXPECT_DOUBLE_EQ(r.converter.step, 2.0);
}

// With a step of 0.5 the reads fall at 0, 0.5, 1, 1.5 and so on, so odd outputs are midpoints of
// two neighbours. The final read, at 239.5, has no right-hand neighbour yet and repeats the last
// sample.
TEST(CaptureConvert, TwentyFourKilohertzInterpolatesWithoutLookAhead) {
  std::vector<float> in(240);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i) / 480.0f;
  auto r = convert(in, SampleFormat::F32, 1, 24000);
  ASSERT_EQ(r.chunks.size(), 1u);
  const auto& c = r.chunks[0];
  for (std::size_t k = 0; k + 1 < 240; ++k) {
    EXPECT_EQ(c[2 * k], quantise_sample(in[k]));
    EXPECT_EQ(c[2 * k + 1], quantise_sample(in[k] + (in[k + 1] - in[k]) * 0.5f)) << k;
  }
  EXPECT_EQ(c[478], quantise_sample(in[239]));
  EXPECT_EQ(c[479], quantise_sample(in[239]));  // no look-ahead into the next buffer
}

// 44.1 kHz: the read position carries over between buffers, and the output keeps the rate.
TEST(CaptureConvert, FortyFourKilohertzStepAndCarry) {
  auto c = make_capture_converter(1, 44100);
  EXPECT_DOUBLE_EQ(c.step, 0.91875);
  std::size_t produced = 0;
  // 441 frames are 10 ms at 44.1 kHz, so 100 buffers hold 44,100 frames and should yield 48,000
  // samples. The signal is constant, so interpolation has to return the same value wherever the
  // position falls.
  std::vector<float> buffer(441, 0.25f);
  const auto bytes = bytes_of(buffer);
  for (int i = 0; i < 100; ++i) {  // one second
    // An ASSERT in this callback leaves only the callback, not the test, so the loop carries on
    // after a failure here.
    capture_convert(c, SampleFormat::F32, bytes, [&](Chunk&& chunk) {
      produced += chunk.size();
      for (auto s : chunk) ASSERT_EQ(s, quantise_sample(0.25f));
    });
    ASSERT_GE(c.position, 0.0);
    // After each buffer the position is relative to the start of the next one, less than one step
    // in. The small slack allows for rounding, since the additions are not exact in binary.
    ASSERT_LT(c.position, c.step + 1e-9);
  }
  // Rounding may hold the last sample of a chunk back, so the pending samples count too, and the
  // total may be off by one.
  produced += c.pending.size();
  EXPECT_NEAR(static_cast<double>(produced), 48000.0, 1.0);
}

TEST(CaptureConvert, DownmixAveragesEachFrameAndAShortLastGroup) {
  // Stereo (1.0, -1.0) is 0; the last, single sample is its own mean.
  std::vector<float> in = {1.0f, -1.0f, 0.5f, 0.25f, 0.75f};
  auto c = make_capture_converter(2, 48000);
  capture_convert(c, SampleFormat::F32, bytes_of(in), [](Chunk&&) {});
  ASSERT_EQ(c.pending.size(), 3u);
  EXPECT_EQ(c.pending[0], 0);
  EXPECT_EQ(c.pending[1], quantise_sample(0.375f));
  EXPECT_EQ(c.pending[2], quantise_sample(0.75f));
  // A channel count of zero is raised to one.
  EXPECT_EQ(make_capture_converter(0, 48000).channels, 1u);
}

TEST(CaptureConvert, NanSamplesBecomeSilence) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> in = {nan, 0.5f, nan};
  auto c = make_capture_converter(1, 48000);
  capture_convert(c, SampleFormat::F32, bytes_of(in), [](Chunk&&) {});
  ASSERT_EQ(c.pending.size(), 3u);
  EXPECT_EQ(c.pending[0], 0);
  EXPECT_EQ(c.pending[1], 16383);
  EXPECT_EQ(c.pending[2], 0);
}

TEST(CaptureConvert, EveryServedFormatReadsTheSameHalfScale) {
  // The samples must be half of full scale in format f. Each then reads as 0.5 and quantises to
  // 16383, which ties every served format to the same scale.
  auto check = [](auto samples, SampleFormat f) {
    auto r = convert(samples, f, 1, 48000);
    ASSERT_EQ(r.converter.pending.size(), 1u) << sample_format_name(f);
    EXPECT_EQ(r.converter.pending[0], 16383) << sample_format_name(f);
  };
  check(std::vector<std::int16_t>{16384}, SampleFormat::I16);
  check(std::vector<std::uint16_t>{49152}, SampleFormat::U16);
  check(std::vector<std::int32_t>{4194304}, SampleFormat::I24);
  check(std::vector<std::uint32_t>{12582912}, SampleFormat::U24);
  check(std::vector<std::int32_t>{1073741824}, SampleFormat::I32);
  check(std::vector<std::uint32_t>{0xC0000000u}, SampleFormat::U32);
  check(std::vector<float>{0.5f}, SampleFormat::F32);
  check(std::vector<double>{0.5}, SampleFormat::F64);
}

TEST(Gain, FromPercent) {
  EXPECT_EQ(gain_from_percent(0), 0.0f);
  EXPECT_EQ(gain_from_percent(100), 1.0f);
  EXPECT_EQ(gain_from_percent(150), 1.5f);
  EXPECT_EQ(gain_from_percent(200), 2.0f);
  // Gains stop at 2.0, so percentages above 200 add nothing.
  EXPECT_EQ(gain_from_percent(300), 2.0f);
  EXPECT_EQ(gain_from_percent(65535), 2.0f);
}

// Fills the queues through append_remote_samples, so its rules hold here too: the length limit
// applies, and a repeated key extends the existing queue under its first identity.
RemoteQueues queues_with(std::initializer_list<std::tuple<std::string, std::string, std::vector<std::int16_t>>> qs) {
  RemoteQueues out;
  for (const auto& [key, identity, samples] : qs) append_remote_samples(out, key, identity, samples);
  return out;
}

TEST(Mix, NoQueuesIsSilence) {
  RemoteQueues q;
  std::vector<float> mixed;
  double position = 0.0;
  mix_frames(64, position, false, q, nullptr, mixed, 1.0);
  EXPECT_EQ(mixed, std::vector<float>(64, 0.0f));
}

// Output lags the queue by one sample, so frame 0 is silent. Then 16384 reads as 0.5 and the gain
// of 2.0 makes it 1.0. Frame 4 finds nothing left and is silent again.
TEST(Mix, AtTheVoiceRateEachFrameOutputsTheSampleBefore) {
  auto q = queues_with({{"t1", "alice", {16384, 8192, -16384}}});
  Gains gains{{"alice", 2.0f}};
  std::vector<float> mixed;
  double position = 0.0;
  mix_frames(5, position, false, q, &gains, mixed, 1.0);
  EXPECT_EQ(mixed, (std::vector<float>{0.0f, 1.0f, 0.5f, -1.0f, 0.0f}));
  EXPECT_TRUE(q.at("t1").samples.empty());
}

TEST(Mix, NinetySixKilohertzDeviceInterpolates) {
  auto q = queues_with({{"t1", "a", {3276, 6553, 9830}}});
  std::vector<float> mixed;
  double position = 0.0;
  // The last argument is voice samples per device frame, 48000 / 96000 = 0.5, so every second
  // frame lies halfway between two samples. A null gains pointer leaves the samples unweighted.
  mix_frames(6, position, false, q, nullptr, mixed, 0.5);
  const float s1 = 3276 / 32768.0f, s2 = 6553 / 32768.0f;
  const std::vector<float> expected = {0.0f, 0.0f, s1 / 2, s1, s1 + (s2 - s1) * 0.5f, s2};
  ASSERT_EQ(mixed.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(mixed[i], expected[i]) << i;
}

TEST(Mix, SumsWeightedQueuesAndLimits) {
  // Two tracks of one member share that member's gain; a member without a gain plays at 1.0.
  auto q = queues_with({{"t1", "alice", {0, 16384, -32768}},
                        {"t2", "alice", {0, 16384, -32768}},
                        {"t3", "bob", {0, 4096, 0}}});
  Gains gains{{"alice", 0.5f}};
  std::vector<float> mixed;
  double position = 0.0;
  // Frame 2 adds 0.5 * 0.5 twice for alice and 0.125 for bob, giving 0.625. Frame 3 adds -1.0 *
  // 0.5 twice, giving -1.0.
  mix_frames(4, position, false, q, &gains, mixed, 1.0);
  EXPECT_EQ(mixed, (std::vector<float>{0.0f, 0.0f, 0.625f, -1.0f}));

  auto loud = queues_with({{"t1", "a", {0, 30000}}, {"t2", "b", {0, 30000}}});
  // The sum is about 1.83 and is limited to 1.0. The output vector still held the previous mix, so
  // this also shows that a call overwrites it instead of appending.
  mix_frames(3, position, false, loud, nullptr, mixed, 1.0);
  EXPECT_EQ(mixed[2], 1.0f);
}

// While deafened, queues lose samples at the normal rate, so old speech does not play once hearing
// returns. The limit is 7200 samples, so 7199 frames leave one and one more frame empties the
// queue.
TEST(Mix, DeafenedDrainsInStepWithTime) {
  std::vector<std::int16_t> full(remote_queue_limit, 1000);
  auto q = queues_with({{"t1", "a", full}});
  // A nonzero held sample, set by hand, has to be cleared, or it could leak into the first audible
  // frame afterwards.
  q.at("t1").cur = 0.5f;
  std::vector<float> mixed;
  double position = 0.0;
  mix_frames(7199, position, true, q, nullptr, mixed, 1.0);
  EXPECT_EQ(mixed, std::vector<float>(7199, 0.0f));
  EXPECT_EQ(q.at("t1").samples.size(), 1u);
  EXPECT_EQ(q.at("t1").cur, 0.0f);
  mix_frames(1, position, true, q, nullptr, mixed, 1.0);
  EXPECT_TRUE(q.at("t1").samples.empty());
}

// 9000 samples go into a queue of 7200, so the oldest 1800 are dropped and the front is index
// 1800. The second append names another identity, but the entry keeps the one it was created with.
TEST(RemoteQueue, KeepsTheNewestSamples) {
  RemoteQueues q;
  std::vector<std::int16_t> samples(9000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i % 30000);
  append_remote_samples(q, "k", "id", std::span(samples).first(4500));
  append_remote_samples(q, "k", "other", std::span(samples).subspan(4500));
  const auto& entry = q.at("k");
  EXPECT_EQ(entry.identity, "id");
  ASSERT_EQ(entry.samples.size(), remote_queue_limit);
  EXPECT_EQ(entry.samples.front(), samples[1800]);
  EXPECT_EQ(entry.samples.back(), samples[8999]);
}

TEST(WriteMixed, EveryChannelOfAFrameAndASilentPartialFrame) {
  std::vector<float> mixed = {1.0f, -1.0f};
  // The fill value makes an untouched slot visible. Two stereo frames use four of the five slots,
  // and the fifth, a partial frame, must be written as silence.
  std::vector<std::int16_t> out(5, 99);
  write_mixed(SampleFormat::I16, std::as_writable_bytes(std::span(out)), 2, mixed);
  EXPECT_EQ(out, (std::vector<std::int16_t>{32767, 32767, -32768, -32768, 0}));

  std::vector<std::uint16_t> unsigned_out(3, 7);
  write_mixed(SampleFormat::U16, std::as_writable_bytes(std::span(unsigned_out)), 2, {0.5f});
  // Silence for the partial frame is 32768 in U16; a zero there would be full negative scale.
  EXPECT_EQ(unsigned_out, (std::vector<std::uint16_t>{49152, 49152, 32768}));

  std::vector<double> wide(2);
  write_mixed(SampleFormat::F64, std::as_writable_bytes(std::span(wide)), 1, {0.25f, -0.5f});
  EXPECT_EQ(wide, (std::vector<double>{0.25, -0.5}));
}

}  // namespace
}  // namespace kelo::voice
