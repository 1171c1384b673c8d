// Set-up of estimation and continued estimation, the estimation loop and its sampler.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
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

constexpr char kFailTrainingData[] = "Fail to read training data!\n";
// "assignmetn" is the message users and their scripts have always seen; it stays as it is.
constexpr char kFailLoadModel[] = "Fail to load word-topic assignmetn file of the model!\n";

// What the estimation sampler reads on every token, gathered once per sweep. With the usual
// priors the dense kernel draws (topic_weights then holds the current document's factors);
// with priors where its reordered arithmetic could leave the range of normal doubles, the
// weights are summed in their literal order (topic_weights then holds the running sums).
struct EstimationKernel {
  explicit EstimationKernel(TopicModel& model)
      : topic_count(model.ntopics),
        alpha(model.alpha),
        beta(model.beta),
        v_beta(model.nwords * model.beta),
        k_alpha(model.ntopics * model.alpha),
        weights_nonnegative(model.alpha >= 0.0 && model.beta >= 0.0),
        dense(internal::DensePriorsUsable(alpha, beta, v_beta)),
        dense_terms(internal::MakeDenseTerms(alpha, beta, topic_count, v_beta)),
        topic_total(model.topic_total.data()),
        scratch(model.topic_weights.data()) {}

  // Dense priors: resamples tokens first..end-1 of document m in order, one draw each.
  void DenseTokens(TopicModel& model, int32_t m, size_t first, size_t end) const {
    const internal::DenseTables tables = {model.word_topic_count[0],
                                          model.word_topic_count.stride(),
                                          nullptr,
                                          0,
                                          topic_total,
                                          nullptr,
                                          model.doc_topic_count[m],
                                          scratch};
    internal::DenseStartDocument(tables, dense_terms);
    const int32_t* words = model.train_corpus->docs[static_cast<size_t>(m)]->words.data();
    int32_t* topics = model.assignments[static_cast<size_t>(m)].data();
    // The draws are taken a run of tokens ahead, still one per token in the tokens' order.
    int32_t draws[kDrawsAhead];
    while (first < end) {
      const int32_t count = static_cast<int32_t>(std::min<size_t>(end - first, kDrawsAhead));
      for (int32_t i = 0; i < count; ++i) draws[i] = Random15();
      internal::DenseResampleRun(tables, dense_terms,
                                 {words + first, nullptr, topics + first, draws, count});
      first += static_cast<size_t>(count);
    }
  }

  // Literal-order priors: takes the token of word row `word_counts` and document row
  // `doc_counts` out of topic `old`, draws its new topic from the remaining counts, counts it
  // there and returns it.
  int32_t LiteralResample(int32_t* word_counts, int32_t* doc_counts, int32_t& doc_length,
                          int32_t old) const {
    --word_counts[old];
    --doc_counts[old];
    --topic_total[old];
    --doc_length;
    const internal::WeightTerms terms = {alpha, beta, v_beta, doc_length + k_alpha};
    internal::EstimationRunningSums(word_counts, topic_total, doc_counts, terms, topic_count,
                                    scratch);
    const int32_t k =
        internal::TopicFromRunningSums(scratch, topic_count, Random15(), weights_nonnegative);
    ++word_counts[k];
    ++doc_counts[k];
    ++topic_total[k];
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
  int32_t* topic_total;
  double* scratch;  // K: the document's factors (dense) or running sums
};

void Sweep(TopicModel& model) {
  const EstimationKernel kernel(model);
  const Corpus& corpus = *model.train_corpus;
  for (int32_t m = 0; m < model.ndocs; ++m) {
    std::vector<int32_t>& topics = model.assignments[static_cast<size_t>(m)];
    if (kernel.dense) [[likely]] {
      kernel.DenseTokens(model, m, 0, topics.size());
      continue;
    }
    const int32_t* words = corpus.docs[static_cast<size_t>(m)]->words.data();
    int32_t* doc_counts = model.doc_topic_count[m];
    int32_t& doc_length = model.doc_total[static_cast<size_t>(m)];
    for (size_t n = 0; n < topics.size(); ++n) {
      topics[n] = kernel.LiteralResample(model.word_topic_count[words[n]], doc_counts, doc_length,
                                         topics[n]);
    }
  }
}

// Reports a finished iteration to the watcher; true when it asked the run to stop.
bool StopAfterIteration(TopicModel& model, int32_t done) {
  RunControl* control = model.control;
  if (control == nullptr) return false;
  if (control->on_iteration) control->on_iteration(done, model.niters);
  return control->stop_requested.load();
}

// Checks the corpus a reader handed over before its ids index the tables.
bool TrainingCorpusUsable(const TopicModel& model) {
  const Corpus& corpus = *model.train_corpus;
  if (model.ndocs < 0 || corpus.docs.size() < static_cast<size_t>(model.ndocs)) {
    Emit("The training data holds fewer than " + IntText(model.ndocs) + " documents!\n");
    return false;
  }
  for (int32_t m = 0; m < model.ndocs; ++m) {
    const CorpusDocument* doc = corpus.docs[static_cast<size_t>(m)].get();
    bool usable = doc != nullptr;
    if (usable) {
      for (int32_t w : doc->words) usable = usable && w >= 0 && w < model.nwords;
    }
    if (!usable) {
      Emit("Document " + IntText(m) + " of the training data does not match its word map!\n");
      return false;
    }
  }
  return true;
}

}  // namespace

