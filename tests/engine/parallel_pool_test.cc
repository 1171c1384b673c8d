#include "engine/parallel_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace torvane::internal {
namespace {

// Each part must run exactly once per round, and no part of a round may start before the
// previous round has ended.
TEST(WorkerPoolTest, RunRoundsRunsEveryPartOncePerRoundBetweenRoundEnds) {
  for (int32_t threads : {1, 2, 5}) {
    WorkerPool pool(threads);
    for (int32_t blocks : {threads}) {
      constexpr int32_t kRounds = 7;
      std::vector<std::atomic<int32_t>> runs(static_cast<size_t>(kRounds * blocks));
      std::atomic<int32_t> ended{0};
      std::atomic<int32_t> early{0};
      std::vector<int32_t> complete_at_end;
      pool.RunRounds(
          kRounds,
          [&](int32_t round, int32_t block) {
            if (ended.load() != round) ++early;
            ++runs[static_cast<size_t>(round * blocks + block)];
          },
          [&] {
            const int32_t round = ended.load();
            int32_t complete = 0;
            for (int32_t b = 0; b < blocks; ++b) {
              complete += runs[static_cast<size_t>(round * blocks + b)].load() == 1 ? 1 : 0;
            }
            complete_at_end.push_back(complete);
            ++ended;
          });
      EXPECT_EQ(early.load(), 0) << threads << " threads, " << blocks << " blocks";
      EXPECT_EQ(complete_at_end, std::vector<int32_t>(kRounds, blocks))
          << threads << " threads, " << blocks << " blocks";
      for (const auto& count : runs) ASSERT_EQ(count.load(), 1);
    }
  }
}

// Thread p runs block p of every round, so what a block keeps between rounds stays in one
// core's cache.
TEST(WorkerPoolTest, RunRoundsKeepsEveryBlockOnOneThread) {
  constexpr int32_t kThreads = 4;
  constexpr int32_t kRounds = 6;
  WorkerPool pool(kThreads);
  std::vector<std::thread::id> runner(static_cast<size_t>(kRounds * kThreads));
  pool.RunRounds(
      kRounds,
      [&](int32_t round, int32_t block) {
        runner[static_cast<size_t>(round * kThreads + block)] = std::this_thread::get_id();
      },
      [] {});
  for (int32_t block = 0; block < kThreads; ++block) {
    for (int32_t round = 1; round < kRounds; ++round) {
      EXPECT_EQ(runner[static_cast<size_t>(round * kThreads + block)],
                runner[static_cast<size_t>(block)])
          << "block " << block << ", round " << round;
    }
  }
}

// Chains run on whichever thread is free, more chains than threads among the cases: every step
// exactly once, after the chain's step before and the step of the chain before that it waits
// for, never two steps of a chain at once, and the sweep over only once all have ended.
TEST(WorkerPoolTest, RunChainsStartsAStepOnlyAfterTheStepsItWaitsFor) {
  struct Case {
    int32_t threads;
    std::vector<int32_t> lags;
  };
  const Case cases[] = {
      {1, {1, 0, 1, 0}}, {2, {1}}, {2, {1, 0, 1, 0}}, {3, {1, 0, 0, 1, 0, 0}}, {4, {2, 0, 1}},
  };
  for (const Case& c : cases) {
    WorkerPool pool(c.threads);
    const int32_t chains = static_cast<int32_t>(c.lags.size());
    constexpr int32_t kSteps = 7;
    std::atomic<int32_t> clock{0};
    std::vector<std::atomic<int32_t>> started(static_cast<size_t>(kSteps * chains));
    std::vector<std::atomic<int32_t>> ended(static_cast<size_t>(kSteps * chains));
    std::vector<std::atomic<int32_t>> runs(static_cast<size_t>(kSteps * chains));
    std::vector<std::atomic<int32_t>> inside(static_cast<size_t>(chains));
    std::atomic<bool> overlapped{false};
    for (int32_t sweep = 0; sweep < 3; ++sweep) {
      for (auto& at : runs) at = 0;
      pool.RunChains(kSteps, c.lags, [&](int32_t step, int32_t chain) {
        const size_t at = static_cast<size_t>(step * chains + chain);
        if (++inside[static_cast<size_t>(chain)] != 1) overlapped = true;
        started[at] = ++clock;
        ++runs[at];
        // Chain 0 is slow, so the others would run ahead of it without their waits.
        if (chain == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        ended[at] = ++clock;
        --inside[static_cast<size_t>(chain)];
      });
      const int32_t after = ++clock;
      for (int32_t step = 0; step < kSteps; ++step) {
        for (int32_t chain = 0; chain < chains; ++chain) {
          const size_t at = static_cast<size_t>(step * chains + chain);
          ASSERT_EQ(runs[at].load(), 1) << "step " << step << " chain " << chain;
          EXPECT_LT(ended[at].load(), after);
          if (step > 0) {
            EXPECT_GT(started[at].load(), ended[at - static_cast<size_t>(chains)].load());
          }
          const int32_t previous = (chain + chains - 1) % chains;
          const int32_t waits_for = step - c.lags[static_cast<size_t>(chain)];
          if (previous != chain && waits_for >= 0) {
            EXPECT_GT(started[at].load(),
                      ended[static_cast<size_t>(waits_for * chains + previous)].load())
                << c.threads << " threads, " << chains << " chains, chain " << chain << ", step "
                << step;
          }
        }
      }
    }
    EXPECT_FALSE(overlapped.load());
  }
}

}  // namespace
}  // namespace torvane::internal
