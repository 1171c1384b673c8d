// torvane-cli: the engine's command line, run just as the dialog's Run button runs it.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/progress_line.h"
#include "run/run_sequence.h"
#include "torvane/version.h"
#include "util/output.h"
#include "util/warning.h"

namespace {

// Answers help and version requests directly and hands any other argument list to PrepareTask,
// which fills the TaskRun that RunWithProgress then executes. When standard error is a terminal,
// the iteration and log-likelihood callbacks on the shared RunControl and a replaced message sink
// all lead to one ProgressLine; otherwise RunTask is called with none of these set. The warning
// sink is installed before PrepareTask, so warnings raised while the arguments are read already
// reach standard error. A failed set-up and a nonzero task result both become exit status 1.
constexpr std::string_view kUsage =
    R"(Usage: torvane-cli TASK [OPTIONS]
Fits LDA topic models by collapsed Gibbs sampling. The arguments are the engine's command line.

Tasks (the last one given decides):
  -est     estimate a new model from the training data file
  -estc    continue estimating a saved model, numbering its iterations on
  -inf     infer the topics of new documents under a saved model

Options (each takes the next argument as its value):
  -dir DIR          model directory, where every file is read and written (default ./);
                    required for -estc and -inf
  -dfile FILE       data file inside DIR: training data for -est (a "/" in FILE gives the
                    directory instead of -dir), new data for -inf
  -model NAME       saved model that -estc and -inf start from, e.g. model-final
  -alpha A          document-topic prior, -est only (default 50 / number of topics)
  -beta B           topic-word prior, -est only (default 0.1)
  -ntopics K        number of topics, -est only (default 100)
  -niters N         number of Gibbs iterations (default 2000; 20 for -inf)
  -savestep S       save the model every S iterations (default 200)
  -twords T         also write the T most probable words of every topic (default 0: none)
  -withrawdata      -inf only, takes no value: the last word of every new-data line is kept
                    out of the lookup
  A number of 0 or less (a negative prior) counts as not given. -estc and -inf take the
  priors and the number of topics from the saved model.

Extensions:
  -seed N           seed the random generator with N (0 to 4294967295) instead of the clock,
                    so the same seed and input give identical files
  -sampler S        dense (default: K weights per token, the draws of every earlier run),
                    sparse (the same distribution in three buckets: far faster at large K;
                    53-bit draws, so its chain differs from the dense one) or mh
                    (Metropolis-Hastings steps costing the same whatever K; exact, but it
                    mixes less per sweep)
  -nthreads N       share every sweep between N threads (1 to 256, default 1); with N > 1
                    the chain differs from the one-thread chain, but a seed and N still
                    give identical files
  -llstep N         every N iterations print "Log-likelihood per token at iteration I: L"
                    (inference: "Held-out log-likelihood per token at iteration I: L", also
                    after the last iteration); 0 (the default) prints none
  -optimize N       -est and -estc: learn the priors (alpha per topic, and beta) every N
                    iterations after the burn-in; 0 (the default) keeps them fixed
  -burnin B         iterations before the first update of -optimize (default 200)
  -h, --help        print this text (as the first argument)
  --version         print the version (as the first argument)

Exit status: 0 when the run was set up and its final save succeeded, 1 otherwise.
Warnings (unknown options, numbers that are not numbers) go to standard error; so does a
progress line when standard error is a terminal.

Example:
  torvane-cli -est -dir models -dfile trn.dat -ntopics 50 -niters 1000 -savestep 100 -twords 20
  torvane-cli -inf -dir models -model model-final -dfile new.dat -twords 20
)";

// Tokens one iteration sweeps: the training corpus, or the new documents for inference.
int64_t TokensPerIteration(const torvane::TaskRun& run) {
  // Reads the settings and the assignment rows, so the run must have been through PrepareTask
  // first. Both branches are taken by reference, which avoids copying a whole corpus of
  // assignments.
  const auto& rows = run.settings.task == torvane::kTaskInfer ? run.model.new_docs.assignments
                                                              : run.model.trained.assignments;
  // Summed in 64 bits because the total over all rows can pass the int32_t range. Rows of 3, 0 and
  // 5 entries give 8.
  int64_t tokens = 0;
  for (const auto& row : rows) tokens += static_cast<int64_t>(row.size());
  return tokens;
}

// Runs the task with the progress line on standard error when that is a terminal; otherwise
// exactly as without it.
int RunWithProgress(torvane::TaskRun& run, torvane::RunControl& control) {
  // A redirected standard error takes this exit before any callback or sink is set, so no carriage
  // returns or escape sequences end up in a log file.
  if (isatty(STDERR_FILENO) != 1) return torvane::RunTask(run);
  // The token count is taken once, so the rate rests on a fixed corpus size. The clock starts with
  // this object, which leaves the time spent in PrepareTask out of the elapsed figure.
  torvane::ProgressLine progress(stderr, TokensPerIteration(run), isatty(STDOUT_FILENO) == 1);
  control.on_iteration = [&progress](int32_t done, int32_t total) {
    progress.OnIteration(done, total);
  };
  control.on_log_likelihood = [&progress](double value) { progress.OnLogLikelihood(value); };
  // Messages now pass through WriteOutput, which shares a mutex with the redraws, so a message
  // cannot land in the middle of a line being drawn. The sink that was in place is kept to be put
  // back after the run.
  torvane::MessageSink previous =
      torvane::SetMessageSink([&progress](std::string_view text) { progress.WriteOutput(text); });
  const int result = torvane::RunTask(run);
  torvane::SetMessageSink(std::move(previous));
  // The control object belongs to main and outlives the local progress object that these callbacks
  // refer to, so they are cleared once the task has returned.
  control.on_iteration = nullptr;
  control.on_log_likelihood = nullptr;
  progress.Finish();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // With argc at 0 both ends of the range are argv and the list is empty; without the test the
    // range would start past its end. With argc at 3 the list holds argv[1] and argv[2].
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
      torvane::Emit(kUsage);
      return 0;
    }
    if (!args.empty() && args[0] == "--version") {
      // The pieces are joined as adjacent literals, so TORVANE_VERSION has to be a macro for a
      // string literal.
      torvane::Emit("torvane-cli " TORVANE_VERSION "\n");
      return 0;
    }
    // Prefix and text go out in a single write, which keeps them together. No line end is added
    // here, so the text has to bring its own.
    torvane::SetWarningSink([](std::string_view text) {
      std::string line = "torvane-cli: warning: ";
      line.append(text);
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    });
    torvane::RunControl control;
    torvane::TaskRun run;
    // RunTask receives only the run, so this pointer is its way to the callbacks. It is set before
    // any work starts, and control is declared before run so that it is destroyed after it.
    run.control = &control;
    if (!torvane::PrepareTask(args, run)) return 1;
    // Any nonzero result is reduced to 1, because the system keeps only the low eight bits of an
    // exit status: 256 passed on as it is would read as success.
    return RunWithProgress(run, control) == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    torvane::Emit(std::string("torvane-cli: ") + e.what() + "\n");
    return 1;
  }
}
