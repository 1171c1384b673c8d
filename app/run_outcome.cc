#include "app/run_outcome.h"

#include <array>

#include "util/text_number.h"

namespace {

constexpr std::array<std::string_view, 11> kProgressHeads = {
    "Sampling ",
    "Iteration ",
    "Saving the model at iteration ",
    "Saving the final model!",
    "Saving the inference outputs!",
    "Gibbs sampling completed!",
    "Gibbs sampling for inference completed!",
    "Log-likelihood per token at iteration ",
    "Held-out log-likelihood per token at iteration ",
    "dir = ",
    "dfile = ",
};

// A reason of a few lines reads on one line; more than three are in the log pane.
std::string Reason(const std::vector<std::string>& notes) {
  std::string reason;
  for (size_t i = 0; i < notes.size() && i < 3; ++i) {
    if (!reason.empty()) reason += ' ';
    reason += notes[i];
  }
  if (notes.size() > 3) reason += " …";
  return reason;
}

std::string Seconds(double seconds) {
  std::string text = torvane::Fixed6(seconds);
  return text.substr(0, text.find('.') + 2);  // one decimal, cut rather than rounded
}

}  // namespace

bool IsProgressLine(std::string_view line) {
  for (std::string_view head : kProgressHeads) {
    if (line.substr(0, head.size()) == head) return true;
  }
  return false;
}

void RunNotes::Add(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const bool complete = end != std::string_view::npos;
    std::string_view piece = text.substr(0, complete ? end : text.size());
    // Lines are kept to a readable length; the log pane has them whole.
    if (open_line_.size() < 1000) open_line_.append(piece.substr(0, 1000 - open_line_.size()));
    text.remove_prefix(complete ? end + 1 : text.size());
    if (!complete) break;
    if (!open_line_.empty() && lines_.size() < kKept && !IsProgressLine(open_line_)) {
      if (open_line_.back() == '\r') open_line_.pop_back();
      lines_.push_back(open_line_);
    }
    open_line_.clear();
  }
}

void RunNotes::Clear() {
  open_line_.clear();
  lines_.clear();
}

std::vector<std::string> RunNotes::Lines() const {
  std::vector<std::string> lines = lines_;
  if (!open_line_.empty() && lines.size() < kKept && !IsProgressLine(open_line_)) {
    lines.push_back(open_line_);
  }
  return lines;
}

std::string RunStatusText(const RunOutcome& outcome, const std::vector<std::string>& notes) {
  if (!outcome.prepared || outcome.result != 0) {
    std::string text = outcome.prepared ? "运行失败：" : "运行失败（未能开始采样）：";
    text += notes.empty() ? std::string("引擎没有说明原因。") : Reason(notes);
    return text;
  }
  std::string text = "运行成功：";
  text += outcome.task == 2 ? "推断结果已保存为 " : "模型已保存为 ";
  text += outcome.saved_name;
  text += "（第 " + torvane::IntText(outcome.iteration) + " 次迭代，用时 " +
          Seconds(outcome.seconds) + " 秒）";
  // A save that failed on the way does not stop a run; say so.
  if (!notes.empty()) text += "。引擎提示：" + Reason(notes);
  return text;
}
