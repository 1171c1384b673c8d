// optimize_bench: what learning the priors (-optimize) buys. For the bundled sample corpus and for
// a generated corpus whose true alpha is asymmetric, it estimates a model with fixed priors and
// one with -optimize 10 -burnin 100 after the same number of sweeps, then infers held-out
// documents under each and prints the held-out log-likelihood per token (the -inf line of
// -llstep). On the generated corpus it also matches every learned topic to the true topic whose
// own words hold most of its tokens, and prints how well the true alpha came back. It drives the
// built torvane-cli, so it measures exactly what users run.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tools/synthetic_corpus.h"

namespace {

using torvane::bench::Flags;
using torvane::bench::ScratchFolder;
namespace synthetic = torvane::synthetic;

constexpr char kUsage[] =
    "Usage: optimize_bench [--cli PATH] [--sweeps N] [--seeds N] [--kjv-topics K]\n"
    "Held-out log-likelihood per token with fixed priors and with -optimize 10 -burnin 100 after\n"
    "the same number of sweeps, on examples/kjv.dat (held out: examples/kjv-new.dat) and on a\n"
    "generated corpus with a known asymmetric alpha (held out: more documents of the same model),\n"
    "and the recovery of that alpha.\n"
    "  --cli PATH       torvane-cli to run (default: beside this program)\n"
    "  --source DIR     the source tree, for examples/ (default: the one this was built from)\n"
    "  --sweeps N       estimation sweeps (default 500)\n"
    "  --seeds N        runs per setting, seeds 1..N, figures averaged (default 3)\n"
    "  --kjv-topics K   topics for the sample corpus (default 20)\n";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Runs the command line in `dir`, its output into dir/out.txt; exits when it fails.
std::string Run(const std::string& dir, const std::string& command) {
  const std::string line = "cd " + Quote(dir) + " && " + command + " > out.txt 2>&1";
  if (std::system(line.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n%s", command.c_str(), ReadAll(dir + "out.txt").c_str());
    std::exit(1);
  }
  return ReadAll(dir + "out.txt");
}

// The value of the last line starting with `head` (the number after ": ").
double LastFigure(const std::string& output, const std::string& head) {
  double value = NAN;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(head, 0) == 0) value = std::atof(line.c_str() + line.rfind(": ") + 2);
  }
  return value;
}

struct Setting {
  const char* name;
  std::string options;
};

struct Outcome {
  double held_out = 0.0;
  std::vector<double> alpha;  // learned, when there is a NAME.alpha
  std::string dir;
};

// Estimates from `data` (in dir) and infers `held_out` (copied into dir) under the model.
Outcome EstimateAndInfer(const std::string& cli, const std::string& dir, const std::string& data,
                         const std::string& held_out, int32_t topics, int32_t sweeps,
                         const Setting& setting, int seed) {
  const std::string k = std::to_string(topics);
  Run(dir, Quote(cli) + " -est -dfile " + data + " -ntopics " + k + " -niters " +
               std::to_string(sweeps) + " -savestep 0 -seed " + std::to_string(seed) + " " +
               setting.options);
  const std::string out =
      Run(dir, Quote(cli) + " -inf -dir . -model model-final -dfile " + held_out +
                   " -niters 50 -llstep 50 -seed " + std::to_string(seed));
  Outcome outcome;
  outcome.dir = dir;
  outcome.held_out = LastFigure(out, "Held-out log-likelihood per token at iteration ");
  std::istringstream alpha(ReadAll(dir + "model-final.alpha"));
  for (double value; alpha >> value;) outcome.alpha.push_back(value);
  return outcome;
}

// For every learned topic, the true topic whose own words (w mod K) hold most of its tokens.
std::vector<int32_t> MatchTopics(const std::string& dir, int32_t topics, int32_t vocab) {
  std::map<std::string, int32_t> index;
  for (int32_t w = 0; w < vocab; ++w) index[synthetic::Text(w)] = w;
  std::vector<int32_t> true_of_id;
  std::istringstream map_text(ReadAll(dir + "wordmap.txt"));
  int64_t entries = 0;
  map_text >> entries;
  std::string word;
  int32_t id = 0;
  while (map_text >> word >> id) {
    if (id >= static_cast<int32_t>(true_of_id.size())) true_of_id.resize(id + 1, 0);
    true_of_id[id] = index[word] % topics;
  }
  std::vector<std::vector<int64_t>> tokens(topics, std::vector<int64_t>(topics, 0));
  std::istringstream assign(ReadAll(dir + "model-final.tassign"));
  for (std::string pair; assign >> pair;) {
    const size_t colon = pair.find(':');
    const int32_t w = std::atoi(pair.c_str());
    const int32_t k = std::atoi(pair.c_str() + colon + 1);
    ++tokens[k][true_of_id[w]];
  }
  std::vector<int32_t> match(topics);
  for (int32_t k = 0; k < topics; ++k) {
    match[k] = static_cast<int32_t>(std::max_element(tokens[k].begin(), tokens[k].end()) -
                                    tokens[k].begin());
  }
  return match;
}

