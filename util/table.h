// Dense tables of counts and probabilities, stored row after row in one aligned block so that
// the sampler's inner loops walk contiguous memory.
#ifndef TORVANE_UTIL_TABLE_H_
#define TORVANE_UTIL_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "util/memory.h"

namespace torvane {

// Allocates in blocks aligned to 64 bytes (a cache line, and wide enough for any vector unit).
// Blocks of kHugePagesFrom bytes or more are asked to be backed by huge pages (AdviseHugePages):
// at 100 topics and more that made whole sweeps about a fifth faster.
inline constexpr size_t kHugePagesFrom = size_t{4} << 20;

template <typename T>
struct AlignedAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlignment{64};

  AlignedAllocator() noexcept = default;
  template <typename U>
  AlignedAllocator(const AlignedAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    T* block = static_cast<T*>(::operator new(n * sizeof(T), kAlignment));
    if (n * sizeof(T) >= kHugePagesFrom) AdviseHugePages(block, n * sizeof(T));
    return block;
  }
  void deallocate(T* p, size_t) noexcept { ::operator delete(p, kAlignment); }

  template <typename U>
  bool operator==(const AlignedAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;

// A table of `rows` rows of `cols` values. Each row starts on a 32-byte boundary; the padding
// after a row's last value is always zero and never part of the table's content.
template <typename T>
class Table {
 public:
  Table() = default;

  // Resizes to rows x cols, every value `value`. Throws std::bad_alloc when memory is short.
  void Assign(int32_t rows, int32_t cols, T value = T{}) {
    rows_ = rows > 0 ? rows : 0;
    cols_ = cols > 0 ? cols : 0;
    constexpr size_t kPerBlock = 32 / sizeof(T) > 0 ? 32 / sizeof(T) : 1;
    stride_ = (static_cast<size_t>(cols_) + kPerBlock - 1) / kPerBlock * kPerBlock;
    data_.assign(0, T{});
    data_.shrink_to_fit();
    data_.assign(static_cast<size_t>(rows_) * stride_, T{});
    if (value != T{}) {
      for (int32_t r = 0; r < rows_; ++r) {
        T* row = (*this)[r];
        for (int32_t c = 0; c < cols_; ++c) row[c] = value;
      }
    }
  }

  // Back to 0 x 0, memory released.
  void Clear() {
    rows_ = cols_ = 0;
    stride_ = 0;
    AlignedVector<T>().swap(data_);
  }

  int32_t rows() const { return rows_; }
  int32_t cols() const { return cols_; }
  size_t stride() const { return stride_; }
  bool empty() const { return rows_ == 0; }

  T* operator[](int32_t row) { return data_.data() + static_cast<size_t>(row) * stride_; }
  const T* operator[](int32_t row) const {
    return data_.data() + static_cast<size_t>(row) * stride_;
  }

  // Bytes held by the table, padding included.
  size_t bytes() const { return data_.capacity() * sizeof(T); }

 private:
  int32_t rows_ = 0;
  int32_t cols_ = 0;
  size_t stride_ = 0;
  AlignedVector<T> data_;
};

}  // namespace torvane

#endif  // TORVANE_UTIL_TABLE_H_
