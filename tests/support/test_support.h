// Helpers shared by the tests: scratch directories and whole-file reads and writes.
#ifndef TORVANE_TESTS_SUPPORT_TEST_SUPPORT_H_
#define TORVANE_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::testing {

// A fresh, empty directory under the system's temporary directory, removed with its content
// when the object is destroyed. path() ends in "/".
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + name
  std::string File(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// The whole content of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// True for the lock file a run keeps in the folders it writes: it stays by design, so listings
// of a folder's files leave it out.
inline bool IsLockFile(const std::string& name) { return name == ".torvane.lock"; }
// Writes `content` to `path` (replacing it); false on failure.
bool WriteFile(const std::string& path, const std::string& content);

// Runs torvane-cli with `args` (each passed as one argument, no shell), with the working
// directory `cwd` when it is not empty. Returns the exit status; `*output` receives everything
// it printed on standard output.
int RunCli(const std::vector<std::string>& args, std::string* output, const std::string& cwd = "");

// As RunCli, with everything it printed on standard error in `*errors`.
int RunCliWithErrors(const std::vector<std::string>& args, std::string* output, std::string* errors,
                     const std::string& cwd = "");

// Collects every warning (util/warning.h) sent while it lives, and restores the previous sink
// when destroyed.
class WarningCapture {
 public:
  WarningCapture();
  ~WarningCapture();
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;

  const std::string& text() const { return text_; }
  void Clear() { text_.clear(); }

 private:
  std::string text_;
  std::function<void(std::string_view)> previous_;
};

}  // namespace torvane::testing

#endif  // TORVANE_TESTS_SUPPORT_TEST_SUPPORT_H_
