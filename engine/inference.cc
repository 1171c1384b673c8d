// Set-up of inference, the inference loop and its sampler: new documents are sampled against
// the trained counts, which stay as the saved model left them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "corpus/readers.h"
#include "corpus/word_map_file.h"
#include "engine/count_tables.h"
#include "engine/dense_kernel.h"
#include "engine/dense_sweep.h"
#include "engine/likelihood_model.h"
#include "engine/parallel_chain.h"
#include "engine/random.h"
#include "engine/run_snapshot.h"
#include "engine/sampler.h"
#include "engine/topic_draw.h"
#include "engine/topic_weights.h"
#include "modelfiles/model_files.h"
#include "util/output.h"
#include "util/text_number.h"

namespace torvane {
namespace {

using internal::kNoMemoryForTables;

// "assignmetn" is the message users and their scripts have always seen; it stays as it is.
constexpr char kFailLoadModel[] = "Fail to load word-topic assignmetn file of the model!\n";
constexpr char kFailNewData[] = "Fail to read new data!\n";

// What the inference sampler reads on every token, gathered once per sweep. The trained rows
// are only read. As in estimation, usual priors take the dense kernel (topic_weights holding
// the current new document's factors, over the new plus the trained totals), the others the
// literal-order sums.
struct InferenceKernel {
  explicit InferenceKernel(TopicModel& model)
      : topic_count(model.ntopics),
        alpha(model.alpha),
        beta(model.beta),
        v_beta(model.nwords * model.beta),  // V of the trained model
        k_alpha(model.ntopics * model.alpha),
        weights_nonnegative(model.alpha >= 0.0 && model.beta >= 0.0),
        dense(internal::DensePriorsUsable(alpha, beta, v_beta)),
        dense_terms(internal::MakeDenseTerms(alpha, beta, topic_count, v_beta)),
        trained_topic_total(model.topic_total.data()),
        new_topic_total(model.new_topic_total.data()),
        scratch(model.topic_weights.data()) {
    if (dense) {
      dense_terms.counts_add_in_int32 =
          internal::CountsAddInInt32(trained_topic_total, new_topic_total, topic_count);
    }
  }

  // Dense priors: resamples tokens first..end-1 of new document m in order, one draw each.
  void DenseTokens(TopicModel& model, int32_t m, size_t first, size_t end) const {
    const internal::DenseTables tables = {model.new_word_topic_count[0],
                                          model.new_word_topic_count.stride(),
                                          model.word_topic_count[0],
                                          model.word_topic_count.stride(),
                                          new_topic_total,
                                          trained_topic_total,
                                          model.new_doc_topic_count[m],
                                          scratch};
    internal::DenseStartDocument(tables, dense_terms);
    const Corpus& corpus = *model.new_corpus;
    const int32_t* trained_ids = corpus.docs[static_cast<size_t>(m)]->words.data();
    const int32_t* local_ids = corpus.local_docs[static_cast<size_t>(m)]->words.data();
    int32_t* topics = model.new_assignments[static_cast<size_t>(m)].data();
    // The draws are taken a run of tokens ahead, still one per token in the tokens' order.
    int32_t draws[kDrawsAhead];
    while (first < end) {
      const int32_t count = static_cast<int32_t>(std::min<size_t>(end - first, kDrawsAhead));
      for (int32_t i = 0; i < count; ++i) draws[i] = Random15();
      internal::DenseResampleRun(
          tables, dense_terms,
          {local_ids + first, trained_ids + first, topics + first, draws, count});
      first += static_cast<size_t>(count);
    }
  }

  // Literal-order priors: takes the new token out of topic `old` in the new rows
  // `new_word_counts` (its local word) and `doc_counts`, draws its topic from the trained row
  // `trained_word_counts` (its trained word) and the new counts, counts it there and returns it.
  int32_t LiteralResample(const int32_t* trained_word_counts, int32_t* new_word_counts,
                          int32_t* doc_counts, int32_t& doc_length, int32_t old) const {
    --new_word_counts[old];
    --doc_counts[old];
    --new_topic_total[old];
    --doc_length;
    const internal::WeightTerms terms = {alpha, beta, v_beta, doc_length + k_alpha};
    internal::InferenceRunningSums(trained_word_counts, new_word_counts, trained_topic_total,
                                   new_topic_total, doc_counts, terms, topic_count, scratch);
    const int32_t k =
        internal::TopicFromRunningSums(scratch, topic_count, Random15(), weights_nonnegative);
    ++new_word_counts[k];
    ++doc_counts[k];
    ++new_topic_total[k];
    ++doc_length;
    return k;
  }

