/*
 * Reads and writes the small text file that carries a model's priors and sizes, one key=value per
 * line. Both writers go through one formatter and differ only in the document, word and iteration
 * counts they hand it, so a trained model and an inference result share one layout. The reader
 * overwrites just the fields whose keys appear and leaves the others as the caller set them.
 */
#include <string_view>
#include <vector>

#include "corpus/text_splitter.h"
#include "modelfiles/model_files.h"
#include "modelfiles/text_out.h"
#include "util/line_reader.h"
#include "util/output.h"
#include "util/text_number.h"

namespace torvane {
namespace {

void WriteSixLines(std::ostream& out, const TopicModel& model, int32_t ndocs, int32_t nwords,
                   int32_t liter) {
  std::string text;
  text += "alpha=";
  // Six decimals are kept, so a prior of 0.0000001 is saved as 0.000000 and does not read back.
  AppendFixed6(text, model.alpha);
  text += "\nbeta=";
  AppendFixed6(text, model.beta);
  text += "\nntopics=";
  AppendInt(text, model.ntopics);
  text += "\nndocs=";
  AppendInt(text, ndocs);
  text += "\nnwords=";
  AppendInt(text, nwords);
  text += "\nliter=";
  AppendInt(text, liter);
  text += '\n';
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

void ReadParamsFrom(std::istream& in, TopicModel& model) {
  LineReader reader(in);
  std::string_view line;
  std::vector<std::string_view> tokens;
  while (reader.Next(&line)) {
    SplitInto(line, kParamDelimiters, &tokens);
    // Anything but "key value" is skipped without a word: older files and hand edits carry
    // comments and stray lines, and they have always loaded.
    if (tokens.size() != 2) continue;
    const std::string_view key = tokens[0];
    const std::string_view value = tokens[1];
    // A key given twice takes its last value; an unknown key matches no branch and is dropped.
    if (key == "alpha") {
      model.alpha = ParseDouble(value);
    } else if (key == "beta") {
      model.beta = ParseDouble(value);
    } else if (key == "ntopics") {
      model.ntopics = ParseInt(value);
    } else if (key == "ndocs") {
      model.ndocs = ParseInt(value);
    } else if (key == "nwords") {
      model.nwords = ParseInt(value);
    } else if (key == "liter") {
      model.liter = ParseInt(value);
    }
  }
}

int ReadParamsFile(const std::string& path, TopicModel& model) {
  std::ifstream in;
  if (!OpenForReading(path, in)) {
    Emit("Cannot open file: " + path + "\n");
    return 1;
  }
  ReadParamsFrom(in, model);
  return 0;
}

void WriteParamsTo(std::ostream& out, const TopicModel& model) {
  WriteSixLines(out, model, model.ndocs, model.nwords, model.liter);
}

void WriteInferenceParamsTo(std::ostream& out, const TopicModel& model) {
  // The priors and ntopics still come from the fields a trained model's file uses.
  WriteSixLines(out, model, model.new_ndocs, model.new_nwords, model.new_liter);
}

}  // namespace torvane
