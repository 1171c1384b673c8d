// The dialog's run request as plain data, and the checks and appends of its Run button, kept
// free of the window toolkit so they can be exercised without a window.
#ifndef TORVANE_APP_RUN_REQUEST_H_
#define TORVANE_APP_RUN_REQUEST_H_

#include <cstdint>
#include <string>

#include "run/run_context.h"

// Initial texts of the numeric fields. They equal the model's defaults, so a field left at its
// initial text is not passed and the engine's own default (which may depend on the task) holds.
inline constexpr char kInitialAlpha[] = "0.5";
inline constexpr char kInitialBeta[] = "0.1";
inline constexpr char kInitialNiters[] = "2000";
inline constexpr char kInitialSavestep[] = "200";
inline constexpr char kInitialNtopics[] = "100";
inline constexpr char kInitialTwords[] = "0";

// The validation messages of the Run button.
inline constexpr char kDfileEmptyMessage[] = "文件不能为空！";
inline constexpr char kDirEmptyMessage[] = "目录不能为空！";
inline constexpr char kModelEmptyMessage[] = "模型文件不能为空！";
// Shown after every run request that passed validation, whatever the engine reported.
inline constexpr char kRunEndedMessage[] = "运行结束！";

// The task index and the nine texts of the main dialog (UTF-8), with their initial values.
struct RunRequestFields {
  int32_t m_nTask = 0;  // 0 estimate, 1 continue estimating, 2 infer
  std::string m_strAlpha = kInitialAlpha;
  std::string m_strBeta = kInitialBeta;
  std::string m_strDir;
  std::string m_strDfile;
  std::string m_strModel;
  std::string m_strNiters = kInitialNiters;
  std::string m_strSavestep = kInitialSavestep;
  std::string m_strNtopics = kInitialNtopics;
  std::string m_strTwords = kInitialTwords;
};

// Writes a run request into `context`: sets its task_index to fields.m_nTask, checks the texts
// the task requires and appends them, then appends every numeric field whose text differs from
// its initial text (compared whole and exactly; nothing is trimmed or converted).
// Returns nullptr when the request may go on to PrepareRun, or one of the three validation
// messages; the request then ends there and `context.options` is left empty, without the pairs
// appended before the failing check.
const char* AppendRunRequest(const RunRequestFields& fields, torvane::RunContext& context);

#endif  // TORVANE_APP_RUN_REQUEST_H_
