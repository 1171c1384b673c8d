#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "modelfiles/model_files.h"
#include "support/test_support.h"
#include "util/output.h"

namespace torvane {
namespace {

using ::torvane::testing::FileExists;
using ::torvane::testing::ReadFile;
using ::torvane::testing::ScratchDir;
using ::torvane::testing::WriteFile;

// A trained model of two documents over `nwords` words and two topics, every value `value`.
void Fill(TopicModel& model, const std::string& dir, int32_t nwords, double value) {
  model.dir = dir;
  model.ndocs = 2;
  model.nwords = nwords;
  model.ntopics = 2;
  model.liter = 40;
  model.train_corpus = std::make_unique<Corpus>();
  model.train_corpus->ndocs = 2;
  model.train_corpus->docs.push_back(std::make_unique<CorpusDocument>(std::vector{0, 1}));
  model.train_corpus->docs.push_back(std::make_unique<CorpusDocument>(std::vector{1}));
  model.assignments = {{0, 1}, {1}};
  model.theta.Assign(2, 2, value);
  model.phi.Assign(2, nwords, value);
  model.word_of_id = {{0, "alpha"}, {1, "beta"}};
}

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Files may grow to `bytes` while it lives; a longer write fails as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit previous_{};
  void (*previous_handler_)(int);
  bool ok_ = false;
};

TEST(SaveModelTest, WritesTheFilesOfOneName) {
  ScratchDir dir;
  TopicModel model;
  Fill(model, dir.path(), 2, 0.5);
  ASSERT_TRUE(WriteFile(dir.File("model-00040.twords"), "older top words\n"));
  ASSERT_EQ(SaveModel(model, "model-00040"), 0);
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"model-00040.tassign", "model-00040.others",
                                                        "model-00040.theta", "model-00040.phi"}));
  EXPECT_EQ(ReadFile(dir.File("model-00040.tassign")), "0:0 1:1 \n1:1 \n");
  EXPECT_EQ(ReadFile(dir.File("model-00040.others")),
            "alpha=0.500000\nbeta=0.100000\nntopics=2\nndocs=2\nnwords=2\nliter=40\n");
  EXPECT_EQ(ReadFile(dir.File("model-00040.theta")), "0.500000,0.500000,\n0.500000,0.500000,\n");
  EXPECT_EQ(ReadFile(dir.File("model-00040.phi")), "0.500000,0.500000,\n0.500000,0.500000,\n");
  // No top words asked for: the earlier top-words file, which belonged to another model, goes in
  // the same commit.
  EXPECT_FALSE(FileExists(dir.File("model-00040.twords")));

  model.twords = 1;
  ASSERT_EQ(SaveModel(model, "model-final"), 0);
  EXPECT_EQ(ReadFile(dir.File("model-final.twords")),
            "Topic 0th:\n\talpha   0.500000\nTopic 1th:\n\talpha   0.500000\n");
  EXPECT_EQ(Listing(dir.path()).size(), 9u);
}

TEST(SaveModelTest, InferenceResultTakesTheNewTablesAndLocalWords) {
  ScratchDir dir;
  TopicModel model;
  Fill(model, dir.path(), 2, 0.5);
  model.new_ndocs = 1;
  model.new_nwords = 1;
  model.new_liter = 20;
  model.new_corpus = std::make_unique<Corpus>();
  model.new_corpus->ndocs = 1;
  model.new_corpus->docs.push_back(std::make_unique<CorpusDocument>(std::vector{1, 1}));
  model.new_corpus->local_to_global = {1};
  model.new_assignments = {{1, 0}};
  model.new_theta.Assign(1, 2, 0.25);
  model.new_phi.Assign(2, 1, 1.0);
  model.twords = 3;
  ASSERT_EQ(SaveInferenceModel(model, "new.dat"), 0);
  EXPECT_EQ(ReadFile(dir.File("new.dat.tassign")), "1:1 1:0 \n");
  EXPECT_EQ(ReadFile(dir.File("new.dat.others")),
            "alpha=0.500000\nbeta=0.100000\nntopics=2\nndocs=1\nnwords=1\nliter=20\n");
  EXPECT_EQ(ReadFile(dir.File("new.dat.theta")), "0.250000,0.250000,\n");
  EXPECT_EQ(ReadFile(dir.File("new.dat.phi")), "1.000000,\n1.000000,\n");
  EXPECT_EQ(ReadFile(dir.File("new.dat.twords")),
            "Topic 0th:\n\tbeta   1.000000\nTopic 1th:\n\tbeta   1.000000\n");
  EXPECT_EQ(model.twords, 1);
  EXPECT_FALSE(FileExists(dir.File("model-final.theta")));
}

TEST(SaveModelTest, AFailureOnPhiLeavesTheEarlierModelWhole) {
  ScratchDir dir;
  TopicModel model;
  Fill(model, dir.path(), 2000, 0.25);
  model.twords = 2;
  ASSERT_EQ(SaveModel(model, "model-final"), 0);
  std::vector<std::string> before;
  const std::vector<std::string> suffixes = {".tassign", ".others", ".theta", ".phi", ".twords"};
  for (const auto& suffix : suffixes) before.push_back(ReadFile(dir.File("model-final" + suffix)));

  // The new phi (about 36 kB) outgrows the limit; the three files before it fit.
  model.liter = 80;
  model.assignments = {{1, 0}, {0}};
  model.theta.Assign(2, 2, 0.75);
  model.phi.Assign(2, 2000, 0.75);
  MessageCapture messages;
  {
    FileSizeLimit limit(8192);
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(SaveModel(model, "model-final"), 1);
  }
  EXPECT_EQ(messages.text(), "Cannot open file " + dir.File("model-final.phi") + " to save!\n");
  for (size_t i = 0; i < suffixes.size(); ++i) {
    EXPECT_EQ(ReadFile(dir.File("model-final" + suffixes[i])), before[i]) << suffixes[i];
  }
  EXPECT_EQ(Listing(dir.path()).size(), suffixes.size());  // no temporary left behind
}

TEST(SaveModelTest, FailuresNameTheTargetAndStopTheSave) {
  ScratchDir dir;
  TopicModel model;
  Fill(model, dir.File("absent/"), 2, 0.5);
  MessageCapture messages;
  EXPECT_EQ(SaveModel(model, "model-final"), 1);
  EXPECT_EQ(SaveInferenceModel(model, "new.dat"), 1);
  EXPECT_EQ(messages.text(), "Cannot open file " + dir.File("absent/model-final.tassign") +
                                 " to save!\n" + "Cannot open file " +
                                 dir.File("absent/new.dat.tassign") + " to save!\n");

  // A directory standing where phi belongs cannot be replaced: the save fails on that name.
  messages.Clear();
  model.dir = dir.path();
  std::filesystem::create_directory(dir.File("model-final.phi"));
  EXPECT_EQ(SaveModel(model, "model-final"), 1);
  EXPECT_EQ(messages.text(), "Cannot open file " + dir.File("model-final.phi") + " to save!\n");
  for (const std::string& name : Listing(dir.path())) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace torvane
