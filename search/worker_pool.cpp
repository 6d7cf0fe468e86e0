/*
 * Keeps threads that take tasks from one queue in the order given. Run queues a task and wakes a
 * thread, Work runs it, and its end or exception reaches the caller through the future that
 * WaitForAll collects.
 */
#include "search/worker_pool.h"

#include <chrono>
#include <utility>

#include "imaging/spin_wait.h"

namespace tarvex {

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, or a thread between its test and its sleep could miss the wake-up and
    // never be joined.
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::EnsureThreads(int count) {
  while (static_cast<int>(threads_.size()) < count) {
    threads_.emplace_back([this] { Work(); });
  }
}

std::future<void> WorkerPool::Run(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(packaged));
  }
  wake_.notify_one();
  return done;
}

void WorkerPool::Work() {
  for (;;) {
    std::packaged_task<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run outside the lock, so other threads can take tasks meanwhile.
    task();
  }
}

void WaitForAll(std::vector<std::future<void>>& started) {
  // One deadline serves all futures; after it, get() blocks.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
  for (std::future<void>& one : started) {
    SpinUntil(
        [&one] {
          return one.wait_for(std::chrono::seconds(0)) ==
                 std::future_status::ready;
        },
        deadline);
    one.get();
  }
}

}  // namespace tarvex
