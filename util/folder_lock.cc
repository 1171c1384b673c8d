#include "util/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "util/file_ops.h"

namespace torvane {
namespace {

// Commits and model reads hold the lock for moments, so a wait this long means a process that
// is stopped or stuck; the run then says so instead of hanging with it.
constexpr auto kLongestWait = std::chrono::minutes(5);

}  // namespace

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FolderLock::Release() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the flock
  fd_ = -1;
}

// Opens the lock file; -1 after setting `*problem`, or -2 when a reader has nothing to lock.
int FolderLock::Open(const std::string& path, Mode mode, std::string* problem) {
  // O_NONBLOCK: a FIFO planted at the name must not stop the run in open().
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = file_ops::Open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0666);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    // A lock file of another user, or a folder this run may not write: a lock file that exists
    // is locked through a read-only descriptor; where none exists and none can be made, no run
    // of this user can write the folder either, and a reader has nothing to wait for.
    fd = file_ops::Open(path.c_str(), O_RDONLY | kFlags);
    if (fd < 0 && errno == ENOENT && mode == Mode::kShared) return -2;
  }
  last_error_ = errno;
  if (fd < 0) {
    *problem = "Cannot open the lock file " + path + ": " + std::strerror(last_error_);
    return -1;
  }
  last_error_ = 0;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    last_error_ = EINVAL;
    *problem = "The lock file " + path + " is not a regular file";
    return -1;
  }
  return fd;
}

bool FolderLock::Acquire(const std::string& path, Mode mode, Wait wait, std::string* problem,
                         bool* busy) {
  Release();
  if (busy != nullptr) *busy = false;
  const int fd = Open(path, mode, problem);
  if (fd == -2) return true;
  if (fd < 0) return false;
  return Lock(fd, path, mode, wait, problem, busy);
}

bool FolderLock::AcquireByte(const std::string& path, int64_t offset, Mode mode,
                             std::string* problem, bool* busy) {
  Release();
  *busy = false;
  const int fd = Open(path, mode, problem);
  if (fd == -2) return true;
  if (fd < 0) return false;
  if (mode == Mode::kExclusive && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
    // Opened read-only: the folder (or the lock file) is not this run's to write.
    ::close(fd);
    last_error_ = EROFS;
    *problem = "Cannot lock " + path + ": " + std::strerror(last_error_);
    return false;
  }
  struct flock range = {};
  range.l_type = mode == Mode::kShared ? F_RDLCK : F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = offset;
  range.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &range) == 0) {
    fd_ = fd;
    return true;
  }
  last_error_ = errno;
  *busy = errno == EAGAIN || errno == EACCES;
  *problem = (*busy ? "Another run holds the lock " : "Cannot lock ") + path;
  if (!*busy) *problem += std::string(": ") + std::strerror(last_error_);
  ::close(fd);
  return false;
}

bool FolderLock::AcquireFolder(const std::string& dir, Mode mode, Wait wait, std::string* problem) {
  Release();
  const std::string path = dir.empty() ? "." : dir;
  const int fd = file_ops::Open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    last_error_ = errno;
    *problem = "Cannot open the folder " + path + ": " + std::strerror(last_error_);
    return false;
  }
  return Lock(fd, path, mode, wait, problem, nullptr);
}

bool FolderLock::Lock(int fd, const std::string& what, Mode mode, Wait wait, std::string* problem,
                      bool* busy) {
  const int operation = (mode == Mode::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  const auto give_up = std::chrono::steady_clock::now() + kLongestWait;
  auto pause = std::chrono::microseconds(200);
  while (::flock(fd, operation) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      last_error_ = errno;
      *problem = "Cannot lock " + what + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (wait == Wait::kNo || std::chrono::steady_clock::now() >= give_up) {
      *problem = wait == Wait::kNo ? "Another run holds the lock " + what
                                   : "Gave up waiting for the lock on " + what;
      if (busy != nullptr) *busy = true;
      last_error_ = EWOULDBLOCK;
      ::close(fd);
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
  fd_ = fd;
  return true;
}

}  // namespace torvane
