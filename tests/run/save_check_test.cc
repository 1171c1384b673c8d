#include "run/save_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"
#include "util/output.h"

namespace torvane {
namespace {

using ::torvane::testing::ScratchDir;

// The check names the first file the run would save, in the save's own words, and leaves
// nothing behind whether it succeeds or not.
TEST(SaveCheckTest, NamesTheFirstSaveOfEachTaskAndLeavesNothing) {
  ScratchDir dir;
  const std::string missing = dir.File("missing/");
  struct Case {
    int32_t task;
    int32_t liter, niters, savestep;
    std::string dfile;
    std::string first;  // the file named on failure
  } cases[] = {
      {kTaskEstimate, 0, 2000, 200, "", "model-00200.tassign"},
      {kTaskEstimate, 0, 150, 200, "", "model-final.tassign"},
      {kTaskEstimate, 0, 10, 0, "", "model-final.tassign"},
      {kTaskContinue, 150, 100, 200, "", "model-00200.tassign"},
      {kTaskContinue, 200, 199, 200, "", "model-final.tassign"},
      {kTaskContinue, 200, 200, 200, "", "model-00400.tassign"},
      {kTaskInfer, 0, 20, 200, "new.dat", "new.dat.tassign"},
      {kTaskInfer, 0, 20, 200, "sub/new.dat", "sub/new.dat.tassign"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    TaskRun run;
    run.settings.task = c.task;
    run.model.liter = c.liter;
    run.settings.niters = c.niters;
    run.settings.savestep = c.savestep;
    run.settings.dfile = c.dfile;
    MessageCapture capture;
    run.settings.dir = missing;
    EXPECT_EQ(CheckSavesPossible(run), 1);
    EXPECT_EQ(capture.text(), "Cannot open file " + missing + c.first + " to save!\n");

    capture.Clear();
    run.settings.dir = dir.path();
    std::filesystem::create_directory(dir.File("sub"));
    EXPECT_EQ(CheckSavesPossible(run), 0);
    EXPECT_EQ(capture.text(), "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("sub")));
    std::filesystem::remove(dir.File("sub"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

}  // namespace
}  // namespace torvane
