/*
 * Works out from the field texts alone what the engine would use. EngineAlpha builds on
 * EngineTopicCount and ReportPages on ModelFolder. Nothing is looked up on disk, so a caller has
 * to test whether a folder or page exists.
 */
#include "app/field_hints.h"

#include <algorithm>

#include "util/text_number.h"

int32_t EngineTopicCount(const RunRequestFields& fields) {
  if (fields.m_strNtopics == kInitialNtopics) return 100;
  const int32_t topics = torvane::ParseInt(fields.m_strNtopics);
  return topics > 0 ? topics : 100;
}

std::optional<double> EngineAlpha(const RunRequestFields& fields) {
  if (fields.m_nTask != 0) return std::nullopt;
  if (fields.m_strAlpha != kInitialAlpha) {
    const double alpha = torvane::ParseDouble(fields.m_strAlpha);
    if (alpha >= 0) return alpha;
  }
  // Reached for an untouched text and for one that fails the test above; 200 topics give 0.25.
  return 50.0 / EngineTopicCount(fields);
}

std::string ModelFolder(const RunRequestFields& fields) {
  if (fields.m_nTask != 1) {
    const size_t slash = fields.m_strDfile.rfind('/');
    if (slash != std::string::npos) return fields.m_strDfile.substr(0, slash + 1);
  }
  return fields.m_strDir.empty() ? std::string(".") : fields.m_strDir;
}

std::vector<std::string> ReportPages(const RunRequestFields& fields) {
  std::string folder = ModelFolder(fields);
  // back() needs a non-empty text, which ModelFolder ensures by its "." fallback.
  if (folder.back() != '/') folder += '/';
  std::vector<std::string> names;
  if (fields.m_nTask == 2 && !fields.m_strDfile.empty()) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is kept.
    names.push_back(fields.m_strDfile.substr(fields.m_strDfile.rfind('/') + 1));
  }
  if (fields.m_nTask != 0 && !fields.m_strModel.empty()) names.push_back(fields.m_strModel);
  names.push_back("model-final");
  std::vector<std::string> pages;
  for (const std::string& name : names) {
    std::string page = folder + name + "-report/index.html";
    if (std::find(pages.begin(), pages.end(), page) == pages.end()) pages.push_back(page);
  }
  return pages;
}
