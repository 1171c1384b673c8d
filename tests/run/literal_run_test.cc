// Whole seeded runs of the one-thread dense sampler against the loops written with the literal
// sampler: the very same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "corpus/word_map_file.h"
#include "modelfiles/model_files.h"
#include "run/run.h"
#include "run/tasks.h"
#include "support/literal_sampler.h"
#include "support/test_support.h"
#include "util/output.h"

namespace torvane {
namespace {

using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

// Every file of a directory, by name.
std::string AllFiles(const std::string& dir) {
  std::string all;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) all += "== " + name + "\n" + ReadFile(dir + name);
  return all;
}

std::string RandomCorpusText(uint32_t seed, int32_t docs, int32_t words) {
  std::mt19937 random(seed);
  std::string text = std::to_string(docs) + "\n";
  for (int32_t m = 0; m < docs; ++m) {
    const int32_t length = 1 + static_cast<int32_t>(random() % 25);
    for (int32_t n = 0; n < length; ++n) {
      // Skewed, so that a few words gather large counts.
      const uint32_t w = random() % 3 == 0 ? random() % 4 : random() % words;
      text += (n > 0 ? " w" : "w") + std::to_string(w);
    }
    text += "\n";
  }
  return text;
}

void Configure(TaskRun& run, const std::string& dir, int32_t topics) {
  run.settings.dir = dir;
  run.settings.dfile = "train.dat";
  run.settings.ntopics = topics;
  run.settings.alpha = 50.0 / topics;
  run.settings.niters = 7;
  run.settings.savestep = 3;
  run.settings.twords = 4;
  run.settings.seed = 4242;
  run.settings.task = kTaskEstimate;
}

// What the estimation loop does, with the literal sampler.
void LiteralEstimation(TaskRun& run) {
  TopicModel& model = run.model;
  Settings& settings = run.settings;
  ReadIdMap(settings.dir + kWordMapFile, &model.word_of_id);
  for (int32_t iteration = 1; iteration <= settings.niters; ++iteration) {
    model.liter = iteration;
    testing::LiteralEstimationSweep(model, run.random);
    if (iteration % settings.savestep == 0) {
      ASSERT_EQ(SaveModel(settings.dir, MakeModelName(iteration), settings.twords, model), 0);
    }
  }
  ASSERT_EQ(SaveModel(settings.dir, MakeModelName(-1), settings.twords, model), 0);
}

void LiteralInference(TaskRun& run) {
  TopicModel& model = run.model;
  Settings& settings = run.settings;
  ReadIdMap(settings.dir + kWordMapFile, &model.word_of_id);
  for (int32_t iteration = 1; iteration <= settings.niters; ++iteration) {
    model.new_liter = iteration;
    testing::LiteralInferenceSweep(model, run.random);
  }
  ASSERT_EQ(SaveInferenceModel(settings.dir, settings.dfile, settings.twords, model), 0);
}

// Inference of new.dat in `dir` under its model-final, seeded.
void SetUpNewData(TaskRun& run, const std::string& dir) {
  run.settings.dir = dir;
  run.settings.dfile = "new.dat";
  run.settings.task = kTaskInfer;
  run.settings.niters = 9;
  run.settings.seed = 99;
  ASSERT_EQ(SetUpInference(run), 0);
}

TEST(DenseRunTest, ASeededRunWritesTheFilesOfTheLiteralSampler) {
  for (int32_t topics : {1, 3, 10, 37, 100}) {
    ScratchDir fast_dir;
    ScratchDir literal_dir;
    const std::string corpus = RandomCorpusText(topics, 40, 30);
    const std::string new_data = RandomCorpusText(topics + 100, 12, 40);  // unknown words too
    for (const ScratchDir* dir : {&fast_dir, &literal_dir}) {
      ASSERT_TRUE(WriteFile(dir->File("train.dat"), corpus));
      ASSERT_TRUE(WriteFile(dir->File("new.dat"), new_data));
    }
    MessageCapture quiet;
    TaskRun fast;
    Configure(fast, fast_dir.path(), topics);
    ASSERT_EQ(SetUpEstimation(fast), 0);
    ASSERT_EQ(RunEstimation(fast), 0);
    TaskRun literal;
    Configure(literal, literal_dir.path(), topics);
    ASSERT_EQ(SetUpEstimation(literal), 0);
    LiteralEstimation(literal);
    ASSERT_EQ(AllFiles(fast_dir.path()), AllFiles(literal_dir.path())) << "K " << topics;

    // Each set-up seeds the generator, so each run follows its own set-up at once.
    for (const ScratchDir* dir : {&fast_dir, &literal_dir}) {
      TaskRun run;
      run.settings.twords = 3;
      SetUpNewData(run, dir->path());
      if (dir == &fast_dir) {
        ASSERT_EQ(RunInference(run), 0);
      } else {
        LiteralInference(run);
      }
    }
    EXPECT_EQ(AllFiles(fast_dir.path()), AllFiles(literal_dir.path())) << "K " << topics;
  }
}

// The inference loop sweeps over rows that hold the trained plus the new counts, and takes the
// trained counts out again for each held-out figure and at the end: the files must not show it.
TEST(DenseRunTest, HeldOutFiguresLeaveTheInferenceFilesAsTheyWere) {
  ScratchDir quiet_dir;
  ScratchDir figures_dir;
  for (const ScratchDir* dir : {&quiet_dir, &figures_dir}) {
    ASSERT_TRUE(WriteFile(dir->File("train.dat"), RandomCorpusText(5, 40, 30)));
    ASSERT_TRUE(WriteFile(dir->File("new.dat"), RandomCorpusText(6, 12, 40)));
  }
  MessageCapture messages;
  for (const ScratchDir* dir : {&quiet_dir, &figures_dir}) {
    TaskRun trained;
    Configure(trained, dir->path(), 12);
    ASSERT_EQ(SetUpEstimation(trained), 0);
    ASSERT_EQ(RunEstimation(trained), 0);
    TaskRun run;
    run.settings.llstep = dir == &figures_dir ? 2 : 0;
    SetUpNewData(run, dir->path());
    ASSERT_EQ(RunInference(run), 0);
  }
  EXPECT_NE(messages.text().find("Held-out"), std::string::npos) << messages.text();
  EXPECT_EQ(AllFiles(quiet_dir.path()), AllFiles(figures_dir.path()));
}

}  // namespace
}  // namespace torvane
