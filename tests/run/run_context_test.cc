/*
 * Checks how a RunContext turns a task index and a flat list of name/value pairs into a run. The
 * first test compares SynthesizeCommandLine with a table of expected command lines. The others
 * append options, call PrepareRun and look at the settings, the model and the captured messages,
 * two of them going on to RunTask. Several tests deliberately reuse one context for successive
 * requests, so that options or settings left behind by an earlier request would show up in a later
 * one.
 */
#include "run/run_context.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "run/run_sequence.h"
#include "support/test_support.h"
#include "util/output.h"

namespace torvane {
namespace {

using Lines = std::vector<std::string>;

struct SynthesisCase {
  const char* what;
  // 0, 1 and 2 lead to -est, -estc and -inf; the table also tries -1 and 3, which must give an
  // empty command line.
  int32_t task_index;
  OptionList options;  // as the dialog appends them
  Lines argv;
};

// The output follows a fixed order for each task, whatever order the options were appended in. For
// an estimate that is -alpha, -beta, -ntopics, -niters, -savestep, -twords, -dir, -dfile, and
// names that were not appended are left out.
TEST(RunContextTest, SynthesizesThePerTaskCommandLine) {
  // The lookup compares every element, values too, and takes the element after the first match.
  // With "-dfile", "-dir", "-dir", "models", the search for -dir stops at index 1, the value of
  // -dfile, and so yields the "-dir" at index 2 instead of "models". With "-dfile", "trn.dat",
  // "-dir", "-twords", the match for -twords is the last element and has nothing after it, so the
  // name is dropped.
  const SynthesisCase cases[] = {
      {"estimate, defaults: -dir moves ahead of -dfile",
       0,
       {"-dfile", "trn.dat", "-dir", "models"},
       {"-est", "-dir", "models", "-dfile", "trn.dat"}},
      {"estimate, alpha and topics changed",
       0,
       {"-dfile", "trn.dat", "-dir", "models", "-alpha", "1", "-ntopics", "50"},
       {"-est", "-alpha", "1", "-ntopics", "50", "-dir", "models", "-dfile", "trn.dat"}},
      {"estimate, every numeric field changed",
       0,
       {"-dfile", "trn.dat", "-dir", "models", "-alpha", "1", "-beta", "0.2", "-niters", "10",
        "-ntopics", "50", "-savestep", "5", "-twords", "7"},
       {"-est", "-alpha", "1", "-beta", "0.2", "-ntopics", "50", "-niters", "10", "-savestep", "5",
        "-twords", "7", "-dir", "models", "-dfile", "trn.dat"}},
      {"continue: beta dropped",
       1,
       {"-dir", "models", "-model", "model-final", "-beta", "0.2", "-niters", "500"},
       {"-estc", "-dir", "models", "-model", "model-final", "-niters", "500"}},
      {"continue: the saved model's priors and topics win",
       1,
       {"-dir", "m", "-model", "x", "-alpha", "1", "-beta", "2", "-ntopics", "3", "-savestep", "4",
        "-twords", "5"},
       {"-estc", "-dir", "m", "-model", "x", "-savestep", "4", "-twords", "5"}},
      {"infer: savestep dropped",
       2,
       {"-dir", "models", "-model", "model-final", "-dfile", "new.dat", "-savestep", "100"},
       {"-inf", "-dir", "models", "-model", "model-final", "-dfile", "new.dat"}},
      {"infer: niters and twords, in the task's order",
       2,
       {"-dir", "m", "-model", "x", "-dfile", "n.dat", "-twords", "3", "-niters", "9"},
       {"-inf", "-dir", "m", "-model", "x", "-niters", "9", "-twords", "3", "-dfile", "n.dat"}},
      {"first match counts, values included",
       0,
       {"-dfile", "-dir", "-dir", "models"},
       {"-est", "-dir", "-dir", "-dfile", "-dir"}},
      {"a repeated name gives its first value",
       0,
       {"-dfile", "a.dat", "-dfile", "b.dat"},
       {"-est", "-dfile", "a.dat"}},
      {"a first match in the last element has no value and is skipped",
       0,
       {"-dfile", "trn.dat", "-dir", "-twords"},
       {"-est", "-dir", "-twords", "-dfile", "trn.dat"}},
      {"nothing appended", 1, {}, {"-estc"}},
      {"task index below range", -1, {"-dfile", "trn.dat"}, {}},
      {"task index above range", 3, {"-dfile", "trn.dat"}, {}},
  };
  for (const SynthesisCase& c : cases) {
    RunContext context;
    context.task_index = c.task_index;
    context.options = c.options;
    EXPECT_EQ(context.SynthesizeCommandLine(), c.argv) << c.what;
    // Synthesis only reads the list; emptying it is left to PrepareRun, as the next test checks.
    EXPECT_EQ(context.options, c.options) << c.what;
  }
}

// A saved model of two documents over the words b (0), a (1) and c (2), and the training data
// it could have come from.
void WriteFixtures(const testing::ScratchDir& dir) {
  // The ASSERT macros return from the function they stand in, which is why this helper must return
  // void.
  ASSERT_TRUE(testing::WriteFile(dir.File("trn.dat"), "2\nb a b\nc a\n"));
  // liter=40 is the number of iterations already done, so a continuation of this model starts at
  // iteration 41.
  ASSERT_TRUE(testing::WriteFile(dir.File("good.others"),
                                 "alpha=0.500000\nbeta=0.100000\nntopics=2\nndocs=2\nnwords=3\n"
                                 "liter=40\n"));
  // Each token is word:topic. The first line reads b a b with topics 0, 1 and 1, the second c a
  // with topic 0 for both, matching the training text above.
  ASSERT_TRUE(testing::WriteFile(dir.File("good.tassign"), "0:0 1:1 0:1 \n2:0 1:0 \n"));
  ASSERT_TRUE(testing::WriteFile(dir.File("wordmap.txt"), "3\na 1\nb 0\nc 2\n"));
}

// The requests cover a parser failure, a bad task index, a failure after parsing and a success,
// because each leaves PrepareRun by a different way.
TEST(RunContextTest, OptionsAreEmptyAfterEveryWayOut) {
  testing::ScratchDir dir;
  WriteFixtures(dir);
  struct Request {
    const char* what;
    int32_t task_index;
    OptionList options;
    bool prepared;
    std::string printed;  // checked when not empty
  };
  const Request requests[] = {
      {"parse failure",
       1,
       {"-dir", dir.path()},
       false,
       "Please specify model name upon that you want to continue estimating!\n"},
      {"task index out of range",
       7,
       {"-dfile", "trn.dat"},
       false,
       "Please specify the task you would like to perform (-est/-estc/-inf)!\n"},
      {"set-up failure", 0, {"-dfile", "missing.dat", "-dir", dir.path()}, false, ""},
      {"success", 0, {"-dfile", "trn.dat", "-dir", dir.path()}, true, ""},
  };
  // One context serves all requests: options left by one of them would be joined to the next.
  RunContext context;
  for (const Request& r : requests) {
    context.task_index = r.task_index;
    // Testing i + 1 against the size keeps the loop from running on an empty list, where size() -
    // 1 would wrap round.
    for (size_t i = 0; i + 1 < r.options.size(); i += 2) {
      context.AppendOption(r.options[i], r.options[i + 1]);
    }
    MessageCapture capture;
    EXPECT_EQ(context.PrepareRun(), r.prepared) << r.what;
    EXPECT_TRUE(context.options.empty()) << r.what;
    if (!r.printed.empty()) {
      EXPECT_EQ(capture.text(), r.printed) << r.what;
    }
  }

  // Even an exception from the message sink leaves the list empty.
  MessageSink previous = SetMessageSink([](std::string_view) { throw std::runtime_error("sink"); });
  context.task_index = 0;
  // With no -dfile the request is incomplete; the message it leads to reaches the throwing sink,
  // and the exception then passes through PrepareRun.
  context.AppendOption("-dir", dir.path());
  EXPECT_THROW(context.PrepareRun(), std::runtime_error);
  // The sink is global, so the earlier one has to go back in place before later tests print
  // anything.
  SetMessageSink(previous);
  EXPECT_TRUE(context.options.empty());
}

TEST(RunContextTest, LongValuesReachTheParserWhole) {
  testing::ScratchDir dir;
  // 300 characters here and more than 250 for the folder below, so a fixed buffer of 256 anywhere
  // on the way would cut them short.
  const std::string name(300, 'x');
  RunContext context;
  context.task_index = 0;
  context.AppendOption("-dfile", name);
  context.AppendOption("-dir", dir.path() + std::string(250, 'd'));
  MessageCapture capture;
  EXPECT_FALSE(context.PrepareRun());  // no such file, but the names arrived intact
  EXPECT_EQ(context.run.settings.dfile, name);
  // The parser adds the closing slash, since this folder name was given without one.
  EXPECT_EQ(context.run.settings.dir, dir.path() + std::string(250, 'd') + "/");
}

TEST(RunContextTest, EveryRequestStartsFromTheDefaults) {
  testing::ScratchDir dir;
  WriteFixtures(dir);
  RunContext context;
  MessageCapture capture;

  // A continuation whose model name is wrong fails in the parser; the corrected request runs.
  context.task_index = 1;
  context.AppendOption("-dir", dir.path());
  // WriteFixtures saves only a model called good, so bad.others cannot be opened.
  context.AppendOption("-model", "bad");
  EXPECT_FALSE(context.PrepareRun());
  EXPECT_EQ(capture.text(), "Cannot open file: " + dir.path() + "bad.others\n");
  EXPECT_TRUE(context.options.empty());

  // The task index is not set again: PrepareRun empties the options but the context must keep the
  // task for the corrected request.
  capture.Clear();
  context.AppendOption("-dir", dir.path());
  context.AppendOption("-model", "good");
  context.AppendOption("-niters", "2");
  context.AppendOption("-twords", "2");
  ASSERT_TRUE(context.PrepareRun()) << capture.text();
  EXPECT_EQ(context.run.settings.model_name, "good");
  // Both figures come from good.others, not from the options, which name neither.
  EXPECT_EQ(context.run.model.ntopics, 2);
  EXPECT_EQ(context.run.model.liter, 40);
  EXPECT_EQ(RunTask(context.run), 0) << capture.text();
  // rfind with position 0 can match only at the start, so this is a prefix test. Two iterations on
  // top of the saved 40 are numbered 41 and 42.
  EXPECT_EQ(capture.text().rfind("Sampling 2 iterations!\nIteration 41 ...\nIteration 42 ...\n", 0),
            0u)
      << capture.text();

  // An estimation afterwards has none of that: 100 topics, no top words, iterations from 1.
  capture.Clear();
  context.task_index = 0;
  context.AppendOption("-dfile", "trn.dat");
  context.AppendOption("-dir", dir.path());
  context.AppendOption("-niters", "1");
  ASSERT_TRUE(context.PrepareRun()) << capture.text();
  EXPECT_EQ(context.run.model.ntopics, 100);
  EXPECT_EQ(context.run.settings.twords, 0);
  EXPECT_EQ(context.run.model.liter, 0);
  EXPECT_EQ(context.run.settings.savestep, 200);
  EXPECT_EQ(RunTask(context.run), 0);
  // The whole text is compared this time, so any leftover top-words or continuation output would
  // fail the test.
  EXPECT_EQ(capture.text(),
            "Sampling 1 iterations!\nIteration 1 ...\nGibbs sampling completed!\n"
            "Saving the final model!\n");
}

}  // namespace
}  // namespace torvane