int InitEstimation(TopicModel& model) {
  if (!internal::TopicCountUsable(model)) {
    Emit(kFailTrainingData);
    return 1;
  }
  const int32_t topic_count = model.ntopics;
  const char* memory_message = "Not enough memory to read the training data!\n";
  try {
    model.train_corpus = std::make_unique<Corpus>();
    if (ReadTrainingData(model.train_corpus.get(), model.dir + model.dfile,
                         model.dir + model.word_map_file) != 0) {
      Emit(kFailTrainingData);
      return 1;
    }
    model.ndocs = model.train_corpus->ndocs;
    model.nwords = model.train_corpus->nwords;
    if (!TrainingCorpusUsable(model)) {
      Emit(kFailTrainingData);
      return 1;
    }

    memory_message = kNoMemoryForTables;
    if (!internal::TrainedTablesFit(model, false)) {
      Emit(kFailTrainingData);
      return 1;
    }
    internal::SizeTrainedTables(model);
    SeedRandom(SetupSeed(model.seed ? &*model.seed : nullptr));

    internal::DrawInitialTopics(
        model.train_corpus->docs, model.ndocs, topic_count, model.assignments,
        {model.word_topic_count, model.doc_topic_count, model.topic_total, model.doc_total});
    // theta and phi are never materialised by a run: the writers compute their rows from
    // the counts, which keeps a run's memory near that of its count tables.
    model.theta.Clear();
    model.phi.Clear();
  } catch (const std::bad_alloc&) {
    Emit(memory_message);
    Emit(kFailTrainingData);
    return 1;
  } catch (const std::length_error&) {
    Emit(memory_message);
    Emit(kFailTrainingData);
    return 1;
  }
  return 0;
}

int InitContinuation(TopicModel& model) {
  if (!internal::TopicCountUsable(model)) {
    Emit(kFailLoadModel);
    return 1;
  }
  const char* memory_message = "Not enough memory to load the model!\n";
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
    model.theta.Clear();  // rows are computed from the counts when saved
    model.phi.Clear();
  } catch (const std::bad_alloc&) {
    Emit(memory_message);
    Emit(kFailLoadModel);
    return 1;
  } catch (const std::length_error&) {
    Emit(memory_message);
    Emit(kFailLoadModel);
    return 1;
  }
  // A continued run normally draws on from wherever the process's generator stands; only an
  // explicit seed restarts it, so that a seeded continuation is reproducible on its own.
  if (model.seed) SeedRandom(*model.seed);
  return 0;
}

