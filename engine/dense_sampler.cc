/*
 * Moves every token to a freshly drawn topic once per sweep, updating the count tables that the
 * caller's SamplerTables points to. Usable priors lead to the dense kernel, others to sums in
 * literal order. For inference the first sweep tries to fold the trained counts into the own
 * tables, and they stay folded across sweeps until SyncTables or destruction subtracts them. Until
 * then a reader of those tables would see trained plus new counts.
 */
#include "engine/dense_sampler.h"

#include <cstddef>
#include <utility>

#include "engine/dense_document.h"

namespace torvane::internal {
namespace {

// The runs of draws taken ahead on one thread.
constexpr int32_t kDrawsAhead = 256;

}  // namespace

DenseSampler::MergedCounts::MergedCounts(const SamplerTables& tables) : tables_(tables) {
  // Decided once, while the own totals still hold new counts alone, and kept for the destructor:
  // asking again after the merge would count the trained totals twice.
  active_ = DensePriorsUsable(tables) &&
            CountsAddInInt32(tables.base_topic_total->data(), tables.own_topic_total->data(),
                             tables.topic_count);
  if (active_) AddTrainedCounts<1>();
}

DenseSampler::MergedCounts::~MergedCounts() {
  if (active_) AddTrainedCounts<-1>();
}

// Integer addition and subtraction cancel exactly, so <-1> leaves the new counts as the sweeps
// moved them, provided the trained tables have not changed since <1>.
template <int kSign>
void DenseSampler::MergedCounts::AddTrainedCounts() {
  const int32_t topic_count = tables_.topic_count;
  Table<int32_t>& own = *tables_.own_word_counts;
  for (int32_t l = 0; l < own.rows(); ++l) {
    const int32_t* trained = (*tables_.base_word_counts)[tables_.base_row_of_word[l]];
    int32_t* counts = own[l];
    for (int32_t k = 0; k < topic_count; ++k) counts[k] += kSign * trained[k];
  }
  std::vector<int32_t>& totals = *tables_.own_topic_total;
  for (int32_t k = 0; k < topic_count; ++k) {
    totals[static_cast<size_t>(k)] += kSign * (*tables_.base_topic_total)[static_cast<size_t>(k)];
  }
}

DenseSampler::DenseSampler(SamplerTables tables, RandomSource& random)
    : tables_(std::move(tables)), random_(random) {
  scratch_.assign(static_cast<size_t>(tables_.topic_count), 0.0);
}

// merged_ is declared after tables_ and so is destroyed first: its subtraction still finds tables_
// alive, but the tables pointed to must outlive the sampler.
DenseSampler::~DenseSampler() = default;

void DenseSampler::Sweep() {
  const bool kernel = DensePriorsUsable(tables_);
  if (tables_.base_word_counts == nullptr) {
    if (kernel) [[likely]] {
      KernelSweep(false);
    } else {
      LiteralSweep();
    }
    return;
  }
  // Inference sweeps over merged rows from the first sweep until the state is next read.
  if (!merged_) merged_.emplace(tables_);
  if (merged_->active()) {
    KernelSweep(false);
  } else if (kernel) {
    // Usable priors but sums that may pass 32 bits: a trained total of 2,147,483,000 with 1,000
    // new tokens could reach 2,147,484,000, above the limit of 2,147,483,647, so the rows stay
    // apart.
    KernelSweep(true);
  } else {
    LiteralSweep();
  }
}

void DenseSampler::KernelSweep(bool two_rows) {
  DenseTerms terms = MakeDenseTerms(tables_.alpha, tables_.beta, tables_.topic_count,
                                    tables_.v_beta, tables_.topic_alpha);
  if (two_rows) {
    terms.counts_add_in_int32 = CountsAddInInt32(
        tables_.base_topic_total->data(), tables_.own_topic_total->data(), tables_.topic_count);
  }
  Table<int32_t>& own = *tables_.own_word_counts;
  const Table<int32_t>* trained = two_rows ? tables_.base_word_counts : nullptr;
  auto draw = [this](int32_t* draws, int32_t count) { random_.Draw15Into(draws, count); };
  for (int32_t m = 0; m < tables_.doc_count(); ++m) {
    // Null trained pointers select the one-row form, also for merged inference.
    const DenseTables dense = {own[0],
                               own.stride(),
                               trained != nullptr ? (*trained)[0] : nullptr,
                               trained != nullptr ? trained->stride() : 0,
                               tables_.own_topic_total->data(),
                               two_rows ? tables_.base_topic_total->data() : nullptr,
                               (*tables_.doc_counts)[m],
                               scratch_.data()};
    // Needed for each document, as the factors contain its own topic counts and the totals that
    // earlier documents' tokens have changed.
    DenseStartDocument(dense, terms);
    DenseResampleDocument<kDrawsAhead>(dense, terms, tables_.words[static_cast<size_t>(m)],
                                       two_rows ? tables_.base_row_of_word.data() : nullptr,
                                       tables_.topics[static_cast<size_t>(m)],
                                       tables_.lengths[static_cast<size_t>(m)], draw);
  }
}

// Inference arrives here unmerged, because a merge requires usable priors.
void DenseSampler::LiteralSweep() {
  auto uniform = [this] { return random_.Draw15() * kRandomScale; };
  for (int32_t m = 0; m < tables_.doc_count(); ++m) {
    LiteralResampleDocument(tables_, m, tables_.words[static_cast<size_t>(m)],
                            tables_.topics[static_cast<size_t>(m)],
                            tables_.lengths[static_cast<size_t>(m)],
                            tables_.own_topic_total->data(), scratch_.data(), uniform);
  }
}

}  // namespace torvane::internal
