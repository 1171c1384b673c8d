// Where the dialog's fields point, without a window: the model folder and report pages the
// context menu opens, and the saved model a dropped folder names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dropped_path.h"
#include "app/field_hints.h"
#include "support/test_support.h"

namespace {

using torvane::testing::ScratchDir;
using torvane::testing::WriteFile;

RunRequestFields Fields(int task, const std::string& dir, const std::string& dfile,
                        const std::string& model) {
  RunRequestFields fields;
  fields.m_nTask = task;
  fields.m_strDir = dir;
  fields.m_strDfile = dfile;
  fields.m_strModel = model;
  return fields;
}

TEST(FieldPathsTest, FolderAndReportPagesFollowTheEnginesRules) {
  const struct {
    RunRequestFields fields;
    std::string folder;
    std::vector<std::string> pages;
  } cases[] = {
      {Fields(0, "", "trn.dat", ""), ".", {"./model-final-report/index.html"}},
      // A "/" in the data file chooses its folder over the directory, as the parser does.
      {Fields(0, "models", "data/trn.dat", ""), "data/", {"data/model-final-report/index.html"}},
      // Continuing passes no data file, so its text does not count.
      {Fields(1, "models/", "data/trn.dat", "model-00400"),
       "models/",
       {"models/model-00400-report/index.html", "models/model-final-report/index.html"}},
      {Fields(2, "models", "new.dat", "model-final"),
       "models",
       {"models/new.dat-report/index.html", "models/model-final-report/index.html"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(ModelFolder(c.fields), c.folder);
    EXPECT_EQ(ReportPages(c.fields), c.pages);
  }
}

TEST(FieldPathsTest, ADroppedFolderNamesItsFinalOrLatestModel) {
  ScratchDir dir;
  RunRequestFields fields;
  EXPECT_TRUE(ApplyDroppedPath(dir.path(), fields));
  EXPECT_EQ(fields.m_strDir + "/", dir.path());  // the final "/" is dropped, as typed
  EXPECT_EQ(fields.m_strModel, "");

  // Iterations past 99999 have more digits and sort after, not before.
  for (const char* name : {"model-99999.others", "model-100000.others", "model-00007.tassign",
                           "model-abc.others", "model-.others"}) {
    ASSERT_TRUE(WriteFile(dir.File(name), ""));
  }
  EXPECT_TRUE(ApplyDroppedPath(dir.path(), fields));
  EXPECT_EQ(fields.m_strModel, "model-100000");
  ASSERT_TRUE(WriteFile(dir.File("model-final.others"), ""));
  EXPECT_TRUE(ApplyDroppedPath(dir.path(), fields));
  EXPECT_EQ(fields.m_strModel, "model-final");

  // A chosen data file is a data file whatever it is called.
  EXPECT_TRUE(ApplyChosenDataFile(dir.File("model-00007.tassign"), fields));
  EXPECT_EQ(fields.m_strDfile, "model-00007.tassign");
  EXPECT_FALSE(ApplyChosenDataFile(dir.path(), fields));
}

}  // namespace
