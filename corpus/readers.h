// Readers of the corpus data file: line 1 the number of documents M, then one document per line,
// its words separated by runs of space, tab, CR or LF. Lines are read whole at any length.
#ifndef TORVANE_CORPUS_READERS_H_
#define TORVANE_CORPUS_READERS_H_

#include <istream>
#include <string>

#include "corpus/corpus.h"

namespace torvane {

// Each reader fills a newly constructed, empty corpus and returns 0, or prints its message and
// returns 1. On failure the corpus is left without documents (or untouched where noted) and no
// word map file is written.

// Training data: numbers the words by first occurrence and writes the word map file to
// `word_map_path`. Fails with "Cannot open file <path> to read!\n", "No document available!\n",
// "Invalid (empty) document!\n", a message naming the file and the expected and found number of
// documents when the file ends early ("Data file <path> ends after 3 of 5 documents!\n"), the
// word map writer's message (the documents then stay, nwords = 0), or "Not enough memory to read
// data file <path>!\n". A line 1 of a huge count over a short file fails quickly: slots are
// added only as document lines arrive.
int ReadTrainingData(Corpus* corpus, const std::string& data_path,
                     const std::string& word_map_path);

// New data against the trained word map at `word_map_path`: unknown words are dropped, known
// ones numbered again locally from 0. Fails with "No word map available!\n" (corpus untouched),
// or the messages of the training reader for the data file.
int ReadNewData(Corpus* corpus, const std::string& data_path, const std::string& word_map_path);

// As ReadNewData, but the last token of each line is not a word: it is never looked up, and the
// whole line becomes the `raw` text of both of the line's documents.
int ReadNewDataWithRaw(Corpus* corpus, const std::string& data_path,
                       const std::string& word_map_path);

}  // namespace torvane

#endif  // TORVANE_CORPUS_READERS_H_
