// Set-up of estimation and continued estimation, and the estimation loop.
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "corpus/readers.h"
#include "corpus/word_map_file.h"
#include "engine/count_tables.h"
#include "engine/learned_priors.h"
#include "engine/likelihood_model.h"
#include "engine/sampler.h"
#include "modelfiles/model_files.h"
#include "run/task_steps.h"
#include "run/tasks.h"
#include "util/output.h"
#include "util/text_number.h"

namespace torvane {
namespace {

using internal::kFailLoadModel;

constexpr char kFailTrainingData[] = "Fail to read training data!\n";

// Reads the training corpus and draws its initial topics; throws std::bad_alloc or
// std::length_error, `*memory_message` naming what was being done.
int ReadAndDraw(TaskRun& run, const char** memory_message) {
  TopicModel& model = run.model;
  const Settings& settings = run.settings;
  model.train_corpus = std::make_unique<Corpus>();
  if (ReadTrainingData(model.train_corpus.get(), settings.dir + settings.dfile,
                       settings.dir + kWordMapFile) != 0) {
    return 1;
  }
  model.ndocs = model.train_corpus->ndocs;
  model.nwords = model.train_corpus->nwords;
  if (!TrainingCorpusUsable(model)) return 1;

  *memory_message = kNoMemoryForTables;
  const DocumentRows rows = DocumentRowsFor(settings.sampler);
  if (!TrainedTablesFit(model, rows)) return 1;
  model.trained.Size(model.ndocs, model.nwords, model.ntopics, rows);
  run.random.Seed(SetupSeed(settings.seed ? &*settings.seed : nullptr));
  DrawInitialTopics(model.train_corpus->docs, model.ndocs, model.ntopics, run.random,
                    model.trained);
  return 0;
}

// Refits the priors to the counts (synced) and prints the new ones; the sampler, which keeps
// the priors in a form of its own, is built anew over them. 1 when it cannot be built (after its
// message); a refit that finds no memory keeps the priors and says so.
int LearnPriors(TaskRun& run, std::unique_ptr<Sampler>* sampler) {
  TopicModel& model = run.model;
  try {
    UpdatePriors(model);
  } catch (const std::bad_alloc&) {
    Emit("Not enough memory to learn the priors; they stay as they were.\n");
    return 0;
  }
  Emit(PriorUpdateLine(model, model.liter));
  sampler->reset();
  return MakeEstimationSampler(model, run.settings.sampler, run.random, sampler);
}

}  // namespace

// True after the message when `niters` iterations after `start` would pass the largest
// iteration number.
bool IterationsOverflow(int32_t start, int32_t niters) {
  if (niters <= 0 || start <= std::numeric_limits<int32_t>::max() - niters) return false;
  Emit("Cannot run " + IntText(niters) + " iterations after iteration " + IntText(start) +
       ": the iteration number would pass " + IntText(std::numeric_limits<int32_t>::max()) + "!\n");
  return true;
}

int SetUpEstimation(TaskRun& run) {
  TopicModel& model = run.model;
  model.ntopics = run.settings.ntopics;
  model.alpha = run.settings.alpha;
  model.topic_alpha.clear();  // a new model starts with one prior for every topic
  model.beta = run.settings.beta;
  if (!TopicCountUsable(model)) {
    Emit(kFailTrainingData);
    return 1;
  }
  const char* memory_message = "Not enough memory to read the training data!\n";
  return internal::FailOnOutOfMemory(
      [&] {
        if (ReadAndDraw(run, &memory_message) == 0) return 0;
        Emit(kFailTrainingData);
        return 1;
      },
      memory_message, kFailTrainingData);
}

int SetUpContinuation(TaskRun& run) {
  const internal::ReadHold hold{run};  // until the set-up has read what it needs
  if (internal::ReadSavedParams(run) != 0) return 1;
  if (!TopicCountUsable(run.model)) {
    Emit(kFailLoadModel);
    return 1;
  }
  const char* memory_message = "Not enough memory to load the model!\n";
  const DocumentRows rows = DocumentRowsFor(run.settings.sampler);
  if (internal::FailOnOutOfMemory(
          [&] { return internal::LoadTrainedModel(run, rows, &memory_message); }, memory_message,
          kFailLoadModel) != 0) {
    return 1;
  }
  // A continued run normally draws on from wherever the run's generator stands; only an
  // explicit seed restarts it, so that a seeded continuation is reproducible on its own.
  if (run.settings.seed) run.random.Seed(*run.settings.seed);
  return 0;
}

int RunEstimation(TaskRun& run) {
  TopicModel& model = run.model;
  Settings& settings = run.settings;
  const int32_t start = model.liter;
  if (IterationsOverflow(start, settings.niters)) return 1;
  std::unique_ptr<Sampler> sampler;
  if (MakeEstimationSampler(model, settings.sampler, run.random, &sampler) != 0) return 1;
  if (settings.twords > 0) ReadIdMap(settings.dir + kWordMapFile, &model.word_of_id);
  Emit("Sampling " + IntText(settings.niters) + " iterations!\n");

  for (int64_t iteration = 1; iteration <= settings.niters; ++iteration) {
    const int32_t done = static_cast<int32_t>(iteration);
    model.liter = start + done;
    Emit("Iteration " + IntText(model.liter) + " ...\n");
    const bool log_likelihood = settings.llstep > 0 && model.liter % settings.llstep == 0;
    const bool save = settings.savestep > 0 && model.liter % settings.savestep == 0;
    const bool update_priors = PriorUpdateDue(model.liter, settings.optimize, settings.burnin);
    sampler->Sweep();
    if (log_likelihood || save || update_priors) sampler->SyncTables();
    if (update_priors && LearnPriors(run, &sampler) != 0) return 1;
    if (log_likelihood)
      internal::NotifyLogLikelihood(run, EmitTrainingLogLikelihood(model, model.liter));
    if (save) {
      Emit("Saving the model at iteration " + IntText(model.liter) + " ...\n");
      // A failed save has spoken; the run goes on.
      SaveModel(settings.dir, MakeModelName(model.liter), settings.twords, model);
    }
    if (internal::StopAfterIteration(run, done)) {
      sampler->SyncTables();
      Emit("Stopped at iteration " + IntText(model.liter) + "; the final model was not saved.\n");
      return 1;
    }
    internal::DeliverRequestedSnapshot(run, model.liter, *sampler);
  }
  model.liter = start + (settings.niters > 0 ? settings.niters : 0);
  sampler->SyncTables();

  Emit("Gibbs sampling completed!\n");
  Emit("Saving the final model!\n");
  return SaveModel(settings.dir, MakeModelName(-1), settings.twords, model);
}

}  // namespace torvane
