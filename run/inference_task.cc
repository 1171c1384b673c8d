// Set-up of inference and the inference loop: new documents are sampled against the trained
// counts, which stay as the saved model left them.
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "corpus/readers.h"
#include "corpus/word_map_file.h"
#include "engine/count_tables.h"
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

bool WordMapFileFitsModel(const std::string& path, const TopicModel& model) {
  WordMap word_map;
  if (ReadWordMap(path, &word_map) != 0) return false;
  return WordMapFitsModel(word_map, path, model);
}

// Reads the new data against the model's word map, sizes the new counts and draws their
// initial topics; throws std::bad_alloc or std::length_error, `*memory_message` naming what
// was being done.
int ReadAndDraw(TaskRun& run, const char** memory_message) {
  TopicModel& model = run.model;
  const Settings& settings = run.settings;
  model.new_corpus = std::make_unique<Corpus>();
  const std::string data_path = settings.dir + settings.dfile;
  const std::string word_map_path = settings.dir + kWordMapFile;
  const int read = settings.withrawdata != 0
                       ? ReadNewDataWithRaw(model.new_corpus.get(), data_path, word_map_path)
                       : ReadNewData(model.new_corpus.get(), data_path, word_map_path);
  if (read != 0 || !WordMapFileFitsModel(word_map_path, model)) return 1;
  model.new_ndocs = model.new_corpus->ndocs;
  model.new_nwords = model.new_corpus->nwords;
  if (!NewCorpusUsable(model)) return 1;

  *memory_message = kNoMemoryForTables;
  const DocumentRows rows = DocumentRowsFor(settings.sampler);
  if (!InferenceTablesFit(model, model.new_ndocs, model.new_nwords, rows)) return 1;
  model.new_docs.Size(model.new_ndocs, model.new_nwords, model.ntopics, rows);
  run.random.Seed(SetupSeed(settings.seed ? &*settings.seed : nullptr));
  // The new counts are indexed by the corpus-local ids of local_docs.
  DrawInitialTopics(model.new_corpus->local_docs, model.new_ndocs, model.ntopics, run.random,
                    model.new_docs);
  return 0;
}

}  // namespace

// The readers take the word map's ids as they stand, and the trained tables are indexed by
// them: every id of the map must name a row of the trained model, used by the new data or not.
bool WordMapFitsModel(const WordMap& word_map, const std::string& path, const TopicModel& model) {
  for (const auto& [word, id] : word_map) {
    if (id < 0 || id >= model.nwords) {
      Emit("The word map " + path + " gives the id " + IntText(id) + ", outside 0 to " +
           IntText(model.nwords - 1) + " of the trained model!\n");
      return false;
    }
  }
  return true;
}

int LoadModelForInference(TaskRun& run) {
  if (internal::ReadSavedParams(run) != 0) return 1;
  if (!TopicCountUsable(run.model)) {
    Emit(kFailLoadModel);
    return 1;
  }
  const char* memory_message = "Not enough memory to load the model!\n";
  return internal::FailOnOutOfMemory(
      [&] {
        // Inference reads the trained words and totals only, never a trained document.
        return internal::LoadTrainedModel(run, DocumentRows::kNone, &memory_message);
      },
      memory_message, kFailLoadModel);
}

int SetUpInference(TaskRun& run) {
  const internal::ReadHold hold{run};  // until the set-up has read what it needs
  if (LoadModelForInference(run) != 0) return 1;
  const char* memory_message = "Not enough memory to read the new data!\n";
  return internal::FailOnOutOfMemory(
      [&] {
        if (ReadAndDraw(run, &memory_message) == 0) return 0;
        Emit(kFailNewData);
        return 1;
      },
      memory_message, kFailNewData);
}

int RunInference(TaskRun& run) {
  TopicModel& model = run.model;
  Settings& settings = run.settings;
  std::unique_ptr<Sampler> sampler;
  if (MakeInferenceSampler(model, settings.sampler, run.random, &sampler) != 0) return 1;
  if (settings.twords > 0) ReadIdMap(settings.dir + kWordMapFile, &model.word_of_id);
  Emit("Sampling " + IntText(settings.niters) + " iterations for inference!\n");
  for (int64_t iteration = 1; iteration <= settings.niters; ++iteration) {
    model.new_liter = static_cast<int32_t>(iteration);
    Emit("Iteration " + IntText(model.new_liter) + " ...\n");
    // The held-out figure comes every -llstep iterations and after the last one.
    const bool log_likelihood = settings.llstep > 0 && (model.new_liter % settings.llstep == 0 ||
                                                        model.new_liter == settings.niters);
    sampler->Sweep();
    if (log_likelihood) {
      sampler->SyncTables();
      internal::NotifyLogLikelihood(run, EmitHeldOutLogLikelihood(model, model.new_liter));
    }
    if (internal::StopAfterIteration(run, model.new_liter)) {
      sampler->SyncTables();
      Emit("Stopped at iteration " + IntText(model.new_liter) +
           "; the inference outputs were not saved.\n");
      return 1;
    }
    internal::DeliverRequestedSnapshot(run, model.new_liter, *sampler);
  }
  model.new_liter = settings.niters > 0 ? settings.niters : 0;
  sampler->SyncTables();
  if (settings.llstep > 0 && model.new_liter == 0) {
    internal::NotifyLogLikelihood(run, EmitHeldOutLogLikelihood(model, 0));
  }

  Emit("Gibbs sampling for inference completed!\n");
  Emit("Saving the inference outputs!\n");
  return SaveInferenceModel(settings.dir, settings.dfile, settings.twords, model);
}

}  // namespace torvane
