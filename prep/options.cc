// The command line of torvane-prep.
#include <charconv>
#include <cstring>
#include <sstream>

#include "prep/prep.h"
#include "prep/stopwords.h"
#include "torvane/version.h"

namespace torvane::prep {
namespace {

// The defaults named in this text are set in PrepOptions and the limits are checked in
// ParseArguments, so a change to either has to be made here too.
constexpr const char* kUsage =
    "Usage: torvane-prep [options] INPUT... --output FILE.dat\n"
    "Turns text files and folders into a corpus data file for torvane-cli, with FILE.names\n"
    "(one document name a line) and FILE.vocab.tsv (every word, its counts and its fate).\n"
    "\n"
    "Input:\n"
    "  INPUT                 a file, a folder (read recursively, in sorted order), or - for\n"
    "                        standard input; one file is one document unless:\n"
    "  --lines               each line of each file is one document\n"
    "  --jsonl FIELD[,NAME]  JSON Lines: the text in member FIELD, the name in member NAME\n"
    "  --encoding NAME       any ICU converter (GB18030, Big5, Shift_JIS, windows-1252...);\n"
    "                        default UTF-8, a leading byte-order mark skipped\n"
    "Tokens:\n"
    "  --keep-case           no case folding\n"
    "  --keep-numbers        keep numbers as words\n"
    "  --min-length N        shortest word in code points (default 2; 1 for ideographs and kana)\n"
    "  --token-regex RE      take the matches of an ICU regular expression as the tokens\n"
    "  --stopwords LIST      built-in lists, comma separated, or none (default en,zh)\n"
    "  --stopword-file F     more stop words, one a line (repeatable)\n"
    "Pruning:\n"
    "  --min-df N            drop words found in fewer than N documents (default 2)\n"
    "  --max-df F            drop words found in more than F of the documents (default 0.5)\n"
    "  --max-vocab N         keep only the N most frequent words (default: no limit)\n"
    "  --vocab-from MAP      keep exactly the words of a model's wordmap.txt, prune nothing else\n"
    "Running:\n"
    "  --output FILE.dat     the data file to write (required)\n"
    "  --threads N           worker threads (default: every core)\n"
    "  --no-progress         no progress line on standard error\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 done, 1 error (nothing written), 2 written but some inputs were skipped.\n";

// The whole text must be the number: "12x" stops short of the end, and an empty text, a leading
// '+' or a value too big for 64 bits fails too. `*value` may be overwritten even when the range
// test then gives false.
bool ParseInt(const std::string& text, int64_t low, int64_t high, int64_t* value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end && *value >= low && *value <= high;
}

// The classic locale fixes '.' as the decimal point whatever the user's settings. Anything left
// after the number is refused: "0,5" reads 0 and stops at the comma. 0 is out of range and 1 is
// in.
bool ParseFraction(const std::string& text, double* value) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  in >> *value;
  return in && in.peek() == std::char_traits<char>::eof() && *value > 0.0 && *value <= 1.0;
}

// Gives at least one part, so callers may use the first without a check, and keeps empty parts:
// "a,,b" gives "a", "" and "b". For the last part the length passed to substr is past the end and
// is cut to what remains.
std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

}  // namespace

