// A thread for one task, like std::thread, but drawn from the threads of the process that ran an
// earlier task and wait idle for the next one; a new thread starts only when none waits. The
// workers and threads of an application cost no new threads when an application before it in the
// same process has let its own go (the tests and fuzz targets build one after another). Internal
// to framework/.
//
//   CachedThread thread([] { ... });
//   thread.join();  // the task has ended and its task object is gone; the thread waits for more
#pragma once

#include <thread>
#include <utility>

#include "framework/runtime.hpp"

namespace framework::detail {

class CachedThread {
 public:
  CachedThread() noexcept = default;
  // Runs `task` on an idle thread, or else on a new one; throws std::system_error when none can
  // start. A task that throws ends the process, as with std::thread.
  explicit CachedThread(Task task);
  // Joins, as std::jthread does (no stop is requested).
  ~CachedThread();
  CachedThread(CachedThread&& other) noexcept : job_(std::exchange(other.job_, nullptr)) {}
  CachedThread& operator=(CachedThread&& other) noexcept;
  CachedThread(const CachedThread&) = delete;
  CachedThread& operator=(const CachedThread&) = delete;

  bool joinable() const noexcept { return job_ != nullptr; }
  // Waits until the task has returned and the task object, with everything it holds, is
  // destroyed. Nothing of the task stays with the thread for the next one: the project keeps no
  // thread-local state.
  void join();
  // Nothing waits for the task any more; it runs to its end.
  void detach() noexcept;
  // The thread running the task while it runs (so a task can tell it would join itself);
  // std::thread::id() before it starts and after it ended.
  std::thread::id get_id() const noexcept;

  struct Job;

 private:
  // Freed by join (so on the joining thread, before join returns), or by the running thread once
  // the task of a detached one has ended.
  Job* job_ = nullptr;
};

}  // namespace framework::detail
