/*
 * Builds a random corpus from known topics and writes it out together with the truth behind it.
 * Generate fills one table of running Zipf sums, then draws document lengths, topic mixtures and
 * words from a single seeded generator, so adding, dropping or reordering draws changes the corpus
 * a seed gives. TopicWordProbability and TopWords later read the same table, which keeps the
 * reported truth in step with the sampling. CheckOptions has to pass first, because the later code
 * relies on its limits for array sizes and integer ranges.
 */
#include "tools/synthetic_corpus.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "util/file_writer.h"
#include "util/text_number.h"

namespace torvane::synthetic {
namespace {

// Keeps each document's length, and the total, within int32_t.
constexpr int64_t kMaxTokens = std::numeric_limits<int32_t>::max();
constexpr int32_t kMaxVocab = 10000000;
// The mixtures hold one double per topic and document, about 1.6 GB at this limit.
constexpr int64_t kMaxMixtureCells = 200000000;
constexpr size_t kChunkBytes = size_t{1} << 20;

// Uniform doubles and gamma variates from a 64-bit Mersenne Twister, written out here so the
// draws are the same whatever standard library the tool is built with.
class Draws {
 public:
  explicit Draws(uint64_t seed) : engine_(seed) {}

  // Uniform in (0, 1): never exactly 0 or 1, so its logarithm is always finite.
  double Open01() { return (static_cast<double>(engine_() >> 11) + 0.5) * 0x1.0p-53; }

