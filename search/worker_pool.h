// Threads that run a search's band tasks, started when first needed and kept
// until the pool is destroyed, so that repeated searches do not pay for
// starting them again.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "search/cache_spacing.h"

namespace tarvex {

class WorkerPool {
 public:
  // How long a thread stays awake for the next task after one has ended.
  // Waking a sleeping thread costs the waker a system call and the thread
  // tens of microseconds where its idle virtual processor is woken first,
  // for every thread of a search; the searches of one benchmark follow each
  // other closely.
  static constexpr std::chrono::microseconds kAwakeAfterTask{250};

  WorkerPool();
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

  // Runs task(0) .. task(count - 1) at the same time and returns once all
  // have ended: task(0) on the calling thread, task(n) for n up to
  // ThreadCount() on the pool's n-th thread, and each further one on the
  // first thread free to take it (one that has ended its own task, or was
  // woken for the call). Calls that follow one another thus give a thread
  // the same task, and with it the same data, still in its caches. Threads
  // awake take theirs without a lock, each from a word of its own, which
  // starts them far sooner than handing tasks over one by one through
  // Run's queue. Sleeping threads are all woken first by the calling
  // thread, with one system call (having a woken thread wake the others
  // measured slower); a thread woken whose
  // task is in the call stays awake for the next one even where the
  // calling thread ran its task first, one whose task is not sleeps again
  // at once. Tasks no thread has taken once task(0) has ended, the calling
  // thread runs itself, one after another: a pool thread busy with a task
  // of Run's leaves its own to it. Tasks that wait for each other thus need
  // EnsureThreads(count - 1) first and no task of Run's running. Rethrows
  // the first exception (by task number) once all have ended. Calls from
  // several threads take turns; `count` is at most kMostTogether.
  void RunTogether(int count, const std::function<void(int)>& task);
  static constexpr int kMostTogether = 64 * 64 - 1;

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
  // `own` is the number of the task this thread takes first.
  void Work(int own);
  // Takes the next queued task into `task` while awake, until
  // kAwakeAfterTask has passed; false when none came, at once when
  // RunTogether's task `own` is there to take.
  bool TakeAwake(int own, std::packaged_task<void()>& task);
  std::packaged_task<void()> PopLocked();
  // True while RunTogether's task `own` is not taken.
  bool TogetherTaskOpen(int own) const;
  // Takes a task of RunTogether's not yet taken, task `own` where it can,
  // and runs it; false when none is left.
  bool RunTogetherTask(int own);
  // Takes task `own` when not yet taken, else the first one not taken, and
  // returns its number; -1 when none is left.
  int TakeTogetherTask(int own);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable allAsleep_;  // every thread sleeps, for Rest
  std::deque<std::packaged_task<void()>> queue_;  // under mutex_
  int sleeping_ = 0;                              // under mutex_
  std::uint64_t wakeRound_ = 0;  // RunTogether's wake-ups, under mutex_
  int threadCount_ = 0;          // threads started or starting, under mutex_
  // Mirrors of queue_'s size and of stopping, read awake without the lock.
  std::atomic<int> queued_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> resting_{false};  // until the next Run or RunTogether
  std::vector<std::thread> threads_;

  // RunTogether's tasks, a bit each, set once the task is taken (and for
  // numbers beyond the call's tasks), so that a thread can take a task of
  // its choice with one atomic or: all set between calls. Task n's bit is
  // bit n / kTakenWords of word n % kTakenWords, each word on lines of its
  // own, so that the pool's threads, each taking its own task first, wait
  // on and take from words apart: with all tasks in one word and a count of
  // those not yet taken beside it, the threads took theirs one after
  // another, after they had seen the call. The call's
  // function and failures are read only by a thread that took one of its
  // tasks, and the call returns only once each such thread has counted its
  // task done.
  static constexpr int kTakenWords = 64;
  struct alignas(kThreadApartBytes) TakenWord {
    std::atomic<std::uint64_t> bits;
  };
  std::array<TakenWord, kTakenWords> taken_;
  std::atomic<int> togetherCount_{0};  // the call's tasks
  // Tasks 1 to ownedTasks_ are those of the pool's threads: only the calling
  // thread takes one of them for another thread.
  std::atomic<int> ownedTasks_{0};
  std::atomic<int> togetherUnfinished_{0};
  const std::function<void(int)>* togetherTask_ = nullptr;
  std::vector<std::exception_ptr>* togetherFailures_ = nullptr;
  std::mutex togetherTurn_;  // one RunTogether at a time
};

}  // namespace tarvex
