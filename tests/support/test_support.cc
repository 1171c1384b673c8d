/*
 * Gives tests a place to work and a way to watch the program from outside. RunCliWithErrors runs
 * the command-line program in a child process, reading standard output through a pipe and, if
 * asked, standard error from a file in its own ScratchDir; RunCli is the same without the errors.
 * WarningCapture diverts in-process warnings for as long as it lives.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "util/warning.h"

namespace torvane::testing {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "torvane-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the writable buffer, which holds the real name
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern + "/";
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Tests may leave read-only directories behind; make them writable so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // A file that did not open inserts nothing, which gives the empty result.
  content << in.rdbuf();
  return content.str();
}

bool FileExists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing flushes, so a write error that only shows up then still reaches the test of the stream
  // below.
  out.close();
  return static_cast<bool>(out);
}

int RunCli(const std::vector<std::string>& args, std::string* output, const std::string& cwd) {
  return RunCliWithErrors(args, output, nullptr, cwd);
}

int RunCliWithErrors(const std::vector<std::string>& args, std::string* output, std::string* errors,
                     const std::string& cwd) {
  // Standard error goes to a file, read once the program has ended: two pipes read one after
  // the other could block each other.
  ScratchDir error_dir;
  const std::string error_path = error_dir.File("stderr");
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    if (errors != nullptr) {
      int error_fd = open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (error_fd < 0) _exit(127);
      dup2(error_fd, STDERR_FILENO);
      close(error_fd);
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    // The child leaves through _exit, so it never flushes stdio buffers copied from the test
    // process or runs its exit handlers.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    std::string program = TORVANE_CLI_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent holds a write end, read would never report the end of the output.
  close(pipe_fds[1]);
  std::string text;
  char buffer[65536];
  ssize_t got;
  while ((got = read(pipe_fds[0], buffer, sizeof(buffer))) > 0) text.append(buffer, got);
  close(pipe_fds[0]);
  int status = 0;
  // Wait only after draining the pipe: a child blocked on a full pipe would never end.
  waitpid(pid, &status, 0);
  if (output != nullptr) *output = text;
  if (errors != nullptr) *errors = ReadFile(error_path);
  // A child killed by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

WarningCapture::WarningCapture() {
  previous_ = SetWarningSink([this](std::string_view text) { text_.append(text); });
}

// Nested captures must end in reverse order, or a sink pointing at a destroyed object is put back.
WarningCapture::~WarningCapture() { SetWarningSink(std::move(previous_)); }

}  // namespace torvane::testing
