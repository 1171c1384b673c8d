#include "run/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "util/output.h"

namespace torvane {
namespace {

// Every setting the parser may write; the defaults are those of fresh settings, so a case lists
// only what it expects to change and any stray write shows up.
struct Expected {
  int32_t task = kTaskNone;
  std::string dir = "./";
  std::string dfile = "trndocs.dat";
  std::string model_name = "model-final";
  double alpha = 0.5;
  double beta = 0.1;
  int32_t ntopics = 100;
  int32_t niters = 2000;
  int32_t savestep = 200;
  int32_t twords = 0;
  int32_t withrawdata = 0;
  std::optional<uint32_t> seed = std::nullopt;
};

struct ParseCase {
  std::vector<std::string> argv;  // "$D" stands for a scratch directory without its final "/"
  int result;
  std::string printed;  // "$D" as above
  Expected want;
};

std::string Expand(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find("$D")) != std::string::npos;) text.replace(at, 2, dir);
  return text;
}

void ExpectSettings(const Settings& m, const Expected& w, const std::string& dir) {
  EXPECT_EQ(m.task, w.task);
  EXPECT_EQ(m.dir, Expand(w.dir, dir));
  EXPECT_EQ(m.dfile, w.dfile);
  EXPECT_EQ(m.model_name, w.model_name);
  EXPECT_DOUBLE_EQ(m.alpha, w.alpha);
  EXPECT_DOUBLE_EQ(m.beta, w.beta);
  EXPECT_EQ(m.ntopics, w.ntopics);
  EXPECT_EQ(m.niters, w.niters);
  EXPECT_EQ(m.savestep, w.savestep);
  EXPECT_EQ(m.twords, w.twords);
  EXPECT_EQ(m.withrawdata, w.withrawdata);
  EXPECT_EQ(m.seed, w.seed);
}

void RunCases(const std::vector<ParseCase>& cases, const std::string& dir) {
  for (const ParseCase& c : cases) {
    std::vector<std::string> argv;
    std::string shown;
    for (const std::string& entry : c.argv) {
      argv.push_back(Expand(entry, dir));
      shown += " [" + entry + "]";
    }
    SCOPED_TRACE(shown);
    Settings settings;
    MessageCapture capture;
    EXPECT_EQ(ParseOptions(argv, settings), c.result);
    EXPECT_EQ(capture.text(), Expand(c.printed, dir));
    ExpectSettings(settings, c.want, dir);
  }
}

const char kNoTask[] = "Please specify the task you would like to perform (-est/-estc/-inf)!\n";
const char kNoTrainingFile[] = "Please specify the input data file for model estimation!\n";

