// Seeded runs of every sampler and thread count, pinned file by file: estimation, continuation
// and inference over a slice of the sample corpus, each file of the model folder and each
// run's standard output reduced to a 64-bit hash and compared with tests/cli/golden_runs.txt.
// A change to the engine that is meant to leave every result as it was must keep these. Only a
// deliberate change of results rewrites the table: run the test with TORVANE_GOLDEN_UPDATE=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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
using Args = std::vector<std::string>;

const std::string kGoldenPath = std::string(TORVANE_SOURCE_DIR) + "/tests/cli/golden_runs.txt";

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::string Hex(uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = kDigits[value & 15];
  return text;
}

// The first `docs` documents of the sample training corpus, as a data file.
std::string TrainingSlice(int docs) {
  std::istringstream in(ReadFile(std::string(TORVANE_SOURCE_DIR) + "/examples/kjv.dat"));
  std::string line;
  std::getline(in, line);  // the document count of the whole file
  std::string text = std::to_string(docs) + "\n";
  for (int m = 0; m < docs && std::getline(in, line); ++m) text += line + "\n";
  return text;
}

// One pinned configuration: the options every task of it takes, and those only -est takes.
struct GoldenCase {
  const char* name;
  Args estimate_options;  // -est only (number of topics, priors)
  Args options;           // every task (sampler, threads)
};

std::vector<GoldenCase> Cases() {
  return {
      {"dense-1", {"-ntopics", "20"}, {}},
      {"dense-3", {"-ntopics", "20"}, {"-nthreads", "3"}},
      {"dense-blocked-1", {"-ntopics", "150"}, {}},
      {"dense-literal-1", {"-ntopics", "12", "-alpha", "0"}, {}},
      {"dense-literal-3", {"-ntopics", "12", "-alpha", "0"}, {"-nthreads", "3"}},
      {"sparse-doc-1", {"-ntopics", "40"}, {"-sampler", "sparse"}},
      {"sparse-doc-3", {"-ntopics", "40"}, {"-sampler", "sparse", "-nthreads", "3"}},
      {"sparse-word-1", {"-ntopics", "320"}, {"-sampler", "sparse"}},
      {"sparse-word-3", {"-ntopics", "320"}, {"-sampler", "sparse", "-nthreads", "3"}},
      {"sparse-literal-1", {"-ntopics", "12", "-alpha", "0"}, {"-sampler", "sparse"}},
      {"sparse-literal-3",
       {"-ntopics", "12", "-alpha", "0"},
       {"-sampler", "sparse", "-nthreads", "3"}},
      {"mh-1", {"-ntopics", "40"}, {"-sampler", "mh"}},
      {"mh-3", {"-ntopics", "40"}, {"-sampler", "mh", "-nthreads", "3"}},
      {"mh-literal-1", {"-ntopics", "12", "-alpha", "0"}, {"-sampler", "mh"}},
  };
}

Args Join(Args first, const Args& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// "<case> <stage> <file or (stdout)> <hash>" per line, in a fixed order.
void AddStage(const std::string& case_name, const std::string& stage, const std::string& dir,
              const std::string& output, std::map<std::string, std::string>* lines) {
  const std::string prefix = case_name + " " + stage + " ";
  (*lines)[prefix + "(stdout)"] = Hex(Fnv1a(output));
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (testing::IsLockFile(name)) continue;
    (*lines)[prefix + name] = Hex(Fnv1a(ReadFile(entry.path().string())));
  }
}

// Runs the three tasks of `c` in a fresh folder and adds their lines.
void RunCase(const GoldenCase& c, std::map<std::string, std::string>* lines) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFile(dir.File("train.dat"), TrainingSlice(60)));
  ASSERT_TRUE(WriteFile(dir.File("new.dat"),
                        ReadFile(std::string(TORVANE_SOURCE_DIR) + "/examples/kjv-new.dat")));
  const Args common = Join({"-dir", "./", "-seed", "7", "-twords", "5", "-llstep", "4"}, c.options);
  std::string output;
  const Args estimate = {"-est", "-dfile", "train.dat", "-niters", "12", "-savestep", "5"};
  ASSERT_EQ(RunCli(Join(Join(estimate, c.estimate_options), common), &output, dir.path()), 0)
      << output;
  AddStage(c.name, "est", dir.path(), output, lines);
  ASSERT_EQ(RunCli(Join({"-estc", "-model", "model-final", "-niters", "6", "-savestep", "4"},
                        Join(common, {"-seed", "8"})),
                   &output, dir.path()),
            0)
      << output;
  AddStage(c.name, "estc", dir.path(), output, lines);
  ASSERT_EQ(RunCli(Join({"-inf", "-model", "model-final", "-dfile", "new.dat", "-niters", "9"},
                        Join(common, {"-seed", "9"})),
                   &output, dir.path()),
            0)
      << output;
  AddStage(c.name, "inf", dir.path(), output, lines);
}

// The pinned lines of the table, by "<case> <stage> <file>".
std::map<std::string, std::string> ReadGolden() {
  std::map<std::string, std::string> lines;
  std::ifstream in(kGoldenPath);
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.rfind(' ');
    if (line.empty() || line[0] == '#' || space == std::string::npos) continue;
    lines[line.substr(0, space)] = line.substr(space + 1);
  }
  return lines;
}

// Replaces the lines of case `name` in the table by `lines`.
bool UpdateGolden(const std::string& name, const std::map<std::string, std::string>& lines) {
  std::map<std::string, std::string> table = ReadGolden();
  std::erase_if(table, [&](const auto& entry) { return entry.first.rfind(name + " ", 0) == 0; });
  table.insert(lines.begin(), lines.end());
  std::string text = "# case stage file hash: written by golden_runs_test, see its header\n";
  for (const auto& [key, hash] : table) text += key + " " + hash + "\n";
  return WriteFile(kGoldenPath, text);
}

class GoldenRuns : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenRuns, EveryFileAndLineStaysAsPinned) {
  const GoldenCase& c = GetParam();
  std::map<std::string, std::string> lines;
  RunCase(c, &lines);
  if (HasFatalFailure()) return;
  if (std::getenv("TORVANE_GOLDEN_UPDATE") != nullptr) {
    ASSERT_TRUE(UpdateGolden(c.name, lines));
    GTEST_SKIP() << "rewrote the lines of " << c.name << " in " << kGoldenPath;
  }
  std::map<std::string, std::string> golden = ReadGolden();
  std::erase_if(golden, [&](const auto& entry) {
    return entry.first.rfind(std::string(c.name) + " ", 0) != 0;
  });
  ASSERT_FALSE(golden.empty()) << "no lines of " << c.name << " in " << kGoldenPath;
  for (const auto& [key, hash] : golden) {
    auto found = lines.find(key);
    if (found == lines.end()) {
      ADD_FAILURE() << key << ": not written";
    } else {
      EXPECT_EQ(found->second, hash) << key;
    }
  }
  for (const auto& [key, hash] : lines) {
    EXPECT_TRUE(golden.count(key) != 0) << key << ": written, not pinned";
  }
}

INSTANTIATE_TEST_SUITE_P(EverySampler, GoldenRuns, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& param) {
                           std::string name = param.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace torvane
