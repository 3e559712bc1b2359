#include "runtime/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace kelo::async {

struct BlockingPool::Impl {
  std::size_t max_threads = 0;
  std::chrono::milliseconds idle_limit{0};
  std::chrono::milliseconds shutdown_wait{2000};

  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable thread_ended;
  std::deque<std::function<void(std::stop_token)>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t handovers = 0;
  bool shutting_down = false;
  std::stop_source stop;  // asks running steps to stop when the pool goes away

  static void worker(std::shared_ptr<Impl> self);
};

void BlockingPool::Impl::worker(std::shared_ptr<Impl> self) {
  std::unique_lock lock(self->mutex);
  for (;;) {
    if (self->queue.empty()) {
      if (self->shutting_down) break;
      ++self->idle;
      const bool woken = self->work_ready.wait_for(lock, self->idle_limit, [&] {
        return !self->queue.empty() || self->shutting_down;
      });
      --self->idle;
      if (!woken) break;  // idle for too long
      continue;
    }
    auto work = std::move(self->queue.front());
    self->queue.pop_front();
    lock.unlock();
    work(self->stop.get_token());
    work = nullptr;  // release what the step held before taking the lock again
    lock.lock();
  }
  --self->threads;
  self->thread_ended.notify_all();
}

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_limit)
    : impl_(std::make_shared<Impl>()) {
  impl_->max_threads = max_threads == 0 ? 1 : max_threads;
  impl_->idle_limit = idle_limit;
}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(impl_->mutex);
  impl_->shutting_down = true;
  impl_->stop.request_stop();
  impl_->work_ready.notify_all();
  impl_->thread_ended.wait_for(lock, impl_->shutdown_wait, [&] { return impl_->threads == 0; });
}

void BlockingPool::submit(std::function<void(std::stop_token)> work) {
  std::lock_guard lock(impl_->mutex);
  impl_->queue.push_back(std::move(work));
  // Queued work beyond the idle threads needs a thread of its own while the limit allows.
  if (impl_->queue.size() > impl_->idle && impl_->threads < impl_->max_threads) {
    ++impl_->threads;
    std::thread(&Impl::worker, impl_).detach();
  } else {
    impl_->work_ready.notify_one();
  }
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->threads;
}

void BlockingPool::set_shutdown_wait(std::chrono::milliseconds wait) {
  std::lock_guard lock(impl_->mutex);
  impl_->shutdown_wait = wait;
}

void BlockingPool::wait_for_handovers(std::chrono::milliseconds limit) {
  std::unique_lock lock(impl_->mutex);
  impl_->thread_ended.wait_for(lock, limit, [&] { return impl_->handovers == 0; });
}

BlockingPool::Handover::Handover(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {
  std::lock_guard lock(impl_->mutex);
  ++impl_->handovers;
}

BlockingPool::Handover::~Handover() {
  {
    std::lock_guard lock(impl_->mutex);
    --impl_->handovers;
  }
  impl_->thread_ended.notify_all();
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
