// One token of the Metropolis-Hastings sampler: a cycle of two steps aimed at the collapsed
// conditional of the token,
//   p(k) ~ (n_wk + beta) (n_mk + alpha_k) / (n_k + V beta),
// all counts without the token. Each step proposes a topic in O(1) and accepts it with the
// Metropolis-Hastings ratio of p and the proposal, so each leaves p where it found it:
// - word step: t the topic of a uniformly chosen token of the word (the token itself included,
//   under its current topic), or a draw from the word's trained counts (inference), or a
//   uniform topic, in proportion to the word's tokens, its trained tokens and K beta:
//   q(k | s) ~ n_wk + [k = s] + beta, and the word factors of p and q cancel;
// - document step: t the topic of a uniformly chosen token of the document (the token itself
//   included), or a draw from alpha, in proportion to the document's length and sum(alpha):
//   q(k | s) ~ n_mk + [k = s] + alpha_k, and the document factors cancel.
// Both proposals read the counts as they are now, never a copy of earlier counts: a proposal
// built from earlier counts (a stale table) depends on topics the chain has since changed, and
// the ratio cannot correct for that.
// Internal to the engine.
#ifndef TORVANE_ENGINE_MH_KERNEL_H_
#define TORVANE_ENGINE_MH_KERNEL_H_

#include <cstdint>

#include "engine/alias_table.h"
#include "engine/random.h"

