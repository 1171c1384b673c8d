// How a run ended, told in one line: the dialog's status line after each run. Toolkit-free, so
// the wording of every kind of ending can be checked without a window.
#ifndef TORVANE_APP_RUN_OUTCOME_H_
#define TORVANE_APP_RUN_OUTCOME_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// True for the engine's progress lines (iterations, saves under way, likelihood figures, the
// directory a data file's path chose); every other line tells of a problem.
bool IsProgressLine(std::string_view line);

// The engine's lines of one run that are not progress, gathered as its text arrives in pieces:
// what the status line gives as the reason of a failure. Keeps the first few only.
class RunNotes {
 public:
  void Add(std::string_view text);
  void Clear();
  // The complete lines kept, without their line ends; a last line still open counts too.
  std::vector<std::string> Lines() const;

 private:
  static constexpr size_t kKept = 8;
  std::string open_line_;
  std::vector<std::string> lines_;
};

struct RunOutcome {
  int32_t task = 0;        // the dialog's task index of the run
  bool prepared = false;   // the command line parsed and the set-up succeeded
  int result = 1;          // the sampling loop's result: 0 when its final save succeeded
  int32_t iteration = 0;   // the last iteration reached (estimation) or run (inference)
  std::string saved_name;  // the final model's or inference result's name
  double seconds = 0.0;    // the run's time on the clock
};

// "运行成功：..." or "运行失败：<the engine's reason>" (UTF-8).
std::string RunStatusText(const RunOutcome& outcome, const std::vector<std::string>& notes);

#endif  // TORVANE_APP_RUN_OUTCOME_H_
