/*
 * Weighs a planned allocation against what the machine reports. AddBytes sums table sizes into a
 * total, and CheckMemoryFor compares such a total with /proc/meminfo, read afresh on each call.
 * AdviseHugePages stands apart and works on a block that is already allocated.
 */
#include "util/memory.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <string>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "util/output.h"
#include "util/text_number.h"

namespace torvane {

namespace {

// MemAvailable and SwapFree of /proc/meminfo in bytes; false where the system does not tell.
bool ReadMemInfo(uint64_t* available, uint64_t* swap_free) {
  std::ifstream meminfo("/proc/meminfo");
  if (!meminfo.is_open()) return false;
  uint64_t available_kb = 0;
  uint64_t swap_kb = 0;
  bool found = false;
  std::string key;
  uint64_t value = 0;
  std::string unit;
  while (meminfo >> key >> value) {
    // Discards the rest of the line, such as " kB", so that the next read starts at a key.
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") {
      available_kb = value;
      found = true;
    } else if (key == "SwapFree:") {
      swap_kb = value;
    }
  }
  *available = available_kb * 1024;
  *swap_free = swap_kb * 1024;
  // Without a MemAvailable line the result is false even if SwapFree was read, and both callers
  // then return the largest value.
  return found;
}

}  // namespace

uint64_t AvailableMemoryBytes() {
  uint64_t available = 0;
  uint64_t swap_free = 0;
  if (!ReadMemInfo(&available, &swap_free)) return std::numeric_limits<uint64_t>::max();
  return available + swap_free;
}

uint64_t AvailableRamBytes() {
  uint64_t available = 0;
  uint64_t swap_free = 0;
  if (!ReadMemInfo(&available, &swap_free)) return std::numeric_limits<uint64_t>::max();
  return available;
}

void AddBytes(uint64_t* total, uint64_t count, uint64_t item_bytes) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Divides instead of multiplying, so the test itself cannot overflow; a total already at the
  // maximum stays there.
  if (item_bytes != 0 && count > (kMax - *total) / item_bytes) {
    *total = kMax;
    return;
  }
  *total += count * item_bytes;
}

bool CheckMemoryFor(const std::string& what, uint64_t bytes) {
  uint64_t available = AvailableMemoryBytes();
  if (bytes <= available) return true;
  constexpr uint64_t kMb = 1024 * 1024;
  std::string message = "Not enough memory for " + what + ": ";
  AppendInt(message, static_cast<int64_t>(std::min<uint64_t>(bytes / kMb, INT64_MAX)));
  message += " MB needed, ";
  AppendInt(message, static_cast<int64_t>(available / kMb));
  message += " MB available!\n";
  Emit(message);
  return false;
}

void AdviseHugePages(void* data, size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  // Start rounds up and end rounds down, so no page shared with a neighbour is advised: a block
  // from 3 MB to 9 MB gives 4 to 8, one from 3 to 5 gives nothing.
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  // A refusal (huge pages off, an old kernel) leaves ordinary pages, which work as well.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace torvane