int RunEstimation(TopicModel& model) {
  const int32_t start = model.liter;
  if (model.niters > 0 && start > std::numeric_limits<int32_t>::max() - model.niters) {
    Emit("Cannot run " + IntText(model.niters) + " iterations after iteration " + IntText(start) +
         ": the iteration number would pass " + IntText(std::numeric_limits<int32_t>::max()) +
         "!\n");
    return 1;
  }
  // Null for the sequential dense sampler; any other -sampler or -nthreads sweeps through it.
  std::unique_ptr<internal::SamplingChain> chain;
  if (internal::SamplingChain::ForEstimation(model, &chain) != 0) return 1;
  if (model.twords > 0) ReadIdMap(model.dir + model.word_map_file, &model.word_of_id);
  Emit("Sampling " + IntText(model.niters) + " iterations!\n");

  for (int64_t iteration = 1; iteration <= model.niters; ++iteration) {
    const int32_t done = static_cast<int32_t>(iteration);
    model.liter = start + done;
    Emit("Iteration " + IntText(model.liter) + " ...\n");
    const bool log_likelihood = model.llstep > 0 && model.liter % model.llstep == 0;
    if (chain) {
      chain->Sweep();
      if (log_likelihood || (model.savestep > 0 && model.liter % model.savestep == 0)) {
        chain->SyncModel();
      }
    } else {
      Sweep(model);
    }
    if (log_likelihood) EmitTrainingLogLikelihood(model, model.liter);
    if (model.savestep > 0 && model.liter % model.savestep == 0) {
      Emit("Saving the model at iteration " + IntText(model.liter) + " ...\n");
      SaveModel(model, MakeModelName(model.liter));  // a failed save has spoken; go on
    }
    if (StopAfterIteration(model, done)) {
      if (chain) chain->SyncModel();
      Emit("Stopped at iteration " + IntText(model.liter) + "; the final model was not saved.\n");
      return 1;
    }
    internal::DeliverRequestedSnapshot(model, model.liter, chain.get());
  }
  model.liter = start + (model.niters > 0 ? model.niters : 0);
  if (chain) chain->SyncModel();

  Emit("Gibbs sampling completed!\n");
  Emit("Saving the final model!\n");
  return SaveModel(model, MakeModelName(-1));
}

int32_t SampleToken(TopicModel& model, int32_t m, int32_t n) {
  const EstimationKernel kernel(model);
  std::vector<int32_t>& topics = model.assignments[static_cast<size_t>(m)];
  if (kernel.dense) return internal::DenseTopicOfOneToken(kernel, model, topics, m, n);
  const int32_t w = model.train_corpus->docs[static_cast<size_t>(m)]->words[static_cast<size_t>(n)];
  return kernel.LiteralResample(model.word_topic_count[w], model.doc_topic_count[m],
                                model.doc_total[static_cast<size_t>(m)],
                                topics[static_cast<size_t>(n)]);
}

void ComputeTheta(TopicModel& model) {
  if (model.theta.rows() != model.ndocs || model.theta.cols() != model.ntopics) {
    model.theta.Assign(model.ndocs, model.ntopics);
  }
  const double k_alpha = model.ntopics * model.alpha;
  for (int32_t m = 0; m < model.ndocs; ++m) {
    const int32_t* counts = model.doc_topic_count[m];
    const double denominator = k_alpha + model.doc_total[static_cast<size_t>(m)];
    double* row = model.theta[m];
    for (int32_t k = 0; k < model.ntopics; ++k) row[k] = (counts[k] + model.alpha) / denominator;
  }
}

void ComputePhi(TopicModel& model) {
  if (model.phi.rows() != model.ntopics || model.phi.cols() != model.nwords) {
    model.phi.Assign(model.ntopics, model.nwords);
  }
  const int32_t topic_count = model.ntopics;
  const double v_beta = model.nwords * model.beta;
  // phi is topic x word while the counts are word x topic: walk a band of words at a time so
  // that both the count rows read and the phi rows written stay in cache.
  constexpr int32_t kBand = 16;
  for (int32_t first = 0; first < model.nwords; first += kBand) {
    const int32_t last = first + kBand < model.nwords ? first + kBand : model.nwords;
    for (int32_t k = 0; k < topic_count; ++k) {
      const double denominator = v_beta + model.topic_total[static_cast<size_t>(k)];
      double* row = model.phi[k];
      for (int32_t w = first; w < last; ++w) {
        row[w] = (model.word_topic_count[w][k] + model.beta) / denominator;
      }
    }
  }
}

void internal::DenseEstimationSweep(TopicModel& model) { Sweep(model); }

}  // namespace torvane
