/*
 * Checks the containers that hold a corpus: how a document is built from a length or from its
 * words, which slots a new corpus has, and what the setters and clearing leave behind. The
 * constructor sizes docs, while local_docs starts empty and takes documents only after it has been
 * resized.
 */
#include "corpus/corpus.h"

#include <gtest/gtest.h>

#include <memory>

namespace torvane {
namespace {

TEST(CorpusDocumentTest, ConstructionForms) {
  CorpusDocument zeros(3);
  EXPECT_EQ(zeros.words, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(zeros.length, 3);
  EXPECT_TRUE(zeros.raw.empty());

  CorpusDocument empty(std::vector<int32_t>{});
  EXPECT_EQ(empty.length, 0);

  CorpusDocument with_raw(std::vector<int32_t>{4, 2}, "x y z\n");
  EXPECT_EQ(with_raw.words, (std::vector<int32_t>{4, 2}));
  EXPECT_EQ(with_raw.length, 2);
  EXPECT_EQ(with_raw.raw, "x y z\n");
}

TEST(CorpusTest, CountedConstructionGivesEmptySlots) {
  Corpus corpus(3);
  EXPECT_EQ(corpus.ndocs, 3);
  ASSERT_EQ(corpus.docs.size(), 3u);
  for (const auto& slot : corpus.docs) EXPECT_EQ(slot, nullptr);
  EXPECT_TRUE(corpus.local_docs.empty());
  EXPECT_TRUE(corpus.local_to_global.empty());
  EXPECT_EQ(corpus.nwords, 0);

  Corpus empty;
  EXPECT_EQ(empty.ndocs, 0);
  EXPECT_TRUE(empty.docs.empty());
}

TEST(CorpusTest, SetDocumentStoresOnlyInsideTheSizedList) {
  Corpus corpus(2);
  // With two slots, -1 and 2 are the nearest indices outside the list, so both documents have to
  // be dropped, without growing it.
  corpus.SetDocument(-1, std::make_unique<CorpusDocument>(1));
  corpus.SetDocument(2, std::make_unique<CorpusDocument>(1));
  EXPECT_EQ(corpus.docs.size(), 2u);
  EXPECT_EQ(corpus.docs[0], nullptr);
  EXPECT_EQ(corpus.docs[1], nullptr);

  corpus.SetDocument(1, std::make_unique<CorpusDocument>(std::vector<int32_t>{7}));
  ASSERT_NE(corpus.docs[1], nullptr);
  EXPECT_EQ(corpus.docs[1]->words[0], 7);

  // local_docs has no slots until a reader sizes it, so nothing is stored and nothing grows.
  corpus.SetLocalDocument(0, std::make_unique<CorpusDocument>(1));
  EXPECT_TRUE(corpus.local_docs.empty());
  corpus.local_docs.resize(2);
  corpus.SetLocalDocument(0, std::make_unique<CorpusDocument>(1));
  EXPECT_NE(corpus.local_docs[0], nullptr);
}

TEST(CorpusTest, ClearDocumentsKeepsCountsAndMap) {
  Corpus corpus(2);
  corpus.local_docs.resize(2);
  corpus.SetDocument(0, std::make_unique<CorpusDocument>(1));
  corpus.SetLocalDocument(0, std::make_unique<CorpusDocument>(1));
  corpus.nwords = 5;
  // Neither 5 nor {3} follows from the documents, so both survive only if clearing leaves them
  // alone rather than recomputing them. ndocs stays 2 as well, so after clearing it no longer
  // bounds docs.
  corpus.local_to_global = {3};
  corpus.ClearDocuments();
  EXPECT_TRUE(corpus.docs.empty());
  EXPECT_TRUE(corpus.local_docs.empty());
  EXPECT_EQ(corpus.ndocs, 2);
  EXPECT_EQ(corpus.nwords, 5);
  EXPECT_EQ(corpus.local_to_global, std::vector<int32_t>{3});
}

}  // namespace
}  // namespace torvane
