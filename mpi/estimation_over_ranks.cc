// -est over the ranks of the job.
#include <mpi.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/word_map_file.h"
#include "engine/count_tables.h"
#include "engine/learned_priors.h"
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

constexpr char kFailTrainingData[] = "Fail to read training data!\n";

int SizeAndDraw(const Ranks& ranks, TaskRun& run) {
  TopicModel& model = run.model;
  // The ranks' document tables differ in size, so one rank may find no room where the others
  // do: all must agree before the seed's broadcast, which a rank that stopped would never reach.
  // Document rows only for the samplers that read them, as in one process.
  const DocumentRows rows = DocumentRowsFor(run.settings.sampler);
  int status = 0;
  std::string said;
  {
    MessageCapture capture;
    try {
      if (!TrainingCorpusUsable(model) || !TrainedTablesFit(model, rows)) {
        status = 1;
      } else {
        model.trained.Size(model.ndocs, model.nwords, model.ntopics, rows);
      }
    } catch (const std::bad_alloc&) {
      Emit(kNoMemoryForTables);
      status = 1;
    }
    said = capture.text();
  }
  if (!FirstFailureSpeaks(ranks, status, said)) return 1;
  SeedRanks(ranks, run);
  DrawInitialTopics(model.train_corpus->docs, model.ndocs, model.ntopics, run.random,
                    model.trained);
  return 0;
}

// A sampler over this rank's documents, built again after every merge: the samplers that keep
// counts of their own read the model's tables only when they are built.
int BuildSampler(TaskRun& run, std::unique_ptr<Sampler>* sampler) {
  sampler->reset();
  if (run.model.ndocs == 0) return 0;
  try {
    return MakeEstimationSampler(run.model, run.settings.sampler, run.random, sampler);
  } catch (const std::bad_alloc&) {
    Emit("Not enough memory to run the sampler!\n");
    return 1;
  }
}

// One process learns as torvane-cli does, and builds its sampler again over the new priors.
int LearnPriorsAlone(TaskRun& run, std::unique_ptr<Sampler>* sampler) {
  try {
    UpdatePriors(run.model);
  } catch (const std::bad_alloc&) {
    Emit("Not enough memory to learn the priors; they stay as they were.\n");
    return 0;
  }
  Emit(PriorUpdateLine(run.model, run.model.liter));
  return BuildSampler(run, sampler);
}

}  // namespace

uint32_t SeedOfRank(uint32_t seed, int rank) {
  return seed + static_cast<uint32_t>(rank) * 0x9E3779B9u;
}

void SeedRanks(const Ranks& ranks, TaskRun& run) {
  uint32_t seed = ranks.chief() ? SetupSeed(run.settings.seed ? &*run.settings.seed : nullptr) : 0;
  MPI_Bcast(&seed, 1, MPI_UINT32_T, 0, MPI_COMM_WORLD);
  run.random.Seed(SeedOfRank(seed, ranks.rank));
}

int SetUpEstimationOverRanks(const Ranks& ranks, TaskRun& run, Share* share) {
  TopicModel& model = run.model;
  const Settings& settings = run.settings;
  model.ntopics = settings.ntopics;
  model.alpha = settings.alpha;
  model.beta = settings.beta;
  // Process 0 writes every file, so it alone claims them, for as long as the run lasts; a
  // second run into the same folder stops here, having written nothing.
  int status = ranks.chief() ? ClaimEstimationOutputs(settings.dir, &run.run_lock) : 0;
  if (!AllSucceeded(status)) return 1;
  if (!TopicCountUsable(model)) {
    if (ranks.chief()) Emit(kFailTrainingData);
    return 1;
  }
  try {
    model.train_corpus = std::make_unique<Corpus>();
    status = ReadTrainingShare(ranks, settings.dir + settings.dfile, settings.dir + kWordMapFile,
                               model.train_corpus.get(), share);
    if (status == 0) {
      model.ndocs = model.train_corpus->ndocs;
      model.nwords = model.train_corpus->nwords;
      status = SizeAndDraw(ranks, run);
    }
  } catch (const std::exception&) {
    Emit("Not enough memory to read the training data!\n");
    status = 1;
  }
  if (!AllSucceeded(status)) {
    if (ranks.chief()) Emit(kFailTrainingData);
    return 1;
  }
  status = ranks.chief() ? CheckSavesPossible(run) : 0;
  return AllSucceeded(status) ? 0 : 1;
}