  static constexpr int32_t kDrawsAhead = 256;
  int32_t topic_count;
  double alpha;
  double beta;
  double v_beta;
  double k_alpha;
  bool weights_nonnegative;
  bool dense;
  internal::DenseTerms dense_terms;
  const int32_t* trained_topic_total;
  int32_t* new_topic_total;
  double* scratch;  // K: the document's factors (dense) or running sums
};

// While it lives (and the dense kernel takes the sweeps), every local word's new row holds its
// trained word's counts plus its new ones and the new totals hold the trained plus the new
// totals, so that a token's weights read one row, as in estimation. The weights are the same
// to the bit as over two rows: the merge needs counts_add_in_int32, under which the two-row
// form adds the word counts as 32-bit integers too, and a merged total converts to the double
// that the two-row form adds up from the two totals (both sums are exact). The rows and totals
// hold the new counts alone again once it is released.
class MergedNewCounts {
 public:
  explicit MergedNewCounts(TopicModel& model) : model_(model) {
    const double v_beta = model.nwords * model.beta;
    active_ = internal::DensePriorsUsable(model.alpha, model.beta, v_beta) &&
              internal::CountsAddInInt32(model.topic_total.data(), model.new_topic_total.data(),
                                         model.ntopics);
    if (active_) AddTrainedCounts<1>();
  }
  ~MergedNewCounts() { Release(); }
  MergedNewCounts(const MergedNewCounts&) = delete;
  MergedNewCounts& operator=(const MergedNewCounts&) = delete;

  bool active() const { return active_; }

  void Release() {
    if (active_) AddTrainedCounts<-1>();
    active_ = false;
  }

 private:
  template <int kSign>
  void AddTrainedCounts() {
    const Corpus& corpus = *model_.new_corpus;
    const int32_t topic_count = model_.ntopics;
    for (int32_t l = 0; l < model_.new_nwords; ++l) {
      const int32_t g = corpus.local_to_global[static_cast<size_t>(l)];
      const int32_t* trained = model_.word_topic_count[g];
      int32_t* counts = model_.new_word_topic_count[l];
      for (int32_t k = 0; k < topic_count; ++k) counts[k] += kSign * trained[k];
    }
    for (int32_t k = 0; k < topic_count; ++k) {
      model_.new_topic_total[static_cast<size_t>(k)] +=
          kSign * model_.topic_total[static_cast<size_t>(k)];
    }
  }

