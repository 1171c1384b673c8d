// Saving onto a full disk and running against directories that are missing, read-only, or
// stand where a file should be: each run fails with its message and exit status 1, and every
// file that was there before is left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "reliability/fixtures.h"
#include "support/test_support.h"

namespace torvane::testing {
namespace {

// Takes all free space of the filesystem holding `dir` but about `leave` bytes, with one file.
void FillDisk(const std::string& dir, off_t leave) {
  const std::string path = dir + "filler";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  std::string block(1 << 16, 'f');
  off_t written = 0;
  for (ssize_t got; (got = write(fd, block.data(), block.size())) > 0;) written += got;
  ASSERT_EQ(ftruncate(fd, written > leave ? written - leave : 0), 0);
  close(fd);
}

Snapshot WithoutFiller(Snapshot files) {
  files.erase("filler");
  return files;
}

// A trained model (K = 2 over 2000 words) in `dir`, with a file of new documents beside it.
void TrainSmallModel(const std::string& dir) {
  ASSERT_TRUE(WriteFile(dir + "trn.dat", GeneratedCorpus(100, 30, 2000)));
  ASSERT_TRUE(WriteFile(dir + "new.dat", "2\nw1 w5 w7\nw3 w3 nothing\n"));
  std::string output;
  ASSERT_EQ(RunCli({"-est", "-dir", dir, "-dfile", "trn.dat", "-ntopics", "2", "-niters", "2",
                    "-twords", "3", "-seed", "1"},
                   &output),
            0)
      << output;
}

TEST(FullDiskTest, AFailedSaveReportsItsFileAndKeepsEveryEarlierFile) {
  ScratchDir scratch;
  TinyFilesystem disk(scratch.File("disk"), 8 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "no full-disk test: " << disk.error();
  const std::string d = scratch.File("disk/");
  TrainSmallModel(d);
  const Snapshot before = TakeSnapshot(d);

  struct Case {
    const char* name;
    off_t leave;  // free bytes left by the filler; -1: no filler
    std::vector<std::string> args;
    std::string message;  // the line that names the file that did not fit
  } cases[] = {
      // phi of 600 topics over 2000 words is about 11 MB: the first three files fit.
      {"estimation whose phi does not fit",
       -1,
       {"-est", "-dir", d, "-dfile", "trn.dat", "-ntopics", "600", "-niters", "1"},
       "Cannot open file " + d + "model-final.phi to save!\n"},
      {"word map on a full disk",
       0,
       {"-est", "-dir", d, "-dfile", "trn.dat", "-ntopics", "3", "-niters", "1"},
       "Cannot open file " + d + "wordmap.txt to write!\nFail to read training data!\n"},
      {"continuation with room for part of a save",
       40 << 10,
       {"-estc", "-dir", d, "-model", "model-final", "-niters", "1"},
       "Cannot open file " + d + "model-final.phi to save!\n"},
      {"inference on a full disk",
       0,
       {"-inf", "-dir", d, "-model", "model-final", "-dfile", "new.dat", "-niters", "1"},
       "Cannot open file " + d + "new.dat.tassign to save!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.leave >= 0) FillDisk(d, c.leave);
    std::string output;
    EXPECT_EQ(RunCli(c.args, &output), 1) << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    EXPECT_EQ(WithoutFiller(TakeSnapshot(d)), before) << "a file was lost, changed or left behind";
    std::filesystem::remove(d + "filler");
  }
}

class DirectoryTest : public ::testing::Test {
 protected:
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string output;  // the whole output when `exact`, else a line it must hold
    bool exact;
  };

  void RunCases(const std::vector<Case>& cases, const std::string& dir) {
    const Snapshot before = TakeSnapshot(dir);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::string output;
      EXPECT_EQ(RunCli(c.args, &output), 1) << output;
      if (c.exact) {
        EXPECT_EQ(output, c.output);
      } else {
        EXPECT_NE(output.find(c.output), std::string::npos) << output;
      }
      EXPECT_EQ(TakeSnapshot(dir), before);
    }
  }

  ScratchDir scratch_;
};

TEST_F(DirectoryTest, MissingDirectoryOrAFileInItsPlace) {
  const std::string d = scratch_.path();
  TrainSmallModel(d);
  const std::string missing = d + "missing/";
  const std::string file = d + "trn.dat/";  // a file where the model directory should be
  RunCases(
      {
          {"estimation, missing",
           {"-est", "-dir", missing, "-dfile", "trn.dat"},
           "Cannot open file " + missing + "trn.dat to read!\nFail to read training data!\n",
           true},
          {"continuation, missing",
           {"-estc", "-dir", missing, "-model", "model-final"},
           "Cannot open file: " + missing + "model-final.others\n",
           true},
          {"inference, missing",
           {"-inf", "-dir", missing, "-model", "model-final", "-dfile", "new.dat"},
           "Cannot open file: " + missing + "model-final.others\n",
           true},
          {"estimation, a file",
           {"-est", "-dir", file, "-dfile", "trn.dat"},
           "Cannot open file " + file + "trn.dat to read!\nFail to read training data!\n",
           true},
          {"continuation, a file",
           {"-estc", "-dir", file, "-model", "model-final"},
           "Cannot open file: " + file + "model-final.others\n",
           true},
      },
      d);
  EXPECT_FALSE(FileExists(missing));
}

// On Linux a directory opens as a stream and reads as an empty file; it must read as a file that
// cannot be opened, like everywhere else, not as an empty corpus or word map.
TEST_F(DirectoryTest, ADirectoryWhereAFileShouldBe) {
  const std::string d = scratch_.path();
  TrainSmallModel(d);
  std::filesystem::create_directory(d + "sub");
  RunCases(
      {
          {"training data",
           {"-est", "-dir", d, "-dfile", "sub"},
           "Cannot open file " + d + "sub to read!\nFail to read training data!\n",
           true},
          {"new data",
           {"-inf", "-dir", d, "-model", "model-final", "-dfile", "sub"},
           "Cannot open file " + d + "sub to read!\nFail to read new data!\n",
           false},
          {"parameter file",
           {"-inf", "-dir", d, "-model", "sub", "-dfile", "new.dat"},
           "Cannot open file: " + d + "sub.others\n",
           false},
      },
      d);
  ASSERT_TRUE(WriteFile(d + "sub.others", "ntopics=2\nndocs=1\nnwords=3\n"));
  std::filesystem::create_directory(d + "sub.tassign");
  std::filesystem::rename(d + "wordmap.txt", d + "wordmap.keep");
  std::filesystem::create_directory(d + "wordmap.txt");
  RunCases(
      {
          {"assignment file",
           {"-estc", "-dir", d, "-model", "sub"},
           "Cannot open file " + d + "sub.tassign to load model!\n",
           false},
          {"word map",
           {"-inf", "-dir", d, "-model", "model-final", "-dfile", "new.dat"},
           "Cannot open file " + d + "wordmap.txt to read!\nNo word map available!\n",
           false},
      },
      d);
}

TEST_F(DirectoryTest, ReadOnlyDirectory) {
  // As root, permissions do not stop a write: the directory must be on a read-only mount.
  TinyFilesystem disk(scratch_.File("ro"), 4 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "no read-only directory test: " << disk.error();
  const std::string d = scratch_.File("ro/");
  TrainSmallModel(d);
  ASSERT_TRUE(disk.MakeReadOnly());
  RunCases(
      {
          {"estimation",
           {"-est", "-dir", d, "-dfile", "trn.dat", "-ntopics", "2", "-niters", "1"},
           "Cannot open file " + d + "wordmap.txt to write!\nFail to read training data!\n",
           false},
          // Both fail before their first iteration, with the line the save would print.
          {"continuation",
           {"-estc", "-dir", d, "-model", "model-final", "-niters", "1"},
           "Cannot open file " + d + "model-final.tassign to save!\n",
           true},
          {"inference",
           {"-inf", "-dir", d, "-model", "model-final", "-dfile", "new.dat", "-niters", "1"},
           "Cannot open file " + d + "new.dat.tassign to save!\n",
           true},
      },
      d);
}

}  // namespace
}  // namespace torvane::testing
