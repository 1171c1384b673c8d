/*
 * Turns a path on disk into the folder, model and data-file texts. A dropped folder is searched by
 * SavedModelIn, while a dropped file is matched by suffix to a saved model or else taken as data.
 * Both entry points finish their checks before they first write to the fields, so a refusal leaves
 * them untouched.
 */
#include "app/dropped_path.h"

#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kModelSuffixes = {".others", ".tassign", ".theta", ".phi",
                                                            ".twords"};

bool EndsWith(std::string_view text, std::string_view tail) {
  // Strictly longer, so a file named just ".theta" does not match and cannot yield an empty model
  // name.
  return text.size() > tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// "model-final" when the folder holds its parameter file, else the saved model of the highest
// iteration, else empty.
std::string SavedModelIn(const fs::path& folder) {
  std::error_code error;
  if (fs::is_regular_file(folder / "model-final.others", error)) return "model-final";
  std::string latest;
  // With the error-code forms an unreadable folder ends the loop instead of throwing, and what was
  // found so far still counts.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // model-NNNNN.others, five digits or more: numbers compare as texts of equal length.
    constexpr std::string_view kHead = "model-";
    if (name.rfind(kHead, 0) != 0 || !EndsWith(name, ".others")) continue;
    const std::string model = name.substr(0, name.size() - 7);
    const std::string digits = model.substr(kHead.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string best = latest.empty() ? "" : latest.substr(kHead.size());
    // More digits win first, then the larger text: "100000" beats "99999" although it sorts before
    // it as text.
    if (latest.empty() || digits.size() > best.size() ||
        (digits.size() == best.size() && digits > best)) {
      latest = model;
    }
  }
  return latest;
}

}  // namespace

bool ApplyDroppedPath(const std::string& path, RunRequestFields& fields) {
  std::error_code error;
  const fs::path dropped(path);
  const fs::file_status status = fs::status(dropped, error);
  if (error || !fs::exists(status)) return false;
  if (fs::is_directory(status)) {
    std::string folder = dropped.string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    fields.m_strDir = folder;
    const std::string model = SavedModelIn(dropped);
    // A folder without a saved model leaves the model name as it was.
    if (!model.empty()) fields.m_strModel = model;
    return true;
  }
  const std::string name = dropped.filename().string();
  if (name.empty()) return false;
  const std::string parent = dropped.parent_path().string();
  // A bare file name has no parent path; "." stands for the current folder.
  const std::string folder = parent.empty() ? std::string(".") : parent;
  if (!fs::is_regular_file(status)) return false;
  for (std::string_view suffix : kModelSuffixes) {
    if (EndsWith(name, suffix)) {
      fields.m_strDir = folder;
      // "model-00800.theta" gives the model name "model-00800"; the data file text stays.
      fields.m_strModel = name.substr(0, name.size() - suffix.size());
      return true;
    }
  }
  fields.m_strDir = folder;
  fields.m_strDfile = name;
  return true;
}

bool ApplyChosenDataFile(const std::string& path, RunRequestFields& fields) {
  std::error_code error;
  const fs::path chosen(path);
  if (!fs::is_regular_file(chosen, error) || chosen.filename().empty()) return false;
  const std::string folder = chosen.parent_path().string();
  fields.m_strDir = folder.empty() ? std::string(".") : folder;
  fields.m_strDfile = chosen.filename().string();
  return true;
}