namespace torvane::internal {

struct MhPriors {
  int32_t topic_count = 0;        // K
  const double* alpha = nullptr;  // K: alpha_k
  double alpha_sum = 0.0;
  // K slots over alpha_k; null when every alpha_k is the same, so a uniform topic serves.
  const AliasSlot* alpha_slots = nullptr;
  double beta = 0.0;
  double v_beta = 0.0;
  double k_beta = 0.0;  // K beta
  int32_t cycles = 1;   // word and document steps per token
};

// The token's word: its topic counts (the own row, and for inference the trained row under
// it), a copy of the topics of its own tokens side by side, and for inference slots over its
// trained row. The copy holds each topic as a TopicCopy: 16 bits where K allows, so that it
// costs 2 bytes a token.
template <typename TopicCopy>
struct MhWord {
  int32_t* counts;
  const int32_t* base_counts;  // null for estimation
  const TopicCopy* tokens;     // the word's own tokens' topics
  int32_t token_count;
  const AliasSlot* base_slots;  // over the topics of the trained row
  int32_t base_size;
  double base_total;  // the trained row's tokens
};

// The token's document: its dense topic counts and its tokens' topics.
struct MhDocument {
  int32_t* counts;
  int32_t* topics;
  int32_t length;
};

// kWithoutProposal leaves the proposal out of the word step's ratio, as if it were symmetric;
// it exists so that the tests can show that their check sees a sampler that is off.
enum class MhRatio { kExact, kWithoutProposal };

// floor(u / width) for u uniform over [0, K width), kept below K against rounding.
inline int32_t UniformPart(double u, double width, int32_t topic_count) {
  const int32_t k = static_cast<int32_t>(u / width);
  return k < topic_count ? k : topic_count - 1;
}

// floor(u) for u uniform over [0, count), kept below count against rounding.
inline int32_t UniformIndex(double u, int32_t count) {
  const int32_t j = static_cast<int32_t>(u);
  return j < count ? j : count - 1;
}

// The chance of the word step's proposal, drawn ahead so that a caller can ask the cache for
// the token it will read.
template <typename TopicCopy>
inline double MhWordProposalWeight(const MhPriors& priors, const MhWord<TopicCopy>& word) {
  return word.token_count + word.base_total + priors.k_beta;
}

// The uniform numbers over [0, 1) of one cycle of a token: they depend on no state, so they
// are drawn ahead of it (so that the cache can be asked for what its proposals will read).
struct MhUniforms {
  double word;         // chooses the word step's proposal
  double doc;          // chooses the document step's proposal
  double word_accept;  // accepts the word step's proposal when below its ratio
  double doc_accept;   // accepts the document step's proposal when below its ratio
};

inline MhUniforms DrawMhUniforms(RandomStream& stream) {
  MhUniforms u;
  u.word = stream.Uniform();
  u.doc = stream.Uniform();
  u.word_accept = stream.Uniform();
  u.doc_accept = stream.Uniform();
  return u;
}

// Resamples the token at `position` of `doc`, of word `word`, with topic totals `totals` (own
// and base), leaving every count, doc.topics[position] and the word's copy of it, *copy, at
// the new topic, which it returns.
// `first` holds the first cycle's uniforms; the stream gives those of later cycles and the
// draws from alias tables.
// A proposal is accepted when its uniform falls below the ratio, with no test of the ratio
// against 1 and none of the proposal against the current topic (a proposal of the current
// topic has ratio 1 and changes nothing): the choice is a select, not a branch that waits on
// the counts, which are the reads that miss the cache.
// kBase: the word has trained counts under its own (inference); without, the word step's
// proposal is the word's token or a uniform topic and its counts are its own alone.
template <MhRatio kRatio = MhRatio::kExact, bool kBase = true, typename TopicCopy>
inline int32_t MhResample(const MhPriors& priors, const MhWord<TopicCopy>& word,
                          const MhDocument& doc, int64_t* totals, int32_t position, TopicCopy* copy,
                          const MhUniforms& first, RandomStream& stream) {
  // The priors are read once: the counts written below are of a type that could alias them.
  const double beta = priors.beta;
  const double v_beta = priors.v_beta;
  const double* alpha = priors.alpha;
  const double alpha_sum = priors.alpha_sum;
  const AliasSlot* alpha_slots = priors.alpha_slots;
  const int32_t topic_count = priors.topic_count;
  const int32_t cycles = priors.cycles;
  const double word_weight = MhWordProposalWeight(priors, word);
  int32_t* counts = word.counts;
  const int32_t* base = word.base_counts;
  auto word_count = [&](int32_t k) {
    if constexpr (kBase) {
      return static_cast<double>(counts[k]) + (base != nullptr ? base[k] : 0);
    } else {
      return static_cast<double>(counts[k]);
    }
  };
  int32_t s = doc.topics[position];
  int32_t copied = s;  // the topic the word's copy shows
  --counts[s];
  --doc.counts[s];
  --totals[s];

  for (int32_t cycle = 0; cycle < cycles; ++cycle) {
    const MhUniforms uniforms = cycle == 0 ? first : DrawMhUniforms(stream);
    // Word step.
    {
      const double own = word.token_count;
      const double u = uniforms.word * word_weight;
      int32_t t = 0;
      if (u < own) {
        t = static_cast<int32_t>(word.tokens[UniformIndex(u, word.token_count)]);
      } else if (kBase && u - own < word.base_total) {
        t = AliasDraw(word.base_slots, word.base_size, stream.Next());
      } else {
        t = UniformPart(u - own - word.base_total, beta, topic_count);
      }
      double numerator = (doc.counts[t] + alpha[t]) * (static_cast<double>(totals[s]) + v_beta);
      double denominator = (doc.counts[s] + alpha[s]) * (static_cast<double>(totals[t]) + v_beta);
      if constexpr (kRatio == MhRatio::kWithoutProposal) {
        numerator *= word_count(t) + beta;
        denominator *= word_count(s) + beta;
      }
      s = uniforms.word_accept * denominator < numerator ? t : s;
      doc.topics[position] = s;
    }

    // Document step.
    {
      const double length = doc.length;
      const double u = uniforms.doc * (length + alpha_sum);
      int32_t t = 0;
      if (u < length) {
        t = doc.topics[UniformIndex(u, doc.length)];
      } else if (alpha_slots == nullptr) {
        t = UniformPart(u - length, alpha[0], topic_count);
      } else {
        t = AliasDraw(alpha_slots, topic_count, stream.Next());
      }
      const double numerator = (word_count(t) + beta) * (static_cast<double>(totals[s]) + v_beta);
      const double denominator = (word_count(s) + beta) * (static_cast<double>(totals[t]) + v_beta);
      s = uniforms.doc_accept * denominator < numerator ? t : s;
      doc.topics[position] = s;
    }
    // The next cycle's word step counts the token under its current topic in the word's copy.
    if (cycle + 1 < cycles && s != copied) {
      copied = s;
      *copy = static_cast<TopicCopy>(s);
    }
  }

  // Other tokens' word steps read the copy; this token's own read it only from a second cycle on.
  if (s != copied) *copy = static_cast<TopicCopy>(s);
  ++counts[s];
  ++doc.counts[s];
  ++totals[s];
  return s;
}

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_MH_KERNEL_H_
