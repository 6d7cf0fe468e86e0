// Threads that run a search's band tasks, started when first needed and kept
// until the pool is destroyed, so that repeated searches do not pay for
// starting them again.
#pragma once

#include <atomic>
#include <chrono>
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
  // How long a thread stays awake for the next task after one has ended.
  // Waking a sleeping thread costs the waker a system call and the thread
  // tens of microseconds where its idle virtual processor is woken first,
  // for every thread of a search; the searches of one benchmark follow each
  // other closely.
  static constexpr std::chrono::microseconds kAwakeAfterTask{250};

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

  // Sends the threads waiting awake for a task to sleep, and those that end
  // a task from now on, until a task is given again, and returns once every
  // thread sleeps with nothing queued: for a caller whose next tasks are
  // not coming soon, so that the threads take no processor time from what
  // it does meanwhile. The system counts a thread's processor time when it
  // stops running, so the process's time read after Rest holds all of the
  // tasks' and none of it goes to what the caller measures next.
  void Rest();

  int ThreadCount() const { return static_cast<int>(threads_.size()); }

 private:
  void Work();
  // Takes the next queued task into `task` while awake, until
  // kAwakeAfterTask has passed; false when none came.
  bool TakeAwake(std::packaged_task<void()>& task);
  std::packaged_task<void()> PopLocked();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable allAsleep_;  // every thread sleeps, for Rest
  std::deque<std::packaged_task<void()>> queue_;  // under mutex_
  int sleeping_ = 0;                              // under mutex_
  int threadCount_ = 0;  // threads started or starting, under mutex_
  // Mirrors of queue_'s size and of stopping, read awake without the lock.
  std::atomic<int> queued_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> resting_{false};  // until the next Run
  std::vector<std::thread> threads_;
};

// Waits for each of `started` in turn and rethrows the first exception, as
// get() on each would; awake at first (SpinUntil, imaging/spin_wait.h), for
// at most a millisecond in all.
void WaitForAll(std::vector<std::future<void>>& started);

}  // namespace tarvex