TEST(ParseOptionsTest, Estimation) {
  const Expected est{.task = kTaskEstimate, .dfile = "trn.dat"};
  auto with = [&](auto change) {
    Expected s = est;
    change(s);
    return s;
  };
  RunCases(
      {
          {{}, 1, kNoTask, {}},
          {{"-est"}, 1, kNoTrainingFile, {}},
          {{"-est", "-dir", "models", "-dfile", "trn.dat"}, 0, "", with([](Expected& s) {
             s.dir = "models/";
           })},
          {{"-est", "-dir", "models/", "-dfile", "trn.dat"}, 0, "", with([](Expected& s) {
             s.dir = "models/";
           })},
          {{"-est", "-dir", "", "-dfile", "trn.dat"}, 0, "", est},
          {{"-est", "-dfile", "trn.dat"}, 0, "", est},
          // The data file's own directory wins over -dir, and the split is announced.
          {{"-est", "-dir", "models", "-dfile", "data/sub/trn.dat"},
           0,
           "dir = data/sub/\ndfile = trn.dat\n",
           with([](Expected& s) { s.dir = "data/sub/"; })},
          {{"-est", "-dfile", "data/"}, 0, "dir = data/\ndfile = \n", with([](Expected& s) {
             s.dir = "data/", s.dfile = "";
           })},
          {{"-est", "-dfile", "/abs/trn.dat"},
           0,
           "dir = /abs/\ndfile = trn.dat\n",
           with([](Expected& s) { s.dir = "/abs/"; })},
          // A backslash is an ordinary character.
          {{"-est", "-dir", "C:\\m", "-dfile", "trn.dat"}, 0, "", with([](Expected& s) {
             s.dir = "C:\\m/";
           })},
          {{"-est", "-dfile", "sub\\trn.dat"}, 0, "", with([](Expected& s) {
             s.dfile = "sub\\trn.dat";
           })},
          // alpha defaults to 50 / ntopics once ntopics is known.
          {{"-est", "-ntopics", "50", "-dfile", "trn.dat"}, 0, "", with([](Expected& s) {
             s.ntopics = 50, s.alpha = 1.0;
           })},
          {{"-est", "-alpha", "-1", "-ntopics", "20", "-dfile", "trn.dat"},
           0,
           "",
           with([](Expected& s) { s.ntopics = 20, s.alpha = 2.5; })},
          {{"-est", "-alpha", "0", "-beta", "0", "-dfile", "trn.dat"}, 0, "", with([](Expected& s) {
             s.alpha = 0.0, s.beta = 0.0;
           })},
          {{"-est", "-alpha", " 0.25x", "-beta", "0.01", "-dfile", "trn.dat"},
           0,
           "",
           with([](Expected& s) { s.alpha = 0.25, s.beta = 0.01; })},
          // Not given: a negative prior, a count of 0 or below, text that is no number.
          {{"-est", "-beta", "-1", "-ntopics", "0", "-niters", "-5", "-dfile", "trn.dat"},
           0,
           "",
           est},
          {{"-est", "-ntopics", "abc", "-savestep", "0", "-twords", "x", "-dfile", "trn.dat"},
           0,
           "",
           est},
          {{"-est", "-niters", "30", "-savestep", "10", "-twords", "5", "-ntopics", "12abc",
            "-dfile", "trn.dat"},
           0,
           "",
           with([](Expected& s) {
             s.niters = 30, s.savestep = 10, s.twords = 5, s.ntopics = 12, s.alpha = 50.0 / 12;
           })},
          // Settings that estimation does not take.
          {{"-est", "-model", "m", "-withrawdata", "-dfile", "trn.dat"}, 0, "", est},
          // Unknown and differently cased entries are ignored.
          {{"-EST", "-dfile", "trn.dat"}, 1, kNoTask, {}},
          {{"-est", "foo", "-Dir", "x", "-dfile", "trn.dat"}, 0, "", est},
      },
      "");
}

TEST(ParseOptionsTest, ScanRules) {
  const Expected est{.task = kTaskEstimate, .dfile = "trn.dat"};
  RunCases(
      {
          // The last task flag decides; later options overwrite earlier ones.
          {{"-estc", "-est", "-dfile", "trn.dat"}, 0, "", est},
          {{"-est", "-dfile", "a.dat", "-dfile", "trn.dat"}, 0, "", est},
          // A value is never read as an option.
          {{"-dir", "-est", "-dfile", "trn.dat"}, 1, kNoTask, {}},
          {{"-est", "-dfile", "-dir", "x"},
           0,
           "",
           Expected{.task = kTaskEstimate, .dfile = "-dir"}},
          // An option that needs a value but stands last counts as not given.
          {{"-est", "-dfile"}, 1, kNoTrainingFile, {}},
          {{"-est", "-dfile", "trn.dat", "-dfile"}, 0, "", est},
          {{"-est", "-dfile", "trn.dat", "-ntopics"}, 0, "", est},
          {{"-est", "-dfile", "trn.dat", "-seed"}, 0, "", est},
          // -withrawdata takes no value, so the flag after it is still read.
          {{"-withrawdata", "-est", "-dfile", "trn.dat"}, 0, "", est},
      },
      "");
}

