/*
 * Keeps one status line up to date on a terminal while a task runs. ProgressLine stores the latest
 * figures in a ProgressState, ProgressText turns them into text, and DrawLocked puts that text
 * over the previous one. The public methods take the mutex; DrawLocked and EraseLocked rely on
 * their caller holding it and must not lock it again, since std::mutex is not recursive.
 */
#include "cli/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>

#include "util/text_number.h"

namespace torvane {
namespace {

// Redrawn at most this often: a small corpus runs thousands of iterations a second.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// "0:07", "12:34", "1:02:03".
std::string Duration(double seconds) {
  // The negated comparison also catches NaN, and the upper bound keeps infinity and huge estimates
  // away from llround.
  if (!(seconds >= 0) || seconds > 1e9) return "?";
  // Rounding comes before the split into fields, so 59.6 seconds becomes 60 and reads "1:00", not
  // "0:60".
  const int64_t whole = static_cast<int64_t>(std::llround(seconds));
  const int64_t hours = whole / 3600;
  const int64_t minutes = whole / 60 % 60;
  const int64_t secs = whole % 60;
  std::string text;
  if (hours > 0) text = IntText(hours) + ":" + (minutes < 10 ? "0" : "");
  text += IntText(minutes) + ":" + (secs < 10 ? "0" : "") + IntText(secs);
  return text;
}

// "950", "51.3k", "2.40M".
std::string Rate(double per_second) {
  if (!(per_second >= 0)) return "?";
  const char* unit = "";
  if (per_second >= 1e9) {
    per_second /= 1e9;
    unit = "G";
  } else if (per_second >= 1e6) {
    per_second /= 1e6;
    unit = "M";
  } else if (per_second >= 1e3) {
    per_second /= 1e3;
    unit = "k";
  } else {
    return IntText(std::llround(per_second));
  }
  std::string text = Fixed6(per_second);
  // Three significant digits: 2.40, 51.3, 512.
  const size_t point = text.find('.');
  // The digits are cut, not rounded. For 51300 the text is "51.300000" with the point at 2, so 2 +
  // 1 + 1 = 4 characters stay: "51.3". With three or more whole digits the point goes too, as in
  // "512".
  const size_t keep = point >= 3 ? point : point + 1 + (3 - point);
  return text.substr(0, keep) + unit;
}

size_t TerminalWidth(std::FILE* terminal) {
  winsize size{};
  if (ioctl(fileno(terminal), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

std::string ProgressText(const ProgressState& state, size_t width) {
  std::string text = "iteration " + IntText(state.done) + "/" + IntText(state.total);
  if (state.done > 0 && state.elapsed_seconds > 0) {
    // This is the average since the clock started, not the current speed. With 120 of 2000
    // iterations done in 12 seconds it is 0.1 s, so 1880 remaining iterations give 188 seconds,
    // shown as "3:08".
    const double per_iteration = state.elapsed_seconds / state.done;
    text += "  " + Rate(static_cast<double>(state.tokens) / per_iteration) + " tokens/s";
    text += "  elapsed " + Duration(state.elapsed_seconds);
    text += "  left " + Duration(per_iteration * (state.total - state.done));
  }
  if (state.log_likelihood) {
    // Four decimals tell the runs of a model apart and keep the line within 80 columns.
    std::string value = Fixed6(*state.log_likelihood);
    text += "  log-likelihood " + value.substr(0, value.size() - 2);
  }
  // Cutting from the end sacrifices the log-likelihood first and keeps the iteration count
  // longest.
  if (width > 0 && text.size() > width) text.resize(width);
  return text;
}

ProgressLine::ProgressLine(std::FILE* terminal, int64_t tokens, bool output_on_terminal)
    : terminal_(terminal),
      output_on_terminal_(output_on_terminal),
      start_(std::chrono::steady_clock::now()) {
  state_.tokens = tokens;
}

void ProgressLine::OnIteration(int32_t done, int32_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  state_.done = done;
  state_.total = total;
  state_.elapsed_seconds = std::chrono::duration<double>(now - start_).count();
  // The state is already updated here, so a skipped redraw loses nothing: the next one shows the
  // newest figures. The first and the last iteration are drawn whatever the interval.
  if (drawn_ && done < total && now - last_draw_ < kRedrawInterval) return;
  DrawLocked();
}

void ProgressLine::OnLogLikelihood(double value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only stored; the value appears with the next draw.
  state_.log_likelihood = value;
}

void ProgressLine::WriteOutput(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Remembered before EraseLocked clears drawn_. If standard output goes elsewhere, the text
  // cannot disturb the line and no erasing is needed.
  const bool was_drawn = drawn_ && output_on_terminal_;
  if (was_drawn) EraseLocked();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  if (was_drawn) DrawLocked();
}

void ProgressLine::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!drawn_) return;
  // Shows whatever the redraw interval or a late log-likelihood kept off the screen.
  DrawLocked();
  std::fputs("\n", terminal_);
  std::fflush(terminal_);
  drawn_ = false;
}

void ProgressLine::DrawLocked() {
  // One column short of the width, so the cursor never wraps to a new line.
  const std::string text = ProgressText(state_, TerminalWidth(terminal_) - 1);
  // The clear sequence after the text removes the tail of a longer earlier line.
  std::fprintf(terminal_, "\r%s\033[K", text.c_str());
  std::fflush(terminal_);
  drawn_ = true;
  last_draw_ = std::chrono::steady_clock::now();
}

void ProgressLine::EraseLocked() {
  if (!drawn_) return;
  std::fputs("\r\033[K", terminal_);
  std::fflush(terminal_);
  drawn_ = false;
}

}  // namespace torvane
