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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  double k_beta = 0.0;     // K beta
  double per_beta = 0.0;   // 1 / beta
  double per_alpha = 0.0;  // 1 / alpha_0 (a uniform topic of a symmetric alpha)
  int32_t cycles = 1;      // word and document steps per token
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

// kWithoutProposal leaves the proposal out of the word step's ratio, as if it were symmetric;
// it exists so that the tests can show that their check sees a sampler that is off.
enum class MhRatio { kExact, kWithoutProposal };

// One token as its cycle reads it, made ready ahead of it. A proposal is a place to read a
// topic from when its step comes: a token of the word's copy or of the document, whose topic
// may change until then (the index is chosen ahead, the topic read as it is then), or the
// token's own drawn_word / drawn_doc, a topic drawn ahead from a distribution that never moves
// (a uniform topic, the trained row, alpha). So a step reads its proposal without a branch on
// which of them it is, and the cache can be asked for what it will read.
template <typename TopicCopy>
struct MhToken {
  int32_t* counts;             // the word's own topic counts
  const int32_t* base_counts;  // its trained ones (inference), else unused
  const TopicCopy* word_proposal;
  const int32_t* doc_proposal;
  TopicCopy* copy;   // the token's own entry in the word's copy
  int32_t* topics;   // the document's topics
  uint64_t accepts;  // two 32-bit uniforms: the word step's (high), the document step's (low)
  int32_t position;  // in the document
  int32_t word;
  int32_t length;  // the document's tokens
  int32_t drawn_doc;
  TopicCopy drawn_word;
};

// Uniform over [0, 1) in steps of 2^-53, from the top 53 bits of a 64-bit draw: scaled by a
// proposal's total weight, it resolves the index of a token among billions.
inline double Uniform53(uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }

// Uniform over [0, 1) in steps of 2^-32, from 32 bits of a draw: an acceptance compared to it
// is off by less than 2^-32.
inline double Uniform32(uint32_t bits) { return static_cast<double>(bits) * 0x1.0p-32; }

// The choices below are data-random (a token's proposal comes from its word's tokens or from
// the prior, a proposal is accepted or not about as often as not), so they are made as selects
// by masks, which the compiler keeps as they are, not as branches that are mispredicted.
template <typename T>
inline T* SelectPointer(bool first, T* a, T* b) {
  const uintptr_t mask = uintptr_t{0} - static_cast<uintptr_t>(first);
  return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(a) & mask) |
                              (reinterpret_cast<uintptr_t>(b) & ~mask));
}

inline int32_t SelectTopic(bool first, int32_t a, int32_t b) {
  return b ^ ((a ^ b) & -static_cast<int32_t>(first));
}

// min(a, b) and max(a, b) of doubles as the processor's own instructions, which compilers
// otherwise turn into branches around the conversion that follows; a not-a-number a gives b.
inline double MinOf(double a, double b) {
#if defined(__SSE2__)
  return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(a), _mm_set_sd(b)));
#else
  return a < b ? a : b;
#endif
}

inline double MaxOf(double a, double b) {
#if defined(__SSE2__)
  return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(a), _mm_set_sd(b)));
#else
  return a > b ? a : b;
#endif
}

// floor(x) for 0 <= x, kept at most top (x may lie beyond, or be huge, when its choice is not
// taken; it then only has to give a place that can be read).
inline int32_t FloorAtMost(double x, int32_t top) {
  return static_cast<int32_t>(MinOf(x, static_cast<double>(top)));
}

// floor(d * per) for a part d of a uniform draw, 0 .. K - 1: below 0 (a choice not taken) gives
// 0, and the top (rounding, or a per that overflowed: 0 times infinity is not a number) K - 1.
inline int32_t UniformTopic(double d, double per, int32_t topic_count) {
  return static_cast<int32_t>(MinOf(MaxOf(d, 0.0) * per, static_cast<double>(topic_count - 1)));
}

// The chance of the word step's proposal.
template <typename TopicCopy>
inline double MhWordProposalWeight(const MhPriors& priors, const MhWord<TopicCopy>& word) {
  return word.token_count + word.base_total + priors.k_beta;
}

// The word step's proposal from u, uniform over [0, 1): with chance n_w / weight a token of the
// word (the token itself included), with n^train_w / weight a draw from the trained row (from
// the stream), otherwise a uniform topic.
template <bool kBase, typename TopicCopy>
inline void MhChooseWordProposal(const MhPriors& priors, const MhWord<TopicCopy>& word, double u,
                                 RandomStream& stream, MhToken<TopicCopy>& token) {
  const double x = u * MhWordProposalWeight(priors, word);
  const double own = word.token_count;
  const TopicCopy* from_word = word.tokens + FloorAtMost(x, word.token_count - 1);
  int32_t drawn = UniformTopic(x - own - word.base_total, priors.per_beta, priors.topic_count);
  if (kBase && x >= own && x - own < word.base_total) {
    drawn = AliasDraw(word.base_slots, word.base_size, stream.Next());
  }
  token.drawn_word = static_cast<TopicCopy>(drawn);
  token.word_proposal = SelectPointer<const TopicCopy>(x < own, from_word, &token.drawn_word);
}

