// torvane-cli-mpi: torvane-cli's -est, -estc and -inf shared between the processes of an MPI
// job, e.g.
//   mpirun -np 4 torvane-cli-mpi -est -dir DIR -dfile FILE -ntopics 100 -seed 7
#include <mpi.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "mpi/mpi_run.h"
#include "run/options.h"
#include "util/output.h"
#include "util/warning.h"

namespace {

volatile std::sig_atomic_t chief_process = 0;

// When a process of the job dies (killed, out of memory) or mpirun itself is stopped, mpirun
// ends every other process with SIGTERM, and with SIGKILL a few seconds later. Rank 0 then says
// what became of the models before it goes: a save cut short changes no model (the next run
// in the folder finishes or drops what it left). Only write and _exit are safe here.
extern "C" void OnTerminate(int) {
  static constexpr char kLine[] =
      "torvane-cli-mpi: stopped: a process of the job ended (or mpirun was stopped); every model "
      "saved before stays whole, and no save cut short is taken for a model\n";
  if (chief_process != 0) {
    const ssize_t written = write(STDERR_FILENO, kLine, sizeof kLine - 1);
    static_cast<void>(written);
  }
  _exit(1);
}

void StopOnTerminate(bool chief) {
  chief_process = chief ? 1 : 0;
  struct sigaction action = {};
  action.sa_handler = OnTerminate;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
}

constexpr std::string_view kUsage =
    R"(Usage: mpirun -np P torvane-cli-mpi -est|-estc|-inf [OPTIONS]
Estimates (-est), goes on estimating (-estc -model NAME) or infers the topics of new documents
under a saved model (-inf -model NAME) over the P processes of an MPI job: each process reads
and samples its share of the documents, the word-topic counts are merged during every sweep
(16 times in training, once in inference), and process 0 writes the files as torvane-cli does. The options are torvane-cli's (-dir,
-dfile, -model, -alpha, -beta, -ntopics, -niters, -savestep, -twords, -withrawdata, -seed,
-sampler, -nthreads, -llstep, -optimize, -burnin); -nthreads is the threads of each process.
The same seed, P and threads give identical files; one process gives torvane-cli's.

Exit status (of each process; mpirun reports the first failure): 0 when the final save
succeeded, 1 otherwise. A process killed outright (SIGKILL, as by the kernel when memory runs
out) has none: mpirun then reports 137, and every other process stops with a line from
process 0 on standard error.
)";

int Run(const torvane::mpi::Ranks& ranks, const std::vector<std::string>& args) {
  using namespace torvane;
  TaskRun run;
  {
    // Every rank parses the same line; only rank 0 speaks of it.
    const MessageSink quiet = [](std::string_view) {};
    ScopedMessageSink sink(ranks.chief() ? MessageSink() : quiet);
    if (ParseOptions(args, run.settings) != 0) return 1;
  }
  mpi::Share share;
  if (run.settings.task == kTaskInfer) {
    if (mpi::SetUpInferenceOverRanks(ranks, run, &share) != 0) return 1;
    return mpi::RunInferenceOverRanks(ranks, run, share);
  }
  const int set_up = run.settings.task == kTaskEstimate
                         ? mpi::SetUpEstimationOverRanks(ranks, run, &share)
                         : mpi::SetUpContinuationOverRanks(ranks, run, &share);
  if (set_up != 0) return 1;
  return mpi::RunEstimationOverRanks(ranks, run, share);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  torvane::mpi::Ranks ranks;
  MPI_Comm_rank(MPI_COMM_WORLD, &ranks.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks.size);
  StopOnTerminate(ranks.chief());
  std::vector<std::string> args(argv + 1, argv + argc);
  // Rank 0 speaks for the job, and names the program as torvane-cli does; the other ranks'
  // warnings would only repeat its own.
  torvane::SetWarningSink([chief = ranks.chief()](std::string_view text) {
    if (!chief) return;
    std::string line = "torvane-cli-mpi: warning: ";
    line.append(text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  });
  int status = 0;
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    if (ranks.chief()) std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
  } else {
    try {
      status = Run(ranks, args);
    } catch (const std::bad_alloc&) {
      // Whatever step the other ranks wait in, this rank will not reach it: end the job.
      torvane::Emit("Not enough memory to go on; the run stops!\n");
      MPI_Abort(MPI_COMM_WORLD, 1);
    } catch (const std::exception& error) {
      torvane::Emit(std::string("The run stops: ") + error.what() + "\n");
      MPI_Abort(MPI_COMM_WORLD, 1);
    }
  }
  // The run is over: a SIGTERM from here on is mpirun ending this process because another one
  // exited first (with the same failure, which has been told), not news of a process lost.
  chief_process = 0;
  MPI_Finalize();
  return status;
}
