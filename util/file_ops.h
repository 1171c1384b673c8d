// The system calls of the file layer, each behind one function, so that a test can make the
// n-th call of a kind fail with a chosen error and show that no failure at any point of a save
// leaves a model mixed. Outside tests every function is the plain call.
#ifndef TORVANE_UTIL_FILE_OPS_H_
#define TORVANE_UTIL_FILE_OPS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace torvane::file_ops {

// The kinds of call a fault can be planted in.
enum class Op : int32_t { kOpen, kWrite, kFsync, kRename, kLink, kUnlink, kCount };

int Open(const char* path, int flags, mode_t mode = 0);
// Writes all of `size` bytes, resuming after short writes and EINTR. False with errno set.
bool WriteAll(int fd, const char* data, size_t size);
int Fsync(int fd);
// Syncs the directory `dir` ("" for the current one) so that names created, renamed or removed
// in it survive a power cut.
int SyncDirectory(const char* dir);
int Rename(const char* from, const char* to);
int Link(const char* from, const char* to);
int Unlink(const char* path);

// ---- For tests only.

// Makes the call of kind `op` with the 1-based number `nth` (counted from the last
// ResetFaults) fail with `error`; when `persistent`, every later call of that kind fails too.
struct Fault {
  Op op;
  int64_t nth;
  int error;
  bool persistent;
};
// Plants `fault` (or none) and sets every counter back to 0.
void ResetFaults(std::optional<Fault> fault = std::nullopt);
// How many calls of kind `op` were made since the last ResetFaults.
int64_t CallCount(Op op);

}  // namespace torvane::file_ops

#endif  // TORVANE_UTIL_FILE_OPS_H_
