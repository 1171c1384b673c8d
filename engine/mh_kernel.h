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
  // alpha_k is alpha[k & alpha_mask]: 0 when every alpha_k is the same, so that the word step
  // reads one entry and leaves the cache to the counts, -1 otherwise.
  int32_t alpha_mask = -1;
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
// which of them it is, and the cache can be asked for what it will read. 64 bytes, so that a
// slot's place is a shift.
template <typename TopicCopy>
struct alignas(64) MhToken {
  int32_t* counts;  // the word's own topic counts
  const TopicCopy* word_proposal;
  const int32_t* doc_proposal;
  int32_t* topics;   // the document's topics
  uint64_t accepts;  // two 32-bit uniforms: the word step's (high), the document step's (low)
  uint32_t copy;     // the token's own entry in the word-ordered copy
  int32_t position;  // in the document
  int32_t word;
  int32_t length;  // the document's tokens
  int32_t drawn_doc;
  TopicCopy drawn_word;
  bool doc_self;  // the document step's proposal is the token itself
};

// What the tokens of a block share: the word-ordered copy of the topics, the document's counts
// (the part's row) and the topic totals (own and base).
template <typename TopicCopy>
struct MhShared {
  TopicCopy* copies;
  int32_t* doc_counts;
  int64_t* totals;
};

// Uniform over [0, 1) in steps of 2^-53, from the top 53 bits of a 64-bit draw: scaled by a
// proposal's total weight, it resolves the index of a token among billions.
inline double Uniform53(uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }

// Uniform over [0, 1) in steps of 2^-32, from 32 bits of a draw: an acceptance compared to it
// is off by less than 2^-32.
inline double Uniform32(uint32_t bits) { return static_cast<double>(bits) * 0x1.0p-32; }

// first ? a : b for a choice that is data-random (a token's proposal comes from its word's
// tokens or from the prior, a proposal is accepted or not about as often as not). Compilers
// turn such a choice into a branch where its two sides share code after it, and the branch is
// mispredicted as often as not; on x86-64 it is a conditional move.
template <typename T>
inline T Select(bool first, T a, T b) {
#if defined(__x86_64__)
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  asm("test %2, %2\n\tcmovne %1, %0" : "+r"(b) : "r"(a), "r"(first) : "cc");
  return b;
#else
  return first ? a : b;
#endif
}

// min(a, b) and max(a, b) of doubles as the processor's own instructions, which compilers
// otherwise turn into branches around the conversion that follows; a not-a-number a gives b.
// The scalar is taken into a vector register as it lies (the upper half is ignored), not
// copied into a zeroed one.
#if defined(__SSE2__) && defined(__x86_64__)
inline __m128d InVector(double a) {
#if defined(__clang__)
  // Clang's back end cannot take the operand below; its own move is as good.
  return _mm_set_sd(a);
#else
  __m128d v;
  asm("" : "=x"(v) : "0"(a));
  return v;
#endif
}
#endif

inline double MinOf(double a, double b) {
#if defined(__SSE2__) && defined(__x86_64__)
  return _mm_cvtsd_f64(_mm_min_sd(InVector(a), InVector(b)));
#else
  return a < b ? a : b;
#endif
}

inline double MaxOf(double a, double b) {
#if defined(__SSE2__) && defined(__x86_64__)
  return _mm_cvtsd_f64(_mm_max_sd(InVector(a), InVector(b)));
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
  token.word_proposal = Select<const TopicCopy*>(x < own, from_word, &token.drawn_word);
}

// The document step's proposal from u: with chance n_m / (n_m + sum alpha) a token of the
// document (the token itself included), otherwise a draw from alpha.
template <typename TopicCopy>
inline void MhChooseDocProposal(const MhPriors& priors, const int32_t* topics, int32_t length,
                                double u, RandomStream& stream, MhToken<TopicCopy>& token) {
  const double own = length;
  const double x = u * (own + priors.alpha_sum);
  const int32_t index = FloorAtMost(x, length - 1);
  if (priors.alpha_slots == nullptr) {
    token.drawn_doc = UniformTopic(x - own, priors.per_alpha, priors.topic_count);
  } else if (x >= own) {
    token.drawn_doc = AliasDraw(priors.alpha_slots, priors.topic_count, stream.Next());
  }
  token.doc_proposal = Select<const int32_t*>(x < own, topics + index, &token.drawn_doc);
  token.doc_self = (x < own) & (index == token.position);
}

