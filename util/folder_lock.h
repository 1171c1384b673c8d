// Advisory locks on small files inside a folder (flock: the kernel drops a lock when the process
// holding it dies, so a killed run never leaves a folder locked). A lock file is opened only when
// it is a regular file, never through a symlink and never in a way that can block on a FIFO.
#ifndef TORVANE_UTIL_FOLDER_LOCK_H_
#define TORVANE_UTIL_FOLDER_LOCK_H_

#include <cstdint>
#include <string>

namespace torvane {

// A held lock, or none; released when destroyed or replaced.
class FolderLock {
 public:
  enum class Mode { kShared, kExclusive };
  enum class Wait { kNo, kYes };

  FolderLock() = default;
  ~FolderLock() { Release(); }
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock on the file at `path` (created when missing). With Wait::kYes it waits while
  // other processes hold it, up to a few minutes. True when held; false with `*problem` set to
  // one line's text (no line end): the lock is taken elsewhere (`*busy` then true), the file
  // is no regular file, it cannot be created or opened, or the wait ran out.
  bool Acquire(const std::string& path, Mode mode, Wait wait, std::string* problem,
               bool* busy = nullptr);
  // As Acquire, but locks only the byte at `offset` of the file (an open-file-description lock,
  // dropped like a flock), so that one lock file holds many independent locks.
  bool AcquireByte(const std::string& path, int64_t offset, Mode mode, std::string* problem,
                   bool* busy);
  // The same on the folder `dir` itself ("" or a path ending in "/"): the lock that guards the
  // commits of a folder, so that no lock file has to stand beside the files it guards.
  bool AcquireFolder(const std::string& dir, Mode mode, Wait wait, std::string* problem);
  bool held() const { return fd_ >= 0; }
  void Release();
  // The errno of the last failed Acquire (ENOENT or ENOTDIR: the folder is missing).
  int last_error() const { return last_error_; }

 private:
  int Open(const std::string& path, Mode mode, std::string* problem);
  bool Lock(int fd, const std::string& what, Mode mode, Wait wait, std::string* problem,
            bool* busy);

  int fd_ = -1;
  int last_error_ = 0;
};

}  // namespace torvane

#endif  // TORVANE_UTIL_FOLDER_LOCK_H_