std::vector<int32_t> Ranked(const std::vector<double>& values) {
  std::vector<int32_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return values[a] > values[b]; });
  return order;
}

}  // namespace

int main(int argc, char** argv) {
  Flags flags;
  if (!flags.Parse(argc, argv) ||
      !flags.OnlyKnown({"cli", "source", "sweeps", "seeds", "kjv-topics"})) {
    return 2;
  }
  if (flags.help()) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string self = std::filesystem::absolute(argv[0]).parent_path().string();
  const std::string cli =
      std::filesystem::absolute(flags.GetString("cli", self + "/../torvane-cli")).string();
  const std::string source = flags.GetString("source", TORVANE_SOURCE_DIR);
  const int32_t sweeps = flags.Get("sweeps", 500);
  const int seeds = flags.Get("seeds", 3);
  const int32_t kjv_topics = flags.Get("kjv-topics", 20);
  const Setting settings[] = {{"fixed priors", ""}, {"-optimize 10", "-optimize 10 -burnin 100"}};

  // The generated corpus: 10 topics whose true alpha falls from 1.0 to 0.03, and held-out
  // documents of the same model (the topics do not depend on the seed, the mixtures do).
  synthetic::CorpusOptions options;
  options.docs = 2000;
  options.tokens = 100000;
  options.vocab = 2000;
  options.topics = 10;
  options.topic_alpha = {1.0, 0.7, 0.5, 0.35, 0.25, 0.18, 0.12, 0.08, 0.05, 0.03};
  options.shared = 0.05;
  options.seed = 3;
  synthetic::CorpusOptions held_options = options;
  held_options.docs = 200;
  held_options.tokens = 10000;
  held_options.seed = 4;
  const synthetic::Corpus corpus = synthetic::Generate(options);
  const synthetic::Corpus held = synthetic::Generate(held_options);

  std::printf("%d sweeps, seeds 1..%d; held-out log-likelihood per token after 50 sweeps of -inf\n",
              sweeps, seeds);
  double truth_sum = 0.0;
  for (double value : options.topic_alpha) truth_sum += value;
  for (const char* corpus_name : {"kjv", "generated"}) {
    const bool generated = std::string(corpus_name) == "generated";
    for (const Setting& setting : settings) {
      double held_sum = 0.0;
      std::string recovery;
      for (int seed = 1; seed <= seeds; ++seed) {
        ScratchFolder folder;
        const std::string dir = folder.path();
        if (generated) {
          synthetic::WriteDataFile(corpus, dir + "trn.dat");
          synthetic::WriteDataFile(held, dir + "new.dat");
        } else {
          std::filesystem::copy_file(source + "/examples/kjv.dat", dir + "trn.dat");
          std::filesystem::copy_file(source + "/examples/kjv-new.dat", dir + "new.dat");
        }
        const int32_t topics = generated ? options.topics : kjv_topics;
        const Outcome outcome =
            EstimateAndInfer(cli, dir, "trn.dat", "new.dat", topics, sweeps, setting, seed);
        held_sum += outcome.held_out;
        if (!generated || outcome.alpha.empty()) continue;
        // Learned alpha of each true topic (summed where two learned topics took one).
        const std::vector<int32_t> match = MatchTopics(dir, topics, options.vocab);
        std::vector<double> learned(topics, 0.0);
        for (int32_t k = 0; k < topics; ++k) learned[match[k]] += outcome.alpha[k];
        const double sum = std::accumulate(outcome.alpha.begin(), outcome.alpha.end(), 0.0);
        const std::vector<int32_t> want = Ranked(options.topic_alpha);
        const std::vector<int32_t> got = Ranked(learned);
        const bool same_top = std::equal(want.begin(), want.begin() + 3, got.begin());
        char line[512];
        std::snprintf(line, sizeof line,
                      "    seed %d: sum of alpha %.3f (true %.3f, %+.1f%%), three largest in the "
                      "true order: %s; by true topic:",
                      seed, sum, truth_sum, 100.0 * (sum / truth_sum - 1.0),
                      same_top ? "yes" : "no");
        recovery += line;
        for (int32_t k = 0; k < topics; ++k) {
          std::snprintf(line, sizeof line, " %.2f/%.2f", learned[k], options.topic_alpha[k]);
          recovery += line;
        }
        recovery += "\n";
      }
      std::printf("%-9s  %-13s held-out %.4f\n%s", corpus_name, setting.name, held_sum / seeds,
                  recovery.c_str());
    }
  }
  return 0;
}