  // Standard normal, by the polar method.
  double Normal() {
    // Each accepted point yields two independent normals; the second is kept for the next call, so
    // the engine advances on about every other call.
    if (has_spare_) {
      has_spare_ = false;
      return spare_;
    }
    double u, v, s;
    do {
      u = 2.0 * Open01() - 1.0;
      v = 2.0 * Open01() - 1.0;
      s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    // The loop leaves s strictly between 0 and 1, so its logarithm is negative and the root is
    // real.
    double scale = std::sqrt(-2.0 * std::log(s) / s);
    spare_ = v * scale;
    has_spare_ = true;
    return u * scale;
  }

  // Gamma(shape, 1) by Marsaglia and Tsang; shapes below 1 through Gamma(shape + 1) * U^(1/shape).
  double Gamma(double shape) {
    // Recurses one level at most: 0.1 becomes 1.1, which takes the main path. For a tiny shape the
    // power can underflow to 0, which Generate handles.
    if (shape < 1.0) return Gamma(shape + 1.0) * std::pow(Open01(), 1.0 / shape);
    const double d = shape - 1.0 / 3.0;
    const double c = 1.0 / std::sqrt(9.0 * d);
    for (;;) {
      double x, v;
      do {
        x = Normal();
        // The cube and log(v) below need a positive v, so other values are redrawn.
        v = 1.0 + c * x;
      } while (v <= 0.0);
      v = v * v * v;
      double u = Open01();
      // A cheap test that accepts most candidates without computing logarithms; the next line is
      // the exact one.
      if (u < 1.0 - 0.0331 * x * x * x * x) return d * v;
      if (std::log(u) < 0.5 * x * x + d * (1.0 - v + std::log(v))) return d * v;
    }
  }

 private:
  std::mt19937_64 engine_;
  bool has_spare_ = false;
  double spare_ = 0.0;
};

double ZipfWeight(int64_t rank, double s) {
  // Ranks start at 0, so with s = 1 rank 3 weighs 1/4. With s = 0 every rank weighs 1.
  double base = static_cast<double>(rank + 1);
  return s == 1.0 ? 1.0 / base : std::pow(base, -s);
}

// The number of words topic k owns: k, k + K, ... below V.
int32_t OwnWordCount(int32_t k, int32_t topics, int32_t vocab) {
  // Rounds (vocab - k) / topics up. With 10 words and 4 topics the counts are 3, 3, 2, 2, for
  // example words 1, 5, 9 for topic 1. At least 1 as long as vocab >= topics.
  return (vocab - k + topics - 1) / topics;
}

// The smallest i < n with u < cumulative[i]; n - 1 when rounding leaves u at or past the end.
int32_t Search(const double* cumulative, int32_t n, double u) {
  // The strict comparison skips entries of zero weight: in {0.5, 0.5, 1.0}, u = 0.5 finds index 2.
  const double* found = std::upper_bound(cumulative, cumulative + n, u);
  return found == cumulative + n ? n - 1 : static_cast<int32_t>(found - cumulative);
}

// Appends every document to `buffer`, handing it to `flush` whenever it grows past a chunk.
template <typename Flush>
void ProduceDataFile(const Corpus& corpus, std::string& buffer, Flush flush) {
  // Spelled once per vocabulary word, since tokens repeat words many times.
  std::vector<std::string> texts(static_cast<size_t>(corpus.vocab()));
  for (int32_t w = 0; w < corpus.vocab(); ++w) texts[w] = Text(w);
  AppendInt(buffer, static_cast<int64_t>(corpus.documents.size()));
  buffer += '\n';
  for (const std::vector<int32_t>& document : corpus.documents) {
    for (size_t n = 0; n < document.size(); ++n) {
      if (n > 0) buffer += ' ';
      buffer += texts[document[n]];
    }
    buffer += '\n';
    // Checked between documents, so a long document can take the buffer well past a chunk.
    // Emptying the buffer is up to `flush`.
    if (buffer.size() >= kChunkBytes) flush(buffer);
  }
  flush(buffer);
}

}  // namespace

std::string CheckOptions(const CorpusOptions& o) {
  if (o.docs < 1) return "The number of documents must be at least 1.";
  if (o.tokens < o.docs) return "There must be at least one token per document.";
  if (o.tokens > kMaxTokens) return "The number of tokens must be at most 2147483647.";
  if (o.topics < 1) return "The number of topics must be at least 1.";
  if (o.vocab < o.topics) return "The vocabulary must hold at least one word per topic.";
  if (o.vocab > kMaxVocab) return "The vocabulary must be at most 10000000 words.";
  // Widened before multiplying, since the product can exceed 32 bits.
  if (static_cast<int64_t>(o.topics) * o.docs > kMaxMixtureCells) {
    return "Topics times documents must be at most 200000000.";
  }
  if (!std::isfinite(o.alpha) || o.alpha <= 0.0) return "Alpha must be a positive number.";
  if (!o.topic_alpha.empty()) {
    if (o.topic_alpha.size() != static_cast<size_t>(o.topics)) {
      return "The per-topic alpha must hold one value per topic.";
    }
    for (double value : o.topic_alpha) {
      if (!std::isfinite(value) || value <= 0.0) return "Every alpha must be a positive number.";
    }
  }
  if (!std::isfinite(o.zipf) || o.zipf < 0.0) return "The Zipf exponent must be 0 or more.";
  // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
  if (!(o.shared >= 0.0 && o.shared <= 1.0)) return "The shared weight must lie in 0 to 1.";
  return {};
}

std::string Text(int32_t w) {
  static constexpr char kConsonants[] = "bcdfghjklmnprstvwxyz";
  static constexpr char kVowels[] = "aeiou";
  // Words of L syllables number 100^L; find w's length, then its index among those words.
  int64_t index = w;
  int64_t count = 100;
  int syllables = 1;
  // Leaves `index` relative to the first word of its length. For w = 223 that is 123 with two
  // syllables: 23 gives "go", then 1 gives "be", so the word is "bego". The count needs 64 bits
  // because it can reach 10^10.
  while (index >= count) {
    index -= count;
    count *= 100;
    ++syllables;
  }
  std::string text(static_cast<size_t>(syllables) * 2, ' ');
  for (int i = syllables - 1; i >= 0; --i) {
    int syllable = static_cast<int>(index % 100);
    index /= 100;
    text[2 * i] = kConsonants[syllable / 5];
    text[2 * i + 1] = kVowels[syllable % 5];
  }
  return text;
}

double Corpus::TopicWordProbability(int32_t k, int32_t w) const {
  const int32_t vocab_size = vocab();
  const int32_t topic_count = topics();
  if (k < 0 || k >= topic_count || w < 0 || w >= vocab_size) return 0.0;
  const double s = options.zipf;
  // Dividing by the last running sum normalizes the background over the whole vocabulary.
  double p = options.shared * ZipfWeight(w, s) / zipf_cumulative[vocab_size - 1];
  if (w % topic_count == k) {
    int32_t own = OwnWordCount(k, topic_count, vocab_size);
    // A prefix of the same table normalizes the shorter own-word distribution. With 10 words, 4
    // topics, s = 1 and shared = 0.1, word 5 of topic 1 has own rank 1 of 3: 0.9 * (1/2) / (11/6)
    // is about 0.245, plus about 0.006 of background.
    p += (1.0 - options.shared) * ZipfWeight(w / topic_count, s) / zipf_cumulative[own - 1];
  }
  return p;
}

std::vector<int32_t> Corpus::TopWords(int32_t k, int32_t count) const {
  std::vector<int32_t> candidates;
  if (k < 0 || k >= topics() || count <= 0) return candidates;
  // Both parts of a topic fall with the word's rank in them, so the top words are among the
  // first `count` own words and the first `count` background words.
  for (int32_t j = 0; j < count; ++j) {
    // Computed in 64 bits because a large `count` could take the product past int32_t.
    int64_t own = k + static_cast<int64_t>(j) * topics();
    if (own < vocab()) candidates.push_back(static_cast<int32_t>(own));
    if (j < vocab()) candidates.push_back(j);
  }
  // A word can be in both lists, as word 1 is for topic 1. Sorting by index lets unique drop the
  // repeat, and the stable sort then keeps ties in ascending order.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::stable_sort(candidates.begin(), candidates.end(), [&](int32_t a, int32_t b) {
    return TopicWordProbability(k, a) > TopicWordProbability(k, b);
  });
  if (candidates.size() > static_cast<size_t>(count)) candidates.resize(count);
  return candidates;
}

