// How a sweep is shared between parts that never touch the same counts: the documents are cut
// into `parts` shards and the words into `parts` groups, and a sweep is `parts` rounds. In round
// r, part p samples the tokens of shard p whose words lie in group (p + r) mod parts, so within
// a round no two parts share a document row or a word row; only the topic totals are shared,
// and each part works on its own copy of them, merged when the round ends. Internal to the
// engine.
#ifndef TORVANE_ENGINE_PARALLEL_PLAN_H_
#define TORVANE_ENGINE_PARALLEL_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/sampler_tables.h"

namespace torvane::internal {

struct BlockPlan {
  int32_t parts = 1;  // word groups, and unless shards says otherwise, shards
  int32_t shards = 1;
  // Shard p holds the documents shard_begin[p] .. shard_begin[p + 1] - 1 (shards + 1 entries).
  std::vector<int32_t> shard_begin;
  // With more than one part: the token positions of every document ordered by word group, then
  // by position; those of group g in document m are
  // order[doc_start[m] + group_start[m * (parts + 1) + g] .. + group_start[... + g + 1]).
  // With one part they are empty and the tokens are taken in their order.
  std::vector<int32_t> order;
  std::vector<int64_t> doc_start;
  std::vector<int32_t> group_start;
  // With more than one part: the group of every own word row (empty with one part).
  std::vector<int32_t> group_of_word;

  // The positions of group g's tokens in document m, as [*first, *last).
  void Range(int32_t m, int32_t g, const int32_t** first, const int32_t** last) const {
    const int32_t* doc = order.data() + doc_start[static_cast<size_t>(m)];
    const size_t at = static_cast<size_t>(m) * static_cast<size_t>(parts + 1) + g;
    *first = doc + group_start[at];
    *last = doc + group_start[at + 1];
  }
};

// The words and topics of every block (shard p, word group g) of a plan with more than one part,
// side by side: the block's documents in order and each document's tokens in the plan's order,
// so that a block reads them as one stream instead of picking them out of every document in
// every round. Block (p, g) starts at begin[p * parts + g]; the blocks of shard p lie in a row.
// While a chain samples from them, the topics here are current and the tables' are not.
struct BlockTokens {
  std::vector<int32_t> words;
  std::vector<int32_t> topics;
  std::vector<int64_t> begin;  // parts * parts + 1 entries

  size_t Start(const BlockPlan& plan, int32_t shard, int32_t group) const {
    return static_cast<size_t>(begin[static_cast<size_t>(shard) * static_cast<size_t>(plan.parts) +
                                     static_cast<size_t>(group)]);
  }
};

// Document m's tokens in the block of word group `group`: their words and topics, and their
// number. With more than one part they are the block's next ones from *block_at, which moves
// past them; with one part they are the document's tokens in order.
struct DocTokens {
  const int32_t* words;
  int32_t* topics;
  int32_t length;
};

inline DocTokens TokensOf(const BlockPlan& plan, BlockTokens& block_tokens,
                          const SamplerTables& tables, int32_t m, int32_t group, size_t* block_at) {
  if (plan.parts == 1) {
    return {tables.words[static_cast<size_t>(m)], tables.topics[static_cast<size_t>(m)],
            tables.lengths[static_cast<size_t>(m)]};
  }
  const int32_t* first = nullptr;
  const int32_t* last = nullptr;
  plan.Range(m, group, &first, &last);
  const DocTokens tokens = {block_tokens.words.data() + *block_at,
                            block_tokens.topics.data() + *block_at,
                            static_cast<int32_t>(last - first)};
  *block_at += static_cast<size_t>(tokens.length);
  return tokens;
}

// The block tokens of `plan` (more than one part) from the tables' words and topics. Throws
// std::bad_alloc.
BlockTokens MakeBlockTokens(const BlockPlan& plan, const SamplerTables& tables);
// Writes the topics of shard `shard`'s blocks to the tables.
void WriteBlockTopics(const BlockPlan& plan, const BlockTokens& tokens, int32_t shard,
                      SamplerTables& tables);

// The parts of a sweep shared by `threads` threads: 1 for one thread, otherwise a whole multiple
// of the threads.
int32_t BlocksForThreads(int32_t threads);

// Shards of contiguous documents with about equal numbers of tokens, and word groups of about
// equal numbers of tokens (most frequent words first, each to the lightest group, ties to the
// lower index): the same tables and parts always give the same plan. Without `with_order` the
// plan holds only the shards and the words' groups (no order of the tokens). Throws
// std::bad_alloc. `shards` above 0 cuts the documents into that many shards instead of `parts`;
// a plan with order ignores it and has one shard a part.
BlockPlan MakeBlockPlan(const SamplerTables& tables, int32_t parts, bool with_order = true,
                        int32_t shards = 0);

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_PARALLEL_PLAN_H_
