// Word counts: one vocabulary per worker thread while the text is read, then merged into one,
// pruned, and put in the order the vocabulary file lists it.
#ifndef TORVANE_PREP_VOCABULARY_H_
#define TORVANE_PREP_VOCABULARY_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "prep/token_batch.h"

namespace torvane::prep {

// Why a word is not in the output, or that it is.
enum class WordFate { kKept, kStopword, kNotInModel, kMinDf, kMaxDf, kMaxVocab };
const char* FateName(WordFate fate);

struct WordCount {
  std::string word;
  int64_t occurrences = 0;
  int64_t documents = 0;
  WordFate fate = WordFate::kKept;  // kStopword and kNotInModel are known when counting starts
  // The last document that counted this word, beside the counts for the one cache line.
  uint64_t last_document = 0;
};

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// One worker's words. Ids are this vocabulary's own.
class LocalVocabulary {
 public:
  // Says, for a word seen for the first time, whether it is dropped before pruning (a stop word,
  // or not among a model's words).
  using Classifier = std::function<WordFate(const std::string& word)>;
  explicit LocalVocabulary(Classifier classify) : classify_(std::move(classify)) {}

  // Starts a new document for the document counts.
  void StartDocument() { ++document_; }
  // Counts one occurrence; returns the word's id, or -1 when the word is dropped before pruning.
  int64_t Add(const std::string& word);
  // Counts every token of `batch` in order, as Add does, and appends the ids of those not
  // dropped to `*ids`.
  void AddBatch(const TokenBatch& batch, std::vector<uint32_t>* ids);

  std::vector<WordCount>& words() { return words_; }

 private:
  // The id of `word`, counted once more; a new word is added.
  uint32_t Count(std::string_view word, uint64_t hash);
  void Grow();

  Classifier classify_;
  // Open addressing, the table a power of two at most half full: each slot holds the high 32
  // bits of the word's hash and its id + 1 (0: empty), so most probes end without touching the
  // word itself. Counting spends most of its time here after the word break.
  std::vector<uint64_t> slots_ = std::vector<uint64_t>(1024, 0);
  std::vector<WordCount> words_;
  std::vector<uint64_t> hashes_;  // by id
  std::vector<uint64_t> batch_hashes_ = std::vector<uint64_t>(TokenBatch::kCapacity);
  uint64_t document_ = 0;
};

struct PruneOptions {
  int64_t min_df = 1;
  double max_df = 1.0;    // a fraction of `documents`
  int64_t max_vocab = 0;  // 0: no limit
  bool prune = true;      // false: keep every word not dropped already (a model's words)
};

// Merges the workers' vocabularies into `*merged`; `(*mapping)[w][id]` is the merged id of
// word `id` of worker w.
void MergeVocabularies(std::vector<LocalVocabulary*> locals, std::vector<WordCount>* merged,
                       std::vector<std::vector<uint32_t>>* mapping);

// Takes the counts of one document (merged ids, reordered here) out of `*words`: for the
// pieces of a file that is skipped after they were counted. Its stop words stay counted.
void Uncount(std::vector<uint32_t>* document, std::vector<WordCount>* words);

// Sets the fate of every word still kept, for a corpus of `documents` documents, and returns
// the order of the vocabulary file (the words with any occurrence left): by falling occurrences,
// then falling document counts, then the word's bytes. --max-vocab keeps the first words of that
// order.
std::vector<uint32_t> Prune(const PruneOptions& options, int64_t documents,
                            std::vector<WordCount>* words);

}  // namespace torvane::prep

#endif  // TORVANE_PREP_VOCABULARY_H_
