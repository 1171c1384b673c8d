// Tokens handed from the tokenizer to the counting a batch at a time: their bytes back to back
// in one buffer kept between batches, so no token needs an allocation of its own and the
// counting can look ahead in its table.
#ifndef TORVANE_PREP_TOKEN_BATCH_H_
#define TORVANE_PREP_TOKEN_BATCH_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvane::prep {

class TokenBatch {
 public:
  // Tokens a full batch holds: enough to hide the table's cache misses behind each other,
  // few enough that the batch stays in the first-level cache.
  static constexpr size_t kCapacity = 64;

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ >= kCapacity; }
  std::string_view operator[](size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_.data() + begin, ends_[i] - begin);
  }
  void clear() { count_ = 0; }

  // Room for the next token's `length` bytes at most; Close(n) then keeps its first n. Until
  // Close, the token is not in the batch. The buffer only grows, and is never cleared.
  char* Open(size_t length) {
    const size_t need = used() + length;
    if (need > bytes_.size()) bytes_.resize(std::max(need, 2 * bytes_.size()));
    return bytes_.data() + used();
  }
  void Close(size_t length) {
    ends_[count_] = used() + length;
    ++count_;
  }

 private:
  size_t used() const { return count_ == 0 ? 0 : ends_[count_ - 1]; }

  std::string bytes_;
  size_t ends_[kCapacity] = {};
  size_t count_ = 0;
};

}  // namespace torvane::prep

#endif  // TORVANE_PREP_TOKEN_BATCH_H_
