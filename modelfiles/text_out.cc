/*
 * Formats numbers into text, gathers that text in blocks, and gives the readers and writers of
 * model files their shared way to open, guard and report. Numbers are formatted straight into a
 * caller's buffer, and a block reaches the stream when the next piece does not fit or on a flush.
 * Content writers are wrapped so that an exception becomes a failed stream, and failures end as
 * one printed line.
 */
#include "modelfiles/text_out.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <utility>

#include "util/output.h"

namespace torvane {
namespace {

// "00" to "99", for writing two digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// `value` must be at most 99, the last pair in the table.
char* PutTwoDigits(char* out, uint32_t value) {
  std::memcpy(out, kDigitPairs + 2 * value, 2);
  return out + 2;
}

}  // namespace

char* PutFixed6(char* out, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  // The sign bit is tested apart so that -0.0 keeps printf's "-0.000000"; NaN fails both tests.
  if ((bits >> 63) != 0 || !(value <= 1.0)) {
    // Negative values, NaN and those above 1 come here, so `out` needs room for kFixed6MaxLength
    // characters.
    return std::to_chars(out, out + kFixed6MaxLength, value, std::chars_format::fixed, 6).ptr;
  }
  // value = mantissa * 2^-shift exactly; millionths = value * 10^6 rounded to nearest, ties to
  // even, computed without rounding error in 128 bits. value <= 1 means shift >= 52, and
  // mantissa * 10^6 < 2^73, so from shift 75 on the product is below 1/4 and rounds to 0.
  const uint32_t exponent = static_cast<uint32_t>(bits >> 52);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  // A subnormal (exponent field 0) has no implicit leading bit.
  const uint64_t mantissa = exponent == 0 ? fraction : fraction | (uint64_t{1} << 52);
  const uint32_t shift = exponent == 0 ? 1074 : 1075 - exponent;
  uint32_t millionths = 0;
  if (shift < 75) {
    const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * 1000000u;
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    const unsigned __int128 rest = scaled & ((half << 1) - 1);
    millionths = static_cast<uint32_t>(scaled >> shift);
    // 0.0078125 is 7812.5 millionths, a tie, and stays at the even 7812; 0.0234375 is 23437.5 and
    // goes up to 23438.
    if (rest > half || (rest == half && (millionths & 1u) != 0)) ++millionths;
  }
  // Rounding can carry into the whole part: 0.9999997 becomes 1000000 millionths and prints as
  // "1.000000".
  const uint32_t whole = millionths / 1000000u;
  const uint32_t part = millionths % 1000000u;
  *out++ = static_cast<char>('0' + whole);
  *out++ = '.';
  out = PutTwoDigits(out, part / 10000u);
  out = PutTwoDigits(out, part / 100u % 100u);
  return PutTwoDigits(out, part % 100u);
}

ChunkedText::ChunkedText(std::ostream& out, size_t capacity)
    : out_(out), block_(new char[capacity]), capacity_(capacity) {}

void ChunkedText::Append(std::string_view text) {
  if (text.size() > capacity_ - used_) {
    Flush();
    // Text larger than the whole block bypasses it; the flush just above keeps it behind the
    // earlier text.
    if (text.size() > capacity_) {
      out_.write(text.data(), static_cast<std::streamsize>(text.size()));
      return;
    }
  }
  std::memcpy(block_.get() + used_, text.data(), text.size());
  used_ += text.size();
}

void ChunkedText::AppendInt(int64_t value) {
  // A 64-bit integer takes at most 20 characters with its sign, so to_chars cannot run out of
  // room.
  char* at = Room(24);
  Advance(std::to_chars(at, at + 24, value).ptr);
}

void ChunkedText::Flush() {
  if (used_ > 0) out_.write(block_.get(), static_cast<std::streamsize>(used_));
  used_ = 0;
}

bool OpenForReading(const std::string& path, std::ifstream& in) {
  std::error_code ignored;
  // On some platforms a directory opens as a stream and fails only when read, so it is refused
  // first.
  if (std::filesystem::is_directory(path, ignored)) return false;
  in.open(path, std::ios::binary);
  return in.is_open();
}

ContentWriter Guarded(ContentWriter write) {
  return [write = std::move(write)](std::ostream& out) {
    try {
      write(out);
    } catch (const std::exception&) {  // memory ran out (or a size overflowed) mid-file
      // A bad stream is also how a failed write shows, so the caller has one state to check.
      out.setstate(std::ios::badbit);
    }
  };
}

void ReportSaveFailure(const std::string& path) {
  Emit("Cannot open file " + path + " to save!\n");
}

void ReportSaveFailure(const WriteFailure& failure) {
  // Without a reason, the plain open-failure line is printed.
  if (failure.reason.empty()) {
    ReportSaveFailure(failure.path);
  } else if (failure.left_to_next_run) {
    Emit("Cannot save " + failure.path + ": " + failure.reason +
         "; the next run in this folder puts the earlier files back!\n");
  } else {
    Emit("Cannot save " + failure.path + ": " + failure.reason + "; the earlier files are kept!\n");
  }
}

int WriteModelFile(const std::string& path, const ContentWriter& write) {
  WriteFailure failure;
  if (WriteFileReplacing(path, Guarded(write), &failure)) return 0;
  ReportSaveFailure(failure);
  return 1;
}

}  // namespace torvane
