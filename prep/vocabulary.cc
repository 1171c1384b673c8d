#include "prep/vocabulary.h"

#include <algorithm>
#include <cstring>

namespace torvane::prep {

const char* FateName(WordFate fate) {
  switch (fate) {
    case WordFate::kKept:
      return "kept";
    case WordFate::kStopword:
      return "stopword";
    case WordFate::kNotInModel:
      return "not-in-model";
    case WordFate::kMinDf:
      return "min-df";
    case WordFate::kMaxDf:
      return "max-df";
    case WordFate::kMaxVocab:
      return "max-vocab";
  }
  return "?";
}

namespace {

// The table's hash: eight bytes at a time, then a full avalanche so that both the low bits (the
// slot) and the high ones (the tag) depend on every byte. Words are short, so this is inlined
// rather than calling the library's general hash.
uint64_t HashWord(std::string_view word) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  uint64_t h = word.size() * kMultiplier;
  const char* p = word.data();
  size_t left = word.size();
  for (; left >= 8; p += 8, left -= 8) {
    uint64_t chunk;
    std::memcpy(&chunk, p, 8);
    h = (h ^ chunk) * kMultiplier;
    h ^= h >> 31;
  }
  // The last one to seven bytes, read in whole loads (overlapping ones where needed): a copy of
  // a varying length to the stack would stall the load that follows it.
  if (left >= 4) {
    uint32_t first, last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + left - 4, 4);
    h = (h ^ ((uint64_t{first} << 32) | last)) * kMultiplier;
  } else if (left > 0) {
    const auto byte = [&](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
    h = (h ^ ((byte(0) << 16) | (byte(left >> 1) << 8) | byte(left - 1))) * kMultiplier;
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDu;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53u;
  h ^= h >> 33;
  return h;
}

// Whether two words of `length` bytes are the same: most are short, so whole loads (overlapping
// where needed) replace a call to memcmp.
bool SameBytes(const char* a, const char* b, size_t length) {
  if (length > 16) return std::memcmp(a, b, length) == 0;
  if (length >= 8) {
    uint64_t a0, b0, a1, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + length - 8, 8);
    std::memcpy(&b1, b + length - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (length >= 4) {
    uint32_t a0, b0, a1, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&a1, a + length - 4, 4);
    std::memcpy(&b1, b + length - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (length == 0) return true;
  return a[0] == b[0] && a[length / 2] == b[length / 2] && a[length - 1] == b[length - 1];
}

}  // namespace

int64_t LocalVocabulary::Add(const std::string& word) {
  const uint32_t id = Count(word, HashWord(word));
  return words_[id].fate == WordFate::kKept ? static_cast<int64_t>(id) : -1;
}

void LocalVocabulary::AddBatch(const TokenBatch& batch, std::vector<uint32_t>* ids) {
  // Most of counting's time is two cache misses a token, on the slot and on the word it names:
  // the slots of the whole batch are fetched ahead, then the words of the slots found, so the
  // misses overlap instead of following each other. Counting itself stays in token order.
  const size_t n = batch.size();
  const size_t mask = slots_.size() - 1;
  for (size_t i = 0; i < n; ++i) {
    batch_hashes_[i] = HashWord(batch[i]);
    __builtin_prefetch(&slots_[batch_hashes_[i] & mask]);
  }
  for (size_t i = 0; i < n; ++i) {
    const uint64_t slot = slots_[batch_hashes_[i] & mask];
    if (slot != 0) {
      // A word's counts may straddle two cache lines.
      const WordCount& count = words_[(slot & 0xFFFFFFFFu) - 1];
      __builtin_prefetch(&count.word);
      __builtin_prefetch(&count.last_document);
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const uint32_t id = Count(batch[i], batch_hashes_[i]);
    if (words_[id].fate == WordFate::kKept) ids->push_back(id);
  }
}

uint32_t LocalVocabulary::Count(std::string_view word, uint64_t hash) {
  const uint64_t tag = hash >> 32;
  const size_t mask = slots_.size() - 1;
  size_t at = hash & mask;
  uint32_t id;
  for (;;) {
    const uint64_t slot = slots_[at];
    if (slot == 0) {
      id = static_cast<uint32_t>(words_.size());
      slots_[at] = (tag << 32) | (id + uint64_t{1});
      WordCount count;
      count.word = word;
      count.fate = classify_(count.word);
      words_.push_back(std::move(count));
      hashes_.push_back(hash);
      if (2 * words_.size() > slots_.size()) Grow();
      break;
    }
    if ((slot >> 32) == tag) {
      const std::string& known = words_[(slot & 0xFFFFFFFFu) - 1].word;
      if (known.size() == word.size() && SameBytes(known.data(), word.data(), word.size())) {
        id = static_cast<uint32_t>((slot & 0xFFFFFFFFu) - 1);
        break;
      }
    }
    at = (at + 1) & mask;
  }
  WordCount& count = words_[id];
  ++count.occurrences;
  if (count.last_document != document_) {
    count.last_document = document_;
    ++count.documents;
  }
  return id;
}

void LocalVocabulary::Grow() {
  std::vector<uint64_t> slots(slots_.size() * 2, 0);
  const size_t mask = slots.size() - 1;
  for (size_t id = 0; id < words_.size(); ++id) {
    size_t at = hashes_[id] & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = ((hashes_[id] >> 32) << 32) | (id + uint64_t{1});
  }
  slots_.swap(slots);
}

void MergeVocabularies(std::vector<LocalVocabulary*> locals, std::vector<WordCount>* merged,
                       std::vector<std::vector<uint32_t>>* mapping) {
  std::unordered_map<std::string, uint32_t, StringHash, std::equal_to<>> ids;
  merged->clear();
  mapping->assign(locals.size(), {});
  for (size_t w = 0; w < locals.size(); ++w) {
    std::vector<WordCount>& words = locals[w]->words();
    (*mapping)[w].resize(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
      auto it = ids.find(std::string_view(words[i].word));
      if (it == ids.end()) {
        const auto id = static_cast<uint32_t>(merged->size());
        ids.emplace(words[i].word, id);
        merged->push_back(std::move(words[i]));
        (*mapping)[w][i] = id;
      } else {
        WordCount& into = (*merged)[it->second];
        into.occurrences += words[i].occurrences;
        into.documents += words[i].documents;
        (*mapping)[w][i] = it->second;
      }
    }
    words.clear();
    words.shrink_to_fit();
  }
}

void Uncount(std::vector<uint32_t>* document, std::vector<WordCount>* words) {
  std::sort(document->begin(), document->end());
  for (size_t i = 0; i < document->size(); ++i) {
    WordCount& word = (*words)[(*document)[i]];
    --word.occurrences;
    if (i == 0 || (*document)[i - 1] != (*document)[i]) --word.documents;
  }
}

std::vector<uint32_t> Prune(const PruneOptions& options, int64_t documents,
                            std::vector<WordCount>* words) {
  std::vector<uint32_t> order;
  for (uint32_t id = 0; id < words->size(); ++id) {
    if ((*words)[id].occurrences > 0) order.push_back(id);  // none: all taken back by Uncount
  }
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const WordCount& x = (*words)[a];
    const WordCount& y = (*words)[b];
    if (x.occurrences != y.occurrences) return x.occurrences > y.occurrences;
    if (x.documents != y.documents) return x.documents > y.documents;
    return x.word < y.word;
  });
  if (!options.prune) return order;

  const double max_documents = options.max_df * static_cast<double>(documents);
  int64_t kept = 0;
  for (uint32_t id : order) {
    WordCount& word = (*words)[id];
    if (word.fate != WordFate::kKept) continue;
    if (word.documents < options.min_df) {
      word.fate = WordFate::kMinDf;
    } else if (static_cast<double>(word.documents) > max_documents) {
      word.fate = WordFate::kMaxDf;
    } else if (options.max_vocab > 0 && kept >= options.max_vocab) {
      word.fate = WordFate::kMaxVocab;
    } else {
      ++kept;
    }
  }
  return order;
}

}  // namespace torvane::prep
