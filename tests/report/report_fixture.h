// A model small enough to work out by hand: K = 2, V = 4 (w0..w3), alpha 1, beta 0.5, and three
// documents (word:topic) 0:0 0:0 1:0 2:1 | 1:0 2:1 3:1 | 2:1 3:1.
//   topic 0 holds w0 twice and w1 twice (4 tokens), topic 1 w2 three times and w3 twice (5).
#ifndef TORVANE_TESTS_REPORT_REPORT_FIXTURE_H_
#define TORVANE_TESTS_REPORT_REPORT_FIXTURE_H_

#include <string>

#include "report/report.h"

namespace torvane::report::testing {

inline ReportInput HandModel() {
  ReportInput input;
  input.dir = "models/";
  input.name = "model-final";
  input.ntopics = 2;
  input.nwords = 4;
  input.alpha = 1.0;
  input.beta = 0.5;
  input.topic_alpha = {1.0, 1.0};
  input.words = {"w0", "w1", "w2", "w3"};
  input.doc_words = {{0, 0, 1, 2}, {1, 2, 3}, {2, 3}};
  input.doc_topics = {{0, 0, 0, 1}, {0, 1, 1}, {1, 1}};
  return input;
}

// The fixture's files as the engine writes them.
inline const char* const kHandParams =
    "alpha=1.000000\nbeta=0.500000\nntopics=2\nndocs=3\nnwords=4\nliter=50\n";
inline const char* const kHandAssignments = "0:0 0:0 1:0 2:1 \n1:0 2:1 3:1 \n2:1 3:1 \n";
inline const char* const kHandWordMap = "4\nw0 0\nw1 1\nw2 2\nw3 3\n";

}  // namespace torvane::report::testing

#endif  // TORVANE_TESTS_REPORT_REPORT_FIXTURE_H_