Corpus Generate(const CorpusOptions& options) {
  Corpus corpus;
  corpus.options = options;
  const int32_t docs = options.docs;
  const int32_t vocab = options.vocab;
  const int32_t topics = options.topics;
  Draws draws(options.seed);

  corpus.zipf_cumulative.resize(vocab);
  double sum = 0.0;
  for (int32_t i = 0; i < vocab; ++i) {
    sum += ZipfWeight(i, options.zipf);
    corpus.zipf_cumulative[i] = sum;
  }
  const double* cumulative = corpus.zipf_cumulative.data();
  std::vector<int32_t> own_count(topics);
  for (int32_t k = 0; k < topics; ++k) own_count[k] = OwnWordCount(k, topics, vocab);

  // Lengths: one token each, and the rest shared out in proportion to weights uniform in
  // [0.5, 1.5), through rounded-down running totals so they add up to `tokens` exactly.
  std::vector<double> length_weight(docs);
  double weight_total = 0.0;
  for (double& weight : length_weight) weight_total += weight = 0.5 + draws.Open01();
  const int64_t rest = options.tokens - docs;
  std::vector<int32_t> lengths(docs);
  double running = 0.0;
  int64_t given = 0;
  for (int32_t m = 0; m < docs; ++m) {
    running += length_weight[m];
    // The last document takes the exact remainder, so rounding can't change the total. With 13
    // tokens and weights 1.0, 0.6, 0.9, the rest is 10, the boundaries are 4, 6, 10 and the
    // lengths 5, 3, 5.
    int64_t boundary = m + 1 == docs
                           ? rest
                           : std::min(rest, static_cast<int64_t>(static_cast<double>(rest) *
                                                                 (running / weight_total)));
    boundary = std::max(boundary, given);
    lengths[m] = static_cast<int32_t>(1 + boundary - given);
    given = boundary;
  }

  corpus.mixtures.Assign(docs, topics, 0.0);
  corpus.documents.resize(docs);
  std::vector<double> topic_cumulative(topics);
  for (int32_t m = 0; m < docs; ++m) {
    double* mixture = corpus.mixtures[m];
    double total = 0.0;
    for (int32_t k = 0; k < topics; ++k) {
      // Independent gamma draws divided by their sum form a Dirichlet sample; the division follows
      // below.
      total += mixture[k] =
          draws.Gamma(options.topic_alpha.empty() ? options.alpha : options.topic_alpha[k]);
    }
    if (!(total > 0.0)) {
      // Every gamma draw underflowed (a tiny alpha): the document keeps to one topic.
      mixture[static_cast<int32_t>(draws.Open01() * topics)] = total = 1.0;
    }
    double running_topic = 0.0;
    for (int32_t k = 0; k < topics; ++k) {
      mixture[k] /= total;
      running_topic += mixture[k];
      topic_cumulative[k] = running_topic;
    }

    std::vector<int32_t>& document = corpus.documents[m];
    document.resize(lengths[m]);
    for (int32_t& word : document) {
      // Scaled by the last running sum, which rounding may leave slightly off 1.
      int32_t k =
          Search(topic_cumulative.data(), topics, draws.Open01() * topic_cumulative[topics - 1]);
      // The topic is drawn even when the word then comes from the background, which doesn't depend
      // on it.
      if (draws.Open01() < options.shared) {
        word = Search(cumulative, vocab, draws.Open01() * cumulative[vocab - 1]);
      } else {
        int32_t n = own_count[k];
        // Turns an own-word rank back into a vocabulary index: with 4 topics, rank 2 of topic 1 is
        // word 9.
        word = k + Search(cumulative, n, draws.Open01() * cumulative[n - 1]) * topics;
      }
    }
  }
  return corpus;
}

std::string DataFileText(const Corpus& corpus) {
  std::string text;
  // The flush does nothing, so the whole file gathers in `text`.
  ProduceDataFile(corpus, text, [](std::string&) {});
  return text;
}

bool WriteDataFile(const Corpus& corpus, const std::string& path) {
  return WriteFileReplacing(path, [&](std::ostream& out) {
    std::string buffer;
    buffer.reserve(kChunkBytes + 4096);
    ProduceDataFile(corpus, buffer, [&](std::string& chunk) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      // Without this the same bytes would be written again at the next flush.
      chunk.clear();
    });
  });
}

bool WriteTruthFile(const Corpus& corpus, int32_t count, const std::string& path) {
  return WriteFileReplacing(path, [&](std::ostream& out) {
    std::string buffer;
    for (int32_t k = 0; k < corpus.topics(); ++k) {
      for (int32_t w : corpus.TopWords(k, count)) {
        AppendInt(buffer, k);
        buffer += '\t';
        buffer += Text(w);
        buffer += '\t';
        AppendFixed6(buffer, corpus.TopicWordProbability(k, w));
        buffer += '\n';
      }
      if (buffer.size() >= kChunkBytes) {
        out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        buffer.clear();
      }
    }
    // Writes what is left since the last full chunk.
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  });
}

}  // namespace torvane::synthetic
