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

// Whatever file of the first save has something else in its place fails the check, naming it;
// the thing in the way is left alone.
TEST(SaveCheckTest, SomethingElseInThePlaceOfAFileOfTheSaveFails) {
  for (const char* suffix : {".tassign", ".others", ".alpha", ".theta", ".phi", ".twords"}) {
    for (const char* kind : {"directory", "symlink"}) {
      SCOPED_TRACE(std::string(suffix) + " " + kind);
      ScratchDir dir;
      std::string in_the_way = dir.File(std::string("new.dat") + suffix);
      if (std::string(kind) == "directory") {
        std::filesystem::create_directory(in_the_way);
      } else {
        std::filesystem::create_symlink(dir.File("elsewhere"), in_the_way);
      }
      TaskRun run;
      run.settings.task = kTaskInfer;
      run.settings.niters = 20;
      run.settings.dfile = "new.dat";
      run.settings.dir = dir.path();
      MessageCapture capture;
      EXPECT_EQ(CheckSavesPossible(run), 1);
      EXPECT_EQ(capture.text(), "Cannot open file " + in_the_way + " to save!\n");

      // The same in the place of a file of an estimation's final model; one of an
      // intermediate model only fails that save, later.
      std::filesystem::rename(in_the_way, dir.File(std::string("model-final") + suffix));
      run.settings.task = kTaskEstimate;
      run.settings.savestep = 10;
      capture.Clear();
      EXPECT_EQ(CheckSavesPossible(run), 1);
      EXPECT_EQ(capture.text(), "Cannot open file " +
                                    dir.File(std::string("model-final") + suffix) + " to save!\n");
      std::filesystem::rename(dir.File(std::string("model-final") + suffix),
                              dir.File(std::string("model-00010") + suffix));
      EXPECT_EQ(CheckSavesPossible(run), 0);
      in_the_way = dir.File(std::string("model-00010") + suffix);
      EXPECT_TRUE(std::filesystem::is_symlink(in_the_way) ||
                  std::filesystem::is_directory(in_the_way));
    }
  }
}

}  // namespace
}  // namespace torvane
