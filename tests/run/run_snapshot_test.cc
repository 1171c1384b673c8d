// Snapshots of a run in progress: taking them leaves every file and line of a seeded run as it
// is, for each sampler, and they show the state the loop has reached.
#include "engine/run_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/topic_model.h"
#include "run/run.h"
#include "run/run_sequence.h"
#include "support/test_support.h"
#include "util/output.h"
#include "util/text_number.h"

namespace torvane {
namespace {

using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

// Builds training text: a line with the number of documents, then one line of words for each. The
// same arguments always give the same text, as the generator starts from a fixed state. The
// vocabulary must be at least 3, because the code divides by a third of it.
std::string SmallCorpus(int docs, int length, int vocabulary) {
  std::string text = std::to_string(docs) + "\n";
  unsigned state = 7;
  for (int d = 0; d < docs; ++d) {
    for (int n = 0; n < length; ++n) {
      // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform.
      // With a vocabulary of 45, document 1 draws about two thirds of its words from w15 to w29
      // and the rest from all 45.
      state = state * 1103515245u + 12345u;
      // Each document leans on one third of the vocabulary, so topics form.
      const unsigned word = (state >> 16) % 3 == 0
                                ? (state >> 8) % vocabulary
                                : (d % 3) * (vocabulary / 3) + (state >> 8) % (vocabulary / 3);
      text += (n ? " w" : "w") + std::to_string(word);
    }
    text += "\n";
  }
  return text;
}

// What one run leaves behind for comparison; files holds the contents in the order the names were
// passed.
struct Outcome {
  std::string printed;
  std::vector<std::string> files;
  std::vector<RunSnapshot> snapshots;
};

// Runs `argv` in a fresh model; `watch` asks for a snapshot after every iteration.
Outcome RunOnce(const ScratchDir& dir, std::vector<std::string> argv, bool watch,
                const std::vector<std::string>& outputs) {
  Outcome outcome;
  RunControl control;
  if (watch) {
    control.snapshot_words = 4;
    // The flag is set from inside the loop's own callback, so the loop finds a new request after
    // every iteration and answers it through on_snapshot.
    control.on_iteration = [&control](int32_t, int32_t) { control.snapshot_requested = true; };
    // The snapshot is copied into outcome, which outlives the run, so it can be examined after the
    // loop has moved on.
    control.on_snapshot = [&outcome](const RunSnapshot& s) { outcome.snapshots.push_back(s); };
  }
  TaskRun run;
  // The run holds only a pointer, so control is declared first and therefore destroyed after it.
  run.control = &control;
  {
    // The inner block limits the capture to preparation and run, and the text is taken before the
    // capture ends.
    MessageCapture capture;
    EXPECT_TRUE(PrepareTask(argv, run));
    EXPECT_EQ(RunTask(run), 0);
    outcome.printed = capture.text();
  }
  for (const std::string& name : outputs) outcome.files.push_back(ReadFile(dir.File(name)));
  if (watch && !outcome.snapshots.empty() && run.settings.task == kTaskEstimate) {
    // The last snapshot shows the final state: check its top words against the counts.
    const RunSnapshot& last = outcome.snapshots.back();
    int64_t tokens = 0;
    // Each token belongs to exactly one topic, so the topic totals must add up to the sum of the
    // document lengths: 60 documents of 30 words give 1800.
    for (int64_t t : last.topic_tokens) tokens += t;
    const TopicModel& model = run.model;
    int64_t expected = 0;
    for (int32_t t : model.trained.doc_total) expected += t;
    EXPECT_EQ(tokens, expected);
    for (int32_t k = 0; k < model.ntopics; ++k) {
      const std::vector<int32_t>& top = last.top_words[static_cast<size_t>(k)];
      if (top.empty()) continue;  // a topic left without tokens
      for (size_t i = 1; i < top.size(); ++i) {
        // Counts may be equal but never rise along the list, so ties are accepted in either order.
        EXPECT_GE(model.trained.word_topic_count[top[i - 1]][k],
                  model.trained.word_topic_count[top[i]][k]);
      }
      const int32_t weakest = model.trained.word_topic_count[top.back()][k];
      for (int32_t w = 0; w < model.nwords; ++w) {
        // Only a full list of four, the snapshot_words set above, says something about the words
        // left out: none of them may have a higher count than the last one listed.
        if (std::find(top.begin(), top.end(), w) == top.end() && top.size() == 4) {
          EXPECT_LE(model.trained.word_topic_count[w][k], weakest)
              << "topic " << k << " word " << w;
        }
      }
    }
  }
  return outcome;
}

// The lines of `text` that start with `head`, and the rest.
void SplitLines(const std::string& text, const std::string& head, std::vector<std::string>* with,
                std::string* rest) {
  // Both outputs are appended to, so the caller passes them empty. getline removes the line ends
  // and the rest gets them back, which lets it be compared with a whole printed text.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(head, 0) == 0) {
      with->push_back(line);
    } else {
      *rest += line + "\n";
    }
  }
}

