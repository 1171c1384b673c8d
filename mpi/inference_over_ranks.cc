// -inf over the ranks of the job. Process 0 claims the result and loads the trained model as
// torvane-cli does, then sends every rank the trained word-topic counts and the word map (so the
// model folder is read by one process, under its read lock, and the other ranks never hold the
// training corpus); every rank reads its share of the new documents, cut by tokens, and samples
// it against the trained counts. The new documents' word-topic counts are merged after every
// sweep as in training, and rank 0 writes the result.
#include <mpi.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "corpus/data_file.h"
#include "corpus/word_map_file.h"
#include "engine/count_tables.h"
#include "engine/likelihood_model.h"
#include "engine/random.h"
#include "engine/sampler.h"
#include "modelfiles/model_files.h"
#include "mpi/mpi_run.h"
#include "run/save_check.h"
#include "run/tasks.h"
#include "util/output.h"
#include "util/text_number.h"

namespace torvane::mpi {
namespace {

// The parameters of the trained model that every rank needs.
struct Parameters {
  int32_t ntopics = 0;
  int32_t nwords = 0;
  int32_t ndocs = 0;
  int32_t liter = 0;
  int32_t topic_alphas = 0;  // K when the model has a prior per topic, else 0
  double alpha = 0.0;
  double beta = 0.0;
};

// Rank 0's trained word-topic counts and topic totals (and priors) on every rank. 0, or 1 on
// every rank when a rank has no memory for them (after its line).
int ShareTrainedCounts(const Ranks& ranks, TopicModel& model) {
  Parameters parameters;
  if (ranks.chief()) {
    parameters = {model.ntopics,
                  model.nwords,
                  model.ndocs,
                  model.liter,
                  static_cast<int32_t>(model.topic_alpha.size()),
                  model.alpha,
                  model.beta};
    // The training documents are not needed any more: sampling and the result read only the
    // counts.
    model.train_corpus.reset();
    model.trained.assignments = {};
    model.trained.doc_topic_count.Clear();
    model.trained.doc_total = {};
  }
  MPI_Bcast(&parameters, sizeof parameters, MPI_BYTE, 0, MPI_COMM_WORLD);
  int status = 0;
  if (!ranks.chief()) {
    model.ntopics = parameters.ntopics;
    model.nwords = parameters.nwords;
    model.ndocs = parameters.ndocs;
    model.liter = parameters.liter;
    model.alpha = parameters.alpha;
    model.beta = parameters.beta;
    try {
      model.topic_alpha.assign(static_cast<size_t>(parameters.topic_alphas), 0.0);
      model.trained.Size(0, model.nwords, model.ntopics);
    } catch (const std::exception&) {
      status = 1;
    }
  }
  if (!FirstFailureSpeaks(ranks, status, kNoMemoryForTables)) return 1;
  BroadcastDoubles(model.topic_alpha.data(), model.topic_alpha.size());
  Table<int32_t>& counts = model.trained.word_topic_count;
  // The rows with their padding, which is 0 on every rank, as one array.
  if (counts.rows() > 0) {
    BroadcastInts(counts[0], static_cast<size_t>(counts.rows()) * counts.stride());
  }
  BroadcastInts(model.trained.topic_total.data(), model.trained.topic_total.size());
  return 0;
}

// Rank 0's word map on every rank.
void ShareWordMap(const Ranks& ranks, WordMap* word_map) {
  std::vector<int32_t> lengths;
  std::vector<int32_t> ids;
  std::string bytes;
  if (ranks.chief()) {
    for (const auto& [word, id] : *word_map) {
      lengths.push_back(static_cast<int32_t>(word.size()));
      ids.push_back(id);
      bytes += word;
    }
  }
  int64_t sizes[2] = {static_cast<int64_t>(lengths.size()), static_cast<int64_t>(bytes.size())};
  MPI_Bcast(sizes, 2, MPI_INT64_T, 0, MPI_COMM_WORLD);
  lengths.resize(static_cast<size_t>(sizes[0]));
  ids.resize(static_cast<size_t>(sizes[0]));
  bytes.resize(static_cast<size_t>(sizes[1]));
  BroadcastInts(lengths.data(), lengths.size());
  BroadcastInts(ids.data(), ids.size());
  BroadcastBytes(bytes.data(), bytes.size());
  if (ranks.chief()) return;
  size_t at = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    const auto length = static_cast<size_t>(lengths[i]);
    word_map->emplace_hint(word_map->end(), bytes.substr(at, length), ids[i]);
    at += length;
  }
}

// Reads this rank's share of the new data, sizes the new counts and draws their initial topics.
// Collective; 0, or 1 on every rank after the reader's messages and rank 0's failure line.
int ReadAndDraw(const Ranks& ranks, TaskRun& run, Share* share) {
  TopicModel& model = run.model;
  const Settings& settings = run.settings;
  const std::string word_map_path = settings.dir + kWordMapFile;
  const std::string data_path = settings.dir + settings.dfile;
  auto fail = [&ranks] {
    if (ranks.chief()) Emit(kFailNewData);
    return 1;
  };
  WordMap word_map;
  int status = 0;
  if (ranks.chief()) {
    ReadWordMap(word_map_path, &word_map);
    if (word_map.empty()) {
      ReportNoWordMap();
      status = 1;
    }
  }
  if (!AllSucceeded(status)) return fail();
  ShareWordMap(ranks, &word_map);

  model.new_corpus = std::make_unique<Corpus>();
  if (ReadNewDataShare(ranks, data_path, word_map, settings.withrawdata != 0,
                       model.new_corpus.get(), share) != 0) {
    return fail();
  }
  status = ranks.chief() && !WordMapFitsModel(word_map, word_map_path, model) ? 1 : 0;
  if (!AllSucceeded(status)) return fail();
  model.new_ndocs = model.new_corpus->ndocs;
  model.new_nwords = model.new_corpus->nwords;
  const DocumentRows rows = DocumentRowsFor(settings.sampler);
  std::string said;
  {
    // The ranks' tables differ in size: the lowest rank that has no room speaks for all.
    MessageCapture capture;
    status =
        NewCorpusUsable(model) && InferenceTablesFit(model, model.new_ndocs, model.new_nwords, rows)
            ? 0
            : 1;
    if (status == 0) {
      try {
        model.new_docs.Size(model.new_ndocs, model.new_nwords, model.ntopics, rows);
      } catch (const std::exception&) {
        Emit(kNoMemoryForTables);
        status = 1;
      }
    }
    said = capture.text();
  }
  if (!FirstFailureSpeaks(ranks, status, said)) return fail();
  SeedRanks(ranks, run);
  DrawInitialTopics(model.new_corpus->local_docs, model.new_ndocs, model.ntopics, run.random,
                    model.new_docs);
  return 0;
}

// A sampler over this rank's new documents, built again after every merge (a sampler may keep
// the counts in a form of its own, read when it is built); none for a rank without documents.
int BuildSampler(TaskRun& run, std::unique_ptr<Sampler>* sampler) {
  sampler->reset();
  if (run.model.new_ndocs == 0) return 0;
  return MakeInferenceSampler(run.model, run.settings.sampler, run.random, sampler);
}

// The held-out log-likelihood per token over every rank's new documents, printed by rank 0 as
// one process prints it. Collective.
void EmitHeldOutOverRanks(const Ranks& ranks, const TopicModel& model, int32_t iteration) {
  if (ranks.size == 1) {
    EmitHeldOutLogLikelihood(model, iteration);
    return;
  }
  int64_t tokens = 0;
  for (const auto& document : model.new_corpus->docs) tokens += document->length;
  const std::optional<double> own = HeldOutLogLikelihoodPerToken(model);
  double sums[2] = {own ? *own * static_cast<double>(tokens) : 0.0, static_cast<double>(tokens)};
  MPI_Reduce(ranks.chief() ? MPI_IN_PLACE : sums, sums, 2, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
  if (!ranks.chief() || sums[1] <= 0) return;
  std::string line = "Held-out log-likelihood per token at iteration ";
  AppendInt(line, iteration);
  line += ": ";
  AppendFixed6(line, sums[0] / sums[1]);
  line += '\n';
  Emit(line);
}

}  // namespace

int SetUpInferenceOverRanks(const Ranks& ranks, TaskRun& run, Share* share) {
  const Settings& settings = run.settings;
  // Rank 0 holds the folder for reading from the parameter file to the word map.
  struct ReleaseReadLock {
    FolderLock& lock;
    ~ReleaseReadLock() { lock.Release(); }
  } hold{run.read_lock};
  int status = ranks.chief() ? ClaimInferenceOutputs(settings.dir, settings.dfile,
                                                     settings.model_name, &run.run_lock)
                             : 0;
  if (!AllSucceeded(status)) return 1;
  status = ranks.chief() ? LoadModelForInference(run) : 0;
  if (!AllSucceeded(status)) return 1;
  if (ShareTrainedCounts(ranks, run.model) != 0) {
    if (ranks.chief()) Emit("Not enough memory to load the model!\n");
    return 1;
  }
  try {
    if (ReadAndDraw(ranks, run, share) != 0) return 1;
  } catch (const std::exception&) {
    // The other ranks may wait in a collective step this rank left: only ending the job is sure.
    Emit("Not enough memory to read the new data!\n");
    Emit(kFailNewData);
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  run.read_lock.Release();
  status = ranks.chief() ? CheckSavesPossible(run) : 0;
  return AllSucceeded(status) ? 0 : 1;
}

int RunInferenceOverRanks(const Ranks& ranks, TaskRun& run, const Share& share) {
  TopicModel& model = run.model;
  const Settings& settings = run.settings;
  const auto say = [&ranks](const std::string& text) {
    if (ranks.chief()) Emit(text);
  };
  // One process merges with nobody: it sweeps exactly as torvane-cli does.
  const bool merged = ranks.size > 1;
  // The mh sampler's word step draws the topic of one of the word's new tokens it holds, which
  // stands for the word's new counts only when it holds all of them: over several processes each
  // sweeps its documents as new ones over the rest of the counts, which its sweep does not change.
  const bool over_the_rest = merged && settings.sampler.kind == kSamplerMh;
  TopicModel view;
  CountMerge merge;
  if (merged) merge.Start(model.new_docs);
  std::unique_ptr<Sampler> sampler;
  if (!over_the_rest && !AllSucceeded(BuildSampler(run, &sampler))) return 1;
  if (ranks.chief() && settings.twords > 0) {
    ReadIdMap(settings.dir + kWordMapFile, &model.word_of_id);
  }
  say("Sampling " + IntText(settings.niters) + " iterations for inference!\n");
  for (int64_t iteration = 1; iteration <= settings.niters; ++iteration) {
    model.new_liter = static_cast<int32_t>(iteration);
    say("Iteration " + IntText(model.new_liter) + " ...\n");
    // The held-out figure comes every -llstep iterations and after the last one.
    const bool log_likelihood = settings.llstep > 0 && (model.new_liter % settings.llstep == 0 ||
                                                        model.new_liter == settings.niters);
    if (over_the_rest) {
      if (!AllSucceeded(SweepNewDocumentsOverTheRest(run, view))) return 1;
      merge.AfterSweep(model.new_docs);
    } else {
      if (sampler) sampler->Sweep();
      if (merged) {
        if (sampler) sampler->SyncTables();
        merge.AfterSweep(model.new_docs);
        if (!AllSucceeded(BuildSampler(run, &sampler))) return 1;
      }
    }
    if (log_likelihood) {
      if (sampler) sampler->SyncTables();
      EmitHeldOutOverRanks(ranks, model, model.new_liter);
    }
  }
  model.new_liter = settings.niters > 0 ? settings.niters : 0;
  if (sampler) sampler->SyncTables();
  if (settings.llstep > 0 && model.new_liter == 0) EmitHeldOutOverRanks(ranks, model, 0);

  say("Gibbs sampling for inference completed!\n");
  say("Saving the inference outputs!\n");
  return SaveInferenceOverRanks(ranks, run, share);
}

}  // namespace torvane::mpi
