// Time to quality: for every corpus, K, thread count and sampler, an estimation run of a fixed
// budget of sampling time, with the training log-likelihood per token and a held-out
// log-likelihood per token taken now and then against the sweeps' wall time (the evaluations
// are not timed), tokens per second over iterations 41-50, and the curves drawn as an SVG.
// With several chain seeds, every case runs one chain per seed, and the seeds' means and
// spreads are printed and drawn: the chains settle in different modes, and one chain per
// sampler cannot tell a gap between samplers from one between modes.
//
// Held-out: a tenth of the documents (at most --heldout-docs) are left out of training. Each is
// completed: its even-numbered tokens fold in a theta under the current phi (EM steps, phi
// fixed), and its odd-numbered tokens are scored, log sum_k theta_k phi_kw, words unseen in
// training skipped. That needs no draws, so every sampler is scored alike.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "corpus/word_map_file.h"
#include "engine/likelihood_model.h"
#include "engine/sampler.h"
#include "engine/topic_model.h"
#include "run/run.h"
#include "run/tasks.h"
#include "util/output.h"

namespace {

constexpr char kUsage[] =
    "Usage: time_to_quality [--k 100,1000] [--threads 1,15] [--samplers dense,sparse,mh]\n"
    "                       [--seconds S] [--points N] [--corpora generated,kjv]\n"
    "                       [--kjv PATH] [--heldout-docs N] [--seeds 1,2,3] [--from T]\n"
    "                       [--svg PATH] [corpus flags]\n"
    "Runs estimation for about S seconds of sweeps (default 30) for every corpus, K, thread\n"
    "count and sampler, one chain per seed of --seeds (default 1); scores the training and\n"
    "held-out log-likelihood per token at about N points (default 12), one after each multiple\n"
    "of S / N seconds and one at the end, and prints them with the sweeps' wall time (and the\n"
    "seed, when there are several), then tokens per second over iterations 41-50 (0 where the\n"
    "budget ended sooner).\n"
    "Chains are compared at wall times t: for each multiple of S / N, t is when the last of\n"
    "the chains compared has scored its point for it, and each chain's value at t is its last\n"
    "point at or before t. With several seeds, the mean over the seeds and its spread (min and\n"
    "max) of both likelihoods at each such t, per sampler. Where both run, held-out mh minus\n"
    "sparse at each t from T seconds on (default 10): the difference of the seeds' means, that\n"
    "of each seed's pair of chains, and each sampler's spread (max - min over the seeds).\n"
    "--svg writes the curves, the seeds' means and faintly each chain (default\n"
    "time_to_quality.svg). alpha is 50 / K, beta 0.1. The generated corpus defaults to 33,333\n"
    "documents, 5,000,000 tokens, a 16,247-word vocabulary and 50 true topics; --seed is its\n"
    "seed, --seeds those of the chains.\n";

using Docs = std::vector<std::vector<std::string>>;

// One scoring of a chain. The seconds are the sum of its sweep times so far, not the time since
// the program started.
struct Point {
  double seconds;
  int32_t iteration;
  double train;
  double heldout;
};

// One chain's record. Its points stand in order of rising seconds and begin with one at 0 s, taken
// before any sweep; At and Caught rely on that order, and the drawing skips that first point.
struct Curve {
  std::string corpus;
  int32_t k;
  int32_t threads;
  std::string sampler;
  uint32_t seed;
  std::vector<Point> points;
  double late_rate = 0.0;  // tokens/s over iterations 41-50, 0 when the budget ended sooner
};

// Empty items are dropped, so "dense,,mh" gives two names and an empty text gives none.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

// Writes the document count on the first line, then one document per line with its words separated
// by single spaces.
bool WriteDocs(const Docs& docs, const std::string& path) {
  std::ofstream out(path);
  out << docs.size() << "\n";
  for (const auto& doc : docs) {
    for (size_t i = 0; i < doc.size(); ++i) out << (i ? " " : "") << doc[i];
    out << "\n";
  }
  return static_cast<bool>(out);
}

// Reads the layout WriteDocs writes. The count on the first line is read but not used: the
// documents are the lines that follow, and those without words are left out. Returns nullopt when
// not even a first line can be read.
std::optional<Docs> ReadDocs(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  Docs docs;
  while (std::getline(in, line)) {
    std::stringstream words(line);
    std::vector<std::string> doc;
    std::string word;
    while (words >> word) doc.push_back(word);
    if (!doc.empty()) docs.push_back(doc);
  }
  return docs;
}

// Held-out completion under the model's current counts (see the top of the file).
double HeldOutPerToken(const torvane::TopicModel& model,
                       const std::vector<std::vector<int32_t>>& heldout) {
  const int32_t k_count = model.ntopics;
  const double alpha = model.alpha;
  const double beta = model.beta;
  // Beta is added once per vocabulary word to each topic's total, so phi sums to 1 over the words:
  // with 16,247 words and beta 0.1 this is 1624.7.
  const double v_beta = model.nwords * beta;
  // One reciprocal per topic, worked out ahead, spares a division for every token and topic in the
  // loops below.
  std::vector<double> inverse(static_cast<size_t>(k_count));
  for (int32_t k = 0; k < k_count; ++k) {
    inverse[k] = 1.0 / (model.trained.topic_total[k] + v_beta);
  }
  // The probability of word w in topic k, smoothed by beta. It stays above 0 even where the count
  // is 0, which keeps the division by sum and the logarithm below finite.
  auto phi = [&](int32_t w, int32_t k) {
    return (model.trained.word_topic_count[w][k] + beta) * inverse[k];
  };
  std::vector<double> theta(static_cast<size_t>(k_count));
  std::vector<double> next(static_cast<size_t>(k_count));
  double log_sum = 0.0;
  int64_t scored = 0;
  for (const auto& doc : heldout) {
    // Every document starts from a uniform theta, so its score does not depend on the documents
    // before it.
    std::fill(theta.begin(), theta.end(), 1.0 / k_count);
    for (int step = 0; step < 10; ++step) {
      // Each step's new weights start from the prior alone. A token then adds 1 in total, so the
      // sum ends at K * alpha plus the number of even-numbered tokens: with alpha = 50 / K, a
      // document with 20 of them gives 70.
      std::fill(next.begin(), next.end(), alpha);
      for (size_t n = 0; n < doc.size(); n += 2) {
        double sum = 0.0;
        for (int32_t k = 0; k < k_count; ++k) sum += theta[k] * phi(doc[n], k);
        // Splits one token over the topics by how likely each is to have produced it. With two
        // topics, theta 0.5 and 0.5 and phi 0.03 and 0.01, sum is 0.02 and the topics get 0.75 and
        // 0.25. All of next is built from the old theta, which changes only after the whole pass.
        for (int32_t k = 0; k < k_count; ++k) next[k] += theta[k] * phi(doc[n], k) / sum;
      }
      double total = 0.0;
      for (double v : next) total += v;
      for (int32_t k = 0; k < k_count; ++k) theta[k] = next[k] / total;
    }
    // Scores the positions the fold-in did not see. Using them above as well would let theta fit
    // the very tokens it is judged on.
    for (size_t n = 1; n < doc.size(); n += 2) {
      double p = 0.0;
      for (int32_t k = 0; k < k_count; ++k) p += theta[k] * phi(doc[n], k);
      log_sum += std::log(p);
      ++scored;
    }
  }
  // The mean is over tokens, not documents, so long documents weigh more. With nothing to score it
  // is 0.
  return scored > 0 ? log_sum / static_cast<double>(scored) : 0.0;
}

// Runs one chain until its sweeps have used up the budget, scoring it on the way. dir must already
// hold train.dat. The held-out texts come in as words and are turned into the ids of this run's
// own vocabulary. Returns nullopt when the set-up, the reading of the word map or the making of
// the sampler fails.
std::optional<Curve> Run(const std::string& dir, const Docs& heldout_text, const std::string& name,
                         int32_t k, int32_t sampler, int32_t threads, uint32_t seed, double budget,
                         int32_t points) {
  using namespace torvane;
  auto run = std::make_unique<TaskRun>();
  run->settings.dir = dir;
  run->settings.dfile = "train.dat";
  run->settings.ntopics = k;
  run->settings.alpha = 50.0 / k;
  run->settings.beta = 0.1;
  run->settings.seed = seed;
  run->settings.sampler = {sampler, threads};
  if (SetUpEstimation(*run) != 0) return std::nullopt;
  TopicModel* model = &run->model;
  WordMap word_map;
  // Has to come after SetUpEstimation: main puts only train.dat into the folder, so the word map
  // is there only once the set-up has run.
  if (ReadWordMap(dir + "wordmap.txt", &word_map) != 0) return std::nullopt;
  std::vector<std::vector<int32_t>> heldout;
  for (const auto& doc : heldout_text) {
    std::vector<int32_t> ids;
    for (const std::string& word : doc) {
      auto it = word_map.find(word);
      // Words without an id vanish before the tokens are numbered, so even and odd count the words
      // that remain: of "a x b c" with x unknown, a and c are folded in and b is scored.
      if (it != word_map.end()) ids.push_back(it->second);
    }
    // A document needs one token to fold in and one to score, so anything shorter is dropped.
    if (ids.size() >= 2) heldout.push_back(ids);
  }
  std::unique_ptr<Sampler> chain;
  if (MakeEstimationSampler(*model, run->settings.sampler, run->random, &chain) != 0) {
    return std::nullopt;
  }
  int64_t tokens = 0;
  for (int32_t total : model->trained.doc_total) tokens += total;

  Curve curve;
  curve.corpus = name;
  curve.k = k;
  curve.threads = threads;
  curve.seed = seed;
  curve.sampler = sampler == kSamplerDense ? "dense" : sampler == kSamplerSparse ? "sparse" : "mh";
  // Adds one point to the curve. Both likelihoods read the model's tables, so the chain syncs them
  // first. The sweep timer is not running here, so costly scoring does not eat into the budget.
  auto score = [&](double seconds, int32_t iteration) {
    chain->SyncTables();
    curve.points.push_back({seconds, iteration, TrainingLogLikelihoodPerToken(*model).value_or(0.0),
                            HeldOutPerToken(*model, heldout)});
  };
  // The state before any sweep. Thanks to this point, At finds a point at or before any time from
  // 0 on.
  score(0.0, 0);
  double elapsed = 0.0;
  double late_seconds = 0.0;
  // The first mark to score at: 30 seconds and 12 points put the marks 2.5 s apart.
  double next_point = budget / points;
  // The budget is checked between sweeps, so the last one runs to its end and may overshoot; with
  // large K or one thread a chain may manage only a few sweeps.
  for (int32_t i = 1; elapsed < budget; ++i) {
    const auto start = std::chrono::steady_clock::now();
    chain->Sweep();
    const double seconds = bench::SecondsSince(start);
    elapsed += seconds;
    if (i >= 41 && i <= 50) late_seconds += seconds;
    // Set only once all ten iterations of the window are done. A chain that stops at iteration 47
    // keeps 0 rather than a rate from part of the window.
    if (i == 50) curve.late_rate = static_cast<double>(tokens) * 10 / late_seconds;
    // The second test makes sure the last sweep is scored, even when rounding in the repeated
    // additions leaves next_point slightly above the budget.
    if (elapsed >= next_point || elapsed >= budget) {
      // A sweep that passes several marks gets a single point, and the loop below then moves
      // beyond all of them: with marks 2.5 s apart, a sweep ending at 8 s after one at 2 s covers
      // 2.5, 5 and 7.5, and the next mark is 10.
      score(elapsed, i);
      while (next_point <= elapsed) next_point += budget / points;
    }
  }
  return curve;
}

// The chains of one case and sampler (every seed's), in the order they ran.
std::vector<const Curve*> Chains(const std::vector<Curve>& curves, const Curve& of,
                                 const std::string& sampler) {
  // The pointers lead into the caller's vector and stay valid only while it does not grow, so main
  // calls this after every run has been stored.
  std::vector<const Curve*> chains;
  for (const Curve& c : curves) {
    if (c.corpus == of.corpus && c.k == of.k && c.threads == of.threads && c.sampler == sampler) {
      chains.push_back(&c);
    }
  }
  return chains;
}

// A chain's state at wall time t: its last point scored at or before t.
const Point& At(const Curve& curve, double t) {
  // Falls back on the first point. As seconds rise along the curve, the last match in the loop is
  // the latest one.
  const Point* last = &curve.points.front();
  for (const Point& p : curve.points) {
    if (p.seconds <= t) last = &p;
  }
  return *last;
}

// When the last of the chains has scored its point for `mark` (its first at or after it), so
// that at that time every chain is seen at its point for the mark.
double Caught(const std::vector<const Curve*>& chains, double mark) {
  // Starting from the mark keeps the result from falling below it and lets a chain with no point
  // that late add nothing. For a mark of 5 s and chains that scored at 5.2 and 6.1 s the result is
  // 6.1.
  double latest = mark;
  for (const Curve* c : chains) {
    for (const Point& p : c->points) {
      if (p.seconds >= mark) {
        latest = std::max(latest, p.seconds);
        break;
      }
    }
  }
  return latest;
}

// The wall times the chains are compared at: for each multiple of budget / points from `from`
// seconds on, when the last of them has scored its point for it (a time once, where a chain's
// sweep passed two multiples).
std::vector<double> Times(const std::vector<const Curve*>& chains, double budget, int32_t points,
                          double from) {
  std::vector<double> times;
  // Includes 0 and the budget itself. With a budget of 30, 12 points and from = 10, the marks kept
  // are 10, 12.5 and so on up to 30, nine in all.
  for (int32_t j = 0; j <= points; ++j) {
    const double mark = budget * j / points;
    if (mark < from) continue;
    const double t = Caught(chains, mark);
    // Comparing with the last entry is enough, because the time Caught returns never falls as the
    // mark rises, so equal times come one after another.
    if (times.empty() || t != times.back()) times.push_back(t);
  }
  return times;
}

// The chains' mean, min and max of one measure at wall time t.
struct Spread {
  double mean = 0.0;
  // The limits start far outside any real likelihood, so the first chain's value replaces both.
  double lo = 1e300;
  double hi = -1e300;
};

// The pointer to member picks train or heldout, so one function serves both measures. Values of
// -7.90 and -7.96 give a mean of -7.93, lo -7.96 and hi -7.90.
Spread SpreadAt(const std::vector<const Curve*>& chains, double t, double Point::*measure) {
  Spread s;
  for (const Curve* c : chains) {
    const double v = At(*c, t).*measure;
    s.mean += v / static_cast<double>(chains.size());
    s.lo = std::min(s.lo, v);
    s.hi = std::max(s.hi, v);
  }
  return s;
}

// One panel per corpus, K and thread count, for each measure: a line per sampler, the mean of
// its seeds' chains when there are several, each chain then drawn faintly beneath.
void WriteSvg(const std::vector<Curve>& curves, double budget, int32_t points,
              const std::string& path) {
  struct Panel {
    std::string corpus;
    int32_t k;
    int32_t threads;
  };
  // Panels are kept in the order their cases first ran, which is also their order from left to
  // right. The training measure fills the upper row, the held-out one the lower.
  std::vector<Panel> panels;
  for (const Curve& c : curves) {
    bool seen = false;
    for (const Panel& p : panels)
      seen = seen || (p.corpus == c.corpus && p.k == c.k && p.threads == c.threads);
    if (!seen) panels.push_back({c.corpus, c.k, c.threads});
  }
  const int columns = static_cast<int>(panels.size());
  const double width = 300;
  const double height = 220;
  const double margin = 50;
  std::ofstream out(path);
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << columns * width << "\" height=\""
      << 2 * height + 30 << "\" font-family=\"sans-serif\" font-size=\"10\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  const char* colors[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd"};
  auto color_of = [&](const std::string& sampler) {
    return sampler == "dense" ? colors[0] : sampler == "sparse" ? colors[1] : colors[2];
  };
  for (int column = 0; column < columns; ++column) {
    const Panel& panel = panels[static_cast<size_t>(column)];
    for (int row = 0; row < 2; ++row) {
      // The left margin of 50 leaves room for the scale's labels and 10 stay free on the right, so
      // each plot is 240 wide and 170 high.
      const double x0 = column * width + margin;
      const double y0 = row * height + 20;
      const double w = width - margin - 10;
      const double h = height - 50;
      // The scales are taken from all chains of the panel, so the faint lines and the means
      // between them fit inside the frame. Each panel and measure has its own scale, so heights
      // cannot be compared across panels without reading the labels.
      double t_max = 0.0;
      double lo = 1e300;
      double hi = -1e300;
      for (const Curve& c : curves) {
        if (c.corpus != panel.corpus || c.k != panel.k || c.threads != panel.threads) continue;
        // Skips the point at 0 s, as the lines below do; it would stretch the scale for a value
        // that is not drawn.
        for (size_t i = 1; i < c.points.size(); ++i) {
          const double v = row == 0 ? c.points[i].train : c.points[i].heldout;
          t_max = std::max(t_max, c.points[i].seconds);
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      }
      // A flat curve has hi equal to lo, and xy divides by their difference, so the range is
      // widened to 1.
      if (t_max <= 0.0 || hi <= lo) {
        hi = lo + 1.0;
        t_max = std::max(t_max, 1.0);
      }
      out << "<rect x=\"" << x0 << "\" y=\"" << y0 << "\" width=\"" << w << "\" height=\"" << h
          << "\" fill=\"none\" stroke=\"#888\"/>\n";
      out << "<text x=\"" << x0 << "\" y=\"" << y0 - 5 << "\">" << panel.corpus << " K=" << panel.k
          << ", " << panel.threads << (panel.threads == 1 ? " thread" : " threads") << ": "
          << (row == 0 ? "training" : "held-out") << " LL/token</text>\n";
      char label[64];
      std::snprintf(label, sizeof label, "%.3f", hi);
      out << "<text x=\"" << x0 - 45 << "\" y=\"" << y0 + 8 << "\">" << label << "</text>\n";
      std::snprintf(label, sizeof label, "%.3f", lo);
      out << "<text x=\"" << x0 - 45 << "\" y=\"" << y0 + h << "\">" << label << "</text>\n";
      std::snprintf(label, sizeof label, "%.0f s", t_max);
      out << "<text x=\"" << x0 + w - 25 << "\" y=\"" << y0 + h + 12 << "\">" << label
          << "</text>\n";
      // SVG's y runs downwards, hence hi - v: hi lands on the top edge and lo on the bottom one.
      // With hi -7.5 and lo -8.5, a value of -8.0 lies halfway, 85 below the top.
      auto xy = [&](double seconds, double v) {
        out << x0 + w * seconds / t_max << "," << y0 + h * (hi - v) / (hi - lo) << " ";
      };
      double Point::*measure = row == 0 ? &Point::train : &Point::heldout;
      int legend = 0;
      for (const Curve& c : curves) {
        if (c.corpus != panel.corpus || c.k != panel.k || c.threads != panel.threads) continue;
        const std::vector<const Curve*> chains = Chains(curves, c, c.sampler);
        const bool alone = chains.size() == 1;
        // Both variants leave their last attribute's quote open, and the piece that follows closes
        // it before it starts points. A changed variant has to end the same way.
        out << "<polyline fill=\"none\" stroke=\"" << color_of(c.sampler)
            << (alone ? "\" stroke-width=\"1.5" : "\" stroke-width=\"0.75\" stroke-opacity=\"0.3")
            << "\" points=\"";
        for (size_t i = 1; i < c.points.size(); ++i) xy(c.points[i].seconds, c.points[i].*measure);
        out << "\"/>\n";
        // Comparing addresses works because Chains points into the same vector this loop walks
        // through. Waiting for the last chain also puts the mean on top of the faint lines, since
        // SVG paints in document order.
        if (&c != chains.back()) continue;  // the mean and the legend once, after the last chain
        if (!alone) {
          out << "<polyline fill=\"none\" stroke-width=\"1.5\" stroke=\"" << color_of(c.sampler)
              << "\" points=\"";
          // Starts at the first mark rather than 0, in keeping with the chains' lines, which leave
          // out the state before any sweep.
          for (double t : Times(chains, budget, points, budget / points)) {
            xy(t, SpreadAt(chains, t, measure).mean);
          }
          out << "\"/>\n";
        }
        // The legend grows upwards from the bottom right corner, 12 units per sampler.
        out << "<text x=\"" << x0 + w - 45 << "\" y=\"" << y0 + h - 8 - 12 * legend++
            << "\" fill=\"" << color_of(c.sampler) << "\">" << c.sampler << "</text>\n";
      }
    }
  }
  out << "</svg>\n";
}

}  // namespace

