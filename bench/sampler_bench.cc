// Sampler and save speed: tokens per second of whole Gibbs sweeps of the engine's sampler and
// of the literal one-topic-at-a-time loop, in the same process on the same generated corpus,
// for estimation and inference at each K asked for; one full save against a save that makes one
// formatted write per number; and the peak memory of a whole run against its tables.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/dense_kernel.h"
#include "engine/sampler.h"
#include "engine/topic_model.h"
#include "modelfiles/model_files.h"
#include "run/run.h"
#include "run/tasks.h"
#include "support/distributions.h"
#include "support/literal_sampler.h"
#include "support/model_file_writers.h"
#include "util/output.h"

// Compares the engine with plain reference code on one generated corpus. For each K, main sets up
// an estimation, times engine sweeps and then literal sweeps on the same model, and saves that
// model as model-final, from which the inference half is set up and timed the same way. At one
// chosen K, CompareSaves also times two ways of writing the model. The memory figure needs a
// process of its own, so MeasureMemory starts this program again with --memory-run, and that child
// goes straight to MemoryRun and reads the corpus the parent left in the scratch folder.
extern char** environ;

namespace {

using namespace torvane;

constexpr char kUsage[] =
    "Usage: sampler_bench [--k 20,100,1000] [--sweeps N] [--literal-sweeps N] [--save-k K]\n"
    "                     [--memory-k K] [--alpha X] [--beta X] [--sampler-seed N]\n"
    "                     [corpus flags]\n"
    "For each K of --k: tokens per second of the engine's sweeps (N timed, default 2, after one\n"
    "warm-up) and of the literal loop (default 1 timed sweep), estimation then inference (new\n"
    "data: a fifth of the corpus, drawn with the next seed; the engine's N sweeps timed together,\n"
    "as the inference loop runs them). At --save-k (default 1000, 0: none)\n"
    "one full save against one formatted write per number; at --memory-k (default 1000, 0: none)\n"
    "a whole run (set-up, one iteration, final save) in a fresh process, its peak resident\n"
    "memory against its count tables, tokens and assignments. alpha defaults to 50 / K, beta to\n"
    "0.1, the sampler's seed to 1.\n";

// Tokens per second of each timed sweep (after `warmup` untimed ones).
double TimeSweeps(const std::function<void()>& sweep, int warmup, int timed, int64_t tokens,
                  const char* label) {
  // The rate divides all timed tokens by all timed seconds and is not a mean of the sweeps' rates:
  // 6 M tokens swept in 2 s and then in 4 s give 2 M tokens/s, with a best of 3. At least one
  // sweep must be timed, which main ensures.
  double best = 0.0;
  double total_seconds = 0.0;
  for (int i = 0; i < warmup + timed; ++i) {
    const auto start = std::chrono::steady_clock::now();
    sweep();
    const double seconds = bench::SecondsSince(start);
    // Warm-up sweeps run in full but leave no trace in the figures.
    if (i < warmup) continue;
    total_seconds += seconds;
    best = std::max(best, static_cast<double>(tokens) / seconds);
  }
  const double rate = static_cast<double>(tokens) * timed / total_seconds;
  std::printf("    %-8s %7.3f M tokens/s (best %.3f), %8.1f ns/token\n", label, rate / 1e6,
              best / 1e6, 1e9 / rate);
  std::fflush(stdout);
  return rate;
}

// Tokens per second of `timed` inference sweeps run as the inference loop runs them (the
// sampler's set-up of the sweeps made once for all, and undone after the last), after one
// untimed sweep.
double TimeInferenceSweeps(Sampler& sampler, int timed, int64_t tokens) {
  // Closing the warm-up with SyncTables before the clock starts makes the timed sweeps pay for
  // their own set-up.
  sampler.Sweep();
  sampler.SyncTables();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < timed; ++i) sampler.Sweep();
  // Inside the timing, since undoing the set-up is part of the cost of a group of sweeps.
  sampler.SyncTables();
  const double rate = static_cast<double>(tokens) * timed / bench::SecondsSince(start);
  std::printf("    %-8s %7.3f M tokens/s,                %8.1f ns/token\n", "engine", rate / 1e6,
              1e9 / rate);
  std::fflush(stdout);
  return rate;
}

// Adds up in 64 bits, as the total of many 32-bit lengths may not fit in 32.
int64_t CountTokens(const std::vector<int32_t>& lengths) {
  int64_t tokens = 0;
  for (int32_t length : lengths) tokens += length;
  return tokens;
}

