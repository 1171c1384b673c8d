#include "app/run_request.h"

namespace {

// Checks one required text and appends it; false (nothing appended) when it is empty. A text
// of blanks is not empty: it reaches the engine as typed.
bool AppendRequired(torvane::RunContext& context, const char* name, const std::string& value) {
  if (value.empty()) return false;
  context.AppendOption(name, value);
  return true;
}

const char* CheckAndAppendRequired(const RunRequestFields& fields, torvane::RunContext& context) {
  switch (fields.m_nTask) {
    case 0:
      if (fields.m_strDfile.empty()) return kDfileEmptyMessage;
      context.AppendOption("-dfile", fields.m_strDfile);
      // An empty directory is passed too: the engine then works in "./".
      context.AppendOption("-dir", fields.m_strDir);
      return nullptr;
    case 1:
    case 2:
      if (!AppendRequired(context, "-dir", fields.m_strDir)) return kDirEmptyMessage;
      if (!AppendRequired(context, "-model", fields.m_strModel)) return kModelEmptyMessage;
      if (fields.m_nTask == 2 && !AppendRequired(context, "-dfile", fields.m_strDfile)) {
        return kDfileEmptyMessage;
      }
      return nullptr;
    default:
      // The task list offers no other index; the engine reports the missing task itself.
      return nullptr;
  }
}

void AppendIfChanged(torvane::RunContext& context, const char* name, const std::string& value,
                     const char* initial) {
  if (value != initial) context.AppendOption(name, value);
}

}  // namespace

const char* AppendRunRequest(const RunRequestFields& fields, torvane::RunContext& context) {
  context.task_index = fields.m_nTask;
  if (const char* message = CheckAndAppendRequired(fields, context)) {
    context.options.clear();
    return message;
  }
  AppendIfChanged(context, "-alpha", fields.m_strAlpha, kInitialAlpha);
  AppendIfChanged(context, "-beta", fields.m_strBeta, kInitialBeta);
  AppendIfChanged(context, "-niters", fields.m_strNiters, kInitialNiters);
  AppendIfChanged(context, "-ntopics", fields.m_strNtopics, kInitialNtopics);
  AppendIfChanged(context, "-savestep", fields.m_strSavestep, kInitialSavestep);
  AppendIfChanged(context, "-twords", fields.m_strTwords, kInitialTwords);
  return nullptr;
}