TEST(ParseOptionsTest, Seed) {
  const std::string bad_tail = "\": give a whole number from 0 to 4294967295!\n";
  auto seeded = [](std::optional<uint32_t> seed) {
    return Expected{.task = kTaskEstimate, .dfile = "trn.dat", .seed = seed};
  };
  std::vector<ParseCase> cases = {
      {{"-est", "-seed", "42", "-dfile", "trn.dat"}, 0, "", seeded(42)},
      {{"-est", "-seed", "0", "-dfile", "trn.dat"}, 0, "", seeded(0)},
      {{"-est", "-seed", "4294967295", "-dfile", "trn.dat"}, 0, "", seeded(4294967295u)},
      {{"-est", "-seed", "007", "-dfile", "trn.dat"}, 0, "", seeded(7)},
      {{"-est", "-seed", "x", "-seed", "9", "-dfile", "trn.dat"}, 0, "", seeded(9)},
  };
  // A seed that is no whole number in range fails before anything is written.
  for (const char* bad : {"4294967296", "99999999999", "-1", "+5", " 5", "12abc", "", "1.0"}) {
    cases.push_back(
        {{"-est", "-seed", bad, "-dfile", "trn.dat"}, 1, "Invalid seed \"" + (bad + bad_tail), {}});
  }
  RunCases(cases, "");
}

// The parser only parses: the saved model's parameter file is read by the task's set-up, so a
// folder that does not exist parses like any other.
TEST(ParseOptionsTest, ContinuationAndInference) {
  testing::ScratchDir scratch;
  const Expected saved{.dir = "$D/", .model_name = "m"};
  Expected estc = saved;
  estc.task = kTaskContinue;
  Expected inf = saved;
  inf.task = kTaskInfer;
  inf.dfile = "new.dat";
  inf.niters = 20;
  auto with = [](Expected s, auto change) {
    change(s);
    return s;
  };
  RunCases(
      {
          {{"-estc"}, 1, "Please specify model directory!\n", {}},
          {{"-estc", "-dir", "$D"},
           1,
           "Please specify model name upon that you want to continue estimating!\n",
           {}},
          {{"-estc", "-dir", "$D", "-model", "m"}, 0, "", estc},
          {{"-estc", "-dir", "$D/", "-model", "m"}, 0, "", estc},
          // The priors and topics are the saved model's; dfile and withrawdata play no part.
          {{"-estc",   "-dir", "$D",        "-model", "m",       "-alpha", "3",
            "-beta",   "3",    "-ntopics",  "3",      "-dfile",  "x.dat",  "-withrawdata",
            "-niters", "9",    "-savestep", "3",      "-twords", "4"},
           0,
           "",
           with(estc, [](Expected& s) { s.niters = 9, s.savestep = 3, s.twords = 4; })},
          {{"-estc", "-dir", "$D/none", "-model", "none", "-niters", "9"},
           0,
           "",
           Expected{.task = kTaskContinue, .dir = "$D/none/", .model_name = "none", .niters = 9}},

          {{"-inf"}, 1, "Please specify model directory please!\n", {}},
          {{"-inf", "-dir", "$D", "-dfile", "new.dat"},
           1,
           "Please specify model name for inference!\n",
           {}},
          {{"-inf", "-dir", "$D", "-model", "m"},
           1,
           "Please specify the new data file for inference!\n",
           {}},
          {{"-inf", "-dir", "$D", "-model", "m", "-dfile", "new.dat"}, 0, "", inf},
          {{"-inf", "-dir", "$D", "-model", "m", "-dfile", "new.dat", "-niters", "0"}, 0, "", inf},
          // The data file is taken whole; savestep and the priors play no part.
          {{"-inf", "-dir", "$D", "-model", "m", "-dfile", "sub/new.dat", "-niters", "5", "-twords",
            "3", "-savestep", "7", "-alpha", "9", "-ntopics", "9", "-withrawdata"},
           0,
           "",
           with(inf,
                [](Expected& s) {
                  s.dfile = "sub/new.dat", s.niters = 5, s.twords = 3, s.withrawdata = 1;
                })},
          {{"-withrawdata", "-inf", "-dir", "$D", "-model", "m", "-dfile", "new.dat"},
           0,
           "",
           with(inf, [](Expected& s) { s.withrawdata = 1; })},
          {{"-inf", "-dir", "$D/none", "-model", "none", "-dfile", "new.dat"},
           0,
           "",
           Expected{.task = kTaskInfer,
                    .dir = "$D/none/",
                    .dfile = "new.dat",
                    .model_name = "none",
                    .niters = 20}},
      },
      scratch.path().substr(0, scratch.path().size() - 1));
}

}  // namespace
}  // namespace torvane
