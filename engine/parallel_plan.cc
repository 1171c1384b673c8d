/*
 * Divides the tokens of a sweep into blocks and moves topics between the tables and those blocks.
 * MakeBlockPlan cuts the documents into shards by token count, deals the words out to groups and,
 * with order, sorts each document's positions by group. MakeBlockTokens copies words and topics
 * into that layout, and WriteBlockTopics later carries the sampled topics back. Both walk shard,
 * then group, then document, then position; a change to that nesting in one must be made in the
 * other, or topics return to the wrong tokens.
 */
#include "engine/parallel_plan.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <queue>
#include <utility>

namespace torvane::internal {

int32_t BlocksForThreads(int32_t threads) {
  // More blocks per thread were slower (docs/performance.md): every round pays a merge of the
  // topic totals, a barrier and a set-up of every document it visits, and those grew faster
  // than the waiting they saved.
  constexpr int32_t kBlocksPerThread = 1;
  // Thread counts of 0 or below give one block, like a single thread.
  return threads <= 1 ? 1 : kBlocksPerThread * threads;
}

BlockPlan MakeBlockPlan(const SamplerTables& tables, int32_t parts, bool with_order,
                        int32_t shards) {
  BlockPlan plan;
  plan.parts = parts;
  // A plan with order lays its tokens out per shard and group, one shard a part.
  plan.shards = with_order || shards <= 0 ? parts : shards;
  const int32_t docs = tables.doc_count();
  int64_t total = 0;
  for (int32_t length : tables.lengths) total += length;

  const int32_t cuts = plan.shards;
  // Boundaries start at the document count, so shards left without a cut, as with no documents,
  // are empty ranges.
  plan.shard_begin.assign(static_cast<size_t>(cuts) + 1, docs);
  plan.shard_begin[0] = 0;
  int64_t seen = 0;
  int32_t shard = 1;
  for (int32_t m = 0; m < docs && shard < cuts; ++m) {
    // Cut s falls after the first document where seen / total reaches s / cuts, compared by
    // products to stay in integers. Lengths 5, 1, 4, 2 with two cuts: 5 * 2 is below 12, then 6 *
    // 2 reaches it, so shard 1 begins at document 2. A long document can pass several cuts at
    // once, which leaves empty shards between them.
    seen += tables.lengths[static_cast<size_t>(m)];
    while (shard < cuts && seen * cuts >= total * shard) plan.shard_begin[shard++] = m + 1;
  }
  if (parts == 1) return plan;

  const int32_t words = tables.word_count();
  std::vector<int64_t> frequency(static_cast<size_t>(words), 0);
  for (int32_t m = 0; m < docs; ++m) {
    const int32_t* row = tables.words[static_cast<size_t>(m)];
    for (int32_t n = 0; n < tables.lengths[static_cast<size_t>(m)]; ++n) ++frequency[row[n]];
  }
  std::vector<int32_t> by_frequency(static_cast<size_t>(words));
  for (int32_t w = 0; w < words; ++w) by_frequency[static_cast<size_t>(w)] = w;
  // The indices go in ascending and the sort is stable, so equally frequent words keep their order
  // and the plan is repeatable.
  std::stable_sort(by_frequency.begin(), by_frequency.end(), [&](int32_t a, int32_t b) {
    return frequency[static_cast<size_t>(a)] > frequency[static_cast<size_t>(b)];
  });
  std::vector<int32_t>& group_of_word = plan.group_of_word;
  group_of_word.assign(static_cast<size_t>(words), 0);
  using Load = std::pair<int64_t, int32_t>;  // tokens so far, group
  std::priority_queue<Load, std::vector<Load>, std::greater<Load>> lightest;
  for (int32_t g = 0; g < parts; ++g) lightest.push({0, g});
  // Frequencies 5, 4, 3, 2 over two groups: 5 goes to group 0, 4 to group 1, 3 to group 1 (4 is
  // below 5), 2 to group 0, and both end with 7.
  for (int32_t w : by_frequency) {
    Load load = lightest.top();
    lightest.pop();
    group_of_word[static_cast<size_t>(w)] = load.second;
    load.first += frequency[static_cast<size_t>(w)];
    lightest.push(load);
  }
  if (!with_order) return plan;

  const size_t stride = static_cast<size_t>(parts) + 1;
  plan.order.resize(static_cast<size_t>(total));
  plan.doc_start.resize(static_cast<size_t>(docs) + 1);
  plan.group_start.assign(static_cast<size_t>(docs) * stride, 0);
  int64_t start = 0;
  std::vector<int32_t> fill(stride);
  for (int32_t m = 0; m < docs; ++m) {
    plan.doc_start[static_cast<size_t>(m)] = start;
    const int32_t* row = tables.words[static_cast<size_t>(m)];
    const int32_t length = tables.lengths[static_cast<size_t>(m)];
    int32_t* offsets = plan.group_start.data() + static_cast<size_t>(m) * stride;
    // A counting sort per document: counts go one slot up, so that the running sum turns them into
    // start offsets. Tokens in groups 1, 0, 1 with two parts count to 0, 1, 2, sum to 0, 1, 3 and
    // give the order 1, 0, 2.
    for (int32_t n = 0; n < length; ++n) ++offsets[group_of_word[row[n]] + 1];
    for (int32_t g = 0; g < parts; ++g) offsets[g + 1] += offsets[g];
    // The cursors move as positions are placed, so they are a copy; offsets must keep the group
    // bounds that Range reads.
    std::copy(offsets, offsets + stride, fill.begin());
    int32_t* doc_order = plan.order.data() + start;
    for (int32_t n = 0; n < length; ++n) doc_order[fill[group_of_word[row[n]]]++] = n;
    start += length;
  }
  plan.doc_start[static_cast<size_t>(docs)] = start;
  return plan;
}

// Needs a plan made with order, since Range reads its arrays.
BlockTokens MakeBlockTokens(const BlockPlan& plan, const SamplerTables& tables) {
  const int32_t parts = plan.parts;
  BlockTokens tokens;
  tokens.words.resize(plan.order.size());
  tokens.topics.resize(plan.order.size());
  tokens.begin.assign(static_cast<size_t>(parts) * static_cast<size_t>(parts) + 1, 0);
  size_t next = 0;
  for (int32_t p = 0; p < parts; ++p) {
    for (int32_t g = 0; g < parts; ++g) {
      tokens.begin[static_cast<size_t>(p) * static_cast<size_t>(parts) + static_cast<size_t>(g)] =
          static_cast<int64_t>(next);
      for (int32_t m = plan.shard_begin[static_cast<size_t>(p)];
           m < plan.shard_begin[static_cast<size_t>(p) + 1]; ++m) {
        const int32_t* first = nullptr;
        const int32_t* last = nullptr;
        plan.Range(m, g, &first, &last);
        const int32_t* words = tables.words[static_cast<size_t>(m)];
        const int32_t* topics = tables.topics[static_cast<size_t>(m)];
        for (; first < last; ++first, ++next) {
          tokens.words[next] = words[*first];
          tokens.topics[next] = topics[*first];
        }
      }
    }
  }
  tokens.begin.back() = static_cast<int64_t>(next);
  return tokens;
}

void WriteBlockTopics(const BlockPlan& plan, const BlockTokens& tokens, int32_t shard,
                      SamplerTables& tables) {
  // One cursor serves all groups because the shard's blocks are adjacent.
  size_t at = tokens.Start(plan, shard, 0);
  for (int32_t g = 0; g < plan.parts; ++g) {
    for (int32_t m = plan.shard_begin[static_cast<size_t>(shard)];
         m < plan.shard_begin[static_cast<size_t>(shard) + 1]; ++m) {
      const int32_t* first = nullptr;
      const int32_t* last = nullptr;
      plan.Range(m, g, &first, &last);
      int32_t* topics = tables.topics[static_cast<size_t>(m)];
      for (; first < last; ++first) topics[*first] = tokens.topics[at++];
    }
  }
}

}  // namespace torvane::internal
