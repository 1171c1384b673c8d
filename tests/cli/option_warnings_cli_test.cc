// What torvane-cli says on standard error about a command line it reads without complaint, and
// that it does nothing else differently: standard output, exit status and files stay as they are.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "torvane/version.h"

namespace torvane {
namespace {

using testing::ReadFile;
using testing::RunCliWithErrors;
using testing::ScratchDir;
using testing::WriteFile;
using Args = std::vector<std::string>;

// The leading 4 is the document count and must match the number of lines after it.
const char kTraining[] = "4\napple banana apple\nbanana cherry\nriver stone\nstone river river\n";

// Keyed by bare file name, so runs in different scratch folders can be compared. Subfolders are
// not descended into.
std::map<std::string, std::string> FilesOf(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files[entry.path().filename().string()] = ReadFile(entry.path().string());
  }
  return files;
}

// One plain run gives the reference; each case then repeats it in a folder of its own with a few
// entries added at the end of the line.
TEST(OptionWarningsCliTest, WarnOnStandardErrorAndChangeNothingElse) {
  // Each line: the entries added to a plain seeded estimation, and the warnings they give.
  const std::pair<Args, std::string> cases[] = {
      {{"-ntopic", "2"},
       "unknown option \"-ntopic\" is ignored, and so is the \"2\" after it (did you mean "
       "-ntopics?)\n"},
      {{"-foo", "5"}, "unknown option \"-foo\" is ignored, and so is the \"5\" after it\n"},
      {{"--niters", "4"},
       "unknown option \"--niters\" is ignored, and so is the \"4\" after it (did you mean "
       "-niters?)\n"},
      {{"-SEED"}, "unknown option \"-SEED\" is ignored (did you mean -seed?)\n"},
      {{"stray"}, "argument \"stray\" is ignored: it is neither an option nor a value\n"},
      {{"-ntopics", "abc"},
       "option -ntopics: \"abc\" is not a number, read as 0, which counts as not given\n"},
      {{"-twords", "3x"}, "option -twords: \"3x\" is not a number, read as 3\n"},
      {{"-beta", "0,2"}, "option -beta: \"0,2\" is not a number, read as 0\n"},
      {{"-alpha", "-x"}, "option -alpha: \"-x\" is not a number, read as 0\n"},
      {{"-niters", "2"}, "option -niters is given twice: the last value, \"2\", counts\n"},
      {{"-inf", "-est"},
       "more than one task is given (-est -inf -est): the last one, -est, counts\n"},
      {{"-savestep"}, "option -savestep has no value and is ignored\n"},
  };
  // Values that read whole pass in silence, white space around them included.
  const Args quiet = {"-ntopics", " 2 ", "-alpha", "0.5", "-beta", "1e-1", "-twords", "+2"};

  ScratchDir plain;
  ASSERT_TRUE(WriteFile(plain.File("trn.dat"), kTraining));
  const Args base = {"-est",    "-dir", plain.path(), "-dfile", "trn.dat",
                     "-niters", "2",    "-seed",      "3"};
  std::string plain_out, plain_err;
  ASSERT_EQ(RunCliWithErrors(base, &plain_out, &plain_err), 0) << plain_out;
  // With nothing on standard error here, whatever a case below prints there comes from its added
  // entries.
  EXPECT_EQ(plain_err, "");
  // Taken now, by value, because the quiet run at the end writes into this same folder.
  const auto plain_files = FilesOf(plain.path());

  for (const auto& [extra, warning] : cases) {
    SCOPED_TRACE(warning);
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir.File("trn.dat"), kTraining));
    // Spelled out again rather than copied from `base`, whose -dir names the plain run's folder.
    Args args = {"-est", "-dir", dir.path(), "-dfile", "trn.dat", "-niters", "2", "-seed", "3"};
    // The place at the end matters: "-savestep" has nothing after it to take as a value, the
    // second "-niters" is the last one, and "-inf", "-est" follow the leading -est, giving the
    // order -est -inf -est.
    args.insert(args.end(), extra.begin(), extra.end());
    std::string out, err;
    const int status = RunCliWithErrors(args, &out, &err);
    EXPECT_EQ(out.find("warning"), std::string::npos);
    // The whole stream is compared, so a second warning fails too: the "5" after "-foo" must not
    // also be reported as a stray argument.
    EXPECT_EQ(err, "torvane-cli: warning: " + warning);
    // The cases that change no setting run exactly as the plain line: same output, same files.
    if (extra[0] != "-ntopics" && extra[0] != "-twords" && extra[0] != "-beta" &&
        extra[0] != "-alpha") {
      EXPECT_EQ(status, 0);
      // The two runs have different folders, so equal output also means that it does not name the
      // folder.
      EXPECT_EQ(out, plain_out);
      // trn.dat is counted on both sides; an extra or missing file shows as a different count.
      EXPECT_EQ(FilesOf(dir.path()).size(), plain_files.size());
      EXPECT_EQ(ReadFile(dir.File("model-final.tassign")), plain_files.at("model-final.tassign"));
    }
  }

  std::string out, err;
  Args args = base;
  // None of these options is in `base`, so no "given twice" warning can arise.
  args.insert(args.end(), quiet.begin(), quiet.end());
  EXPECT_EQ(RunCliWithErrors(args, &out, &err), 0) << out;
  EXPECT_EQ(err, "");
}

TEST(OptionWarningsCliTest, FailuresKeepTheirMessageAndStatus) {
  std::string out, err;
  // The misspelled option takes "trn.dat" with it, which leaves the estimation without a data
  // file, so it stops with status 1 and no scratch folder is needed.
  EXPECT_EQ(RunCliWithErrors({"-est", "-dfiel", "trn.dat"}, &out, &err), 1);
  EXPECT_EQ(out, "Please specify the input data file for model estimation!\n");
  // The warning appears even though the run fails, and on the other stream than the failure
  // message.
  EXPECT_EQ(err,
            "torvane-cli: warning: unknown option \"-dfiel\" is ignored, and so is the "
            "\"trn.dat\" after it (did you mean -dfile?)\n");
}

TEST(OptionWarningsCliTest, VersionAsTheFirstArgument) {
  std::string out, err;
  EXPECT_EQ(RunCliWithErrors({"--version"}, &out, &err), 0);
  // TORVANE_VERSION is joined to the literals by the compiler, so it has to be a string literal
  // itself.
  EXPECT_EQ(out, "torvane-cli " TORVANE_VERSION "\n");
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace torvane
