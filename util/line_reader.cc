#include "util/line_reader.h"

#include <cstring>

namespace torvane {
namespace {
constexpr size_t kChunkSize = size_t{1} << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
}  // namespace

void SkipByteOrderMark(std::string_view* line) {
  if (line->starts_with(kByteOrderMark)) line->remove_prefix(kByteOrderMark.size());
}

LineReader::LineReader(std::istream& in)
    : in_(in), buffer_(std::make_unique_for_overwrite<char[]>(kChunkSize)) {}

bool LineReader::Refill() {
  begin_ = 0;
  end_ = 0;
  if (eof_) return false;
  std::streamsize got = 0;
  try {
    if (in_.rdbuf() != nullptr) got = in_.rdbuf()->sgetn(buffer_.get(), kChunkSize);
  } catch (const std::ios_base::failure&) {
    // A file stream throws from here on a read error (a directory opened as a file does):
    // treat it as the end of the data so that every reader reports its usual message.
    got = 0;
  }
  if (got <= 0) {
    eof_ = true;
    return false;
  }
  end_ = static_cast<size_t>(got);
  return true;
}

bool LineReader::Next(std::string_view* line) {
  long_line_.clear();
  bool pending = false;  // part of the line is in long_line_
  for (;;) {
    if (begin_ == end_ && !Refill()) {
      if (!pending) return false;
      *line = long_line_;
      ++lines_read_;
      return true;
    }
    const char* start = buffer_.get() + begin_;
    size_t available = end_ - begin_;
    const void* newline = std::memchr(start, '\n', available);
    if (newline != nullptr) {
      size_t length = static_cast<size_t>(static_cast<const char*>(newline) - start) + 1;
      begin_ += length;
      ++lines_read_;
      if (!pending) {
        *line = std::string_view(start, length);
      } else {
        long_line_.append(start, length);
        *line = long_line_;
      }
      return true;
    }
    long_line_.append(start, available);
    pending = true;
    begin_ = end_;
  }
}

}  // namespace torvane
