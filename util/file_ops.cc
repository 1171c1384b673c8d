#include "util/file_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

namespace torvane::file_ops {
namespace {

// Counters and the planted fault; a mutex because saves may run beside other threads' calls.
struct FaultState {
  std::mutex mutex;
  std::array<int64_t, static_cast<size_t>(Op::kCount)> calls{};
  std::optional<Fault> fault;
};

FaultState& State() {
  static FaultState state;
  return state;
}

// Tests plant faults; every other process only pays for this flag.
std::atomic<bool> g_counting{false};

// True when this call of kind `op` is to fail; errno is then set.
bool Fails(Op op) {
  if (!g_counting.load(std::memory_order_relaxed)) return false;
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  const int64_t n = ++state.calls[static_cast<size_t>(op)];
  if (!state.fault || state.fault->op != op) return false;
  if (n == state.fault->nth || (state.fault->persistent && n > state.fault->nth)) {
    errno = state.fault->error;
    return true;
  }
  return false;
}

}  // namespace

int Open(const char* path, int flags, mode_t mode) {
  if (Fails(Op::kOpen)) return -1;
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool WriteAll(int fd, const char* data, size_t size) {
  if (Fails(Op::kWrite)) return false;
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

int Fsync(int fd) {
  if (Fails(Op::kFsync)) return -1;
#ifdef TORVANE_SKIP_FSYNC
  // Only for measuring what durability costs; never in a build that is shipped.
  (void)fd;
  return 0;
#else
  return ::fsync(fd);
#endif
}

int SyncDirectory(const char* dir) {
  const std::string path = dir[0] == '\0' ? "." : dir;
  const int fd = Open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int result = Fsync(fd);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return result;
}

int Rename(const char* from, const char* to) {
  if (Fails(Op::kRename)) return -1;
  return ::rename(from, to);
}

int Link(const char* from, const char* to) {
  if (Fails(Op::kLink)) return -1;
  return ::link(from, to);
}

int Unlink(const char* path) {
  if (Fails(Op::kUnlink)) return -1;
  return ::unlink(path);
}

void ResetFaults(std::optional<Fault> fault) {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.calls.fill(0);
  state.fault = fault;
  g_counting.store(true);
}

int64_t CallCount(Op op) {
  FaultState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.calls[static_cast<size_t>(op)];
}

}  // namespace torvane::file_ops