// A save as a plain writer would make it: the distributions computed into their tables, then
// one fprintf per number into default-buffered files.
bool FormattedWriteSave(const TopicModel& model, const std::string& prefix) {
  // Computing the tables falls inside the caller's timing, like the writing. The model's training
  // corpus must still be in place, because the word ids come from there and only the topics from
  // the assignments.
  const Table<double> theta = testing::ThetaOf(model);
  const Table<double> phi = testing::PhiOf(model);
  FILE* f = std::fopen((prefix + ".tassign").c_str(), "w");
  if (f == nullptr) return false;
  for (int32_t m = 0; m < model.ndocs; ++m) {
    const std::vector<int32_t>& words = model.train_corpus->docs[m]->words;
    for (size_t n = 0; n < words.size(); ++n) {
      std::fprintf(f, "%d:%d ", words[n], model.trained.assignments[m][n]);
    }
    std::fprintf(f, "\n");
  }
  std::fclose(f);
  if (testing::WriteParams(prefix + ".others", model) != 0) return false;
  f = std::fopen((prefix + ".theta").c_str(), "w");
  if (f == nullptr) return false;
  for (int32_t m = 0; m < model.ndocs; ++m) {
    // Six decimals and a comma after each number, the last included: CompareSaves compares this
    // file and .phi byte for byte with the engine's, so the format has to match exactly.
    for (int32_t k = 0; k < model.ntopics; ++k) std::fprintf(f, "%f,", theta[m][k]);
    std::fprintf(f, "\n");
  }
  std::fclose(f);
  f = std::fopen((prefix + ".phi").c_str(), "w");
  if (f == nullptr) return false;
  for (int32_t k = 0; k < model.ntopics; ++k) {
    for (int32_t w = 0; w < model.nwords; ++w) std::fprintf(f, "%f,", phi[k][w]);
    std::fprintf(f, "\n");
  }
  std::fclose(f);
  return true;
}

void CompareSaves(const TopicModel& model, const std::string& dir) {
  auto start = std::chrono::steady_clock::now();
  // No top words here, since the plain save writes none either; they are timed by themselves
  // below.
  int32_t no_top_words = 0;
  if (SaveModel(dir, "model-bench", no_top_words, model) != 0) {
    std::fprintf(stderr, "the save failed\n");
  }
  const double fast = bench::SecondsSince(start);
  start = std::chrono::steady_clock::now();
  if (!FormattedWriteSave(model, dir + "formatted")) std::fprintf(stderr, "the save failed\n");
  const double formatted = bench::SecondsSince(start);
  // Compared after both clocks have stopped. Only theta and phi are checked, not the assignments
  // or the parameter file.
  const bool same = bench::FilesEqual(dir + "model-bench.phi", dir + "formatted.phi") &&
                    bench::FilesEqual(dir + "model-bench.theta", dir + "formatted.theta");
  std::printf("  save at K=%d: %.3f s, one formatted write per number %.3f s: %.1fx%s\n",
              model.ntopics, fast, formatted, formatted / fast,
              same ? " (theta and phi byte-identical)" : " (FILES DIFFER)");
  int32_t top_words = 20;
  start = std::chrono::steady_clock::now();
  testing::WriteTopWords(dir + "model-bench.twords", model, top_words);
  std::printf("  top words (20 per topic): %.3f s\n", bench::SecondsSince(start));
  std::fflush(stdout);
}