int ParseArguments(int argc, const char* const* argv, PrepOptions* options, bool* done,
                   std::ostream& out, std::ostream& err) {
  *done = false;
  // These record that an option was given at all, because a value equal to the default, such as
  // --min-df 2, could not be told apart afterwards.
  bool pruning_given = false;
  bool stopwords_given = false;
  auto fail = [&](const std::string& message) {
    err << "torvane-prep: " << message << "\n"
        << "Try 'torvane-prep --help'.\n";
    return kExitError;
  };

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_inline_value = false;
    // Splits --name=value at the first '=', so --token-regex=a=b has the value "a=b". Short
    // options are not split: -o=x ends as an unknown option.
    if (arg.rfind("--", 0) == 0) {
      const size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
        arg = arg.substr(0, equals);
        has_inline_value = true;
      }
    }
    // Without an inline value the next argument is taken and `i` moves past it, whatever it looks
    // like: in "-o --lines" the output is named "--lines".
    auto take_value = [&](std::string* into) {
      if (has_inline_value) {
        *into = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      *into = argv[++i];
      return true;
    };
    // Every option below that reads `value` must be listed here. One left out would find `value`
    // empty, and its --name=value form would be refused.
    static const char* const kWithValue[] = {
        "--output",      "-o",           "--jsonl",         "--encoding", "--min-length",
        "--token-regex", "--stopwords",  "--stopword-file", "--min-df",   "--max-df",
        "--max-vocab",   "--vocab-from", "--threads"};
    bool wants_value = false;
    for (const char* name : kWithValue) wants_value = wants_value || arg == name;
    if (wants_value && !take_value(&value)) return fail(arg + " needs a value");
    if (!wants_value && has_inline_value) return fail(arg + " takes no value");

    int64_t number = 0;
    // Acts as soon as it is met: a mistake earlier on the line has already failed, and what comes
    // after is not looked at.
    if (arg == "--help" || arg == "-h") {
      out << kUsage;
      *done = true;
      return kExitOk;
    } else if (arg == "--version") {
      out << "torvane-prep " << TORVANE_VERSION << "\n";
      *done = true;
      return kExitOk;
    } else if (arg == "--output" || arg == "-o") {
      if (value.empty()) return fail("--output needs a file name");
      options->output = value;
    } else if (arg == "--lines") {
      // The mode starts as kFiles, so meeting the other mode here means that its option came
      // earlier. Repeating the same option is allowed.
      if (options->mode == InputMode::kJsonLines)
        return fail("--lines and --jsonl exclude each other");
      options->mode = InputMode::kLines;
    } else if (arg == "--jsonl") {
      if (options->mode == InputMode::kLines) return fail("--lines and --jsonl exclude each other");
      const std::vector<std::string> fields = SplitCommas(value);
      // "text" and "text,id" pass; "text,", ",id" and "a,b,c" do not, so an empty name field later
      // means that none was asked for.
      if (fields.size() > 2 || fields[0].empty() || (fields.size() == 2 && fields[1].empty())) {
        return fail("--jsonl takes FIELD or FIELD,NAMEFIELD, not '" + value + "'");
      }
      options->mode = InputMode::kJsonLines;
      options->json_field = fields[0];
      // Set even without a second field, so that a later --jsonl does not keep the name field of
      // an earlier one.
      options->json_name_field = fields.size() == 2 ? fields[1] : "";
    } else if (arg == "--encoding") {
      options->encoding = value;
    } else if (arg == "--keep-case") {
      options->tokens.keep_case = true;
    } else if (arg == "--keep-numbers") {
      options->tokens.keep_numbers = true;
    } else if (arg == "--min-length") {
      if (!ParseInt(value, 1, 1000, &number))
        return fail("--min-length takes 1 to 1000, not '" + value + "'");
      options->tokens.min_length = static_cast<int>(number);
    } else if (arg == "--token-regex") {
      if (value.empty()) return fail("--token-regex needs a pattern");
      options->tokens.token_regex = value;
    } else if (arg == "--stopwords") {
      stopwords_given = true;
      // Replaces the defaults and any earlier --stopwords rather than adding to them. "none"
      // leaves the built-in lists empty but does not touch the files from --stopword-file.
      options->stopword_lists.clear();
      if (value != "none") {
        for (const std::string& code : SplitCommas(value)) {
          // Codes are checked while parsing, so a mistyped one, or an empty one as in "en,,zh",
          // ends the run before any input is read.
          if (BuiltinStopwordList(code) == nullptr) {
            std::string known;
            for (const std::string& c : BuiltinStopwordCodes())
              known += (known.empty() ? "" : ", ") + c;
            return fail("no built-in stop word list '" + code + "' (lists: " + known +
                        ", or none)");
          }
          options->stopword_lists.push_back(code);
        }
      }
    } else if (arg == "--stopword-file") {
      stopwords_given = true;
      options->stopword_files.push_back(value);
    } else if (arg == "--min-df") {
      if (!ParseInt(value, 1, INT64_MAX, &number))
        return fail("--min-df takes a whole number of at least 1, not '" + value + "'");
      options->min_df = number;
      pruning_given = true;
    } else if (arg == "--max-df") {
      // Parsed straight into the options, so a refused value may be left there; the run ends with
      // an error in that case.
      if (!ParseFraction(value, &options->max_df))
        return fail("--max-df takes a fraction above 0 and at most 1, not '" + value + "'");
      pruning_given = true;
    } else if (arg == "--max-vocab") {
      // The upper bound keeps the limit within 32 bits although the field has 64. The 0 that means
      // no limit cannot be typed; it is had by leaving the option out.
      if (!ParseInt(value, 1, INT32_MAX, &number))
        return fail("--max-vocab takes a whole number of at least 1, not '" + value + "'");
      options->max_vocab = number;
      pruning_given = true;
    } else if (arg == "--vocab-from") {
      if (value.empty()) return fail("--vocab-from needs a word map file");
      options->vocab_from = value;
    } else if (arg == "--threads") {
      if (!ParseInt(value, 1, 1024, &number))
        return fail("--threads takes 1 to 1024, not '" + value + "'");
      options->threads = static_cast<int>(number);
    } else if (arg == "--no-progress") {
      options->show_progress = false;
    } else if (arg == "--") {
      // After a bare "--" the remaining arguments are inputs even when they begin with '-'. The
      // inner loop uses them up, which ends the outer loop as well.
      for (++i; i < argc; ++i) options->inputs.push_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" is one character long, so it passes this test and is kept as an input, standard
      // input.
      return fail("unknown option '" + arg + "'");
    } else {
      options->inputs.push_back(arg);
    }
  }
  // Checks that span several options wait until here, because the options may come in any order.
  if (options->output.empty()) return fail("--output FILE.dat is required");
  if (options->inputs.empty()) return fail("no input given");
  if (!options->vocab_from.empty() && (pruning_given || stopwords_given)) {
    return fail(
        "--vocab-from keeps exactly the model's words: it takes no pruning or stop word option");
  }
  return kExitOk;
}

}  // namespace torvane::prep