// The document step's proposal from u: with chance n_m / (n_m + sum alpha) a token of the
// document (the token itself included), otherwise a draw from alpha.
template <typename TopicCopy>
inline void MhChooseDocProposal(const MhPriors& priors, const int32_t* topics, int32_t length,
                                double u, RandomStream& stream, MhToken<TopicCopy>& token) {
  const double own = length;
  const double x = u * (own + priors.alpha_sum);
  const int32_t* from_doc = topics + FloorAtMost(x, length - 1);
  if (priors.alpha_slots == nullptr) {
    token.drawn_doc = UniformTopic(x - own, priors.per_alpha, priors.topic_count);
  } else if (x >= own) {
    token.drawn_doc = AliasDraw(priors.alpha_slots, priors.topic_count, stream.Next());
  }
  token.doc_proposal = SelectPointer<const int32_t>(x < own, from_doc, &token.drawn_doc);
}

// Resamples `token` against the document's counts `doc_counts` and the topic totals `totals`
// (own and base), leaving every count, its topic in the document and its entry in the word's
// copy at the new topic, which it returns. Its first cycle's proposals and uniforms are those
// it was made ready with; later cycles (priors.cycles above 1) draw theirs from the stream and
// read the word's tokens from what fill_word(&word) fills in.
// A proposal is accepted when its uniform falls below the ratio, with no test of the ratio
// against 1 and none of the proposal against the current topic (a proposal of the current
// topic has ratio 1 and changes nothing): the choice is a select, not a branch that waits on
// the counts, which are the reads that miss the cache.
// kBase: the word has trained counts under its own (inference); without, its counts are its
// own alone.
template <MhRatio kRatio = MhRatio::kExact, bool kBase = true, typename TopicCopy,
          typename FillWord>
inline int32_t MhResample(const MhPriors& priors, MhToken<TopicCopy>& token, int32_t* doc_counts,
                          int64_t* totals, const FillWord& fill_word, RandomStream& stream) {
  // The priors are read once: the counts written below are of a type that could alias them.
  const double beta = priors.beta;
  const double v_beta = priors.v_beta;
  const double* alpha = priors.alpha;
  const int32_t cycles = priors.cycles;
  int32_t* counts = token.counts;
  const int32_t* base = token.base_counts;
  int32_t* topics = token.topics;
  const int32_t position = token.position;
  auto word_count = [&](int32_t k) {
    if constexpr (kBase) {
      return static_cast<double>(counts[k]) + (base != nullptr ? base[k] : 0);
    } else {
      return static_cast<double>(counts[k]);
    }
  };
  auto total = [&](int32_t k) { return static_cast<double>(totals[k]) + v_beta; };
  int32_t s = topics[position];
  --counts[s];
  --doc_counts[s];
  --totals[s];

  for (int32_t cycle = 0;;) {
    // Word step.
    {
      const int32_t t = static_cast<int32_t>(*token.word_proposal);
      double numerator = (doc_counts[t] + alpha[t]) * total(s);
      double denominator = (doc_counts[s] + alpha[s]) * total(t);
      if constexpr (kRatio == MhRatio::kWithoutProposal) {
        numerator *= word_count(t) + beta;
        denominator *= word_count(s) + beta;
      }
      const double u = Uniform32(static_cast<uint32_t>(token.accepts >> 32));
      s = SelectTopic(u * denominator < numerator, t, s);
      topics[position] = s;
    }
    // Document step (its proposal may be the token itself, under the topic just given it).
    {
      const int32_t t = *token.doc_proposal;
      const double numerator = (word_count(t) + beta) * total(s);
      const double denominator = (word_count(s) + beta) * total(t);
      const double u = Uniform32(static_cast<uint32_t>(token.accepts));
      s = SelectTopic(u * denominator < numerator, t, s);
      topics[position] = s;
    }
    // Other tokens' word steps read the copy, and so does this token's own from a second cycle.
    *token.copy = static_cast<TopicCopy>(s);
    if (++cycle == cycles) break;
    MhWord<TopicCopy> word;
    fill_word(&word);
    const double u_word = Uniform53(stream.Next());
    const double u_doc = Uniform53(stream.Next());
    token.accepts = stream.Next();
    MhChooseWordProposal<kBase>(priors, word, u_word, stream, token);
    MhChooseDocProposal(priors, topics, token.length, u_doc, stream, token);
  }

  ++counts[s];
  ++doc_counts[s];
  ++totals[s];
  return s;
}

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_MH_KERNEL_H_
