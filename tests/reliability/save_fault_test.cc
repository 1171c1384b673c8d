// Every call the file layer makes during a save (open, write, sync, rename, link, remove) is
// made to fail in turn, once or from then on, with the errors a failing disk gives. After each,
// the model on disk is the earlier save or the new one, never a mix (theta is recomputed from
// the assignments found beside it), the failure is one line, and the next run is clean.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modelfiles/model_files.h"
#include "reliability/fixtures.h"
#include "run/run_sequence.h"
#include "support/test_support.h"
#include "util/file_ops.h"
#include "util/file_writer.h"
#include "util/output.h"

namespace torvane::testing {
namespace {

using file_ops::Op;

const char* const kSuffixes[] = {".tassign", ".others", ".theta", ".phi", ".twords"};
const std::string kName = "model-final";

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// True when the theta file of `files` is what the assignment file beside it gives:
// (n_dk + alpha) / (n_d + K alpha) for every document d and topic k.
bool ThetaMatchesAssignments(const Snapshot& files, double alpha, int topics) {
  auto assignments = files.find(kName + ".tassign");
  auto theta = files.find(kName + ".theta");
  if (assignments == files.end() || theta == files.end()) return false;
  const std::vector<std::string> docs = Split(assignments->second, '\n');
  const std::vector<std::string> rows = Split(theta->second, '\n');
  if (docs.size() != rows.size()) return false;
  for (size_t d = 0; d < docs.size(); ++d) {
    std::vector<int> counts(static_cast<size_t>(topics), 0);
    int total = 0;
    for (const std::string& entry : Split(docs[d], ' ')) {
      if (entry.empty()) continue;
      ++counts[static_cast<size_t>(std::stoi(entry.substr(entry.find(':') + 1)))];
      ++total;
    }
    const std::vector<std::string> values = Split(rows[d], ',');
    if (values.size() != static_cast<size_t>(topics)) return false;
    for (int k = 0; k < topics; ++k) {
      const double expected = (counts[static_cast<size_t>(k)] + alpha) / (total + topics * alpha);
      if (std::fabs(std::stod(values[static_cast<size_t>(k)]) - expected) > 1.5e-6) return false;
    }
  }
  return true;
}

// The files of kName in `files`, with nothing else.
Snapshot SetOf(const Snapshot& files) {
  Snapshot set;
  for (const char* suffix : kSuffixes) {
    auto it = files.find(kName + suffix);
    if (it != files.end()) set[it->first] = it->second;
  }
  return set;
}

bool HasLeftovers(const Snapshot& files) {
  for (const auto& [name, bytes] : files) {
    if (IsTemporaryName(name) || name.find(".commit") != std::string::npos) return true;
  }
  return false;
}

// The files SaveModel writes for `model`, made with the writers themselves.
Snapshot ExpectedSave(const TopicModel& model, int32_t twords) {
  Snapshot files;
  auto add = [&](const char* suffix, auto writer) {
    std::ostringstream out;
    writer(out, model);
    files[kName + suffix] = out.str();
  };
  add(".tassign", WriteAssignmentsTo);
  add(".others", WriteParamsTo);
  add(".theta", WriteThetaTo);
  add(".phi", WritePhiTo);
  if (twords > 0) {
    add(".twords",
        [&twords](std::ostream& out, const TopicModel& m) { WriteTopWordsTo(out, m, twords); });
  }
  return files;
}

// Puts the folder back to the earlier save alone.
void Restore(const std::string& dir, const Snapshot& earlier) {
  for (const auto& [name, bytes] : TakeSnapshot(dir)) {
    if (name.rfind(kName, 0) == 0) std::remove((dir + name).c_str());
  }
  for (const auto& [name, bytes] : earlier) ASSERT_TRUE(WriteFile(dir + name, bytes));
}

size_t LineCount(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

TEST(SaveFaultTest, NoFailingCallLeavesAMixedModel) {
  ScratchDir dir;
  const std::string d = dir.path();
  ASSERT_TRUE(WriteFile(dir.File("trn.dat"), GeneratedCorpus(30, 20, 60)));
  const std::vector<std::string> common = {"-dir",      d,        "-dfile",  "trn.dat", "-ntopics",
                                           "3",         "-alpha", "0.5",     "-niters", "2",
                                           "-savestep", "0",      "-twords", "4"};
  Snapshot earlier;
  {
    TaskRun a;
    std::vector<std::string> args = {"-est"};
    args.insert(args.end(), common.begin(), common.end());
    args.insert(args.end(), {"-seed", "1"});
    MessageCapture quiet;
    ASSERT_TRUE(PrepareTask(args, a));
    ASSERT_EQ(RunTask(a), 0);
    earlier = SetOf(TakeSnapshot(d));
    ASSERT_EQ(earlier.size(), 5u);
  }
  TaskRun b;
  {
    std::vector<std::string> args = {"-est"};
    args.insert(args.end(), common.begin(), common.end());
    args.insert(args.end(), {"-seed", "2"});
    MessageCapture quiet;
    ASSERT_TRUE(PrepareTask(args, b));
    b.run_lock.Release();  // the saves below stand for later runs
  }
  const int errors[] = {EIO, ENOSPC, EACCES};
  const Op ops[] = {Op::kOpen, Op::kWrite, Op::kFsync, Op::kRename, Op::kLink, Op::kUnlink};
  const char* const op_names[] = {"open", "write", "fsync", "rename", "link", "unlink"};
  int cases = 0, failed_saves = 0, left_to_next_run = 0;
  // With top words the save replaces five files; without, it replaces four and removes the
  // earlier top-words file.
  for (int32_t twords : {4, 0}) {
    const Snapshot newer = ExpectedSave(b.model, twords);
    ASSERT_NE(newer, earlier);
    Restore(d, earlier);
    file_ops::ResetFaults();
    ASSERT_EQ(SaveModel(d, kName, twords, b.model), 0);
    ASSERT_EQ(SetOf(TakeSnapshot(d)), newer);
    int64_t calls[6];
    for (int o = 0; o < 6; ++o) calls[o] = file_ops::CallCount(ops[o]);

    for (int o = 0; o < 6; ++o) {
      for (int64_t n = 1; n <= calls[o]; ++n) {
        for (bool persistent : {false, true}) {
          const int error = errors[(n + persistent) % 3];
          SCOPED_TRACE(std::string(op_names[o]) + " call " + std::to_string(n) + " fails with " +
                       std::strerror(error) + (persistent ? " from then on" : " once") +
                       ", top words " + std::to_string(twords));
          ++cases;
          Restore(d, earlier);
          file_ops::ResetFaults(file_ops::Fault{ops[o], n, error, persistent});
          MessageCapture messages;
          const int result = SaveModel(d, kName, twords, b.model);
          file_ops::ResetFaults();
          Snapshot files = TakeSnapshot(d);
          if (result == 0) {
            EXPECT_EQ(SetOf(files), newer) << "a save reported whole is not the new model";
          } else {
            ++failed_saves;
            EXPECT_EQ(LineCount(messages.text()), 1u) << messages.text();
          }
          // Runs read a folder only after finishing what a failed commit left: the set as they
          // see it is checked, and that the next run's clean-up leaves nothing behind.
          const bool journal_left = messages.text().find("the next run") != std::string::npos;
          left_to_next_run += journal_left;
          if (!journal_left) {
            EXPECT_TRUE(SetOf(files) == earlier || SetOf(files) == newer) << "mixed set";
          }
          std::string problem;
          ASSERT_TRUE(FinishInterruptedCommits(d, &problem)) << problem;
          files = TakeSnapshot(d);
          EXPECT_FALSE(HasLeftovers(files));
          const Snapshot seen = SetOf(files);
          EXPECT_TRUE(seen == earlier || seen == newer) << "mixed set after the next run";
          EXPECT_TRUE(ThetaMatchesAssignments(files, 0.5, 3));
          // The next save works as if nothing had happened.
          ASSERT_EQ(SaveModel(d, kName, twords, b.model), 0);
          EXPECT_EQ(SetOf(TakeSnapshot(d)), newer);
          if (HasFailure()) return;
        }
      }
    }
  }
  std::printf("%d injected faults: %d failed saves, %d left a journal for the next run\n", cases,
              failed_saves, left_to_next_run);
}

}  // namespace
}  // namespace torvane::testing
