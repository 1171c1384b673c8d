// A run killed at any moment of its saves leaves every model on disk whole: the old files of a
// name or the new ones, never a mix, and never a truncated file that a later run reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "reliability/fixtures.h"
#include "support/test_support.h"
#include "util/file_writer.h"

namespace torvane::testing {
namespace {

const char* const kSuffixes[] = {".tassign", ".others", ".theta", ".phi", ".twords"};

// Starts torvane-cli with `args`, its output discarded. Returns the child's pid.
pid_t StartCli(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  std::vector<std::string> copies = args;
  std::string program = TORVANE_CLI_PATH;
  std::vector<char*> argv{program.data()};
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

void CopyFiles(const std::string& from, const std::string& to) {
  for (const auto& entry : std::filesystem::directory_iterator(from)) {
    std::filesystem::copy_file(entry.path(), to + entry.path().filename().string());
  }
}

// The model names present in a snapshot ("model-00003" for "model-00003.phi").
std::set<std::string> ModelNames(const Snapshot& files) {
  std::set<std::string> names;
  for (const auto& [file, bytes] : files) {
    if (file.compare(0, 6, "model-") != 0 || IsTemporaryName(file)) continue;
    names.insert(file.substr(0, file.find('.')));
  }
  return names;
}

// True when `files` holds every file of `name` with exactly the bytes of `expected`.
bool SameModel(const Snapshot& files, const Snapshot& expected, const std::string& name) {
  for (const char* suffix : kSuffixes) {
    auto got = files.find(name + suffix);
    auto want = expected.find(name + suffix);
    if (got == files.end() || want == expected.end() || got->second != want->second) return false;
  }
  return true;
}

// A half-committed save as a process killed after its first rename leaves it: the assignments
// already new, the other files old, their new versions waiting as temporaries, and the journal.
void LeaveHalfCommittedSave(const std::string& dir, const std::string& name,
                            const Snapshot& newer) {
  std::string journal = "torvane-commit 1\n";
  bool first = true;
  for (const char* suffix : kSuffixes) {
    const std::string target = name + suffix;
    const std::string temporary = std::filesystem::path(TemporaryPathFor(target)).string();
    journal += temporary + "\t" + target + "\n";
    ASSERT_TRUE(WriteFile(dir + (first ? target : temporary), newer.at(target)));
    first = false;
  }
  ASSERT_TRUE(WriteFile(dir + name + ".tassign.commit", journal));
}

class CrashSafeSaveTest : public ::testing::Test {
 protected:
  // A base model in base_ (model-final after 2 iterations of K topics, its word map, the data
  // and a file of new documents), and the files of a seeded continuation of it in reference_.
  void MakeBase(int topics, int continued_iterations) {
    const std::string b = base_.path();
    ASSERT_TRUE(WriteFile(base_.File("trn.dat"), GeneratedCorpus(300, 40, 5000)));
    ASSERT_TRUE(WriteFile(base_.File("new.dat"), "2\nw1 w2 w3 unknown\nw4 w4 w9\n"));
    ASSERT_EQ(RunCli({"-est", "-dir", b, "-dfile", "trn.dat", "-ntopics", std::to_string(topics),
                      "-niters", "2", "-twords", "5", "-seed", "7"},
                     nullptr),
              0);
    continuation_ = {
        "-estc",     "-model", "model-final", "-niters", std::to_string(continued_iterations),
        "-savestep", "1",      "-twords",     "5",       "-seed",
        "9"};
    CopyFiles(b, reference_.path());
    std::vector<std::string> args = continuation_;
    args.insert(args.begin() + 1, {"-dir", reference_.path()});
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunCli(args, nullptr), 0);
    run_time_ = std::chrono::steady_clock::now() - start;
    base_files_ = TakeSnapshot(b);
    reference_files_ = TakeSnapshot(reference_.path());
  }

  std::vector<std::string> ContinuationIn(const std::string& dir) const {
    std::vector<std::string> args = continuation_;
    args.insert(args.begin() + 1, {"-dir", dir});
    return args;
  }

  ScratchDir base_;
  ScratchDir reference_;
  std::vector<std::string> continuation_;
  std::chrono::steady_clock::duration run_time_{};
  Snapshot base_files_;
  Snapshot reference_files_;
};

// The journal replay runs wherever a model is read (continuation, inference) or replaced (any
// save): each finishes the half-committed model-final before it looks at it.
TEST_F(CrashSafeSaveTest, AHalfCommittedSaveIsFinishedBeforeAnyModelIsReadOrSaved) {
  MakeBase(3, 1);
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "-dir <dir>" is inserted after the task
  } cases[] = {
      {"inference", {"-inf", "-model", "model-final", "-dfile", "new.dat", "-niters", "1"}},
      {"continuation", {"-estc", "-model", "model-00003", "-niters", "1", "-seed", "9"}},
      {"a new estimation's first save",
       {"-est", "-dfile", "trn.dat", "-ntopics", "2", "-niters", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    CopyFiles(base_.path(), dir.path());
    for (const char* suffix : kSuffixes) {
      ASSERT_TRUE(WriteFile(dir.File(std::string("model-00003") + suffix),
                            reference_files_.at(std::string("model-00003") + suffix)));
    }
    // Only the inference run leaves model-final as it is, so it alone can show the finished
    // commit there; the others show it on the name they do not write.
    const std::string name = c.args[0] == "-inf" ? "model-final" : "model-00002";
    Snapshot newer = reference_files_;
    if (name != "model-final") {
      for (const char* suffix : kSuffixes) {
        newer[name + suffix] = reference_files_.at(std::string("model-final") + suffix);
        ASSERT_TRUE(WriteFile(dir.File(name + suffix),
                              base_files_.at(std::string("model-final") + suffix)));
      }
    }
    LeaveHalfCommittedSave(dir.path(), name, newer);
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, {"-dir", dir.path()});
    std::string output;
    EXPECT_EQ(RunCli(args, &output), 0) << output;
    Snapshot after = TakeSnapshot(dir.path());
    EXPECT_TRUE(SameModel(after, newer, name));
    for (const auto& [file, bytes] : after) {
      EXPECT_FALSE(IsTemporaryName(file)) << file;
      EXPECT_EQ(file.find(".commit"), std::string::npos) << file;
    }
  }
}

// Kills a continued estimation (a save at every iteration, phi of several megabytes) at many
// moments: half at random times over the whole run, half just after a save's journal appears,
// which is when the renames of a commit are under way. After each kill, inference and a further
// continuation must work from the directory, and every model in it must be one complete save.
TEST_F(CrashSafeSaveTest, KilledAtRandomMomentsEveryModelStaysWhole) {
  MakeBase(120, 8);
  int kills = 40;
  if (const char* text = std::getenv("TORVANE_KILL_COUNT")) kills = std::atoi(text);
  std::mt19937 random(2024);
  const auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(run_time_).count();
  int mid_commit = 0, mid_write = 0, finished = 0;
  int64_t leftover_files = 0, leftover_bytes = 0;

  for (int kill_number = 0; kill_number < kills; ++kill_number) {
    SCOPED_TRACE("kill " + std::to_string(kill_number));
    ScratchDir dir;
    CopyFiles(base_.path(), dir.path());
    const bool at_journal = kill_number % 2 == 1;
    int watch = -1;
    if (at_journal) {
      watch = inotify_init1(IN_NONBLOCK);
      ASSERT_GE(watch, 0);
      ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_MOVED_TO | IN_CREATE), 0);
    }
    pid_t pid = StartCli(ContinuationIn(dir.path()));
    ASSERT_GT(pid, 0);
    int status = 0;
    bool reaped = false;
    if (at_journal) {
      // Wait for the n-th journal of the run, then a few microseconds more.
      int journals_to_skip = std::uniform_int_distribution<int>(0, 8)(random);
      bool seen = false;
      alignas(inotify_event) char events[4096];
      while (!seen && !(reaped = waitpid(pid, &status, WNOHANG) == pid)) {
        pollfd fd{watch, POLLIN, 0};
        if (poll(&fd, 1, 20) <= 0) continue;
        ssize_t got = read(watch, events, sizeof(events));
        for (char* at = events; got > 0 && at < events + got;) {
          auto* event = reinterpret_cast<inotify_event*>(at);
          std::string file = event->len > 0 ? event->name : "";
          if (file.size() > 7 && file.compare(file.size() - 7, 7, ".commit") == 0 &&
              journals_to_skip-- == 0) {
            seen = true;
          }
          at += sizeof(inotify_event) + event->len;
        }
      }
      const auto until =
          std::chrono::steady_clock::now() +
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20)(random));
      while (std::chrono::steady_clock::now() < until) {
      }
      close(watch);
    } else {
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, run_us)(random)));
    }
    if (!reaped) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }

    Snapshot killed = TakeSnapshot(dir.path());
    bool journal = false, temporaries = false;
    for (const auto& [file, bytes] : killed) {
      journal = journal || file.find(".commit") != std::string::npos;
      temporaries = temporaries || IsTemporaryName(file);
      if (IsTemporaryName(file)) {
        ++leftover_files;
        leftover_bytes += static_cast<int64_t>(bytes.size());
      }
    }
    if (WIFEXITED(status)) {
      ++finished;
    } else if (journal) {
      ++mid_commit;
    } else if (temporaries) {
      ++mid_write;
    }

    // Inference reads model-final; its set-up completes whatever commit the kill interrupted.
    std::string output;
    ASSERT_EQ(RunCli({"-inf", "-dir", dir.path(), "-model", "model-final", "-dfile", "new.dat",
                      "-niters", "1"},
                     &output),
              0)
        << output;
    Snapshot files = TakeSnapshot(dir.path());
    const std::set<std::string> names = ModelNames(files);
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      if (name == "model-final") {
        EXPECT_TRUE(SameModel(files, base_files_, name) || SameModel(files, reference_files_, name))
            << "model-final is neither the earlier save nor the new one";
      } else {
        EXPECT_TRUE(SameModel(files, reference_files_, name)) << "a save is incomplete or mixed";
      }
    }
    // The next run that holds the folder removes what the killed run left.
    for (const auto& [file, bytes] : files) {
      EXPECT_EQ(file.find(".commit"), std::string::npos) << "journal left: " << file;
      EXPECT_FALSE(IsTemporaryName(file)) << "temporary left: " << file;
    }
    const std::string latest = *std::prev(names.end(), names.size() > 1 ? 2 : 1);
    ASSERT_EQ(
        RunCli({"-inf", "-dir", dir.path(), "-model", latest, "-dfile", "new.dat", "-niters", "1"},
               &output),
        0)
        << output;
    ASSERT_EQ(RunCli({"-estc", "-dir", dir.path(), "-model", latest, "-niters", "1", "-savestep",
                      "0", "-seed", "3"},
                     &output),
              0)
        << output;
    if (HasFatalFailure()) return;
  }
  std::printf(
      "%d kills: %d during a commit's renames, %d while files were written, %d after the "
      "run had ended, %d between saves; %lld temporaries (%lld bytes) left by the kills, all "
      "removed by the next run\n",
      kills, mid_commit, mid_write, finished, kills - mid_commit - mid_write - finished,
      static_cast<long long>(leftover_files), static_cast<long long>(leftover_bytes));
}

}  // namespace
}  // namespace torvane::testing
