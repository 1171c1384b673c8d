// Shared pieces of the reliability tests: generated corpora, snapshots of a directory's files,
// and the small mounts the disk and directory tests need.
#ifndef TORVANE_TESTS_RELIABILITY_FIXTURES_H_
#define TORVANE_TESTS_RELIABILITY_FIXTURES_H_

#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "support/test_support.h"

namespace torvane::testing {

// A training file of `docs` lines of `tokens_per_doc` words drawn from "w0".."w<vocab-1>" by a
// fixed linear congruential sequence; the first documents name every word once, so the
// vocabulary is exactly `vocab` words.
inline std::string GeneratedCorpus(int docs, int tokens_per_doc, int vocab) {
  std::string text = std::to_string(docs) + "\n";
  uint64_t state = 12345;
  int next_unseen = 0;
  for (int d = 0; d < docs; ++d) {
    for (int t = 0; t < tokens_per_doc; ++t) {
      int word;
      if (next_unseen < vocab) {
        word = next_unseen++;
      } else {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        word = static_cast<int>((state >> 33) % static_cast<uint64_t>(vocab));
      }
      if (t > 0) text += ' ';
      text += 'w';
      text += std::to_string(word);
    }
    text += '\n';
  }
  return text;
}

// Every regular file directly in `dir`, by name, with its bytes.
using Snapshot = std::map<std::string, std::string>;

inline Snapshot TakeSnapshot(const std::string& dir) {
  Snapshot files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.is_regular_file() && !IsLockFile(entry.path().filename().string())) {
      files[entry.path().filename().string()] = ReadFile(entry.path().string());
    }
  }
  return files;
}

// The names in `files` that begin with `prefix`.
inline Snapshot WithPrefix(const Snapshot& files, const std::string& prefix) {
  Snapshot chosen;
  for (const auto& [name, bytes] : files) {
    if (name.compare(0, prefix.size(), prefix) == 0) chosen[name] = bytes;
  }
  return chosen;
}

inline bool IsTemporaryName(const std::string& name) {
  return name.find(".tmp-") != std::string::npos;
}

// A tmpfs of `bytes` mounted at `path` (created if missing) for the life of the object.
// Mounting needs root (or a user namespace); `error()` says why when it did not work.
class TinyFilesystem {
 public:
  TinyFilesystem(const std::string& path, uint64_t bytes) : path_(path) {
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("torvane-test", path.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::string("cannot mount a tmpfs at ") + path + ": " + std::strerror(errno);
    }
  }
  ~TinyFilesystem() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  TinyFilesystem(const TinyFilesystem&) = delete;
  TinyFilesystem& operator=(const TinyFilesystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

  // Makes the filesystem read-only (it stays mounted); false when the remount failed.
  bool MakeReadOnly() {
    return mounted_ && mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace torvane::testing

#endif  // TORVANE_TESTS_RELIABILITY_FIXTURES_H_