// Runs every chain first, printing its points as it ends, and only then compares them: rates,
// means over the seeds, mh against sparse, and last the drawing. The later tables need all curves
// in place, since they hold pointers into the vector.
int main(int argc, char** argv) {
  using namespace torvane;
  bench::Flags flags;
  std::vector<std::string> known = bench::kCorpusFlags;
  for (const char* name : {"k", "threads", "samplers", "seconds", "points", "corpora", "kjv",
                           "heldout-docs", "seeds", "from", "svg"}) {
    known.push_back(name);
  }
  if (!flags.Parse(argc, argv) || !flags.OnlyKnown(known)) return 2;
  if (flags.help()) {
    std::printf("%s%s", kUsage, bench::kCorpusFlagsHelp);
    return 0;
  }
  const std::vector<int32_t> ks = flags.GetList("k", {100, 1000});
  const std::vector<int32_t> thread_counts = flags.GetList("threads", {1, 15});
  const double budget = flags.Get("seconds", 30.0);
  // At least 2, as the budget is divided by it to space the marks.
  const int32_t points = std::max(2, flags.Get("points", 12));
  const int32_t heldout_limit = std::max(1, flags.Get("heldout-docs", 300));
  // Seeds for the chains only. The generated corpus takes its own from --seed, so several chains
  // share the same documents.
  const std::vector<int32_t> seeds = flags.GetList("seeds", {1});
  const double compare_from = flags.Get("from", 10.0);
  std::vector<int32_t> samplers;
  for (const std::string& name : SplitList(flags.GetString("samplers", "dense,sparse,mh"))) {
    if (name == "dense") samplers.push_back(kSamplerDense);
    if (name == "sparse") samplers.push_back(kSamplerSparse);
    if (name == "mh") samplers.push_back(kSamplerMh);
  }

  // Drops the library's messages, so that the set-up's lines do not mix with the table.
  SetMessageSink([](std::string_view) {});
  std::vector<Curve> curves;
  std::printf("corpus K threads sampler iteration seconds train_ll heldout_ll\n");
  for (const std::string& corpus : SplitList(flags.GetString("corpora", "generated,kjv"))) {
    Docs docs;
    if (corpus == "generated") {
      synthetic::CorpusOptions options;
      // These defaults replace the struct's own and are then the fallbacks for the flags, so a
      // given flag wins.
      options.docs = 33333;
      options.tokens = 5000000;
      options.vocab = 16247;
      options.topics = 50;
      options.docs = flags.Get("docs", options.docs);
      options.tokens = flags.Get("tokens", options.tokens);
      options.vocab = flags.Get("vocab", options.vocab);
      options.topics = flags.Get("topics", options.topics);
      options.seed = flags.Get("seed", options.seed);
      if (std::string problem = synthetic::CheckOptions(options); !problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 2;
      }
      const synthetic::Corpus generated = synthetic::Generate(options);
      for (const auto& doc : generated.documents) {
        std::vector<std::string> words;
        // Ids become words so that the generated corpus takes the same way as a read one: written
        // to train.dat, then mapped again by the set-up.
        for (int32_t w : doc) words.push_back(synthetic::Text(w));
        docs.push_back(words);
      }
    } else if (corpus == "kjv") {
      const std::string path =
          flags.GetString("kjv", std::string(TORVANE_BENCH_SOURCE_DIR) + "/examples/kjv.dat");
      std::optional<Docs> read = ReadDocs(path);
      if (!read) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
      }
      docs = *read;
    } else {
      std::fprintf(stderr, "unknown corpus %s\n", corpus.c_str());
      return 2;
    }
    // Every tenth document is held out, up to the limit.
    Docs train;
    Docs heldout;
    for (size_t m = 0; m < docs.size(); ++m) {
      // Takes indexes 9, 19, 29 and so on. Once the limit is reached, later tenth documents go to
      // training: of 33,333 documents with a limit of 300, the last one held out has index 2999
      // and 33,033 are trained on.
      if (m % 10 == 9 && static_cast<int32_t>(heldout.size()) < heldout_limit) {
        heldout.push_back(docs[m]);
      } else {
        train.push_back(docs[m]);
      }
    }
    // One folder per corpus, shared by all its runs, so every chain trains on the same file and is
    // scored on the same held-out documents. It lasts until the corpus's last run.
    bench::ScratchFolder folder;
    if (!WriteDocs(train, folder.path() + "train.dat")) return 1;
    for (int32_t k : ks) {
      for (int32_t threads : thread_counts) {
        for (int32_t sampler : samplers) {
          // Seeds are the innermost loop and samplers the next, so all chains of one case lie side
          // by side in curves. The search for cases further down depends on this order.
          for (int32_t seed : seeds) {
            std::optional<Curve> curve = Run(folder.path(), heldout, corpus, k, sampler, threads,
                                             static_cast<uint32_t>(seed), budget, points);
            if (!curve) {
              std::fprintf(stderr, "%s K=%d: the run could not be set up\n", corpus.c_str(), k);
              return 1;
            }
            for (const Point& p : curve->points) {
              std::printf("%s %d %d %s %d %.2f %.5f %.5f", corpus.c_str(), k, threads,
                          curve->sampler.c_str(), p.iteration, p.seconds, p.train, p.heldout);
              if (seeds.size() > 1) std::printf(" %d", seed);
              std::printf("\n");
            }
            std::fflush(stdout);
            // The vector may move its elements when it grows, so no pointer to a curve may be
            // taken before these loops end.
            curves.push_back(*curve);
          }
        }
      }
    }
  }
  std::printf("\nM tokens/s over iterations 41-50\n");
  for (const Curve& c : curves) {
    std::printf("%-9s K=%-5d %2d threads %-6s %8.2f", c.corpus.c_str(), c.k, c.threads,
                c.sampler.c_str(), c.late_rate / 1e6);
    if (seeds.size() > 1) std::printf("  seed %u", c.seed);
    std::printf("\n");
  }
  std::vector<const Curve*> cases;  // each case's first chain stands for it
  for (const Curve& c : curves) {
    // Looking only at the latest case is enough, because a case's chains were stored one after
    // another.
    const Curve* last = cases.empty() ? nullptr : cases.back();
    if (!last || last->corpus != c.corpus || last->k != c.k || last->threads != c.threads) {
      cases.push_back(&c);
    }
  }
  if (seeds.size() > 1) {
    std::printf(
        "\nMean over the seeds (min, max) at each point: corpus K threads sampler seconds "
        "train_ll (min max) heldout_ll (min max)\n");
    for (const Curve& c : curves) {
      const std::vector<const Curve*> chains = Chains(curves, c, c.sampler);
      // Prints each sampler's group once, at its first chain; the others are already counted in
      // chains.
      if (&c != chains.front()) continue;
      // From 0 on, so the first row shows the spread before any sweep.
      for (double t : Times(chains, budget, points, 0.0)) {
        const Spread train = SpreadAt(chains, t, &Point::train);
        const Spread held = SpreadAt(chains, t, &Point::heldout);
        std::printf("%s %d %d %s %.2f %.5f (%.5f %.5f) %.5f (%.5f %.5f)\n", c.corpus.c_str(), c.k,
                    c.threads, c.sampler.c_str(), t, train.mean, train.lo, train.hi, held.mean,
                    held.lo, held.hi);
      }
    }
  }
  bool header = false;
  for (const Curve* c : cases) {
    const std::vector<const Curve*> mh = Chains(curves, *c, "mh");
    const std::vector<const Curve*> sparse = Chains(curves, *c, "sparse");
    // The difference needs both samplers, so a case without one of them is passed over, and the
    // heading appears only if some case has both.
    if (mh.empty() || sparse.empty()) continue;
    if (!header) {
      std::printf(
          "\nHeld-out, mh minus sparse, from %.0f s on: corpus K threads, then per row the wall "
          "times, the difference of the seeds' means, each seed's, and each sampler's spread "
          "over the seeds\n",
          compare_from);
      header = true;
    }
    // The times come from both samplers' chains together, so the two are compared at equal wall
    // time. If for the 10 s mark mh scores at 10.4 and sparse at 11.2, both are read at 11.2.
    std::vector<const Curve*> both = mh;
    both.insert(both.end(), sparse.begin(), sparse.end());
    const std::vector<double> times = Times(both, budget, points, compare_from);
    // Prints one labelled row with a column per time. The value is any callable that takes a time,
    // so the same code serves times, differences and spreads, and the columns line up if the
    // formats have equal width.
    auto row = [&](const std::string& label, const char* format, auto value) {
      std::printf("%s %d %d %-13s", c->corpus.c_str(), c->k, c->threads, label.c_str());
      for (double t : times) std::printf(format, value(t));
      std::printf("\n");
    };
    row("seconds", " %8.2f", [](double t) { return t; });
    row("mean", " %+.5f", [&](double t) {
      return SpreadAt(mh, t, &Point::heldout).mean - SpreadAt(sparse, t, &Point::heldout).mean;
    });
    if (mh.size() > 1) {
      for (size_t i = 0; i < mh.size(); ++i) {
        // Pairs the chains by position: both lists follow the order of --seeds, so mh[i] and
        // sparse[i] started from the same seed.
        row("seed " + std::to_string(mh[i]->seed), " %+.5f",
            [&](double t) { return At(*mh[i], t).heldout - At(*sparse[i], t).heldout; });
      }
      // Puts the gap between samplers in proportion: a mean difference smaller than these spreads
      // may come from the seeds alone.
      for (const auto* chains : {&mh, &sparse}) {
        row("spread " + chains->front()->sampler, " %8.5f", [&](double t) {
          const Spread s = SpreadAt(*chains, t, &Point::heldout);
          return s.hi - s.lo;
        });
      }
    }
  }
  const std::string svg = flags.GetString("svg", "time_to_quality.svg");
  WriteSvg(curves, budget, points, svg);
  std::printf("curves written to %s\n", svg.c_str());
  return 0;
}
