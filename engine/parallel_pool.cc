#include "engine/parallel_pool.h"

#include <system_error>
#include <utility>

namespace torvane::internal {

WorkerPool::WorkerPool(int32_t parts)
    : parts_(parts), round_barrier_(parts > 0 ? parts : 1, RoundEnd{this}) {
  try {
    for (int32_t p = 1; p < parts_; ++p) threads_.emplace_back(&WorkerPool::Work, this, p);
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    start_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    throw;
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  start_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::Run(const std::function<void(int32_t)>& job, std::function<void()> round_end) {
  round_end_ = std::move(round_end);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &job;
    running_ = parts_ - 1;
    ++generation_;
  }
  start_.notify_all();
  job(0);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return running_ == 0; });
  job_ = nullptr;
}

void WorkerPool::RunRounds(int32_t rounds, const std::function<void(int32_t, int32_t)>& job,
                           const std::function<void()>& round_end) {
  Run(
      [&](int32_t part) {
        for (int32_t round = 0; round < rounds; ++round) {
          job(round, part);
          EndRound();
        }
      },
      round_end);
}

void WorkerPool::Work(int32_t part) {
  uint64_t seen = 0;
  for (;;) {
    const std::function<void(int32_t)>* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
      job = job_;
    }
    (*job)(part);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) done_.notify_one();
  }
}

}  // namespace torvane::internal