// The peak resident memory of this process image (VmHWM). getrusage's ru_maxrss is not used:
// it keeps the peak of the image replaced at exec, which for a spawned child is its parent's.
double PeakBytes() {
  // Without /proc, or without the VmHWM line, the result is 0. The file gives kB, so the return
  // multiplies by 1024.
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0.0;
  char line[256];
  double kilobytes = 0.0;
  while (std::fgets(line, sizeof(line), status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %lf kB", &kilobytes) == 1) break;
  }
  std::fclose(status);
  return kilobytes * 1024.0;
}

// The child of the memory measurement: a whole estimation run of one iteration with its final
// save; prints its peak resident memory against the tables it needs.
int MemoryRun(const std::string& dir, int32_t k, double alpha, double beta) {
  TaskRun run;
  run.settings.dir = dir;
  run.settings.dfile = "corpus.dat";
  run.settings.ntopics = k;
  // A negative alpha means none was given: K = 1000 then gets 50 / 1000 = 0.05.
  run.settings.alpha = alpha >= 0.0 ? alpha : 50.0 / k;
  run.settings.beta = beta;
  run.settings.niters = 1;
  run.settings.savestep = 0;
  run.settings.twords = 20;
  run.settings.seed = 1;
  MessageCapture quiet;
  if (SetUpEstimation(run) != 0) return 1;
  // Has to be read before the estimation runs: the peak only rises, so the set-up's share could
  // not be told apart afterwards.
  const double setup_peak = PeakBytes();
  if (RunEstimation(run) != 0) return 1;
  const TopicModel& model = run.model;
  const int64_t tokens = CountTokens(model.trained.doc_total);
  // The two total lists are counted at 4 bytes an entry.
  const double tables = static_cast<double>(
      model.trained.word_topic_count.bytes() + model.trained.doc_topic_count.bytes() +
      (model.trained.topic_total.size() + model.trained.doc_total.size()) * 4);
  // Each token counts 4 bytes for its word id and 4 for its topic, so 10 M tokens add 80 MB. The
  // printed ratio would be 1 if the process held nothing but these and the tables.
  const double needed = tables + static_cast<double>(tokens) * 8;  // tokens + assignments
  const double peak = PeakBytes();
  std::printf(
      "  memory at K=%d: peak resident %.1f MB (%.1f MB after the set-up); count tables %.1f MB "
      "+ tokens and assignments %.1f MB = %.1f MB: %.3fx\n",
      k, peak / 1e6, setup_peak / 1e6, tables / 1e6, static_cast<double>(tokens) * 8 / 1e6,
      needed / 1e6, peak / needed);
  std::fflush(stdout);
  return 0;
}

// Runs MemoryRun in a child, so that the peak reached by the parent's own sweeps stays out of the
// figure. The directory must already hold corpus.dat.
void MeasureMemory(const std::string& dir, int32_t k, double alpha, double beta) {
  const std::string k_text = std::to_string(k);
  // An alpha that was not given travels as -1.000000, and the child then works out its own
  // default.
  const std::string alpha_text = std::to_string(alpha);
  const std::string beta_text = std::to_string(beta);
  std::vector<std::string> args = {"sampler_bench", "--memory-run", dir,      "--k",    k_text,
                                   "--alpha",       alpha_text,     "--beta", beta_text};
  std::vector<char*> argv;
  // Looped by reference because argv keeps pointers into these strings; pointers into a loop copy
  // would dangle. args must also stay unchanged until the spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  // The argument list of a new process must end with a null pointer.
  argv.push_back(nullptr);
  pid_t child = 0;
  // /proc/self/exe names the running program itself, whatever path it was started by.
  if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    return;
  }
  int status = 0;
  // Waiting keeps the scratch folder alive while the child uses it, since main removes it only
  // after this returns.
  waitpid(child, &status, 0);
  // A child ended by a signal has no exit status, so WIFEXITED is tested first.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::fprintf(stderr, "the memory run failed\n");
}

}  // namespace

