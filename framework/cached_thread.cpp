// Threads kept for later tasks: a thread whose task ended parks in a process-wide list of idle
// threads (the most recent last) and ends after a while without work, or at once when enough
// others wait.
#include "framework/detail/cached_thread.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace framework::detail {

struct CachedThread::Job {
  explicit Job(Task work) : task(std::move(work)) {}
  Task task;  // only the running thread touches it
  std::mutex mutex;
  std::condition_variable ended_cv;
  std::thread::id runner;  // guarded by mutex
  bool ended = false;      // guarded by mutex
  bool detached = false;   // guarded by mutex
};

namespace {

using Job = CachedThread::Job;

// Idle threads beyond these many end at once; one idle this long ends too.
constexpr std::size_t kMostIdle = 16;
constexpr std::chrono::seconds kIdleLimit{10};

// An idle thread, waiting on its own condition for the job handed to it.
struct Parked {
  std::condition_variable handed_cv;
  Job* job = nullptr;  // guarded by IdleThreads::mutex
};

struct IdleThreads {
  std::mutex mutex;
  std::vector<Parked*> parked;  // guarded by mutex; the most recently parked last
};

// Never destroyed: idle threads wait on it until the process ends.
IdleThreads& idle_threads() {
  static auto* threads = new IdleThreads;
  return *threads;
}

void run(Job& job) noexcept {
  {
    std::lock_guard lock(job.mutex);
    job.runner = std::this_thread::get_id();
  }
  job.task();
  // What the task holds goes before anyone learns of its end, as when a thread ends.
  job.task = nullptr;
}

// The last this thread does with the job: tells the joiner (who then frees it) or frees it.
void finish(Job* job) {
  bool detached = false;
  {
    std::lock_guard lock(job->mutex);
    detached = job->detached;
    job->ended = true;
    job->runner = std::thread::id();
    // Under the lock: the joiner cannot free the job before this thread has let go of it.
    job->ended_cv.notify_all();
  }
  if (detached) delete job;
}

void serve(Job* job) {
  IdleThreads& idle = idle_threads();
  Parked self;
  for (;;) {
    run(*job);
    // Parked before the end is announced, so that whoever joined finds this thread waiting.
    bool parked = false;
    {
      std::lock_guard lock(idle.mutex);
      if (idle.parked.size() < kMostIdle) {
        idle.parked.push_back(&self);
        parked = true;
      }
    }
    finish(job);
    if (!parked) return;
    std::unique_lock lock(idle.mutex);
    if (!self.handed_cv.wait_for(lock, kIdleLimit, [&] { return self.job != nullptr; })) {
      std::erase(idle.parked, &self);
      return;
    }
    job = std::exchange(self.job, nullptr);
  }
}

}  // namespace

CachedThread::CachedThread(Task task) : job_(new Job(std::move(task))) {
  IdleThreads& idle = idle_threads();
  {
    std::lock_guard lock(idle.mutex);
    if (!idle.parked.empty()) {
      Parked* parked = idle.parked.back();
      idle.parked.pop_back();
      parked->job = job_;
      parked->handed_cv.notify_one();
      return;
    }
  }
  try {
    std::thread(serve, job_).detach();
  } catch (...) {
    delete std::exchange(job_, nullptr);  // nothing runs it, so nothing may wait for it
    throw;
  }
}

CachedThread::~CachedThread() {
  if (joinable()) join();
}

CachedThread& CachedThread::operator=(CachedThread&& other) noexcept {
  if (this != &other) {
    if (joinable()) join();
    job_ = std::exchange(other.job_, nullptr);
  }
  return *this;
}

void CachedThread::join() {
  if (job_ == nullptr) return;
  {
    std::unique_lock lock(job_->mutex);
    job_->ended_cv.wait(lock, [&] { return job_->ended; });
  }
  delete std::exchange(job_, nullptr);
}

void CachedThread::detach() noexcept {
  if (job_ == nullptr) return;
  Job* job = std::exchange(job_, nullptr);
  bool ended = false;
  {
    std::lock_guard lock(job->mutex);
    ended = job->ended;
    job->detached = true;
  }
  // Once ended, the running thread no longer looks at it; otherwise it frees it at the end.
  if (ended) delete job;
}

std::thread::id CachedThread::get_id() const noexcept {
  if (job_ == nullptr) return {};
  std::lock_guard lock(job_->mutex);
  return job_->runner;
}

}  // namespace framework::detail
