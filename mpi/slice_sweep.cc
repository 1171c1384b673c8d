// A sweep of a rank's share in slices, with a merge after each: every slice is sampled by a
// sampler over a model of its documents alone, which borrows the rank's word-topic table and
// topic totals for the while.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <numeric>
#include <utility>

#include "engine/sampler.h"
#include "mpi/mpi_run.h"
#include "util/output.h"

namespace torvane::mpi {
namespace {

constexpr int32_t kMostSlices = 64;

using SamplerMaker = int (*)(TopicModel&, const SamplerSettings&, RandomSource&,
                             std::unique_ptr<Sampler>*);

// One sweep over `view` by a sampler that `make` builds for it and that is gone afterwards. 0, or
// 1 after a line when it could not be built.
int SweepOnce(SamplerMaker make, TopicModel& view, TaskRun& run) {
  std::unique_ptr<Sampler> sampler;
  try {
    if (make(view, run.settings.sampler, run.random, &sampler) != 0) return 1;
  } catch (const std::bad_alloc&) {
    Emit("Not enough memory to run the sampler!\n");
    return 1;
  }
  sampler->Sweep();
  sampler->SyncTables();
  return 0;
}

}  // namespace

int32_t SlicesOfSweep(int ranks, int64_t total_tokens) {
  if (ranks <= 1 || total_tokens <= 0) return 1;
  if (const char* forced = std::getenv("TORVANE_MPI_SLICES")) {
    const int32_t wanted = std::atoi(forced);
    int32_t power = 1;
    while (power < wanted && power < kMostSlices) power *= 2;
    return power;
  }
  // While a rank samples a slice it cannot see the other ranks' moves in theirs: (P - 1) / P of
  // the corpus over the slices of a sweep. Cut until that is at most 1/16 of the corpus; the
  // chain then comes as close to one process's as the runs of one process come to each other.
  int32_t slices = 1;
  while (slices < kMostSlices && static_cast<int64_t>(slices) * ranks < 16 * (ranks - 1)) {
    slices *= 2;
  }
  return slices;
}

std::vector<int32_t> CutSlices(const TopicModel& model, int32_t slices) {
  int64_t total = 0;
  for (int32_t m = 0; m < model.ndocs; ++m) {
    total += model.train_corpus->docs[static_cast<size_t>(m)]->length;
  }
  std::vector<int32_t> first(static_cast<size_t>(slices) + 1, model.ndocs);
  first[0] = 0;
  int64_t before = 0;
  int32_t next = 1;
  for (int32_t m = 0; m < model.ndocs; ++m) {
    const auto owner =
        total == 0 ? 0
                   : static_cast<int32_t>(std::min<int64_t>(before * slices / total, slices - 1));
    while (next <= owner) first[static_cast<size_t>(next++)] = m;
    before += model.train_corpus->docs[static_cast<size_t>(m)]->length;
  }
  return first;
}

int SweepSlice(TaskRun& run, int32_t begin, int32_t end, TopicModel& view) {
  if (begin >= end) return 0;
  TopicModel& model = run.model;
  CountState& whole = model.trained;
  CountState& part = view.trained;
  const auto count = static_cast<size_t>(end - begin);
  const auto first = static_cast<size_t>(begin);
  view.ntopics = model.ntopics;
  view.alpha = model.alpha;
  view.topic_alpha = model.topic_alpha;
  view.beta = model.beta;
  view.nwords = model.nwords;
  view.ndocs = end - begin;
  view.liter = model.liter;
  if (!view.train_corpus) view.train_corpus = std::make_unique<Corpus>();
  Corpus& corpus = *view.train_corpus;
  corpus.ndocs = view.ndocs;
  corpus.nwords = model.nwords;
  const bool rows = whole.has_document_rows();
  int status = 0;
  try {
    corpus.docs.resize(count);
    part.assignments.resize(count);
    // The slice keeps document rows when the rank does (the samplers that need them).
    if (!rows) {
      part.doc_topic_count.Clear();
    } else if (part.doc_topic_count.rows() != view.ndocs ||
               part.doc_topic_count.cols() != model.ntopics) {
      part.doc_topic_count.Assign(view.ndocs, model.ntopics);
    }
    part.doc_total.resize(count);
  } catch (const std::bad_alloc&) {
    Emit("Not enough memory to run the sampler!\n");
    return 1;
  }
  const auto topics = static_cast<size_t>(model.ntopics);
  for (size_t i = 0; i < count; ++i) {
    corpus.docs[i] = std::move(model.train_corpus->docs[first + i]);
    part.assignments[i] = std::move(whole.assignments[first + i]);
    if (rows) {
      const int32_t* row = whole.doc_topic_count[static_cast<int32_t>(first + i)];
      std::copy(row, row + topics, part.doc_topic_count[static_cast<int32_t>(i)]);
    }
    part.doc_total[i] = whole.doc_total[first + i];
  }
  std::swap(part.word_topic_count, whole.word_topic_count);
  std::swap(part.topic_total, whole.topic_total);
  status = SweepOnce(MakeEstimationSampler, view, run);
  std::swap(part.word_topic_count, whole.word_topic_count);
  std::swap(part.topic_total, whole.topic_total);
  for (size_t i = 0; i < count; ++i) {
    model.train_corpus->docs[first + i] = std::move(corpus.docs[i]);
    whole.assignments[first + i] = std::move(part.assignments[i]);
    if (rows) {
      const int32_t* row = part.doc_topic_count[static_cast<int32_t>(i)];
      std::copy(row, row + topics, whole.doc_topic_count[static_cast<int32_t>(first + i)]);
    }
    whole.doc_total[first + i] = part.doc_total[i];
  }
  return status;
}

int SweepSliceOverTheRest(TaskRun& run, int32_t begin, int32_t end, TopicModel& view) {
  if (begin >= end) return 0;
  TopicModel& model = run.model;
  CountState& whole = model.trained;
  const auto count = static_cast<size_t>(end - begin);
  const auto first = static_cast<size_t>(begin);
  const int32_t topics = model.ntopics;
  view.ntopics = topics;
  view.alpha = model.alpha;
  view.topic_alpha = model.topic_alpha;
  view.beta = model.beta;
  view.nwords = model.nwords;  // V of the whole table, for V beta
  view.new_ndocs = end - begin;
  int status = 0;
  try {
    // The slice's words under local ids, in order of first occurrence.
    view.new_corpus = std::make_unique<Corpus>();
    Corpus& corpus = *view.new_corpus;
    std::vector<int32_t> local_of(static_cast<size_t>(model.nwords), -1);
    corpus.local_docs.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const std::vector<int32_t>& words = model.train_corpus->docs[first + i]->words;
      auto local = std::make_unique<CorpusDocument>(static_cast<int32_t>(words.size()));
      for (size_t n = 0; n < words.size(); ++n) {
        int32_t& id = local_of[static_cast<size_t>(words[n])];
        if (id < 0) {
          id = static_cast<int32_t>(corpus.local_to_global.size());
          corpus.local_to_global.push_back(words[n]);
        }
        local->words[n] = id;
      }
      corpus.local_docs[i] = std::move(local);
    }
    view.new_nwords = static_cast<int32_t>(corpus.local_to_global.size());
    corpus.ndocs = view.new_ndocs;
    corpus.nwords = view.new_nwords;
    CountState& part = view.new_docs;
    part.Size(view.new_ndocs, view.new_nwords, topics, DocumentRowsFor(run.settings.sampler));
    part.assignments.resize(count);
    for (size_t i = 0; i < count; ++i)
      part.assignments[i] = std::move(whole.assignments[first + i]);
  } catch (const std::exception&) {
    Emit("Not enough memory to run the sampler!\n");
    return 1;
  }
  CountState& part = view.new_docs;
  const bool rows = part.has_document_rows();
  // The slice's counts move from the whole table, which then holds everything else, into the
  // slice's own table.
  std::swap(view.trained.word_topic_count, whole.word_topic_count);
  std::swap(view.trained.topic_total, whole.topic_total);
  Table<int32_t>& rest = view.trained.word_topic_count;
  std::vector<int32_t>& rest_totals = view.trained.topic_total;
  for (size_t i = 0; i < count; ++i) {
    const std::vector<int32_t>& words = model.train_corpus->docs[first + i]->words;
    const std::vector<int32_t>& local = view.new_corpus->local_docs[i]->words;
    const std::vector<int32_t>& assigned = part.assignments[i];
    for (size_t n = 0; n < words.size(); ++n) {
      const int32_t k = assigned[n];
      --rest[words[n]][k];
      --rest_totals[static_cast<size_t>(k)];
      ++part.word_topic_count[local[n]][k];
      ++part.topic_total[static_cast<size_t>(k)];
      if (rows) ++part.doc_topic_count[static_cast<int32_t>(i)][k];
    }
    part.doc_total[i] = static_cast<int32_t>(words.size());
  }
  status = SweepOnce(MakeInferenceSampler, view, run);
  for (size_t i = 0; i < count; ++i) {
    const std::vector<int32_t>& words = model.train_corpus->docs[first + i]->words;
    const std::vector<int32_t>& assigned = part.assignments[i];
    for (size_t n = 0; n < words.size(); ++n) {
      ++rest[words[n]][assigned[n]];
      ++rest_totals[static_cast<size_t>(assigned[n])];
    }
    if (whole.has_document_rows()) {
      int32_t* row = whole.doc_topic_count[static_cast<int32_t>(first + i)];
      std::fill(row, row + topics, 0);
      AddTopicCounts(assigned.data(), static_cast<int32_t>(assigned.size()), row);
    }
    whole.assignments[first + i] = std::move(part.assignments[i]);
  }
  std::swap(view.trained.word_topic_count, whole.word_topic_count);
  std::swap(view.trained.topic_total, whole.topic_total);
  return status;
}

