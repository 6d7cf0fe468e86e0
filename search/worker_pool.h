// Threads that run a search's band tasks, started when first needed and kept
// until the pool is destroyed, so that repeated searches do not pay for
// starting them again.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvex {

class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Makes sure `count` tasks can run at the same time: each task given to
  // Run then starts at once, as a new thread would. Throws std::system_error
  // when a thread cannot be started.
  void EnsureThreads(int count);

  // Runs `task` on a thread of the pool; the future holds its end or its
  // exception. Destroying the future does not wait for the task.
  std::future<void> Run(std::function<void()> task);

  int ThreadCount() const { return static_cast<int>(threads_.size()); }

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Waits for each of `started` in turn and rethrows the first exception, as
// get() on each would; awake at first (SpinUntil, imaging/spin_wait.h), for
// at most a millisecond in all.
void WaitForAll(std::vector<std::future<void>>& started);

}  // namespace tarvex
