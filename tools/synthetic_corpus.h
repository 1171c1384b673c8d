// Corpora drawn from a known LDA model, for benchmarks and for checks that estimation recovers
// the topics it was given. Generation is seeded and deterministic: the same options give the
// same corpus, byte for byte (no std distribution is used, since their algorithms differ
// between standard libraries). It draws from its own generator and never
// touches the engine's process-wide one, so generating a corpus never disturbs a run.
//
// The model. The vocabulary is V made-up words; word w is Text(w), short for small w. Topic k
// owns the words k, k + K, k + 2K, ... and puts weight on its j-th own word in proportion to
// 1 / (j + 1)^s (Zipf); with weight `shared` it also draws from a background Zipf over the whole
// vocabulary (word w in proportion to 1 / (w + 1)^s), which every topic shares:
//   phi[k][w] = shared * bg(w) + (1 - shared) * [w mod K == k] * own_k(w div K).
// So the topics are well separated (their own words are disjoint) and the corpus as a whole
// has Zipf-like word frequencies. Each document's topic mixture is drawn from Dirichlet(alpha),
// its length is near tokens / docs, and every token draws a topic from the mixture, then a word
// from that topic.
#ifndef TORVANE_TOOLS_SYNTHETIC_CORPUS_H_
#define TORVANE_TOOLS_SYNTHETIC_CORPUS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "util/table.h"

namespace torvane::synthetic {

struct CorpusOptions {
  int32_t docs = 25000;
  int64_t tokens = 5000000;  // the exact total over all documents
  int32_t vocab = 50000;     // V
  int32_t topics = 50;       // K
  double alpha = 0.1;        // Dirichlet prior of the document mixtures
  double zipf = 1.0;         // s, the Zipf exponent of every word distribution
  double shared = 0.1;       // weight of the shared background in every topic
  uint64_t seed = 1;
  // When not empty: K values, the asymmetric prior of the mixtures in place of `alpha`.
  std::vector<double> topic_alpha;
};

// Empty when `options` can be generated; otherwise one English sentence saying what is wrong.
// Limits: 1 <= docs <= tokens <= 2^31 - 1 (the engine counts tokens in 32 bits);
// 1 <= topics <= vocab <= 10,000,000; topics * docs <= 200,000,000 (the true mixtures are kept);
// alpha > 0; topic_alpha empty or K values > 0; zipf >= 0; 0 <= shared <= 1; all finite.
std::string CheckOptions(const CorpusOptions& options);

struct Corpus {
  CorpusOptions options;
  // documents[m][n]: the vocabulary index of token n of document m.
  std::vector<std::vector<int32_t>> documents;
  // doc x topic (M x K): the mixture each document was drawn from.
  Table<double> mixtures;
  // zipf_cumulative[i]: the sum of 1 / (j + 1)^s over j = 0 .. i (V entries), from which every
  // word distribution of the model is read.
  std::vector<double> zipf_cumulative;

  int32_t vocab() const { return options.vocab; }
  int32_t topics() const { return options.topics; }

  // The true probability of word w in topic k.
  double TopicWordProbability(int32_t k, int32_t w) const;
  // The `count` most probable words of topic k (fewer when the vocabulary is smaller), most
  // probable first; equal probabilities in ascending word order.
  std::vector<int32_t> TopWords(int32_t k, int32_t count) const;
};

// The text of vocabulary word w (0 <= w): distinct for distinct w, lower-case letters only,
// two letters for w < 100, four below 10,100, six below 1,010,100, and so on.
std::string Text(int32_t w);

// Draws a corpus. `options` must pass CheckOptions. Throws std::bad_alloc when memory is short.
Corpus Generate(const CorpusOptions& options);

// The corpus as a data file: the number of documents, then one document a line, its words
// separated by single spaces, every line ending in "\n".
std::string DataFileText(const Corpus& corpus);

// Writes DataFileText to `path` through a temporary, so an earlier file survives a failure.
// False when the file could not be written.
bool WriteDataFile(const Corpus& corpus, const std::string& path);

// Writes the true topics: for each topic its `count` most probable words, one a line as
// "<topic>\t<word>\t<probability with six decimals>". False when the file could not be written.
bool WriteTruthFile(const Corpus& corpus, int32_t count, const std::string& path);

}  // namespace torvane::synthetic

#endif  // TORVANE_TOOLS_SYNTHETIC_CORPUS_H_
