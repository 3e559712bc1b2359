#include "runtime/blocking_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

#include <fmt/format.h>

namespace kelo::async {

namespace {

struct Work {
  std::string name;
  std::function<void(std::stop_token)> body;
};

}  // namespace

struct BlockingPool::Impl {
  std::size_t size = 0;

  mutable std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable thread_ended;
  std::deque<Work> queue;
  std::vector<std::thread> threads;
  std::size_t idle = 0;
  std::size_t ended = 0;
  bool closing = false;
  bool joined = false;
  std::uint64_t next_step = 0;
  std::vector<std::pair<std::uint64_t, std::string>> running;
  std::stop_source stop;  // asks every step to stop

  void worker();
};

void BlockingPool::Impl::worker() {
  // Named for whoever lists the process's threads (a debugger, a test counting them).
  pthread_setname_np(pthread_self(), thread_name);
  std::unique_lock lock(mutex);
  for (;;) {
    if (queue.empty()) {
      if (closing) break;
      ++idle;
      work_ready.wait(lock, [&] { return !queue.empty() || closing; });
      --idle;
      continue;
    }
    Work work = std::move(queue.front());
    queue.pop_front();
    const std::uint64_t id = next_step++;
    running.emplace_back(id, std::move(work.name));
    const std::stop_token token = stop.get_token();
    lock.unlock();
    work.body(token);
    work.body = nullptr;  // release what the step held before taking the lock again
    lock.lock();
    std::erase_if(running, [id](const auto& step) { return step.first == id; });
  }
  ++ended;
  thread_ended.notify_all();
}

BlockingPool::BlockingPool(std::size_t threads) : impl_(std::make_shared<Impl>()) {
  impl_->size = threads == 0 ? 1 : threads;
}

BlockingPool::~BlockingPool() { join(); }

void BlockingPool::submit(std::string name, std::function<void(std::stop_token)> work) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->joined) return;
  impl_->queue.push_back(Work{std::move(name), std::move(work)});
  // Queued work beyond the idle threads needs a thread of its own while the size allows.
  if (impl_->queue.size() > impl_->idle && impl_->threads.size() < impl_->size) {
    try {
      impl_->threads.emplace_back([impl = impl_.get()] { impl->worker(); });
      return;
    } catch (const std::system_error&) {
      // The threads already there take the work in turn.
    }
  }
  impl_->work_ready.notify_one();
}

void BlockingPool::request_stop() { impl_->stop.request_stop(); }

bool BlockingPool::join_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(impl_->mutex);
  if (impl_->joined) return true;
  impl_->closing = true;
  impl_->stop.request_stop();
  impl_->work_ready.notify_all();
  const auto all_ended = [&] { return impl_->ended == impl_->threads.size(); };
  if (deadline == std::chrono::steady_clock::time_point::max()) impl_->thread_ended.wait(lock, all_ended);
  else if (!impl_->thread_ended.wait_until(lock, deadline, all_ended)) return false;
  impl_->joined = true;
  std::vector<std::thread> threads = std::move(impl_->threads);
  impl_->threads.clear();
  lock.unlock();
  // Each has left its loop: the joins return at once.
  for (auto& thread : threads) thread.join();
  return true;
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->joined ? 0 : impl_->threads.size();
}

std::vector<std::string> BlockingPool::running_steps() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> names;
  for (const auto& step : impl_->running) names.push_back(step.second);
  return names;
}

namespace detail {

std::string abnormal_end_text(const std::string& name, std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return fmt::format("{} ended abnormally: {}", name, e.what());
  } catch (...) {
    return fmt::format("{} ended abnormally: unknown error", name);
  }
}

}  // namespace detail

}  // namespace kelo::async