int SweepNewDocumentsOverTheRest(TaskRun& run, TopicModel& view) {
  TopicModel& model = run.model;
  if (model.new_ndocs <= 0) return 0;
  const int32_t topics = model.ntopics;
  const int32_t words = model.new_nwords;
  const Table<int32_t>& trained = model.trained.word_topic_count;
  const std::vector<int32_t>& trained_totals = model.trained.topic_total;
  const std::vector<int32_t>& trained_row = model.new_corpus->local_to_global;
  try {
    // Kept from sweep to sweep: the rest's table over the new words, whose row is their own id.
    if (!view.new_corpus) {
      auto corpus = std::make_unique<Corpus>();
      corpus->local_to_global.resize(static_cast<size_t>(words));
      std::iota(corpus->local_to_global.begin(), corpus->local_to_global.end(), 0);
      view.trained.word_topic_count.Assign(words, topics);
      view.trained.topic_total.assign(static_cast<size_t>(topics), 0);
      view.new_corpus = std::move(corpus);
    }
  } catch (const std::exception&) {
    view.new_corpus.reset();
    Emit("Not enough memory to run the sampler!\n");
    return 1;
  }
  view.ntopics = topics;
  view.alpha = model.alpha;
  view.topic_alpha = model.topic_alpha;
  view.beta = model.beta;
  view.nwords = model.nwords;  // V of the trained model, for V beta
  view.new_ndocs = model.new_ndocs;
  view.new_nwords = words;
  view.new_corpus->ndocs = model.new_ndocs;
  view.new_corpus->nwords = words;
  CountState& state = model.new_docs;
  Table<int32_t>& rest = view.trained.word_topic_count;
  std::vector<int32_t>& rest_totals = view.trained.topic_total;
  // The rest: the trained counts and the merged new counts, less this process's own tokens,
  // which become the only ones of its new table.
  for (int32_t w = 0; w < words; ++w) {
    const int32_t* base = trained[trained_row[static_cast<size_t>(w)]];
    int32_t* merged = state.word_topic_count[w];
    int32_t* row = rest[w];
    for (int32_t k = 0; k < topics; ++k) {
      row[k] = base[k] + merged[k];
      merged[k] = 0;
    }
  }
  for (int32_t k = 0; k < topics; ++k) {
    const auto at = static_cast<size_t>(k);
    rest_totals[at] = trained_totals[at] + state.topic_total[at];
    state.topic_total[at] = 0;
  }
  const auto documents = static_cast<size_t>(model.new_ndocs);
  for (size_t m = 0; m < documents; ++m) {
    const std::vector<int32_t>& local = model.new_corpus->local_docs[m]->words;
    const std::vector<int32_t>& assigned = state.assignments[m];
    for (size_t n = 0; n < local.size(); ++n) {
      const int32_t k = assigned[n];
      --rest[local[n]][k];
      --rest_totals[static_cast<size_t>(k)];
      ++state.word_topic_count[local[n]][k];
      ++state.topic_total[static_cast<size_t>(k)];
    }
  }
  std::swap(view.new_corpus->local_docs, model.new_corpus->local_docs);
  std::swap(view.new_docs, model.new_docs);
  const int status = SweepOnce(MakeInferenceSampler, view, run);
  std::swap(view.new_docs, model.new_docs);
  std::swap(view.new_corpus->local_docs, model.new_corpus->local_docs);
  // The other processes' counts back beside this one's, as the merge expects them.
  for (int32_t w = 0; w < words; ++w) {
    const int32_t* base = trained[trained_row[static_cast<size_t>(w)]];
    const int32_t* row = rest[w];
    int32_t* own = state.word_topic_count[w];
    for (int32_t k = 0; k < topics; ++k) own[k] += row[k] - base[k];
  }
  for (int32_t k = 0; k < topics; ++k) {
    const auto at = static_cast<size_t>(k);
    state.topic_total[at] += rest_totals[at] - trained_totals[at];
  }
  return status;
}

}  // namespace torvane::mpi