int main(int argc, char** argv) {
  bench::Flags flags;
  std::vector<std::string> known = bench::kCorpusFlags;
  // memory-run is how the program calls itself, which is why the usage text does not list it.
  for (const char* name : {"k", "sweeps", "literal-sweeps", "alpha", "beta", "sampler-seed",
                           "save-k", "memory-k", "memory-run"}) {
    known.push_back(name);
  }
  if (!flags.Parse(argc, argv) || !flags.OnlyKnown(known)) return 2;
  if (flags.help()) {
    std::printf("%s%s", kUsage, bench::kCorpusFlagsHelp);
    return 0;
  }
  const std::vector<int32_t> ks = flags.GetList("k", {20, 100, 1000});
  const double alpha = flags.Get("alpha", -1.0);
  const double beta = flags.Get("beta", 0.1);
  const std::string memory_run = flags.GetString("memory-run", "");
  // Must come before the corpus is generated: the child works on the parent's files and needs none
  // of its own. Its --k holds one value, so the front is the K to measure.
  if (!memory_run.empty()) return MemoryRun(memory_run, ks.front(), alpha, beta);

  const int sweeps = std::max(1, flags.Get("sweeps", 2));
  const int literal_sweeps = std::max(1, flags.Get("literal-sweeps", 1));
  const uint32_t sampler_seed = flags.Get<uint32_t>("sampler-seed", 1);
  const int32_t save_k = flags.Get("save-k", 1000);
  const int32_t memory_k = flags.Get("memory-k", 1000);
  synthetic::CorpusOptions options = bench::CorpusOptionsFrom(flags);
  synthetic::CorpusOptions new_options = options;
  // A fifth of the corpus, but at least one document and one token per document: 3 documents with
  // 40 tokens become 1 document with 8.
  new_options.docs = std::max(1, options.docs / 5);
  new_options.tokens = std::max<int64_t>(new_options.docs, options.tokens / 5);
  new_options.seed = options.seed + 1;

  bench::ScratchFolder folder;
  bench::WriteCorpus(options, folder.path() + "corpus.dat");
  bench::WriteCorpus(new_options, folder.path() + "new.dat");
  std::printf("dense kernel: %s\n", internal::DenseKernelName());

  for (int32_t k : ks) {
    const double k_alpha = alpha >= 0.0 ? alpha : 50.0 / k;
    auto run = std::make_unique<TaskRun>();
    run->settings.dir = folder.path();
    run->settings.dfile = "corpus.dat";
    run->settings.ntopics = k;
    run->settings.alpha = k_alpha;
    run->settings.beta = beta;
    run->settings.seed = sampler_seed;
    run->settings.savestep = 0;
    if (SetUpEstimation(*run) != 0) {
      std::fprintf(stderr, "K=%d: the estimation set-up failed\n", k);
      return 1;
    }
    // A reference into run, so it must not be used after run.reset() below.
    TopicModel& model = run->model;
    const int64_t tokens = CountTokens(model.trained.doc_total);
    std::printf("K=%d (alpha %g, beta %g), estimation over %lld tokens:\n", k, k_alpha, beta,
                static_cast<long long>(tokens));
    std::unique_ptr<Sampler> sampler;
    if (MakeEstimationSampler(model, {}, run->random, &sampler) != 0) return 1;
    const double fast = TimeSweeps([&] { sampler->Sweep(); }, 1, sweeps, tokens, "engine");
    // The literal loop works directly on the same model and random stream, so the engine's sampler
    // goes first. The loop carries on from the state the engine's sweeps left.
    sampler.reset();
    const double literal = TimeSweeps([&] { testing::LiteralEstimationSweep(model, run->random); },
                                      0, literal_sweeps, tokens, "literal");
    std::printf("  estimation K=%d: %.2fx the literal loop\n", k, fast / literal);
    // Happens only when --save-k is among the values of --k: with --k 20,100 and the default of
    // 1000 there is no comparison.
    if (k == save_k) CompareSaves(model, folder.path());
    int32_t no_top_words = 0;
    // Saved while the estimation is still there, because the inference below is set up from this
    // folder. The next K writes under the same name.
    if (SaveModel(folder.path(), "model-final", no_top_words, model) != 0) return 1;
    // Frees the training model before the inference one is built, so the two are not held
    // together.
    run.reset();

    auto inference = std::make_unique<TaskRun>();
    inference->settings.dir = folder.path();
    inference->settings.dfile = "new.dat";
    inference->settings.task = kTaskInfer;
    inference->settings.seed = sampler_seed;
    {
      // The capture covers the set-up alone; it ends with this block, before the results are
      // printed.
      MessageCapture quiet;
      if (SetUpInference(*inference) != 0) {
        std::fprintf(stderr, "K=%d: the inference set-up failed\n", k);
        return 1;
      }
    }
    TopicModel& new_model = inference->model;
    const int64_t new_tokens = CountTokens(new_model.new_docs.doc_total);
    std::printf("K=%d, inference over %lld new tokens:\n", k, static_cast<long long>(new_tokens));
    if (MakeInferenceSampler(new_model, {}, inference->random, &sampler) != 0) return 1;
    const double fast_new = TimeInferenceSweeps(*sampler, sweeps, new_tokens);
    // Besides clearing the way for the literal loop, this keeps the sampler from outliving its
    // model: sampler was declared before inference and would be destroyed after it.
    sampler.reset();
    const double literal_new =
        TimeSweeps([&] { testing::LiteralInferenceSweep(new_model, inference->random); }, 0,
                   literal_sweeps, new_tokens, "literal");
    std::printf("  inference K=%d: %.2fx the literal loop\n", k, fast_new / literal_new);
    std::fflush(stdout);
  }
  // alpha is passed on as given, not as the per-K value used in the loop, so the child can apply
  // the default for its own K.
  if (memory_k > 0) MeasureMemory(folder.path(), memory_k, alpha, beta);
  return 0;
}
