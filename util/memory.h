// A check before sizing large tables: a number of topics or words typed by a user or read from a
// file must not make the process allocate more than the machine can give (on systems that
// overcommit, such an allocation succeeds and the process is killed later, without a message).
#ifndef TORVANE_UTIL_MEMORY_H_
#define TORVANE_UTIL_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace torvane {

// Bytes of memory the process may still take: available memory plus free swap where the
// system tells (Linux /proc/meminfo), otherwise the largest value (nothing is known).
uint64_t AvailableMemoryBytes();

// Bytes of memory still available without swapping (MemAvailable alone), otherwise the largest
// value: the measure for memory that only saves time, which would cost more from swap.
uint64_t AvailableRamBytes();

// Adds `count` items of `item_bytes` to `*total`, saturating instead of overflowing.
void AddBytes(uint64_t* total, uint64_t count, uint64_t item_bytes);

// True when `bytes` fit in AvailableMemoryBytes(). Otherwise emits
// "Not enough memory for <what>: <n> MB needed, <m> MB available!\n" and returns false.
bool CheckMemoryFor(const std::string& what, uint64_t bytes);

// Asks the system to back the whole 2 MB pages of the block [data, data + bytes) with huge
// pages where it can (Linux; elsewhere nothing). A sweep reads one row of a large count table
// per token at a random place: with 4 KB pages almost every row costs a walk of the page
// tables, with 2 MB pages the table's mappings stay in the processor's translation cache.
// Only a hint: the block stays valid and zero-filled memory either way.
void AdviseHugePages(void* data, size_t bytes);

}  // namespace torvane

#endif  // TORVANE_UTIL_MEMORY_H_