TEST(RunSnapshotTest, WatchedRunsWriteAndPrintWhatUnwatchedOnesDoForEverySampler) {
  // Dense and sparse, each with one thread and with three; the empty list relies on the defaults.
  const std::vector<std::vector<std::string>> samplers = {
      {}, {"-nthreads", "3"}, {"-sampler", "sparse"}, {"-sampler", "sparse", "-nthreads", "3"}};
  for (const std::vector<std::string>& sampler : samplers) {
    SCOPED_TRACE(sampler.empty() ? "dense" : sampler[1] + (sampler.size() > 2 ? " x3" : ""));
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir.File("trn.dat"), SmallCorpus(60, 30, 45)));
    // Drawn from the same 45 words as the training data, so that inference meets words the model
    // knows.
    ASSERT_TRUE(WriteFile(dir.File("new.dat"), SmallCorpus(9, 20, 45)));
    struct Task {
      std::vector<std::string> argv;
      // With -savestep 5 and 12 iterations, the estimate saves at 5 and 10 and then the final
      // model; the list takes files from all three saves.
      std::vector<std::string> outputs;
      const char* likelihood_line;
    } tasks[] = {
        {{"-est", "-dir", dir.path(), "-dfile", "trn.dat", "-ntopics", "3", "-niters", "12",
          "-savestep", "5", "-twords", "3", "-seed", "11"},
         {"model-00005.tassign", "model-00010.phi", "model-final.tassign", "model-final.theta",
          "model-final.twords"},
         "Log-likelihood per token at iteration "},
        {{"-inf", "-dir", dir.path(), "-model", "model-final", "-dfile", "new.dat", "-niters", "6",
          "-twords", "3", "-seed", "5"},
         {"new.dat.tassign", "new.dat.theta", "new.dat.phi", "new.dat.twords"},
         "Held-out log-likelihood per token at iteration "},
    };
    // The order matters: the estimate writes the model-final that the inference then loads from
    // the same folder.
    for (Task& task : tasks) {
      task.argv.insert(task.argv.end(), sampler.begin(), sampler.end());
      std::vector<std::string> with_llstep = task.argv;
      with_llstep.insert(with_llstep.end(), {"-llstep", "1"});

      // The three runs overwrite the same files, which works because RunOnce reads them back
      // before it returns. They differ only in watching and in -llstep, so the seed must make
      // their files identical.
      const Outcome plain = RunOnce(dir, task.argv, false, task.outputs);
      const Outcome watched = RunOnce(dir, task.argv, true, task.outputs);
      const Outcome figures = RunOnce(dir, with_llstep, false, task.outputs);
      EXPECT_EQ(watched.printed, plain.printed);
      EXPECT_EQ(watched.files, plain.files);
      EXPECT_EQ(figures.files, plain.files);

      // One snapshot per iteration, whose likelihood is the one -llstep 1 prints there.
      std::vector<std::string> lines;
      std::string rest;
      SplitLines(figures.printed, task.likelihood_line, &lines, &rest);
      // Taking the likelihood lines out must leave exactly what the plain run printed.
      EXPECT_EQ(rest, plain.printed);
      // An ASSERT, because the loop below indexes the snapshots by line number: 12 for the
      // estimate, 6 for the inference.
      ASSERT_EQ(watched.snapshots.size(), lines.size());
      for (size_t i = 0; i < lines.size(); ++i) {
        const RunSnapshot& s = watched.snapshots[i];
        ASSERT_TRUE(s.log_likelihood.has_value());
        // Compared as text with six decimals, the form in which the run prints the figure.
        EXPECT_EQ(lines[i],
                  task.likelihood_line + IntText(s.iteration) + ": " + Fixed6(*s.log_likelihood));
        EXPECT_EQ(s.inference, task.argv[0] == "-inf");
        // The inference passes no -ntopics, so its 3 comes from the loaded model.
        EXPECT_EQ(s.topic_tokens.size(), 3u);
        EXPECT_EQ(s.top_words.size(), 3u);
      }
    }
  }
}

TEST(RunSnapshotTest, ARequestWithoutAReceiverIsDroppedAndNothingIsTakenUnasked) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFile(dir.File("trn.dat"), SmallCorpus(10, 10, 12)));
  RunControl control;
  int taken = 0;
  control.snapshot_requested = true;  // no on_snapshot yet: the request lapses
  // The receiver is installed only after the third iteration, in the middle of the run, and must
  // be served for that same iteration.
  control.on_iteration = [&](int32_t done, int32_t) {
    if (done == 3) {
      control.on_snapshot = [&taken](const RunSnapshot& s) {
        ++taken;
        EXPECT_EQ(s.iteration, 3);
      };
      control.snapshot_requested = true;
    }
  };
  TaskRun run;
  run.control = &control;
  MessageCapture capture;
  const std::vector<std::string> argv = {"-est",    "-dir",     dir.path(), "-dfile",
                                         "trn.dat", "-ntopics", "2",        "-niters",
                                         "5",       "-seed",    "1"};
  ASSERT_TRUE(PrepareTask(argv, run));
  EXPECT_EQ(RunTask(run), 0);
  // Iterations 4 and 5 ask for nothing, so the count stays at one.
  EXPECT_EQ(taken, 1);
  // The loop clears the flag itself once it has dealt with a request.
  EXPECT_FALSE(control.snapshot_requested);

  // A watcher that throws loses its snapshot, not the run.
  control.on_iteration = [&control](int32_t, int32_t) { control.snapshot_requested = true; };
  // Now every one of the five iterations asks for a snapshot and every delivery throws, yet
  // RunTask must still return 0 and print nothing of the exception.
  control.on_snapshot = [](const RunSnapshot&) { throw std::runtime_error("watcher failed"); };
  ASSERT_TRUE(PrepareTask(argv, run));
  EXPECT_EQ(RunTask(run), 0);
  EXPECT_EQ(capture.text().find("watcher failed"), std::string::npos);
}

}  // namespace
}  // namespace torvane
