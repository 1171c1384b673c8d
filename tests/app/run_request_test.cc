// The Run button's checks and appends, and the command line each request becomes.
#include "app/run_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Builds a request for task 0. Every field not set here keeps the initial value RunRequestFields
// gives it, and AppendRunRequest passes no option for a numeric text still at that value.
RunRequestFields Estimate(std::string dfile, std::string dir) {
  RunRequestFields fields;
  fields.m_nTask = 0;
  fields.m_strDfile = std::move(dfile);
  fields.m_strDir = std::move(dir);
  return fields;
}

// Builds a request for a task that starts from a saved model: 1 expects "-estc" and 2 expects
// "-inf". The data file may be left out because continuing appends no "-dfile" for an empty one.
RunRequestFields Saved(int32_t task, std::string dir, std::string model, std::string dfile = "") {
  RunRequestFields fields;
  fields.m_nTask = task;
  fields.m_strDir = std::move(dir);
  fields.m_strModel = std::move(model);
  fields.m_strDfile = std::move(dfile);
  return fields;
}

// Both lists are compared entry by entry, so order matters. The options follow the order of the
// dialog's appends, while the command line is rebuilt in an order fixed per task and leaves out
// options the task does not take.
struct RequestCase {
  const char* name;
  RunRequestFields fields;
  Strings options;  // after the dialog's appends
  // Each value is the entry after the first match of its option name. In
  // DataFileReadingLikeAnOption the options are "-dfile", "-dir", "-dir", "models": the lookup of
  // "-dir" stops at index 1 and takes index 2, so the directory becomes "-dir" and "models" is not
  // passed on.
  Strings argv;     // the synthesised command line
};

std::vector<RequestCase> RequestCases() {
  std::vector<RequestCase> cases;
  cases.push_back({"EstimateDefaults",
                   Estimate("trn.dat", "models"),
                   {"-dfile", "trn.dat", "-dir", "models"},
                   {"-est", "-dir", "models", "-dfile", "trn.dat"}});

  RunRequestFields changed = Estimate("trn.dat", "models");
  changed.m_strAlpha = "1";
  changed.m_strNtopics = "50";
  cases.push_back(
      {"EstimateAlphaAndTopics",
       changed,
       {"-dfile", "trn.dat", "-dir", "models", "-alpha", "1", "-ntopics", "50"},
       {"-est", "-alpha", "1", "-ntopics", "50", "-dir", "models", "-dfile", "trn.dat"}});

  // Each value is different, so a swapped pair would show. The two orders differ here: "-niters"
  // is appended before "-ntopics", but the command line has "-ntopics" first.
  RunRequestFields all = Estimate("trn.dat", "m");
  all.m_strAlpha = "0.2";
  all.m_strBeta = "0.3";
  all.m_strNiters = "10";
  all.m_strNtopics = "5";
  all.m_strSavestep = "2";
  all.m_strTwords = "7";
  cases.push_back({"EstimateEveryFieldChanged",
                   all,
                   {"-dfile", "trn.dat", "-dir", "m", "-alpha", "0.2", "-beta", "0.3", "-niters",
                    "10", "-ntopics", "5", "-savestep", "2", "-twords", "7"},
                   {"-est", "-alpha", "0.2", "-beta", "0.3", "-ntopics", "5", "-niters", "10",
                    "-savestep", "2", "-twords", "7", "-dir", "m", "-dfile", "trn.dat"}});

  // An empty directory is still passed; the engine makes it "./".
  cases.push_back({"EstimateEmptyDirectory",
                   Estimate("trn.dat", ""),
                   {"-dfile", "trn.dat", "-dir", ""},
                   {"-est", "-dir", "", "-dfile", "trn.dat"}});

  // Only the whole, exact text counts as unchanged.
  for (const char* alpha : {"0.50", " 0.5"}) {
    // "0.50" equals 0.5 as a number and is still passed on, because the comparison is between
    // texts.
    RunRequestFields near = Estimate("trn.dat", "models");
    near.m_strAlpha = alpha;
    cases.push_back({"EstimateAlphaNearInitial",
                     near,
                     {"-dfile", "trn.dat", "-dir", "models", "-alpha", alpha},
                     {"-est", "-alpha", alpha, "-dir", "models", "-dfile", "trn.dat"}});
  }

  // Numeric texts are passed as typed; the engine converts them.
  RunRequestFields letters = Estimate("trn.dat", "models");
  letters.m_strNtopics = "abc";
  cases.push_back({"EstimateTopicsNotANumber",
                   letters,
                   {"-dfile", "trn.dat", "-dir", "models", "-ntopics", "abc"},
                   {"-est", "-ntopics", "abc", "-dir", "models", "-dfile", "trn.dat"}});

  // A data file reading "-dir" is found first by the lookup of "-dir".
  cases.push_back({"DataFileReadingLikeAnOption",
                   Estimate("-dir", "models"),
                   {"-dfile", "-dir", "-dir", "models"},
                   {"-est", "-dir", "-dir", "-dfile", "-dir"}});

  // A text of blanks is not empty.
  cases.push_back({"BlankDataFile",
                   Estimate(" ", "models"),
                   {"-dfile", " ", "-dir", "models"},
                   {"-est", "-dir", "models", "-dfile", " "}});

  // The changed beta does reach the option list, since the appends do not depend on the task. It
  // is the synthesis for "-estc" that leaves it out, while "-niters" 500 goes through.
  RunRequestFields resume = Saved(1, "models", "model-final");
  resume.m_strBeta = "0.2";
  resume.m_strNiters = "500";
  cases.push_back({"ContinueDropsPriors",
                   resume,
                   {"-dir", "models", "-model", "model-final", "-beta", "0.2", "-niters", "500"},
                   {"-estc", "-dir", "models", "-model", "model-final", "-niters", "500"}});

  RunRequestFields infer = Saved(2, "models", "model-final", "new.dat");
  infer.m_strSavestep = "100";
  cases.push_back(
      {"InferDropsSaveInterval",
       infer,
       {"-dir", "models", "-model", "model-final", "-dfile", "new.dat", "-savestep", "100"},
       {"-inf", "-dir", "models", "-model", "model-final", "-dfile", "new.dat"}});

  // The iterations field at its initial text passes nothing: inference then runs its own 20.
  cases.push_back({"InferIterationsAtInitialText",
                   Saved(2, "models", "model-final", "new.dat"),
                   {"-dir", "models", "-model", "model-final", "-dfile", "new.dat"},
                   {"-inf", "-dir", "models", "-model", "model-final", "-dfile", "new.dat"}});
  return cases;
}