int RunEstimationOverRanks(const Ranks& ranks, TaskRun& run, const Share& share) {
  TopicModel& model = run.model;
  const Settings& settings = run.settings;
  const int32_t start = model.liter;
  {
    // Every rank has the same numbers; rank 0 says so.
    // The scope keeps a pointer to its sink: both must be named, not a temporary.
    const MessageSink quiet = [](std::string_view) {};
    const MessageSink loud;
    ScopedMessageSink sink(ranks.chief() ? loud : quiet);
    if (IterationsOverflow(start, settings.niters)) return 1;
  }
  const auto say = [&ranks](const std::string& text) {
    if (ranks.chief()) Emit(text);
  };
  // One process samples as torvane-cli does: one sampler for the whole run, nothing to merge.
  const bool alone = ranks.size == 1;
  CountMerge merge(CountMerge::RouteFromEnvironment());
  if (!alone) merge.Start(model.trained, false);
  int64_t tokens = 0;
  for (int32_t total : model.trained.topic_total) tokens += total;
  const int32_t slices = SlicesOfSweep(ranks.size, tokens);
  const std::vector<int32_t> first = CutSlices(model, slices);
  TopicModel view;
  // The mh sampler's word step draws the topic of one of the word's tokens it holds, which
  // stands for the word's counts only when it holds all of them: a slice is sampled as new
  // documents over the rest of the counts, which the slice does not change.
  const bool over_the_rest = settings.sampler.kind == kSamplerMh;
  std::unique_ptr<Sampler> sampler;
  if (alone && !AllSucceeded(BuildSampler(run, &sampler))) return 1;
  say("Sampling " + IntText(settings.niters) + " iterations!\n");
  double sweep_seconds = 0.0;
  const double loop_start = MPI_Wtime();
  for (int32_t done = 1; done <= settings.niters; ++done) {
    model.liter = start + done;
    say("Iteration " + IntText(model.liter) + " ...\n");
    if (alone) {
      const double sweep_start = MPI_Wtime();
      if (sampler) {
        sampler->Sweep();
        sampler->SyncTables();
      }
      sweep_seconds += MPI_Wtime() - sweep_start;
    } else {
      for (int32_t j = 0; j < slices; ++j) {
        const double sweep_start = MPI_Wtime();
        const int32_t begin = first[static_cast<size_t>(j)];
        const int32_t end = first[static_cast<size_t>(j) + 1];
        merge.BeforeSlice(model.trained, begin, end);
        const int status = over_the_rest ? SweepSliceOverTheRest(run, begin, end, view)
                                         : SweepSlice(run, begin, end, view);
        sweep_seconds += MPI_Wtime() - sweep_start;
        if (!AllSucceeded(status)) return 1;
        merge.AfterSlice(model.trained, *model.train_corpus);
      }
    }
    if (PriorUpdateDue(model.liter, settings.optimize, settings.burnin)) {
      if (alone) {
        if (LearnPriorsAlone(run, &sampler) != 0) return 1;
      } else {
        LearnPriorsOverRanks(ranks, model);
      }
    }
    if (settings.llstep > 0 && model.liter % settings.llstep == 0) {
      if (alone) {
        EmitTrainingLogLikelihood(model, model.liter);
      } else {
        EmitLogLikelihoodOverRanks(ranks, model, model.liter);
      }
    }
    if (settings.savestep > 0 && model.liter % settings.savestep == 0) {
      say("Saving the model at iteration " + IntText(model.liter) + " ...\n");
      // A failed save has spoken; the run goes on.
      SaveOverRanks(ranks, run, share, MakeModelName(model.liter));
    }
  }
  if (settings.niters > 0) model.liter = start + settings.niters;
  say("Gibbs sampling completed!\n");
  if (std::getenv("TORVANE_MPI_TIMES") != nullptr) {
    // For the benchmark: the slowest rank's seconds in the loop, its sweeps and its merges, and
    // the cells all ranks' merges changed.
    double times[3] = {MPI_Wtime() - loop_start, sweep_seconds, merge.seconds()};
    MPI_Reduce(ranks.chief() ? MPI_IN_PLACE : times, times, 3, MPI_DOUBLE, MPI_MAX, 0,
               MPI_COMM_WORLD);
    int64_t changes = merge.changes_sent();
    MPI_Reduce(ranks.chief() ? MPI_IN_PLACE : &changes, &changes, 1, MPI_INT64_T, MPI_SUM, 0,
               MPI_COMM_WORLD);
    say("Seconds in the loop " + std::to_string(times[0]) + ", sweeping " +
        std::to_string(times[1]) + ", merging " + std::to_string(times[2]) + " (" +
        std::to_string(merge.merges()) + " merges, " + std::to_string(merge.sparse_merges()) +
        " sparse, " + std::to_string(changes) + " cells changed)\n");
  }
  say("Saving the final model!\n");
  return SaveOverRanks(ranks, run, share, MakeModelName(-1));
}

}  // namespace torvane::mpi
