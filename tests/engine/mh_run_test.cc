// -sampler mh through whole runs: estimation, continuation and inference, with one thread and
// with several, write the usual files, and a seed gives the same files again.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace torvane {
namespace {

using testing::ReadFile;
using testing::RunCli;
using testing::ScratchDir;
using testing::WriteFile;

// The leading 5 is the document count and one document follows per line. RunAllTasks relies on it
// when it expects five lines per training output.
constexpr char kData[] =
    "5\nsun sea sand sun beach\nsea sand sun wave beach sun\nsnow ice cold snow\n"
    "ice cold snow wind winter\nwave beach sand sea sun\n";

int LineCount(const std::string& text) {
  int lines = 0;
  // Newlines are counted, so a last line without one would not count.
  for (char c : text) lines += c == '\n' ? 1 : 0;
  return lines;
}

// Runs -est, -estc and -inf with `threads`; returns every written file's content.
std::string RunAllTasks(const std::string& threads) {
  ScratchDir dir;
  EXPECT_TRUE(WriteFile(dir.File("train.dat"), kData));
  EXPECT_TRUE(WriteFile(dir.File("new.dat"), "2\nsun sea ice\nsnow wind cold beach\n"));
  const std::vector<std::string> common = {"-dir", dir.path(),  "-sampler",
                                           "mh",   "-nthreads", threads};
  // The arguments arrive by value, so the shared options can be appended to each task's own list.
  // The captured output is shown only when the exit code is not 0.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), common.begin(), common.end());
    std::string output;
    EXPECT_EQ(RunCli(args, &output), 0) << output;
  };
  run({"-est", "-dfile", "train.dat", "-ntopics", "4", "-niters", "20", "-savestep", "10", "-seed",
       "5"});
  // Continuation and inference both load model-final, so the estimation above must have finished
  // first.
  run({"-estc", "-model", "model-final", "-niters", "10", "-seed", "6"});
  run({"-inf", "-model", "model-final", "-dfile", "new.dat", "-niters", "15", "-seed", "7"});
  std::string files;
  for (const char* name : {"model-00010", "model-final", "new.dat"}) {
    const std::string theta = ReadFile(dir.File(std::string(name) + ".theta"));
    const std::string tassign = ReadFile(dir.File(std::string(name) + ".tassign"));
    // Theta and tassign hold one line per document, 2 for new.dat and 5 for the training data,
    // while phi holds one per topic, hence 4.
    const int docs = std::string(name) == "new.dat" ? 2 : 5;
    EXPECT_EQ(LineCount(theta), docs) << name;
    EXPECT_EQ(LineCount(tassign), docs) << name;
    EXPECT_EQ(LineCount(ReadFile(dir.File(std::string(name) + ".phi"))), 4) << name;
    EXPECT_FALSE(ReadFile(dir.File(std::string(name) + ".others")).empty()) << name;
    // Only theta and tassign enter the repeat comparison; phi and others are checked for shape or
    // presence alone.
    files += theta + tassign;
  }
  return files;
}

TEST(MhRunTest, EveryTaskWritesItsFilesAndASeedRepeatsThem) {
  for (const char* threads : {"1", "3"}) {
    const std::string first = RunAllTasks(threads);
    // Runs are compared within one thread count; results for 1 and 3 threads need not agree.
    EXPECT_EQ(RunAllTasks(threads), first) << threads << " threads";
  }
}

}  // namespace
}  // namespace torvane