  TopicModel& model_;
  bool active_ = false;
};

// One dense sweep while a MergedNewCounts is active: the kernel's estimation form over the
// merged rows (by local id) and totals.
void MergedSweep(TopicModel& model) {
  const int32_t topic_count = model.ntopics;
  const internal::DenseTerms terms = internal::MakeDenseTerms(
      model.alpha, model.beta, topic_count, model.nwords * model.beta);  // V of the trained model
  const Corpus& corpus = *model.new_corpus;
  int32_t draws[InferenceKernel::kDrawsAhead];
  for (int32_t m = 0; m < model.new_ndocs; ++m) {
    const internal::DenseTables tables = {model.new_word_topic_count[0],
                                          model.new_word_topic_count.stride(),
                                          nullptr,
                                          0,
                                          model.new_topic_total.data(),
                                          nullptr,
                                          model.new_doc_topic_count[m],
                                          model.topic_weights.data()};
    internal::DenseStartDocument(tables, terms);
    const int32_t* local_ids = corpus.local_docs[static_cast<size_t>(m)]->words.data();
    std::vector<int32_t>& topics = model.new_assignments[static_cast<size_t>(m)];
    for (size_t first = 0; first < topics.size();) {
      const int32_t count = static_cast<int32_t>(
          std::min<size_t>(topics.size() - first, InferenceKernel::kDrawsAhead));
      for (int32_t i = 0; i < count; ++i) draws[i] = Random15();
      internal::DenseResampleRun(tables, terms,
                                 {local_ids + first, nullptr, topics.data() + first, draws, count});
      first += static_cast<size_t>(count);
    }
  }
}

void Sweep(TopicModel& model) {
  const InferenceKernel kernel(model);
  const Corpus& corpus = *model.new_corpus;
  for (int32_t m = 0; m < model.new_ndocs; ++m) {
    std::vector<int32_t>& topics = model.new_assignments[static_cast<size_t>(m)];
    if (kernel.dense) [[likely]] {
      kernel.DenseTokens(model, m, 0, topics.size());
      continue;
    }
    const int32_t* trained_ids = corpus.docs[static_cast<size_t>(m)]->words.data();
    const int32_t* local_ids = corpus.local_docs[static_cast<size_t>(m)]->words.data();
    int32_t* doc_counts = model.new_doc_topic_count[m];
    int32_t& doc_length = model.new_doc_total[static_cast<size_t>(m)];
    for (size_t n = 0; n < topics.size(); ++n) {
      topics[n] = kernel.LiteralResample(model.word_topic_count[trained_ids[n]],
                                         model.new_word_topic_count[local_ids[n]], doc_counts,
                                         doc_length, topics[n]);
    }
  }
}

bool StopAfterIteration(TopicModel& model, int32_t done) {
  RunControl* control = model.control;
  if (control == nullptr) return false;
  if (control->on_iteration) control->on_iteration(done, model.niters);
  return control->stop_requested.load();
}

// The readers take the word map's ids as they stand, and the trained tables are indexed by
// them: every id of the map must name a row of the trained model, used by the new data or not.
bool WordMapFitsModel(const TopicModel& model) {
  const std::string path = model.dir + model.word_map_file;
  WordMap word_map;
  if (ReadWordMap(path, &word_map) != 0) return false;
  for (const auto& [word, id] : word_map) {
    if (id < 0 || id >= model.nwords) {
      Emit("The word map " + path + " gives the id " + IntText(id) + ", outside 0 to " +
           IntText(model.nwords - 1) + " of the trained model!\n");
      return false;
    }
  }
  return true;
}

// Checks the new corpus a reader handed over before its ids index the tables.
bool NewCorpusUsable(const TopicModel& model) {
  const Corpus& corpus = *model.new_corpus;
  const size_t docs = static_cast<size_t>(model.new_ndocs);
  if (model.new_ndocs < 0 || model.new_nwords < 0 || corpus.docs.size() < docs ||
      corpus.local_docs.size() < docs ||
      corpus.local_to_global.size() < static_cast<size_t>(model.new_nwords)) {
    Emit("The new data does not hold " + IntText(model.new_ndocs) + " documents over " +
         IntText(model.new_nwords) + " known words!\n");
    return false;
  }
  for (int32_t l = 0; l < model.new_nwords; ++l) {
    const int32_t g = corpus.local_to_global[static_cast<size_t>(l)];
    if (g < 0 || g >= model.nwords) {
      Emit("Word " + IntText(l) + " of the new data maps to the id " + IntText(g) +
           ", outside the trained model!\n");
      return false;
    }
  }
  for (size_t m = 0; m < docs; ++m) {
    const CorpusDocument* trained = corpus.docs[m].get();
    const CorpusDocument* local = corpus.local_docs[m].get();
    bool usable =
        trained != nullptr && local != nullptr && trained->words.size() == local->words.size();
    for (size_t n = 0; usable && n < trained->words.size(); ++n) {
      usable = trained->words[n] >= 0 && trained->words[n] < model.nwords && local->words[n] >= 0 &&
               local->words[n] < model.new_nwords &&
               corpus.local_to_global[static_cast<size_t>(local->words[n])] == trained->words[n];
    }
    if (!usable) {
      Emit("Document " + IntText(static_cast<int64_t>(m)) +
           " of the new data does not match the word map!\n");
      return false;
    }
  }
  return true;
}

}  // namespace

int InitInference(TopicModel& model) {
  if (!internal::TopicCountUsable(model)) {
    Emit(kFailLoadModel);
    return 1;
  }
  const int32_t topic_count = model.ntopics;
  const char* memory_message = "Not enough memory to load the model!\n";
  const char* caller_line = kFailLoadModel;
  try {
    if (LoadModel(model, model.model_name) != 0) {
      Emit(kFailLoadModel);
      return 1;
    }
    memory_message = kNoMemoryForTables;
    if (!internal::TrainedTablesFit(model, false) || internal::RebuildTrainedCounts(model) != 0) {
      Emit(kFailLoadModel);
      return 1;
    }

    memory_message = "Not enough memory to read the new data!\n";
    caller_line = kFailNewData;
    model.new_corpus = std::make_unique<Corpus>();
    const std::string data_path = model.dir + model.dfile;
    const std::string word_map_path = model.dir + model.word_map_file;
    const int read = model.withrawdata != 0
                         ? ReadNewDataWithRaw(model.new_corpus.get(), data_path, word_map_path)
                         : ReadNewData(model.new_corpus.get(), data_path, word_map_path);
    if (read != 0 || !WordMapFitsModel(model)) {
      Emit(kFailNewData);
      return 1;
    }
    model.new_ndocs = model.new_corpus->ndocs;
    model.new_nwords = model.new_corpus->nwords;
    if (!NewCorpusUsable(model)) {
      Emit(kFailNewData);
      return 1;
    }

    memory_message = kNoMemoryForTables;
    if (!internal::InferenceTablesFit(model, model.new_ndocs, model.new_nwords)) {
      Emit(kFailNewData);
      return 1;
    }
    model.new_word_topic_count.Assign(model.new_nwords, topic_count);
    model.new_doc_topic_count.Assign(model.new_ndocs, topic_count);
    model.new_topic_total.assign(static_cast<size_t>(topic_count), 0);
    model.new_doc_total.assign(static_cast<size_t>(model.new_ndocs), 0);
    SeedRandom(SetupSeed(model.seed ? &*model.seed : nullptr));

    // The new counts are indexed by the corpus-local ids of local_docs.
    internal::DrawInitialTopics(model.new_corpus->local_docs, model.new_ndocs, topic_count,
                                model.new_assignments,
                                {model.new_word_topic_count, model.new_doc_topic_count,
                                 model.new_topic_total, model.new_doc_total});
    // The writers compute the rows of new_theta and new_phi from the counts.
    model.new_theta.Clear();
    model.new_phi.Clear();
  } catch (const std::bad_alloc&) {
    Emit(memory_message);
    Emit(caller_line);
    return 1;
  } catch (const std::length_error&) {
    Emit(memory_message);
    Emit(caller_line);
    return 1;
  }
  return 0;
}

int RunInference(TopicModel& model) {
  // Null for the sequential dense sampler; any other -sampler or -nthreads sweeps through it.
  std::unique_ptr<internal::SamplingChain> chain;
  if (internal::SamplingChain::ForInference(model, &chain) != 0) return 1;
  if (model.twords > 0) ReadIdMap(model.dir + model.word_map_file, &model.word_of_id);
  Emit("Sampling " + IntText(model.niters) + " iterations for inference!\n");
  // The sequential dense sweeps run over merged rows from the first iteration to the last.
  std::optional<MergedNewCounts> merged;
  if (!chain) merged.emplace(model);
  for (int64_t iteration = 1; iteration <= model.niters; ++iteration) {
    model.new_liter = static_cast<int32_t>(iteration);
    Emit("Iteration " + IntText(model.new_liter) + " ...\n");
    // The held-out figure comes every -llstep iterations and after the last one.
    const bool log_likelihood = model.llstep > 0 && (model.new_liter % model.llstep == 0 ||
                                                     model.new_liter == model.niters);
    if (chain) {
      chain->Sweep();
      if (log_likelihood) chain->SyncModel();
    } else if (merged && merged->active()) {
      MergedSweep(model);
    } else {
      Sweep(model);
    }
    if (log_likelihood) {
      if (merged) merged->Release();
      EmitHeldOutLogLikelihood(model, model.new_liter);
      if (merged) merged.emplace(model);
    }
    if (StopAfterIteration(model, model.new_liter)) {
      merged.reset();
      if (chain) chain->SyncModel();
      Emit("Stopped at iteration " + IntText(model.new_liter) +
           "; the inference outputs were not saved.\n");
      return 1;
    }
    internal::DeliverRequestedSnapshot(model, model.new_liter, chain.get());
  }
  merged.reset();
  model.new_liter = model.niters > 0 ? model.niters : 0;
  if (chain) chain->SyncModel();
  if (model.llstep > 0 && model.new_liter == 0) EmitHeldOutLogLikelihood(model, 0);

  Emit("Gibbs sampling for inference completed!\n");
  Emit("Saving the inference outputs!\n");
  return SaveInferenceModel(model, model.dfile);
}

int32_t SampleNewToken(TopicModel& model, int32_t m, int32_t n) {
  const InferenceKernel kernel(model);
  const Corpus& corpus = *model.new_corpus;
  const int32_t g = corpus.docs[static_cast<size_t>(m)]->words[static_cast<size_t>(n)];
  const int32_t l = corpus.local_docs[static_cast<size_t>(m)]->words[static_cast<size_t>(n)];
  std::vector<int32_t>& topics = model.new_assignments[static_cast<size_t>(m)];
  if (kernel.dense) return internal::DenseTopicOfOneToken(kernel, model, topics, m, n);
  return kernel.LiteralResample(
      model.word_topic_count[g], model.new_word_topic_count[l], model.new_doc_topic_count[m],
      model.new_doc_total[static_cast<size_t>(m)],
      model.new_assignments[static_cast<size_t>(m)][static_cast<size_t>(n)]);
}

void ComputeNewTheta(TopicModel& model) {
  if (model.new_theta.rows() != model.new_ndocs || model.new_theta.cols() != model.ntopics) {
    model.new_theta.Assign(model.new_ndocs, model.ntopics);
  }
  const double k_alpha = model.ntopics * model.alpha;
  for (int32_t m = 0; m < model.new_ndocs; ++m) {
    const int32_t* counts = model.new_doc_topic_count[m];
    const double denominator = k_alpha + model.new_doc_total[static_cast<size_t>(m)];
    double* row = model.new_theta[m];
    for (int32_t k = 0; k < model.ntopics; ++k) {
      row[k] = (counts[k] + model.alpha) / denominator;
    }
  }
}

void ComputeNewPhi(TopicModel& model) {
  if (model.new_phi.rows() != model.ntopics || model.new_phi.cols() != model.new_nwords) {
    model.new_phi.Assign(model.ntopics, model.new_nwords);
  }
  const Corpus& corpus = *model.new_corpus;
  const double v_beta = model.nwords * model.beta;  // V of the trained model
  // A local id without an entry in local_to_global keeps its value.
  const int32_t mapped = corpus.local_to_global.size() < static_cast<size_t>(model.new_nwords)
                             ? static_cast<int32_t>(corpus.local_to_global.size())
                             : model.new_nwords;
  // new_phi is topic x local word while the counts are word x topic: a band of words at a time
  // keeps both the rows read and the rows written in cache.
  constexpr int32_t kBand = 16;
  for (int32_t first = 0; first < mapped; first += kBand) {
    const int32_t last = first + kBand < mapped ? first + kBand : mapped;
    for (int32_t k = 0; k < model.ntopics; ++k) {
      const double topic_count =
          static_cast<double>(model.new_topic_total[static_cast<size_t>(k)]) +
          static_cast<double>(model.topic_total[static_cast<size_t>(k)]);
      const double denominator = v_beta + topic_count;
      double* row = model.new_phi[k];
      for (int32_t l = first; l < last; ++l) {
        const int32_t g = corpus.local_to_global[static_cast<size_t>(l)];
        const double word_count = static_cast<double>(model.word_topic_count[g][k]) +
                                  static_cast<double>(model.new_word_topic_count[l][k]);
        row[l] = (word_count + model.beta) / denominator;
      }
    }
  }
}

void internal::DenseInferenceSweep(TopicModel& model) { DenseInferenceSweeps(model, 1); }

void internal::DenseInferenceSweeps(TopicModel& model, int32_t count) {
  MergedNewCounts merged(model);
  for (int32_t i = 0; i < count; ++i) {
    if (merged.active()) {
      MergedSweep(model);
    } else {
      Sweep(model);
    }
  }
}

}  // namespace torvane
