// Runs that share a folder, and folders that hold traps: planted symlinks and FIFOs, a directory
// where an output goes, an inference pointed at its own model, a parameter file that claims a
// vocabulary nothing backs. No run hangs, writes outside the folder, or leaves a model mixed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "reliability/fixtures.h"
#include "support/test_support.h"

namespace torvane::testing {
namespace {

const char* const kSuffixes[] = {".tassign", ".others", ".theta", ".phi", ".twords"};

void TrainModel(const std::string& dir, int docs = 60) {
  ASSERT_TRUE(WriteFile(dir + "trn.dat", GeneratedCorpus(docs, 30, 500)));
  ASSERT_TRUE(WriteFile(dir + "new.dat", "2\nw1 w5 w7\nw3 w3 nothing\n"));
  ASSERT_TRUE(WriteFile(dir + "other.dat", "1\nw2 w9\n"));
  std::string output;
  ASSERT_EQ(RunCli({"-est", "-dir", dir, "-dfile", "trn.dat", "-ntopics", "3", "-alpha", "0.5",
                    "-niters", "2", "-twords", "3", "-seed", "1"},
                   &output),
            0)
      << output;
}

// True when every file of `name` is there and its theta is what its assignments give.
bool Whole(const std::string& dir, const std::string& name, int topics = 3, double alpha = 0.5) {
  const std::string assignments = ReadFile(dir + name + ".tassign");
  const std::string theta = ReadFile(dir + name + ".theta");
  std::vector<std::string> docs, rows;
  for (size_t start = 0, end; (end = assignments.find('\n', start)) != std::string::npos;
       start = end + 1) {
    docs.push_back(assignments.substr(start, end - start));
  }
  for (size_t start = 0, end; (end = theta.find('\n', start)) != std::string::npos;
       start = end + 1) {
    rows.push_back(theta.substr(start, end - start));
  }
  if (docs.empty() || docs.size() != rows.size()) return false;
  for (size_t d = 0; d < docs.size(); ++d) {
    std::vector<int> counts(static_cast<size_t>(topics), 0);
    int total = 0;
    for (size_t colon = 0; (colon = docs[d].find(':', colon)) != std::string::npos; ++colon) {
      ++counts[static_cast<size_t>(std::stoi(docs[d].substr(colon + 1)))];
      ++total;
    }
    size_t at = 0;
    for (int k = 0; k < topics; ++k) {
      const size_t comma = rows[d].find(',', at);
      if (comma == std::string::npos) return false;
      const double value = std::stod(rows[d].substr(at, comma - at));
      if (std::abs(value - (counts[k] + alpha) / (total + topics * alpha)) > 1.5e-6) return false;
      at = comma + 1;
    }
  }
  return true;
}

TEST(SharedFolderTest, TrapsInTheFolder) {
  struct Case {
    const char* name;
    std::function<void(const std::string& dir, const std::string& outside)> plant;
    std::vector<std::string> args;  // "-dir <dir>" is inserted after the task
    int status;
    std::string output;  // a part of what the run prints
  } cases[] = {
      {"a symlink where an output file goes",
       [](const std::string& dir, const std::string& outside) {
         std::filesystem::remove(dir + "new.dat.theta");
         std::filesystem::create_symlink(outside, dir + "new.dat.theta");
       },
       {"-inf", "-model", "model-final", "-dfile", "new.dat", "-niters", "1"},
       1,
       "to save!\n"},
      {"a symlink where the lock file goes",
       [](const std::string& dir, const std::string& outside) {
         std::filesystem::remove(dir + ".torvane.lock");
         std::filesystem::create_symlink(outside, dir + ".torvane.lock");
       },
       {"-estc", "-model", "model-final", "-niters", "1"},
       1,
       ".torvane.lock: "},
      {"a FIFO named like a journal",
       [](const std::string& dir, const std::string&) {
         ASSERT_EQ(mkfifo((dir + "model-final.tassign.commit").c_str(), 0644), 0);
       },
       {"-inf", "-model", "model-final", "-dfile", "new.dat", "-niters", "1"},
       0,
       "Saving the inference outputs!\n"},
      {"a FIFO where the lock file goes",
       [](const std::string& dir, const std::string&) {
         std::filesystem::remove(dir + ".torvane.lock");
         ASSERT_EQ(mkfifo((dir + ".torvane.lock").c_str(), 0644), 0);
       },
       {"-estc", "-model", "model-final", "-niters", "1"},
       1,
       "is not a regular file!\n"},
      {"a directory where theta goes",
       [](const std::string& dir, const std::string&) {
         std::filesystem::remove(dir + "model-final.theta");
         std::filesystem::create_directory(dir + "model-final.theta");
       },
       {"-estc", "-model", "model-final", "-niters", "1", "-savestep", "0"},
       1,
       "model-final.theta to save!\n"},
      {"an inference result named like its own model",
       [](const std::string& dir, const std::string&) {
         std::filesystem::copy_file(dir + "new.dat", dir + "model-final");
       },
       {"-inf", "-model", "model-final", "-dfile", "model-final", "-niters", "1"},
       1,
       "of the model it reads: give the new data another name!\n"},
      {"a vocabulary size nothing backs",
       [](const std::string& dir, const std::string&) {
         std::string params = ReadFile(dir + "model-final.others");
         params.replace(params.find("nwords=500"), 10, "nwords=20000000");
         ASSERT_TRUE(WriteFile(dir + "model-final.others", params));
       },
       {"-estc", "-model", "model-final", "-niters", "1"},
       1,
       "gives nwords=20000000, but "},
  };
  ScratchDir base;
  TrainModel(base.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const std::string dir = scratch.File("m/");
    std::filesystem::copy(base.path(), dir);
    const std::string outside = scratch.File("outside.txt");
    ASSERT_TRUE(WriteFile(outside, "not the model's\n"));
    c.plant(dir, outside);
    const Snapshot before = TakeSnapshot(dir);
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, {"-dir", dir});
    std::string output;
    EXPECT_EQ(RunCli(args, &output), c.status) << output;
    EXPECT_NE(output.find(c.output), std::string::npos) << output;
    EXPECT_EQ(ReadFile(outside), "not the model's\n");
    const Snapshot after = TakeSnapshot(dir);
    for (const char* suffix : kSuffixes) {
      const std::string file = std::string("model-final") + suffix;
      EXPECT_EQ(after.count(file) ? after.at(file) : "", before.count(file) ? before.at(file) : "")
          << file << " changed";
    }
    for (const auto& [name, bytes] : after) EXPECT_FALSE(IsTemporaryName(name)) << name;
  }
}

// Starts torvane-cli with `args` and reads its standard output until `marker` appears, so the
// caller knows how far the run has got. Returns the child's pid, with the read end of its output
// in *output_fd for the caller to close after the child has ended, or -1 when the run ended (or
// could not start) before printing the marker.
pid_t StartCliUntil(const std::vector<std::string>& args, const std::string& marker,
                    int* output_fd) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::string program = TORVANE_CLI_PATH;
    std::vector<std::string> copies = args;
    std::vector<char*> argv{program.data()};
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t got;
  while (text.find(marker) == std::string::npos &&
         (got = read(pipe_fds[0], buffer, sizeof(buffer))) > 0) {
    text.append(buffer, got);
  }
  if (text.find(marker) == std::string::npos) {
    close(pipe_fds[0]);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  // The pipe stays open until the caller has killed the child: closed, the child's next line
  // would end it with SIGPIPE and release its claim on the folder too early. Once the pipe is
  // full the child only waits.
  *output_fd = pipe_fds[0];
  return pid;
}

// Two estimations of one folder at once: the second fails at once and writes nothing. The first
// is seen sampling (so it holds its claim on the folder) before the second starts, and is far
// from done; it is killed afterwards, so nothing here depends on how fast the machine is.
TEST(SharedFolderTest, ASecondWriterOfTheSameFilesIsRefused) {
  ScratchDir scratch;
  TrainModel(scratch.path(), 400);
  const std::string d = scratch.path();
  int first_output = -1;
  const pid_t first = StartCliUntil({"-estc", "-dir", d, "-model", "model-final", "-niters",
                                     "100000000", "-savestep", "100000000"},
                                    "Iteration ", &first_output);
  ASSERT_GT(first, 0) << "the first run ended before it sampled";
  const Snapshot before = TakeSnapshot(d);
  std::string output;
  const int status =
      RunCli({"-est", "-dir", d, "-dfile", "trn.dat", "-ntopics", "2", "-niters", "1"}, &output);
  const Snapshot after = TakeSnapshot(d);
  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
  close(first_output);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output,
            "Another run is writing the models of " + d + " now: this run writes nothing!\n");
  EXPECT_EQ(after, before);
}