TEST(RunRequestTest, AppendsAndCommandLines) {
  for (const RequestCase& c : RequestCases()) {
    SCOPED_TRACE(c.name);
    // A new context for each case keeps the options of one request out of the exact comparison for
    // the next.
    torvane::RunContext context;
    EXPECT_EQ(AppendRunRequest(c.fields, context), nullptr);
    EXPECT_EQ(context.task_index, c.fields.m_nTask);
    EXPECT_EQ(context.options, c.options);
    EXPECT_EQ(context.SynthesizeCommandLine(), c.argv);
  }
}

// The cases with several empty fields pin the order of the checks: directory, then model, then
// data file. With all three empty, inference reports the directory. An estimation is stopped by
// its data file alone, as EstimateEmptyDirectory passes.
TEST(RunRequestTest, ValidationEndsTheRequestWithAnEmptyOptionList) {
  struct Case {
    const char* name;
    RunRequestFields fields;
    const char* message;
  } cases[] = {
      {"EstimateNoDataFile", Estimate("", "models"), kDfileEmptyMessage},
      {"ContinueNothing", Saved(1, "", ""), kDirEmptyMessage},
      {"ContinueNoModel", Saved(1, "models", ""), kModelEmptyMessage},
      {"InferNothing", Saved(2, "", "", ""), kDirEmptyMessage},
      {"InferNoModel", Saved(2, "models", "", "new.dat"), kModelEmptyMessage},
      // "-dir" and "-model" were appended before the failing check: they go too.
      {"InferNoDataFile", Saved(2, "models", "model-final", ""), kDfileEmptyMessage},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fields.m_strNiters = "5";  // changed numeric fields are never appended either
    torvane::RunContext context;
    const char* message = AppendRunRequest(c.fields, context);
    // A null result means the request was accepted. This assertion leaves the whole test, so the
    // cases after a failing one are not run.
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, c.message);
    EXPECT_TRUE(context.options.empty());
  }
}

// The context is shared on purpose. If "-dir" "old" were left from the refused inference, the
// first-match lookup would find it before "new" and the estimation would run in the wrong
// directory.
TEST(RunRequestTest, AfterAFailedCheckTheNextRequestStartsClean) {
  torvane::RunContext context;
  ASSERT_NE(AppendRunRequest(Saved(2, "old", "model-old", ""), context), nullptr);
  ASSERT_EQ(AppendRunRequest(Estimate("trn.dat", "new"), context), nullptr);
  EXPECT_EQ(context.SynthesizeCommandLine(), (Strings{"-est", "-dir", "new", "-dfile", "trn.dat"}));
}

}  // namespace
