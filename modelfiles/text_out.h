// Shared pieces of the model-file readers and writers: a buffer that hands text to a stream in
// large chunks, the fast six-decimal formatter of the distribution files, and the wrappers that
// open a file for reading or write one through a temporary with the files' failure message.
#ifndef TORVANE_MODELFILES_TEXT_OUT_H_
#define TORVANE_MODELFILES_TEXT_OUT_H_

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "util/file_writer.h"

namespace torvane {

// Room that one call of PutFixed6 may need: "%f" of the largest double has 309 digits before
// the point.
inline constexpr size_t kFixed6MaxLength = 330;

// Writes `value` at `out` exactly as printf's "%f" would in the "C" locale (six decimals,
// correctly rounded, ties to even) and returns the end. Values in [0, 1], which is every
// probability, take an integer-only path; anything else goes through std::to_chars.
char* PutFixed6(char* out, double value);

// Collects text in a block of a few megabytes and passes it to `out` whenever the block fills
// and when destroyed, so a file of millions of numbers costs a few large writes. Throws
// std::bad_alloc when the block cannot be had.
class ChunkedText {
 public:
  explicit ChunkedText(std::ostream& out, size_t capacity = size_t{4} << 20);
  ~ChunkedText() { Flush(); }
  ChunkedText(const ChunkedText&) = delete;
  ChunkedText& operator=(const ChunkedText&) = delete;

  // A pointer to at least `n` free bytes (n no larger than the capacity); write there and
  // hand the end of what was written to Advance.
  char* Room(size_t n) {
    if (capacity_ - used_ < n) Flush();
    return block_.get() + used_;
  }
  void Advance(char* end) { used_ = static_cast<size_t>(end - block_.get()); }

  void Append(std::string_view text);
  void AppendInt(int64_t value);
  void AppendFixed6(double value) { Advance(PutFixed6(Room(kFixed6MaxLength), value)); }
  void Flush();

 private:
  std::ostream& out_;
  std::unique_ptr<char[]> block_;
  size_t capacity_;
  size_t used_ = 0;
};

// Opens `path` for reading as bytes; false when it cannot be opened or names a directory.
bool OpenForReading(const std::string& path, std::ifstream& in);

// Wraps a content writer so that running out of memory while producing the content marks the
// stream failed (the file then counts as not written) instead of leaving the writer.
ContentWriter Guarded(ContentWriter write);

// Writes `path` through a temporary. 0 when it replaced the file; 1 after printing
// "Cannot open file <path> to save!\n" when any step failed (the earlier file stays).
int WriteModelFile(const std::string& path, const ContentWriter& write);

// The line every writer of a saved model prints when its file could not be written.
void ReportSaveFailure(const std::string& path);
// The one line of a failed write or commit: the line above when the file itself could not be
// written, otherwise what went wrong and whether the earlier files are in place.
void ReportSaveFailure(const WriteFailure& failure);

}  // namespace torvane

#endif  // TORVANE_MODELFILES_TEXT_OUT_H_