// Estimations that save every iteration beside inferences that read the model being replaced:
// no run fails for the other's sake, and every set of files is whole.
TEST(SharedFolderTest, WritersAndReadersInOneFolder) {
  ScratchDir scratch;
  const std::string d = scratch.path();
  TrainModel(d, 200);
  std::atomic<int> failures{0};
  std::atomic<bool> writing{true};
  std::vector<std::string> failed_output;
  std::thread writer([&] {
    for (int run = 0; run < 6; ++run) {
      std::string output;
      if (RunCli({"-estc", "-dir", d, "-model", "model-final", "-niters", "3", "-savestep", "1",
                  "-twords", "3"},
                 &output) != 0) {
        ++failures;
        failed_output.push_back(output);
      }
    }
    writing = false;
  });
  std::vector<std::thread> readers;
  std::atomic<int> inferences{0};
  for (const char* data : {"new.dat", "other.dat"}) {
    readers.emplace_back([&, data] {
      while (writing.load()) {
        std::string output;
        if (RunCli({"-inf", "-dir", d, "-model", "model-final", "-dfile", data, "-niters", "2"},
                   &output) != 0) {
          ++failures;
          failed_output.push_back(output);
        } else if (!Whole(d, data)) {
          ++failures;
          failed_output.push_back(std::string("mixed ") + data);
        }
        ++inferences;
      }
    });
  }
  writer.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(failures.load(), 0) << (failed_output.empty() ? "" : failed_output.front());
  EXPECT_GT(inferences.load(), 0);
  for (const auto& [name, bytes] : TakeSnapshot(d)) {
    EXPECT_FALSE(IsTemporaryName(name)) << name;
    EXPECT_EQ(name.find(".commit"), std::string::npos) << name;
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".tassign") == 0) {
      EXPECT_TRUE(Whole(d, name.substr(0, name.size() - 8))) << name;
    }
  }
}

}  // namespace
}  // namespace torvane::testing
