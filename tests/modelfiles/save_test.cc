/*
 * Builds small topic models, saves them into a scratch directory and compares the resulting files
 * with literal text or with text rendered from the model's own tables. Fill makes the trained
 * state, and BuildNewState lays an inference result over it, so it has to run second. The failure
 * tests make a save break at a chosen file, then check the message, the return value of 1 and what
 * is left in the directory. FileSizeLimit provides one such break by lowering a limit of the whole
 * process for the length of a scope.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "modelfiles/model_files.h"
#include "support/distributions.h"
#include "support/engine_state.h"
#include "support/test_support.h"
#include "util/output.h"

namespace torvane {
namespace {

using ::torvane::testing::FileExists;
using ::torvane::testing::ReadFile;
using ::torvane::testing::ScratchDir;
using ::torvane::testing::WriteFile;

// A trained model of two documents over `nwords` words and two topics, at iteration 40.
void Fill(TopicModel& model, int32_t nwords, const testing::Rows& topics = {{0, 1}, {1}}) {
  testing::BuildTrainedState(model, {{0, 1}, {1}}, topics, nwords, 2);
  model.alpha = 0.5;
  model.beta = 0.1;
  model.liter = 40;
  // Two words have text whatever `nwords` is, so in a model of 2000 words the ids from 2 up have
  // no entry here.
  model.word_of_id = {{0, "alpha"}, {1, "beta"}};
}

// The lines of a distribution file holding `table`.
std::string Lines(const Table<double>& table) {
  // The expected text is rendered from the model's table, so a comparison shows that the right
  // table reached the file without spelling out its numbers.
  std::ostringstream out;
  WriteRowsTo(out, testing::RowsOf(table));
  return out.str();
}

// Takes in whatever stands directly in `dir`, subdirectories and leftover temporaries included, so
// comparing the whole set also catches files nobody expected.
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
    // By default SIGXFSZ ends the process. With it ignored, the write that crosses the limit
    // returns an error, which the save can then report.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process
    // can raise the soft one again in the destructor.
    limited.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    // The limit goes back before the handler, so the signal is still ignored for as long as the
    // low limit holds.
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
  Fill(model, 2);
  ASSERT_TRUE(WriteFile(dir.File("model-00040.twords"), "older top words\n"));
  int32_t twords = 0;
  ASSERT_EQ(SaveModel(dir.path(), "model-00040", twords, model), 0);
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"model-00040.tassign", "model-00040.others",
                                                        "model-00040.theta", "model-00040.phi"}));
  EXPECT_EQ(ReadFile(dir.File("model-00040.tassign")), "0:0 1:1 \n1:1 \n");
  EXPECT_EQ(ReadFile(dir.File("model-00040.others")),
            "alpha=0.500000\nbeta=0.100000\nntopics=2\nndocs=2\nnwords=2\nliter=40\n");
  EXPECT_EQ(ReadFile(dir.File("model-00040.theta")), Lines(testing::ThetaOf(model)));
  EXPECT_EQ(ReadFile(dir.File("model-00040.phi")), Lines(testing::PhiOf(model)));
  // No top words asked for: the earlier top-words file, which belonged to another model, goes in
  // the same commit.
  EXPECT_FALSE(FileExists(dir.File("model-00040.twords")));

  twords = 1;
  ASSERT_EQ(SaveModel(dir.path(), "model-final", twords, model), 0);
  // Topic 0 holds word 0 once among 1 assignment: (1 + 0.1) / (1 + 2 * 0.1) = 0.916667. Topic 1
  // holds word 1 twice: 2.1 / 2.2 = 0.954545.
  EXPECT_EQ(ReadFile(dir.File("model-final.twords")),
            "Topic 0th:\n\talpha   0.916667\nTopic 1th:\n\tbeta   0.954545\n");
  // Four files from the first save, which had no top words, and five from this one.
  EXPECT_EQ(Listing(dir.path()).size(), 9u);
}

TEST(SaveModelTest, InferenceResultTakesTheNewTablesAndLocalWords) {
  ScratchDir dir;
  TopicModel model;
  Fill(model, 2);
  // The one new document uses trained word 1 twice, known locally as word 0, with topics 1 and 0.
  // The files use the trained id in .tassign but count one local word in .others.
  testing::BuildNewState(model, {{1, 1}}, {{0, 0}}, {1}, {{1, 0}});
  model.new_liter = 20;
  int32_t twords = 3;
  ASSERT_EQ(SaveInferenceModel(dir.path(), "new.dat", twords, model), 0);
  EXPECT_EQ(ReadFile(dir.File("new.dat.tassign")), "1:1 1:0 \n");
  EXPECT_EQ(ReadFile(dir.File("new.dat.others")),
            "alpha=0.500000\nbeta=0.100000\nntopics=2\nndocs=1\nnwords=1\nliter=20\n");
  EXPECT_EQ(ReadFile(dir.File("new.dat.theta")), Lines(testing::NewThetaOf(model)));
  EXPECT_EQ(ReadFile(dir.File("new.dat.phi")), Lines(testing::NewPhiOf(model)));
  // Trained and new counts add up over the trained vocabulary of two. Topic 0: (0 + 1 + 0.1) / (1
  // + 1 + 0.2) = 0.5. Topic 1: (2 + 1 + 0.1) / (2 + 1 + 0.2) = 0.96875.
  EXPECT_EQ(ReadFile(dir.File("new.dat.twords")),
            "Topic 0th:\n\tbeta   0.500000\nTopic 1th:\n\tbeta   0.968750\n");
  // Three were asked for, but there is one local word, so the caller's count is lowered to it.
  EXPECT_EQ(twords, 1);
  EXPECT_FALSE(FileExists(dir.File("model-final.theta")));
}

TEST(SaveModelTest, AFailureOnPhiLeavesTheEarlierModelWhole) {
  ScratchDir dir;
  TopicModel model;
  Fill(model, 2000);
  int32_t twords = 2;
  ASSERT_EQ(SaveModel(dir.path(), "model-final", twords, model), 0);
  std::vector<std::string> before;
  const std::vector<std::string> suffixes = {".tassign", ".others", ".theta", ".phi", ".twords"};
  for (const auto& suffix : suffixes) before.push_back(ReadFile(dir.File("model-final" + suffix)));

  // The new phi (about 36 kB) outgrows the limit; the three files before it fit.
  TopicModel later;
  // Swapped topics and another iteration count make every one of the five files differ from the
  // first save, so a single replaced file would show in the comparison below.
  Fill(later, 2000, {{1, 0}, {0}});
  later.liter = 80;
  MessageCapture messages;
  {
    FileSizeLimit limit(8192);
    ASSERT_TRUE(limit.ok());
    EXPECT_EQ(SaveModel(dir.path(), "model-final", twords, later), 1);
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
  Fill(model, 2);
  testing::BuildNewState(model, {{1}}, {{0}}, {1}, {{0}});
  int32_t twords = 0;
  MessageCapture messages;
  EXPECT_EQ(SaveModel(dir.File("absent/"), "model-final", twords, model), 1);
  EXPECT_EQ(SaveInferenceModel(dir.File("absent/"), "new.dat", twords, model), 1);
  // One message for each save: both stop at .tassign, their first file, and do not go on to
  // complain about the rest.
  EXPECT_EQ(messages.text(), "Cannot open file " + dir.File("absent/model-final.tassign") +
                                 " to save!\n" + "Cannot open file " +
                                 dir.File("absent/new.dat.tassign") + " to save!\n");

  // A directory standing where phi belongs cannot be replaced: the save fails on that name.
  messages.Clear();
  std::filesystem::create_directory(dir.File("model-final.phi"));
  EXPECT_EQ(SaveModel(dir.path(), "model-final", twords, model), 1);
  EXPECT_EQ(messages.text(), "Cannot open file " + dir.File("model-final.phi") + " to save!\n");
  for (const std::string& name : Listing(dir.path())) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace torvane
