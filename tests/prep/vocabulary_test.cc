// Counting in the workers' vocabularies, merging them, taking counts back, and pruning order.
#include "prep/vocabulary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvane::prep {
namespace {

// Counts `documents` (words separated by spaces) into `vocabulary`; returns their id lists.
std::vector<std::vector<uint32_t>> Count(LocalVocabulary* vocabulary,
                                         const std::vector<std::string>& documents) {
  std::vector<std::vector<uint32_t>> ids;
  for (const std::string& text : documents) {
    vocabulary->StartDocument();
    ids.emplace_back();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      const int64_t id = vocabulary->Add(text.substr(start, end - start));
      if (id >= 0) ids.back().push_back(static_cast<uint32_t>(id));
      start = end + 1;
    }
  }
  return ids;
}

const WordCount* Find(const std::vector<WordCount>& words, const std::string& word) {
  for (const WordCount& count : words) {
    if (count.word == word) return &count;
  }
  return nullptr;
}

TEST(VocabularyTest, MergedCountsAddUpAndTakeBack) {
  auto classify = [](const std::string& word) {
    return word == "the" ? WordFate::kStopword : WordFate::kKept;
  };
  LocalVocabulary a(classify), b(classify);
  // Enough distinct words to make the table grow several times.
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "w" + std::to_string(i) + " ";
  many += "cat";
  Count(&a, {"the cat cat sat", many});
  std::vector<std::vector<uint32_t>> b_ids = Count(&b, {"cat dog dog the", "dog"});

  std::vector<WordCount> words;
  std::vector<std::vector<uint32_t>> mapping;
  MergeVocabularies({&a, &b}, &words, &mapping);
  ASSERT_EQ(words.size(), 5004u);  // the, cat, sat, w0..w4999, dog
  EXPECT_EQ(Find(words, "cat")->occurrences, 4);
  EXPECT_EQ(Find(words, "cat")->documents, 3);
  EXPECT_EQ(Find(words, "the")->fate, WordFate::kStopword);
  EXPECT_EQ(Find(words, "w4999")->occurrences, 1);
  EXPECT_EQ(b_ids[0].size(), 3u);  // the stop word is counted but not kept in the document

  // Taking back b's first document leaves the counts as if it had never been read.
  std::vector<uint32_t> merged;
  for (uint32_t id : b_ids[0]) merged.push_back(mapping[1][id]);
  Uncount(&merged, &words);
  EXPECT_EQ(Find(words, "cat")->occurrences, 3);
  EXPECT_EQ(Find(words, "cat")->documents, 2);
  EXPECT_EQ(Find(words, "dog")->occurrences, 1);
  EXPECT_EQ(Find(words, "dog")->documents, 1);
}

// Words of every length the comparison treats apart, and pairs that differ in one byte only,
// counted a batch at a time and one at a time: the same ids, counts and kept ids.
TEST(VocabularyTest, BatchesCountAsSingleWordsDo) {
  std::vector<std::string> words;
  for (size_t length : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 40}) {
    std::string word(length, 'a');
    words.push_back(word);
    word[length / 2] = 'b';
    words.push_back(word);
    word[length - 1] = 'c';
    words.push_back(word);
  }
  words.push_back("the");
  auto classify = [](const std::string& word) {
    return word == "the" ? WordFate::kStopword : WordFate::kKept;
  };
  LocalVocabulary single(classify), batched(classify);
  std::vector<uint32_t> single_ids, batched_ids;
  TokenBatch batch;
  for (int document = 0; document < 3; ++document) {
    single.StartDocument();
    batched.StartDocument();
    for (size_t i = 0; i < 200; ++i) {
      const std::string& word = words[(i * 7 + document) % words.size()];
      const int64_t id = single.Add(word);
      if (id >= 0) single_ids.push_back(static_cast<uint32_t>(id));
      char* out = batch.Open(word.size());
      word.copy(out, word.size());
      batch.Close(word.size());
      if (batch.full()) {
        batched.AddBatch(batch, &batched_ids);
        batch.clear();
      }
    }
    batched.AddBatch(batch, &batched_ids);
    batch.clear();
  }
  EXPECT_EQ(batched_ids, single_ids);
  ASSERT_EQ(batched.words().size(), words.size());
  for (size_t id = 0; id < words.size(); ++id) {
    const WordCount& a = single.words()[id];
    const WordCount& b = batched.words()[id];
    EXPECT_EQ(b.word, a.word);
    EXPECT_EQ(b.occurrences, a.occurrences) << a.word;
    EXPECT_EQ(b.documents, a.documents) << a.word;
    EXPECT_EQ(b.fate, a.fate) << a.word;
  }
}

TEST(VocabularyTest, PruneOrderAndFates) {
  std::vector<WordCount> words = {
      {"beta", 5, 2}, {"alpha", 5, 2},      {"gamma", 5, 3},
      {"rare", 1, 1}, {"everywhere", 9, 4}, {"the", 9, 4, WordFate::kStopword},
      {"gone", 0, 0},
  };
  PruneOptions options;
  options.min_df = 2;
  options.max_df = 0.75;
  options.max_vocab = 2;
  const std::vector<uint32_t> order = Prune(options, 4, &words);
  std::vector<std::string> listed;
  for (uint32_t id : order) listed.push_back(words[id].word + ":" + FateName(words[id].fate));
  // Falling occurrences, then documents, then bytes; a word with no occurrence left is not listed.
  EXPECT_EQ(listed, (std::vector<std::string>{"everywhere:max-df", "the:stopword", "gamma:kept",
                                              "alpha:kept", "beta:max-vocab", "rare:min-df"}));
}

}  // namespace
}  // namespace torvane::prep
