// The bounded channel that carries microphone chunks from an input stream's callback to the one
// task that consumes them. Many senders, one receiver. A send never waits: a full channel (or
// one whose receiver is gone) costs the chunk. The receiver sees the end once every sender is
// gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "runtime/async.hpp"
#include "voice/capture_convert.hpp"

namespace kelo::voice {

inline constexpr std::size_t chunk_channel_capacity = 32;

struct ChunkChannel;
ChunkChannel make_chunk_channel(std::size_t capacity = chunk_channel_capacity);

namespace detail {

struct ChunkChannelState : async::detail::WaitState {
  std::deque<Chunk> chunks;
  std::size_t capacity = chunk_channel_capacity;
  std::size_t senders = 0;
  bool receiver_gone = false;
  std::condition_variable arrived;  // for blocking receivers
};

}  // namespace detail

class ChunkSender {
 public:
  ChunkSender() = default;
  ChunkSender(const ChunkSender& other);
  ChunkSender& operator=(const ChunkSender& other);
  ChunkSender(ChunkSender&& other) noexcept = default;
  ChunkSender& operator=(ChunkSender&& other) noexcept;
  ~ChunkSender();

  // Offers a chunk without waiting; false when it was discarded (full, or nobody receives).
  bool try_send(Chunk&& chunk);
  explicit operator bool() const { return state_ != nullptr; }
  void reset();

 private:
  friend ChunkChannel make_chunk_channel(std::size_t capacity);
  explicit ChunkSender(std::shared_ptr<detail::ChunkChannelState> state);
  std::shared_ptr<detail::ChunkChannelState> state_;
};

class ChunkReceiver {
 public:
  ChunkReceiver() = default;
  ChunkReceiver(ChunkReceiver&&) noexcept = default;
  ChunkReceiver& operator=(ChunkReceiver&&) noexcept = default;
  ~ChunkReceiver();

  // The next chunk, or none once the channel has ended (every sender gone and nothing left).
  // Honours cancellation, so it can race a timer.
  boost::asio::awaitable<std::optional<Chunk>> receive();
  // The same for a plain thread, giving up after `limit` (none then, too).
  std::optional<Chunk> receive_for(std::chrono::steady_clock::duration limit);
  // Chunks waiting now.
  std::size_t waiting() const;

 private:
  friend ChunkChannel make_chunk_channel(std::size_t capacity);
  explicit ChunkReceiver(std::shared_ptr<detail::ChunkChannelState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ChunkChannelState> state_;
};

struct ChunkChannel {
  ChunkSender sender;
  ChunkReceiver receiver;
};

}  // namespace kelo::voice
