// The progress line of torvane-cli on a terminal's standard error: rewritten in place after
// every iteration, it shows the iteration, the rate in tokens per second, the time taken and
// the time left, and the last log-likelihood per token when -llstep gives one. Standard output
// is written as before; the line steps aside (erased, then drawn again) around each of its lines.
#ifndef TORVANE_CLI_PROGRESS_LINE_H_
#define TORVANE_CLI_PROGRESS_LINE_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace torvane {

struct ProgressState {
  int32_t done = 0;    // iterations completed in this run
  int32_t total = 0;   // iterations of this run
  int64_t tokens = 0;  // tokens swept by one iteration
  double elapsed_seconds = 0;
  std::optional<double> log_likelihood;
};

// The line's text, at most `width` characters (0: no limit), without a line end, e.g.
// "iteration 120/2000  51.3k tokens/s  elapsed 0:12  left 3:08  log-likelihood -7.8123".
std::string ProgressText(const ProgressState& state, size_t width);

class ProgressLine {
 public:
  // Draws on `terminal`; `tokens` is the number of tokens one iteration sweeps. With
  // `output_on_terminal` (standard output shows on a terminal too) the line steps aside for
  // every line of output. The clock starts here.
  ProgressLine(std::FILE* terminal, int64_t tokens, bool output_on_terminal);

  void OnIteration(int32_t done, int32_t total);
  void OnLogLikelihood(double value);
  // Writes `text` to standard output with the line out of its way.
  void WriteOutput(std::string_view text);
  // Draws the line a last time and ends it, so the run's total time stays on the screen.
  void Finish();

 private:
  void DrawLocked();
  void EraseLocked();

  std::FILE* terminal_;
  const bool output_on_terminal_;
  std::mutex mutex_;
  ProgressState state_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  bool drawn_ = false;
};

}  // namespace torvane

#endif  // TORVANE_CLI_PROGRESS_LINE_H_
