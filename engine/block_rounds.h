// The two schedules of the threaded samplers, kept in one place. Both share a sweep out by a
// BlockPlan's shards (of documents) and word groups, a block being one shard's tokens of one
// group, so that no two blocks that run together share a document row or a word row, and both
// give every part its own stream, seeded from the run's generator before the sweep, so nothing
// depends on how the threads are scheduled.
// - Rounds (SweepInRounds): in round r part p samples the block of shard p and word group
//   (p + r) mod parts, on thread p, so a shard's documents stay in one core's cache; each part
//   works on its own copy of the topic totals, merged when the round ends while every part waits.
// - Chains (SweepInChains): each shard takes the groups in a fixed order as the shard before it
//   hands them on, on whichever thread is free, and the totals are merged once a sweep.
// Internal to the engine.
#ifndef TORVANE_ENGINE_BLOCK_ROUNDS_H_
#define TORVANE_ENGINE_BLOCK_ROUNDS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/parallel_pool.h"
#include "engine/random.h"

namespace torvane::internal {

// The start both schedules share: every part's `stream` seeded from `random` in part order, and
// with no pool the whole sweep (the one part's one block, then merge()). True when that was all.
template <typename Part, typename Sample, typename Merge>
bool SweepStarted(std::vector<Part>& parts, WorkerPool* pool, RandomSource& random,
                  const Sample& sample, const Merge& merge) {
  for (Part& part : parts) part.stream.Seed(random.Next64());
  if (pool != nullptr) return false;
  sample(parts[0], 0, 0);
  merge();
  return true;
}

// One sweep: every part's `stream` seeded from `random` in part order, then sample(part, shard,
// group) for every block in the rounds above (with no pool, the one part's one block), and
// merge() after every round.
template <typename Part, typename Sample, typename Merge>
void SweepInRounds(std::vector<Part>& parts, WorkerPool* pool, RandomSource& random,
                   const Sample& sample, const Merge& merge) {
  if (SweepStarted(parts, pool, random, sample, merge)) return;
  const int32_t count = static_cast<int32_t>(parts.size());
  pool->RunRounds(
      count,
      [&](int32_t round, int32_t p) {
        sample(parts[static_cast<size_t>(p)], p, (p + round) % count);
      },
      merge);
}

// One sweep of a plan of `groups` word groups and shards_per_group * groups shards, a part for
// each shard, the parts' blocks run on whichever thread is free. Shard s = shards_per_group * q
// + i takes the groups q, q - 1, ... (mod groups) in turn, so group g goes to shards
// shards_per_group * g, shards_per_group * g + 1, ... in turn, and each shard starts a group
// once the shard before it has finished it. With more shards than threads a thread that would
// wait on a late shard takes another's block instead. Each word group is still visited by the
// shards in one fixed order and each shard takes its groups in order, so the draws do not depend
// on how the threads are scheduled. Every part works on the topic totals as of the sweep's start
// plus its own changes, and merge() runs once, after the last block.
template <typename Part, typename Sample, typename Merge>
void SweepInChains(std::vector<Part>& parts, WorkerPool* pool, RandomSource& random, int32_t groups,
                   const Sample& sample, const Merge& merge) {
  if (SweepStarted(parts, pool, random, sample, merge)) return;
  const int32_t shards = static_cast<int32_t>(parts.size());
  const int32_t per_group = shards / groups;
  // A shard that starts a group holds it as the sweep starts; the others wait for theirs.
  std::vector<int32_t> lags(static_cast<size_t>(shards), 0);
  for (int32_t s = 0; s < shards; s += per_group) lags[static_cast<size_t>(s)] = 1;
  pool->RunChains(groups, lags, [&](int32_t step, int32_t s) {
    sample(parts[static_cast<size_t>(s)], s, ((s / per_group - step) % groups + groups) % groups);
  });
  merge();
}

// The parts' copies of the topic totals (part.totals) merged into `totals`: each part's change
// since the last merge added, in whole numbers, then every copy set to the sum.
template <typename Total, typename Part>
void MergePartTotals(std::vector<Total>& totals, std::vector<Part>& parts) {
  for (size_t k = 0; k < totals.size(); ++k) {
    int64_t change = 0;
    for (const Part& part : parts) change += int64_t{part.totals[k]} - totals[k];
    totals[k] = static_cast<Total>(totals[k] + change);
  }
  for (Part& part : parts) std::copy(totals.begin(), totals.end(), part.totals.begin());
}

// fn(shard) for every shard of `shards` that thread `thread` of `threads` writes back.
template <typename Fn>
void ForShardsOfThread(int32_t thread, int32_t threads, int32_t shards, const Fn& fn) {
  for (int32_t shard = thread; shard < shards; shard += threads) fn(shard);
}

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_BLOCK_ROUNDS_H_