// One cycle of `token`, from topic s, its own counts out of every count: the word step and the
// document step, each reading its proposal and its uniform from the token, leaving the new
// topic in the document and in the word's copy, and returning it. The document step's ratio is
// weighed for both topics the word step can leave (its current one and its proposal), whose
// counts are read with the word step's, and the one it left is picked after: so no read waits
// on the word step's outcome. `base`: the word's trained counts (kBase), else unused.
template <MhRatio kRatio, bool kBase, typename TopicCopy>
inline __attribute__((always_inline)) int32_t MhCycle(const MhPriors& priors,
                                                      const MhToken<TopicCopy>& token,
                                                      const int32_t* base, int32_t s,
                                                      const MhShared<TopicCopy>& shared) {
  // The priors are read once: the counts written below are of a type that could alias them.
  const double beta = priors.beta;
  const double v_beta = priors.v_beta;
  const double* alpha = priors.alpha;
  const int32_t alpha_mask = priors.alpha_mask;
  const int32_t* counts = token.counts;
  const int32_t* doc_counts = shared.doc_counts;
  const int64_t* totals = shared.totals;
  auto word_part = [&](int32_t k) {
    if constexpr (kBase) {
      return static_cast<double>(counts[k]) + (base != nullptr ? base[k] : 0) + beta;
    } else {
      return static_cast<double>(counts[k]) + beta;
    }
  };
  auto total = [&](int32_t k) { return static_cast<double>(totals[k]) + v_beta; };
  // Word step.
  const int32_t t = static_cast<int32_t>(*token.word_proposal);
  const double total_s = total(s);
  const double total_t = total(t);
  const double word_s = word_part(s);
  const double word_t = word_part(t);
  double numerator = (doc_counts[t] + alpha[t & alpha_mask]) * total_s;
  double denominator = (doc_counts[s] + alpha[s & alpha_mask]) * total_t;
  if constexpr (kRatio == MhRatio::kWithoutProposal) {
    numerator *= word_t;
    denominator *= word_s;
  }
  const bool to_t = Uniform32(static_cast<uint32_t>(token.accepts >> 32)) * denominator < numerator;
  // Document step, from s or from t. A proposal of the token itself is of the topic the word
  // step left, which changes nothing; its entry in the document still shows the topic before.
  const int32_t d = *token.doc_proposal;
  const double word_d = word_part(d);
  const double total_d = total(d);
  const double u = Uniform32(static_cast<uint32_t>(token.accepts));
  const bool from_s = u * (word_s * total_d) < word_d * total_s;
  const bool from_t = u * (word_t * total_d) < word_d * total_t;
  const bool to_d = ((to_t & from_t) | (!to_t & from_s)) & !token.doc_self;
  s = Select(to_d, d, Select(to_t, t, s));
  token.topics[token.position] = s;
  // Other tokens' word steps read the copy, and so does this token's own from a second cycle.
  shared.copies[token.copy] = static_cast<TopicCopy>(s);
  return s;
}

// The cycles after the first (tests only): each draws its proposals and uniforms from the
// stream, the word's tokens from what fill_word(&word) fills in.
template <MhRatio kRatio, bool kBase, typename TopicCopy, typename FillWord>
__attribute__((noinline)) int32_t MhLaterCycles(const MhPriors& priors, MhToken<TopicCopy>& token,
                                                const int32_t* base, int32_t s,
                                                const MhShared<TopicCopy>& shared,
                                                const FillWord& fill_word, RandomStream& stream) {
  MhWord<TopicCopy> word;
  fill_word(&word);
  for (int32_t cycle = 1; cycle < priors.cycles; ++cycle) {
    const double u_word = Uniform53(stream.Next());
    const double u_doc = Uniform53(stream.Next());
    token.accepts = stream.Next();
    MhChooseWordProposal<kBase>(priors, word, u_word, stream, token);
    MhChooseDocProposal(priors, token.topics, token.length, u_doc, stream, token);
    s = MhCycle<kRatio, kBase>(priors, token, base, s, shared);
  }
  return s;
}

// Resamples `token` (of a word with trained counts `base` under its own, kBase; else unused),
// leaving every count, its topic in the document and its entry in the word's copy at the new
// topic, which it returns. Its first cycle's proposals and uniforms are those it was made ready
// with; later cycles (priors.cycles above 1) draw theirs from the stream and read the word's
// tokens from what fill_word(&word) fills in.
// A proposal is accepted when its uniform falls below the ratio, with no test of the ratio
// against 1 and none of the proposal against the current topic (a proposal of the current
// topic has ratio 1 and changes nothing): the choice is a select, not a branch that waits on
// the counts, which are the reads that miss the cache.
template <MhRatio kRatio = MhRatio::kExact, bool kBase = true, typename TopicCopy,
          typename FillWord>
inline int32_t MhResample(const MhPriors& priors, MhToken<TopicCopy>& token, const int32_t* base,
                          const MhShared<TopicCopy>& shared, const FillWord& fill_word,
                          RandomStream& stream) {
  int32_t* counts = token.counts;
  int32_t s = token.topics[token.position];
  --counts[s];
  --shared.doc_counts[s];
  --shared.totals[s];
  s = MhCycle<kRatio, kBase>(priors, token, base, s, shared);
  if (priors.cycles > 1) [[unlikely]] {
    s = MhLaterCycles<kRatio, kBase>(priors, token, base, s, shared, fill_word, stream);
  }
  ++counts[s];
  ++shared.doc_counts[s];
  ++shared.totals[s];
  return s;
}

}  // namespace torvane::internal

#endif  // TORVANE_ENGINE_MH_KERNEL_H_
