// The progress line: its text, and that it shows on a terminal's standard error only, with
// standard output as it is without it.
#include "cli/progress_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace torvane {
namespace {

using testing::RunCliWithErrors;
using testing::ScratchDir;
using testing::WriteFile;

TEST(ProgressLineTest, Text) {
  struct Case {
    ProgressState state;
    size_t width;
    std::string text;
  } cases[] = {
      {{0, 2000, 1000, 0, {}}, 0, "iteration 0/2000"},
      {{120, 2000, 51300, 12, {}}, 0, "iteration 120/2000  513k tokens/s  elapsed 0:12  left 3:08"},
      {{3, 4, 700, 3, -7.8123456},
       0,
       "iteration 3/4  700 tokens/s  elapsed 0:03  left 0:01  log-likelihood -7.8123"},
      {{10, 100, 2400000, 3725, {}},
       0,
       "iteration 10/100  6.44k tokens/s  elapsed 1:02:05  left 9:18:45"},
      {{1, 1, 5000000000, 1, {}}, 0, "iteration 1/1  5.00G tokens/s  elapsed 0:01  left 0:00"},
      {{120, 2000, 51300, 12, {}}, 18, "iteration 120/2000"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressText(c.state, c.width), c.text);
}

// Runs torvane-cli with standard error on a pseudo-terminal; `*terminal` gets what it drew.
int RunOnTerminal(const std::vector<std::string>& args, std::string* output,
                  std::string* terminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  const std::string slave_name = ptsname(master);
  int out_pipe[2];
  if (pipe(out_pipe) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) _exit(127);
    dup2(slave, STDERR_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    close(out_pipe[0]);
    std::vector<std::string> copies = args;
    std::string program = TORVANE_CLI_PATH;
    std::vector<char*> argv = {program.data()};
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  // Both are read as they come, so neither side's buffer can fill and stall the other.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {master, POLLIN, 0}};
  char buffer[4096];
  bool out_open = true;
  for (;;) {
    int status = 0;
    if (!out_open && waitpid(pid, &status, WNOHANG) == pid) {
      // Drain what the terminal still holds.
      fds[0].fd = -1;
      while (poll(fds, 2, 100) > 0 && (fds[1].revents & POLLIN)) {
        ssize_t got = read(master, buffer, sizeof(buffer));
        if (got <= 0) break;
        terminal->append(buffer, static_cast<size_t>(got));
      }
      close(master);
      close(out_pipe[0]);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (poll(fds, 2, 100) <= 0) continue;
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      ssize_t got = read(out_pipe[0], buffer, sizeof(buffer));
      if (got > 0) {
        output->append(buffer, static_cast<size_t>(got));
      } else {
        out_open = false;
        fds[0].fd = -1;
      }
    }
    if (fds[1].revents & POLLIN) {
      ssize_t got = read(master, buffer, sizeof(buffer));
      if (got > 0) terminal->append(buffer, static_cast<size_t>(got));
    }
  }
}

TEST(ProgressLineTest, OnATerminalOnlyAndOutputUnchanged) {
  const int probe = posix_openpt(O_RDWR | O_NOCTTY);
  if (probe < 0) GTEST_SKIP() << "no pseudo-terminal on this machine";
  close(probe);
  ScratchDir dir;
  ASSERT_TRUE(WriteFile(dir.File("trn.dat"), "3\na b a c\nb c d\nd d a\n"));
  const std::vector<std::string> args = {"-est",     "-dir",  dir.path(), "-dfile", "trn.dat",
                                         "-ntopics", "2",     "-niters",  "4",      "-llstep",
                                         "2",        "-seed", "5"};
  std::string plain_out, plain_err;
  ASSERT_EQ(RunCliWithErrors(args, &plain_out, &plain_err), 0);
  EXPECT_EQ(plain_err, "");  // not a terminal: no progress line

  std::string out, terminal;
  ASSERT_EQ(RunOnTerminal(args, &out, &terminal), 0);
  EXPECT_EQ(out, plain_out);
  // The last drawing: all four iterations of 10 tokens, and the log-likelihood of iteration 4,
  // the line ended when the run is over.
  const size_t last = terminal.rfind("\riteration 4/4  ");
  ASSERT_NE(last, std::string::npos) << terminal;
  const std::string line = terminal.substr(last);
  EXPECT_NE(line.find(" tokens/s  elapsed 0:00  left 0:00  log-likelihood -"), std::string::npos)
      << line;
  EXPECT_EQ(line.substr(line.size() - 5), "\033[K\r\n") << line;  // the terminal adds the \r
}

}  // namespace
}  // namespace torvane
